/*
 * Registration numbers are reduced to one normalized form whose length and characters tell their
 * kind, while check digits are left to the platform validators; the other functions are stateless
 * text tidying.
 */
#include "app/data/nfse_helpers.h"

#include "platform/cpf_cnpj.h"
#include "platform/text.h"

namespace talvane {

std::string SomenteDigitos(std::string_view texto) { return DigitsOnly(texto); }

bool SoDigitosOuHifen(std::string_view texto) {
    return texto.find_first_not_of("0123456789-") == std::string_view::npos;
}

bool DigitosRepetidos(std::string_view texto) {
    for (char ch : texto)
        if (ch != texto.front()) return false;
    return true;
}

bool CNPJValido(std::string_view texto) { return ValidateCnpj(texto); }

bool CPFValido(std::string_view texto) { return ValidateCpf(texto); }

bool CPFCNPJValido(std::string_view texto) {
    switch (NormalizarCPFCNPJ(texto).size()) {
        case 14: return CNPJValido(texto);
        case 11: return CPFValido(texto);
        default: return false;
    }
}

std::string NormalizarCPFCNPJ(std::string_view texto) { return NormalizeCpfCnpj(texto); }

bool EhCNPJ(std::string_view texto) { return NormalizarCPFCNPJ(texto).size() == 14; }

bool EhCPF(std::string_view texto) {
    const std::string d = NormalizarCPFCNPJ(texto);
    // Length alone is not enough: 11 characters that include a letter are no CPF.
    return d.size() == 11 && DigitsOnly(d) == d;
}

bool CnpjAlfanumerico(std::string_view texto) {
    const std::string d = NormalizarCPFCNPJ(texto);
    // Only the first 12 characters count, so a letter in the last two places does not make this
    // true.
    return d.size() == 14 && DigitsOnly(std::string_view(d).substr(0, 12)).size() != 12;
}

bool TemTexto(std::string_view texto) { return !TrimView(texto).empty(); }

std::string JuntarTextos(const std::vector<std::string>& textos, std::string_view separador) {
    std::string r;
    for (const auto& t : textos) {
        // Tests the result, not the position: "", "a", "", "b" joined by "," give "a,,b".
        if (!r.empty()) r += separador;
        r += t;
    }
    return r;
}

std::string NormalizarUF(std::string_view uf) { return Utf8Left(UpperCase(Trim(uf)), 2); }

std::string NormalizarDiretorio(std::string_view pasta) {
    if (pasta.empty()) return {};
    std::string r = Trim(pasta);
    // An existing final "/" is kept, so "/a" and "/a/" both give "/a/".
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

}  // namespace talvane
