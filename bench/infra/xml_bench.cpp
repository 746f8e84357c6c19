// Parsing and serializing through the XML tree against raw libxml2 on the same bytes and options.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <chrono>
#include <string>

#include "infra/xml_document.h"
#include "platform/libxml2.h"

namespace {

using talvane::TNorqXmlDocument;
namespace xso = talvane::xso;

// A DPS-like document of about `bytes` bytes: many services with attributes and accented text.
// `versaoAntes` writes the root as the national environment does, `versao` before `xmlns`, so that
// the tree records the order of the root's attributes.
std::string documento(std::size_t bytes, bool versaoAntes = false) {
    std::string xml = versaoAntes ? "<NFSe versao=\"1.00\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS1\">"
                                  : "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infNFSe Id=\"NFS1\">";
    int i = 0;
    while (xml.size() < bytes) {
        xml += "<serv n=\"" + std::to_string(i++) +
               "\"><cServ><cTribNac>010701</cTribNac><xDescServ>Manutenção de sistemas – €</xDescServ></cServ>"
               "<valores><vServ>1234.56</vServ><vDesc></vDesc><pAliq>2.00</pAliq></valores>\n\t</serv>";
    }
    xml += "</infNFSe></NFSe>";
    return xml;
}

const std::string& doc10k() {
    static const std::string d = documento(10 * 1024);
    return d;
}
const std::string& doc1m() {
    static const std::string d = documento(1024 * 1024);
    return d;
}
const std::string& doc10kVersaoAntes() {
    static const std::string d = documento(10 * 1024, true);
    return d;
}
const std::string& doc1mVersaoAntes() {
    static const std::string d = documento(1024 * 1024, true);
    return d;
}
const std::string& porTamanho(std::int64_t k) {
    switch (k) {
        case 0: return doc10k();
        case 1: return doc1m();
        case 2: return doc10kVersaoAntes();
        default: return doc1mVersaoAntes();
    }
}

constexpr int kOpcoesGravacao = XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY;

std::size_t cruLibXml2(const std::string& xml) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr d = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                    talvane::OpcoesParseXml(talvane::TEntidadesXml::Referencias));
    xmlFreeParserCtxt(ctxt);
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr s = xmlSaveToBuffer(buf, "UTF-8", kOpcoesGravacao);
    xmlSaveDoc(s, d);
    xmlSaveClose(s);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    xmlFreeDoc(d);
    return out.size();
}

std::size_t pelaArvore(const std::string& xml) {
    TNorqXmlDocument doc;
    doc.SaveOptions = {xso::NoDecl, xso::NoEmpty};
    doc.LoadFromXml(xml);
    return doc.Xml().size();
}

void BM_XmlCruLibXml2(benchmark::State& state) {
    const std::string& xml = porTamanho(state.range(0));
    talvane::InicializarLibXml2();
    for (auto _ : state) benchmark::DoNotOptimize(cruLibXml2(xml));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(xml.size()));
}

void BM_XmlPelaArvore(benchmark::State& state) {
    const std::string& xml = porTamanho(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(pelaArvore(xml));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(xml.size()));
}

// Both roads alternated in one loop; the counter "ratio" is tree time over raw time (target <= 1.5).
void BM_XmlRazaoArvoreSobreCru(benchmark::State& state) {
    const std::string& xml = porTamanho(state.range(0));
    talvane::InicializarLibXml2();
    using relogio = std::chrono::steady_clock;
    relogio::duration cru{}, arvore{};
    for (auto _ : state) {
        auto t0 = relogio::now();
        benchmark::DoNotOptimize(cruLibXml2(xml));
        auto t1 = relogio::now();
        benchmark::DoNotOptimize(pelaArvore(xml));
        auto t2 = relogio::now();
        cru += t1 - t0;
        arvore += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(arvore.count()) / static_cast<double>(cru.count());
}

}  // namespace

// Argument 0: the 10 KB document; 1: the 1 MB one; 2 and 3: the same with `versao` before `xmlns`.
BENCHMARK(BM_XmlCruLibXml2)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlPelaArvore)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlRazaoArvoreSobreCru)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
