// Signing and validating one DPS with a 2048-bit key through the security facade, beside the raw cost
// of what signing cannot avoid (canonicalizing the signed element and SignedInfo, the RSA signature).
// "x_baseline" is the facade's time per call divided by the baseline's. Validation with the compiled
// schema reused should stay under 1 ms; the first compilation is reported for comparison.
#include <benchmark/benchmark.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "infra/schema_validation.h"
#include "infra/ssl.h"
#include "infra/xml_signature.h"

namespace talvane {
namespace {

const std::string kDPS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\">"
    "<infDPS Id=\"DPS355030821122233300018100001000000000000001\"><tpAmb>2</tpAmb>"
    "<dhEmi>2026-01-15T10:00:00-03:00</dhEmi><verAplic>Talvane 0.1</verAplic><serie>1</serie><nDPS>1</nDPS>"
    "<dCompet>2026-01-15</dCompet><tpEmit>1</tpEmit><cLocEmi>3550308</cLocEmi><prest><CNPJ>11222333000181</CNPJ>"
    "<regTrib><opSimpNac>1</opSimpNac><regEspTrib>0</regEspTrib></regTrib></prest><toma><CNPJ>11444777000161</CNPJ>"
    "<xNome>TOMADOR TESTE LTDA</xNome></toma><serv><locPrest><cLocPrestacao>3550308</cLocPrestacao></locPrest>"
    "<cServ><cTribNac>010101</cTribNac><xDescServ>Servico de teste</xDescServ></cServ></serv><valores><vServPrest>"
    "<vServ>100.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun>"
    "<totTrib><indTotTrib>0</indTotTrib></totTrib></trib></valores></infDPS></DPS>";

const char* kSenha = "bench";

struct Chave {
    EVP_PKEY* pkey = nullptr;
    std::string pfx;
    Chave() {
        pkey = EVP_RSA_gen(2048);
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
        X509_NAME* n = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("EMPRESA BENCH LTDA:11222333000181"), -1, -1, 0);
        X509_set_issuer_name(x, n);
        X509_set_pubkey(x, pkey);
        X509_sign(x, pkey, EVP_sha256());
        PKCS12* p12 = PKCS12_create(kSenha, "bench", pkey, x, nullptr, 0, 0, 0, 0, 0);
        unsigned char* der = nullptr;
        int len = i2d_PKCS12(p12, &der);
        if (len <= 0) throw std::runtime_error("bench: PKCS#12");
        pfx.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
        OPENSSL_free(der);
        PKCS12_free(p12);
        X509_free(x);
    }
    ~Chave() { EVP_PKEY_free(pkey); }
};

const Chave& ChaveBench() {
    static const Chave c;
    return c;
}

void Preparar(TDFeSSL& ssl) {
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    ssl.SetDadosPFX(ChaveBench().pfx);
    ssl.SetSenha(kSenha);
    ssl.CarregarCertificado();
}

std::string Schema() { return std::string(TALVANE_SCHEMAS_DIR) + "/PadraoNacional/1.01/DPS_v1.01.xsd"; }

double SegundosPorChamada(const std::function<void()>& f) {
    const int n = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

int VisivelSubarvore(void* apex, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) ? parent : node;
    for (; n; n = n->parent)
        if (n == apex) return 1;
    return 0;
}

// What a signature needs at the least: parse, canonicalize the signed element and SignedInfo, digest,
// RSA signature.
void AssinaturaCrua() {
    static const std::string signedInfo =
        MontarModeloAssinatura("DPS355030821122233300018100001000000000000001", true, "", TSSLDgst::dgstSHA1, "", false);
    xmlDocPtr doc = xmlReadMemory(kDPS.data(), static_cast<int>(kDPS.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNodePtr inf = xmlDocGetRootElement(doc)->children;
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    xmlC14NExecute(doc, VisivelSubarvore, inf, XML_C14N_1_0, nullptr, 0, buf);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_Digest(xmlOutputBufferGetContent(buf), xmlOutputBufferGetSize(buf), md, &mdlen, EVP_sha1(), nullptr);
    xmlOutputBufferClose(buf);
    xmlFreeDoc(doc);

    xmlDocPtr si = xmlReadMemory(signedInfo.data(), static_cast<int>(signedInfo.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlChar* c14n = nullptr;
    int n = xmlC14NDocDumpMemory(si, nullptr, XML_C14N_1_0, nullptr, 0, &c14n);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[512];
    size_t siglen = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, ChaveBench().pkey);
    EVP_DigestSign(ctx, sig, &siglen, c14n, static_cast<size_t>(n));
    EVP_MD_CTX_free(ctx);
    xmlFree(c14n);
    xmlFreeDoc(si);
    benchmark::DoNotOptimize(sig);
}

void BM_AssinarDPS_Baseline_C14NeRSA(benchmark::State& state) {
    ChaveBench();  // the key is made once, before anything is timed
    for (auto _ : state) AssinaturaCrua();
}
BENCHMARK(BM_AssinarDPS_Baseline_C14NeRSA)->Unit(benchmark::kMicrosecond);

void BM_AssinarDPS_Talvane(benchmark::State& state) {
    TDFeSSL ssl;
    Preparar(ssl);  // makes the key before anything is timed, for both sides of the ratio
    for (auto _ : state) benchmark::DoNotOptimize(ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", ""));
    const double nosso = SegundosPorChamada([&] { ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", ""); });
    state.counters["x_baseline"] = nosso / SegundosPorChamada(AssinaturaCrua);
}
BENCHMARK(BM_AssinarDPS_Talvane)->Unit(benchmark::kMicrosecond);

void BM_ValidarDPS_SchemaReutilizado(benchmark::State& state) {
    TDFeSSL ssl;
    Preparar(ssl);
    const std::string assinado = ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    std::string erro;
    if (!ssl.Validar(assinado, Schema(), erro)) state.SkipWithError(("invalid DPS: " + erro).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(ssl.Validar(assinado, Schema(), erro));
}
BENCHMARK(BM_ValidarDPS_SchemaReutilizado)->Unit(benchmark::kMicrosecond);

void BM_ValidarDPS_PrimeiraCompilacao(benchmark::State& state) {
    TDFeSSL ssl;
    Preparar(ssl);
    const std::string assinado = ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    std::string erro;
    for (auto _ : state) {
        LimparCacheSchemas();
        benchmark::DoNotOptimize(ssl.Validar(assinado, Schema(), erro));
    }
}
BENCHMARK(BM_ValidarDPS_PrimeiraCompilacao)->Unit(benchmark::kMillisecond);

void BM_VerificarAssinaturaDPS(benchmark::State& state) {
    TDFeSSL ssl;
    Preparar(ssl);
    const std::string assinado = ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    std::string erro;
    for (auto _ : state) benchmark::DoNotOptimize(ssl.VerificarAssinatura(assinado, erro, "infDPS"));
}
BENCHMARK(BM_VerificarAssinaturaDPS)->Unit(benchmark::kMicrosecond);

// A received signature's check grows with the document: n against 8n namespace declarations on the
// root (the case that made libxml2's inclusive canonicalization quadratic; past the bound in scope it
// is refused before canonicalizing) and n against 8n elements under 16 declarations, signed with
// inclusive C14N as the environment's 2022 note is. "x_8n" is the 8n document's time over the n one's:
// about 8 when the cost is linear, 64 when quadratic.
std::string DpsCrescente(int declaracoes, int elementos) {
    std::string d, corpo;
    for (int i = 0; i < declaracoes; ++i) d += " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
    for (int i = 0; i < elementos; ++i) corpo += "<xObs n=\"" + std::to_string(i) + "\">servico</xObs>";
    return "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\"" + d +
           " versao=\"1.01\"><infDPS Id=\"DPS355030821122233300018100001000000000000001\">" + corpo + "</infDPS></DPS>";
}

void BM_VerificarAssinaturaCrescimento(benchmark::State& state) {
    TDFeSSL ssl;
    Preparar(ssl);
    const bool porDeclaracoes = state.range(0) == 0;
    const int n = porDeclaracoes ? 1000 : 2000;
    auto montar = [&](int k) {
        if (!porDeclaracoes) return ssl.Assinar(DpsCrescente(16, k), "DPS", "infDPS", "", "", "", "Id", "");
        // Signed without them, then declared: the check stops before any digest.
        std::string a = ssl.Assinar(DpsCrescente(0, 10), "DPS", "infDPS", "", "", "", "Id", "");
        std::string d;
        for (int i = 0; i < k; ++i) d += " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
        return a.insert(a.find(" versao="), d);
    };
    const std::string pequeno = montar(n), grande = montar(8 * n);
    std::string erro;
    auto segundos = [&](const std::string& xml) {
        const int vezes = 5;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < vezes; ++i) benchmark::DoNotOptimize(ssl.VerificarAssinatura(xml, erro, "infDPS"));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / vezes;
    };
    double n1 = 0, n8 = 0;
    for (auto _ : state) {
        n1 = segundos(pequeno);
        n8 = segundos(grande);
    }
    state.counters["s_n"] = n1;
    state.counters["s_8n"] = n8;
    state.counters["x_8n"] = n8 / n1;
    state.SetLabel(porDeclaracoes ? "declaracoes 1000 vs 8000" : "elementos 2000 vs 16000, 16 declaracoes");
}
BENCHMARK(BM_VerificarAssinaturaCrescimento)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvane
