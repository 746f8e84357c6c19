// Reading 200 issued NFS-e one reader per document, as the provider reads them, with the embedded
// service list and the embedded municipality list.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nfse/engine/municipality_list.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "tests/nfse/xml/reader_provider.h"

namespace talvane {
namespace {

// Loads one sample document from the source tree into memory and times parsing it 200 times per
// iteration, each time with a new reader filling a new note. The provider and the municipality
// list are built once, outside the timed loop, and shared by those readers.
std::string Amostra() {
    std::ifstream f(std::string(TALVANE_SOURCE_DIR) + "/tests/samples/nfse-v1.00-restricted-2022.xml", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void BM_Ler200NFSe(benchmark::State& state) {
    const std::string xml = Amostra();
    // A file that cannot be opened yields an empty string, not an exception, so this check stops
    // the run before it times nothing.
    if (xml.empty()) {
        state.SkipWithError("amostra ausente");
        return;
    }
    teste::TProvedorLeitura provedor;
    const IniFile municipios = CarregarListaMunicipios("");
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            TNFSe nota;
            TNFSeR_PadraoNacional leitor(provedor);
            leitor.NFSe = &nota;
            leitor.IniParams = &municipios;
            leitor.Arquivo = xml;
            leitor.LerXml();
            benchmark::DoNotOptimize(nota.Servico.xItemListaServico.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Ler200NFSe)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvane
