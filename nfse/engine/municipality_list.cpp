/*
 * Finds the text of the municipality list and hands it out whole, as lines or as a parsed INI.
 * Both derived forms go through TextoListaMunicipios, so for the same argument they follow one
 * rule on where the text comes from.
 */
#include "nfse/engine/municipality_list.h"

#include "infra/configuracoes.h"
#include "infra/exceptions.h"
#include "platform/files.h"
#include "platform/text.h"
#include "resources/embedded.h"

namespace talvane {

std::string ArquivoListaMunicipiosPadrao() {
    std::string r = IncludeTrailingPathDelimiter(ExecutableFolder());
    r += kRecursoListaMunicipios;
    r += ".ini";
    return r;
}

std::string_view ListaMunicipiosEmbutida() {
    const std::string_view texto = RecursoEmbutido(kRecursoListaMunicipios);
    if (texto.empty())
        throw ENorqDFeException("Recurso não encontrado: " + std::string(kRecursoListaMunicipios));
    return texto;
}

std::string TextoListaMunicipios(std::string_view arquivo) {
    std::string nome = Trim(arquivo);
    // Trimming comes first, so a name made only of blanks counts as empty and takes the default
    // path too.
    if (nome.empty()) nome = ArquivoListaMunicipiosPadrao();
    // The same rule as the configuration's services list, so both roads read the same text.
    return TextoListaServicos(nome, kRecursoListaMunicipios);
}

std::vector<std::string> LinhasListaMunicipios(std::string_view arquivo) {
    return SplitLines(TextoListaMunicipios(arquivo));
}

IniFile CarregarListaMunicipios(std::string_view arquivo) {
    return IniFile::FromText(TextoListaMunicipios(arquivo));
}

}  // namespace talvane
