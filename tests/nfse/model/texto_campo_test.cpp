/*
 * Runs one typed text through the conversions for the DPS, the printed page and the screen, and
 * compares each result with a table of expected strings. Each row states all four outcomes side by
 * side, so a change in how breaks are recognised shows up in each use it touches. Nothing is
 * shared between rows.
 */
#include "nfse/model/texto_campo.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

// One typed text, every use: the DPS field with line breaks, a one-line field (marker "|"), the
// DANFSe page and a screen.
TEST(TextoCampoTest, EachUseTakesItsFormOfTheTypedLines) {
    struct Caso {
        const char* nome;
        std::string digitado;
        std::string comQuebra;
        std::string umaLinha;
        std::string pagina;
        std::string tela;
    };
    // A CR LF pair counts as one break, while LF CR counts as two: "a\n\rb" becomes "a||b" on one
    // line. Blanks and breaks at the ends go, so text made only of breaks becomes empty.
    const Caso casos[] = {
        {"CR LF", "a\r\nb", "a\nb", "a|b", "a\r\nb", "a\nb"},
        {"LF", "a\nb", "a\nb", "a|b", "a\r\nb", "a\nb"},
        {"CR", "a\rb", "a\nb", "a|b", "a\r\nb", "a\nb"},
        {"LF CR is two breaks", "a\n\rb", "a\n\nb", "a||b", "a\r\n\r\nb", "a\n\nb"},
        {"mixed", "OS 1\r\nItem\nObs.\rfim", "OS 1\nItem\nObs.\nfim", "OS 1|Item|Obs.|fim",
         "OS 1\r\nItem\r\nObs.\r\nfim", "OS 1\nItem\nObs.\nfim"},
        {"blank lines kept", "a\r\n\r\n\nb", "a\n\n\nb", "a|||b", "a\r\n\r\n\r\nb", "a\n\n\nb"},
        {"breaks and blanks at the ends", "\r\n  a\nb \r\n\n", "a\nb", "a|b", "a\r\nb", "a\nb"},
        {"; and a typed backslash-n stay", "x; y\\n C:\\notas | z", "x; y\\n C:\\notas | z",
         "x; y\\n C:\\notas | z", "x; y\\n C:\\notas | z", "x; y\\n C:\\notas | z"},
        {"only breaks", "\r\n\n\r", "", "", "", ""},
        {"empty", "", "", "", "", ""},
        {"accents untouched", "Serviço\nmanutenção", "Serviço\nmanutenção", "Serviço|manutenção",
         "Serviço\r\nmanutenção", "Serviço\nmanutenção"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(TextoNoDps(c.digitado, TTipoTextoCampo::ttComQuebraDeLinha, "|"), c.comQuebra);
        EXPECT_EQ(TextoNoDps(c.digitado, TTipoTextoCampo::ttUmaLinha, "|"), c.umaLinha);
        EXPECT_EQ(TextoNaPagina(c.digitado), c.pagina);
        EXPECT_EQ(TextoNaTela(c.digitado), c.tela);
    }
    // The marker comes from the caller: the same break that gave "a|b" gives "a;b" here.
    EXPECT_EQ(TextoNoDps("a\r\nb", TTipoTextoCampo::ttUmaLinha, ";"), "a;b");
    EXPECT_EQ(TrocarQuebrasDeLinha(" a\r\n", "\n"), " a\n");  // nothing else changes
}

}  // namespace
}  // namespace talvane
