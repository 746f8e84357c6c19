/*
 * Opens a company's PKCS#12 certificate from memory with its password, describes it as text and
 * compares its CNPJ with the company's. AbrirCertificadoEmpresa loads it and copies the fields
 * into a TCertificadoEmpresaInfo, which the other two functions read without opening the
 * certificate again. A failed opening raises, while a CNPJ mismatch comes back as message text
 * that the caller must check.
 */
#include "ui/certificado_empresa.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/data/nfse_helpers.h"
#include "infra/ssl.h"
#include "platform/cpf_cnpj.h"
#include "platform/text.h"

namespace talvane {

TCertificadoEmpresaInfo AbrirCertificadoEmpresa(const std::vector<std::uint8_t>& bytes, const std::string& senha) {
    if (bytes.empty()) throw std::runtime_error("O arquivo do certificado esta vazio.");
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(std::string(bytes.begin(), bytes.end()));
    ssl.SetSenha(senha);
    try {
        ssl.CarregarCertificado();
    } catch (const std::exception&) {
        // The library's text speaks of its internals; the user needs to know what to check.
        throw std::runtime_error(
            "Nao foi possivel abrir o certificado: a senha esta errada ou o arquivo nao e um certificado digital "
            "A1 (.pfx ou .p12). Confira a senha e o arquivo.");
    }
    const TDadosCertificado& d = ssl.DadosCertificado();
    TCertificadoEmpresaInfo info;
    info.Titular = d.RazaoSocial();
    info.CNPJ = SomenteDigitos(d.CNPJ());
    // The issuing authority's common name as it stands in the certificate.
    const std::string emissor = d.IssuerName();
    // In "CN=AC Exemplo, O=ICP-Brasil" the CN starts at 0 and the comma is at 13, so 10 characters
    // from position 3 give "AC Exemplo". With no comma, the rest of the name is taken.
    const std::size_t cn = emissor.find("CN=");
    if (cn != std::string::npos) {
        const std::size_t fim = emissor.find(',', cn);
        info.Emissor = Trim(emissor.substr(cn + 3, fim == std::string::npos ? std::string::npos : fim - cn - 3));
    } else {
        info.Emissor = TemTexto(d.Certificadora()) ? d.Certificadora() : emissor;
    }
    info.NumeroSerie = d.NumeroSerie();
    info.InicioValidade = d.DataInicioValidade();
    info.Validade = d.DataVenc();
    return info;
}

std::string DescreverCertificado(const TCertificadoEmpresaInfo& info, const char* separador) {
    // Zero, the default of both dates in the struct, prints as "?" instead of a date.
    const auto data = [](TDateTime t) { return t > 0 ? DateToStr(t) : std::string("?"); };
    return fmt::format("Titular: {1}{0}CNPJ: {2}{0}Emissor: {3}{0}Validade: {4} a {5}", separador, info.Titular,
                       info.CNPJ.empty() ? std::string("(nao informado no certificado)") : FormatCpfCnpj(info.CNPJ),
                       info.Emissor, data(info.InicioValidade), data(info.Validade));
}

std::string ConferirCNPJCertificado(const TCertificadoEmpresaInfo& info, const std::string& cnpjEmpresa) {
    const std::string empresa = SomenteDigitos(cnpjEmpresa);
    // The emptiness test comes first because two empty CNPJs would otherwise compare equal and
    // pass as a match.
    if (!info.CNPJ.empty() && info.CNPJ == empresa) return {};
    const std::string doCertificado = info.CNPJ.empty() ? "nenhum CNPJ" : "o CNPJ " + FormatCpfCnpj(info.CNPJ);
    return fmt::format(
        "O certificado selecionado traz {}, e nao o CNPJ da Empresa ({}). Selecione o certificado e-CNPJ da "
        "Empresa.",
        doCertificado, empresa.empty() ? std::string("nao informado") : FormatCpfCnpj(empresa));
}

}  // namespace talvane
