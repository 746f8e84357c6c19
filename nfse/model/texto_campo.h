// The free texts of the national layout by the schema type of their field: how a text the company
// typed, with its line breaks in any form (CR LF, LF, a lone CR, mixed), is written into the DPS and
// how it is shown. The typed text itself is never changed; each use takes its form from here. The
// characters a one-line field takes are checked before sending (app/services/nfse_textos_dps.h).
#pragma once

#include <string>
#include <string_view>

namespace talvane {

enum class TTipoTextoCampo {
    // TSStringComQuebraDeLinha (xDescServ): line breaks are part of the value.
    ttComQuebraDeLinha,
    // TSString and the types restricting it (xInfComp and every other text field): no line break.
    ttUmaLinha,
};

// Where the program joins lines into a note's text itself (the order's header, items and note), as
// the texts stored so far.
inline constexpr std::string_view kQuebraAoCompor = "\r\n";
// A line break in a ttComQuebraDeLinha field of the DPS: reading XML turns any CR into LF anyway.
inline constexpr std::string_view kQuebraNoDps = "\n";
// On the DANFSe page, where the report starts a new line.
inline constexpr std::string_view kQuebraNaPagina = "\r\n";
// In a screen's text box.
inline constexpr std::string_view kQuebraNaTela = "\n";

// Each line break of the text (CR LF, LF or a lone CR) as `quebra`; nothing else changes.
std::string TrocarQuebrasDeLinha(std::string_view texto, std::string_view quebra);

// The text as its field carries it in the DPS, blanks and breaks at the ends trimmed: in a field with
// line breaks each one is LF; in a one-line field each one is `marcador` (the writer's QuebraLinha).
std::string TextoNoDps(std::string_view texto, TTipoTextoCampo tipo, std::string_view marcador);

// As the DANFSe prints it and as a screen shows it: trimmed, the typed lines kept.
std::string TextoNaPagina(std::string_view texto);
std::string TextoNaTela(std::string_view texto);

}  // namespace talvane
