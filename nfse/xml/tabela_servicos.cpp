/*
 * Recodes the embedded resource to UTF-8 once, then feeds that same text to both the raw lines and
 * the parsed INI.
 */
#include "nfse/xml/tabela_servicos.h"

#include "platform/text.h"
#include "resources/embedded.h"

namespace talvane {

const TTabelaServicosEmbutida& TabelaServicosEmbutida() {
    static const TTabelaServicosEmbutida tabela = [] {
        TTabelaServicosEmbutida t;
        const std::string texto = EnsureUtf8(RecursoEmbutido("TabServicos"));
        t.Linhas = SplitLines(texto);
        t.Ini.LoadFromText(texto);
        return t;
    }();
    return tabela;
}

}  // namespace talvane
