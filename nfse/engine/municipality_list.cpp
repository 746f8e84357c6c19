#include "nfse/engine/municipality_list.h"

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
    if (nome.empty()) nome = ArquivoListaMunicipiosPadrao();
    // An empty file gives way to the embedded list as a missing one does.
    if (FileExists(nome)) {
        std::string texto = ReadFileText(nome);
        if (!texto.empty()) return texto;
    }
    return EnsureUtf8(ListaMunicipiosEmbutida());
}

std::vector<std::string> LinhasListaMunicipios(std::string_view arquivo) {
    const std::string texto = TextoListaMunicipios(arquivo);
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fim = texto.find_first_of("\r\n", inicio);
        if (fim == std::string::npos) fim = texto.size();
        linhas.emplace_back(texto, inicio, fim - inicio);
        // CR LF is one line end.
        if (fim < texto.size() && texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ++fim;
        inicio = fim + 1;
    }
    return linhas;
}

IniFile CarregarListaMunicipios(std::string_view arquivo) {
    return IniFile::FromText(TextoListaMunicipios(arquivo));
}

}  // namespace talvane
