/*
 * Rewrites line breaks in one pass over the text; the three forms for DPS, page and screen trim
 * first and differ only in the break they put in.
 */
#include "nfse/model/texto_campo.h"

#include "platform/text.h"

namespace talvane {

std::string TrocarQuebrasDeLinha(std::string_view texto, std::string_view quebra) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c != '\r' && c != '\n') {
            r += c;
            continue;
        }
        // A CR LF pair counts as one break, so "a\r\n\r\nb" gives two markers, not four, and the
        // blank line survives.
        if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
        r += quebra;
    }
    return r;
}

std::string TextoNoDps(std::string_view texto, TTipoTextoCampo tipo, std::string_view marcador) {
    // Trimmed first, so that a break typed at an end leaves no marker behind.
    return TrocarQuebrasDeLinha(TrimView(texto), tipo == TTipoTextoCampo::ttComQuebraDeLinha ? kQuebraNoDps : marcador);
}

std::string TextoNaPagina(std::string_view texto) { return TrocarQuebrasDeLinha(TrimView(texto), kQuebraNaPagina); }

std::string TextoNaTela(std::string_view texto) { return TrocarQuebrasDeLinha(TrimView(texto), kQuebraNaTela); }

}  // namespace talvane
