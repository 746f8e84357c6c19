// Writing one full DPS (tree built field by field and serialized), beside what libxml2 alone takes
// to parse and serialize the same bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "infra/xml_document.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "platform/datetime.h"
#include "platform/libxml2.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/nfse/xml/provider_double.h"

namespace talvane {
namespace {

// NotaCompleta fills a note once per benchmark, and EscreverUma turns it into XML with a new
// writer each time. The first benchmark repeats EscreverUma in its timed loop. The second calls it
// once beforehand and has libxml2 parse and dump that text instead. Both use the same note and
// fixed time zone, and report the size of the text as "bytes".
void NotaCompleta(TNFSe& n) {
    testes::NotaBase(n);
    testes::GrupoIBSCBSCompleto(n);
    auto& f = n.Servico.Valores.tribFed;
    f.CST = TCST::cst01;
    // The amounts are written by hand to agree with this base: 1500 at 0.65% is 9.75, and at 3% is
    // 45. Change base, rates and amounts together.
    f.vBCPisCofins = 1500;
    f.pAliqPis = 0.65;
    f.pAliqCofins = 3;
    f.vPis = 9.75;
    f.vCofins = 45;
    f.vRetIRRF = 22.5;
    // Gives receipts 1 to 3 worth 100, 101 and 102, with both amounts of a receipt equal.
    for (int i = 0; i < 3; ++i) {
        auto& d = n.Servico.Valores.DocDeducao.New();
        d.nDocFisc = "Recibo " + std::to_string(i + 1);
        d.tpDedRed = TtpDedRed::drMateriais;
        d.dtEmiDoc = EncodeDate(2026, 1, 5);
        d.vDedutivelRedutivel = d.vDeducaoReducao = 100.0 + i;
    }
}

std::string EscreverUma(testes::TProvedorDuplo& p, TNFSe& n) {
    TNFSeW_PadraoNacional w(p);
    w.NFSe = &n;
    w.VersaoNFSe = TVersaoNFSe::ve101;
    w.CodMunEmit = 4106902;
    w.GerarXml();
    return w.Document().Xml();
}

void BM_EscreverDPS(benchmark::State& state) {
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    testes::TProvedorDuplo p;
    TNFSe n;
    NotaCompleta(n);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string xml = EscreverUma(p, n);
        bytes = xml.size();
        benchmark::DoNotOptimize(xml.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EscreverDPS);

void BM_LibXml2LerEGravarMesmaDPS(benchmark::State& state) {
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    testes::TProvedorDuplo p;
    TNFSe n;
    NotaCompleta(n);
    const std::string xml = EscreverUma(p, n);
    InicializarLibXml2();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", OpcoesParseXml(TEntidadesXml::Referencias));
        xmlChar* out = nullptr;
        int len = 0;
        xmlDocDumpMemoryEnc(doc, &out, &len, "UTF-8");
        benchmark::DoNotOptimize(out);
        // The dumped buffer and the tree are separate allocations, so each needs its own release
        // in every iteration.
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.counters["bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_LibXml2LerEGravarMesmaDPS);

}  // namespace
}  // namespace talvane
