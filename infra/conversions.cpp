#include "infra/conversions.h"

#include <cstddef>
#include <optional>

namespace talvane {

namespace {

// Decodes one UTF-8 sequence at s[i]; nullopt for a malformed one.
std::optional<char32_t> proximoCodigo(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int n;
    char32_t c;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        c = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(n) >= s.size()) return std::nullopt;
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are not text.
    if ((n == 1 && c < 0x80) || (n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += static_cast<std::size_t>(n) + 1;
    return c;
}

// Lower case of the Latin letters a Brazilian text can hold (Basic Latin, Latin-1, Latin Extended-A).
char32_t minuscula(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return c;
}

char minusculaAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

bool mesmoAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minusculaAscii(a[i]) != minusculaAscii(b[i])) return false;
    return true;
}

}  // namespace

bool MesmoTextoSemCaixa(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto ca = proximoCodigo(a, i);
        auto cb = proximoCodigo(b, j);
        if (!ca || !cb) return mesmoAscii(a, b);
        if (minuscula(*ca) != minuscula(*cb)) return false;
    }
    return i == a.size() && j == b.size();
}

void LancarValorStringInvalido(std::string_view nomeEnumeracao, std::string_view texto) {
    std::string msg = "Valor string inválido para ";
    msg.append(nomeEnumeracao).append(": ").append(texto);
    throw ENorqException(msg);
}

std::string TNorqTipoAmbienteParaCodigo(TNorqTipoAmbiente v) {
    return EnumeradoParaCodigoEstrito(v, TabelaTNorqTipoAmbiente);
}
std::string TIndicadorParaCodigo(TIndicador v) { return EnumeradoParaCodigoEstrito(v, TabelaTIndicador); }
std::string TtpEnteGovParaCodigo(TtpEnteGov v) { return EnumeradoParaCodigoEstrito(v, TabelaTtpEnteGov); }
std::string TCSTIBSCBSParaCodigo(TCSTIBSCBS v) { return EnumeradoParaCodigoEstrito(v, TabelaTCSTIBSCBS); }
std::string TcCredPresParaCodigo(TcCredPres v) { return EnumeradoParaCodigoEstrito(v, TabelaTcCredPres); }

TIndicador CodigoParaTIndicador(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTIndicador, "TIndicador");
}
TtpEnteGov CodigoParaTtpEnteGov(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTtpEnteGov, "TtpEnteGov");
}
TCSTIBSCBS CodigoParaTCSTIBSCBS(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTCSTIBSCBS, "TCSTIBSCBS");
}
TcCredPres CodigoParaTcCredPres(std::string_view s) {
    return CodigoParaEnumeradoEstrito(s, TabelaTcCredPres, "TcCredPres");
}

std::string TipoEmissaoParaCodigo(TNorqTipoEmissao v) { return EnumeradoParaTexto(v, TabelaTNorqTipoEmissao); }
std::string TipoAmbienteParaCodigo(TNorqTipoAmbiente v) { return EnumeradoParaTexto(v, TabelaTNorqTipoAmbiente); }
std::string TipoEventoParaTexto(TNorqTipoEvento v) { return EnumeradoParaTexto(v, TabelaTNorqTipoEvento); }

}  // namespace talvane
