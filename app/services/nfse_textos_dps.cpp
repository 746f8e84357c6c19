#include "app/services/nfse_textos_dps.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace talvane {

namespace {

std::string Mensagem(const char* tag, const char* rotulo, const std::string& caractere) {
    const Utf8Unit u = Utf8DecodeAt(caractere, 0);
    const std::string codigo =
        u.valid && u.length == caractere.size() ? fmt::format(" (U+{:04X})", static_cast<unsigned>(u.codePoint)) : "";
    return fmt::format("Campo \"{}\" ({}): o caractere \"{}\"{} não pode ser enviado ao Ambiente "
                       "Nacional, que só aceita letras, números e a pontuação comum neste campo. Troque-o ou "
                       "remova-o.",
                       rotulo, tag, caractere, codigo);
}

}  // namespace

std::string FormaSimplesDeTexto(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        const std::string_view unidade = texto.substr(i, u.length);
        i += u.length;
        if (!u.valid) {
            r += unidade;
            continue;
        }
        switch (u.codePoint) {
            case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
                r += '-';
                break;
            case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
                r += '"';
                break;
            case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
                r += '\'';
                break;
            case 0x2026:
                r += "...";
                break;
            default:
                r += unidade;
        }
    }
    return r;
}

std::string PrimeiroCaractereForaDoPadrao(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size()) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        if (!u.valid) return fmt::format("\\x{:02X}", static_cast<unsigned char>(texto[i]));
        if (u.codePoint > 0xFF) return std::string(texto.substr(i, u.length));
        i += u.length;
    }
    return {};
}

void FormaSimplesNosCamposDPS(TNFSeNota& ANota) {
    ParaCadaTextoSimplesDaNota(ANota, [](const char*, const char*, std::string& texto) {
        texto = FormaSimplesDeTexto(texto);
    });
}

std::vector<std::string> ConferirTextosSimples(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    std::vector<std::string> erros;
    auto conferir = [&erros](const char* tag, const char* rotulo, const std::string& texto) {
        const std::string c = PrimeiroCaractereForaDoPadrao(FormaSimplesDeTexto(texto));
        if (!c.empty()) erros.push_back(Mensagem(tag, rotulo, c));
    };
    conferir("email", "E-mail do prestador", AConfig.Email);
    ParaCadaTextoSimplesDaNota(ANota, conferir);
    return erros;
}

}  // namespace talvane
