// One emission round trip over loopback HTTPS against the test national environment: the whole
// road through the engine component, and the same road stage by stage (write, sign, validate,
// gzip + Base64, HTTPS exchange, JSON parse and decode, read back) with each stage's share of the
// time as a counter.
//
// The environment lives with the test fixtures; it is linked in only when the tests are built
// (its cpp-httplib dependency brings CPPHTTPLIB_OPENSSL_SUPPORT along), so a build without tests
// has no emission benchmark.
#include <benchmark/benchmark.h>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/datetime.h"
#include "platform/json.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::NationalEnvPeer;
using testsupport::TestPki;

struct Ambiente {
    Ambiente() {
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        pasta = fs::temp_directory_path() / ("talvane-bench-emissao-" + std::to_string(::getpid()));
        fs::create_directories(pasta);
        const std::string lista = (pasta / "NorqNFSeXServicos.ini").string();
        std::ofstream(lista, std::ios::binary) << peer.ListaMunicipiosIni();
        TConfiguracoesNFSe& cfg = nfse.Configuracoes();
        cfg.Geral().SetSSLLib(TSSLLib::libOpenSSL);
        cfg.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        cfg.Geral().SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        cfg.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        cfg.Arquivos().SetIniServicos(lista);
        cfg.Arquivos().SetPathSalvar((pasta / "xml").string());
        cfg.Arquivos().SetPathSchemas(std::string(TALVANE_SCHEMAS_DIR) + "/");
        cfg.Arquivos().SetPathNFSe((pasta / "nfse").string());
        cfg.Arquivos().SetPathRPS((pasta / "rps").string());
        cfg.Certificados().SetDadosPFX(TestPki::Get().Company().PfxBytes());
        cfg.Certificados().SetSenha(TestPki::kSenha);
        cfg.WebServices().SetAmbiente(TNorqTipoAmbiente::taHomologacao);
        cfg.WebServices().SetUF("PR");
        cfg.WebServices().SetSalvar(true);
        cfg.WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
        nfse.SSL().SetCABundle(TestPki::Get().Ca().certPem.string());
        cfg.Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        cfg.Geral().SetCodigoMunicipio(4106902);
        cfg.Geral().Emitente().CNPJ = TestPki::kCnpjEmpresa;
        schema = nfse.Provider()->GetSchemaPath() + "DPS_v1.01.xsd";
    }
    ~Ambiente() {
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }

    TNFSe& NovaNota() {
        nfse.NotasFiscais().Clear();
        TNFSe& n = nfse.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = std::to_string(++numero);
        return n;
    }

    NationalEnvPeer peer;
    fs::path pasta;
    TNorqNFSeX nfse;
    std::string schema;
    long long numero = 1000;
};

Ambiente& Amb() {
    static Ambiente a;
    return a;
}

void BM_EmissaoPeloComponente(benchmark::State& state) {
    Ambiente& a = Amb();
    for (auto _ : state) {
        a.NovaNota();
        a.nfse.Emitir("1", TmodoEnvio::meUnitario, false);
        if (!a.nfse.WebService().Emite.Sucesso) {
            state.SkipWithError("emissão recusada");
            break;
        }
    }
}
BENCHMARK(BM_EmissaoPeloComponente)->Unit(benchmark::kMillisecond);

void BM_EmissaoPorEtapa(benchmark::State& state) {
    using Relogio = std::chrono::steady_clock;
    Ambiente& a = Amb();
    auto& provedor = dynamic_cast<TNorqNFSeProviderPadraoNacional&>(*a.nfse.Provider());
    constexpr std::array<const char*, 7> kEtapas = {"escrever", "assinar", "validar", "gzip_base64",
                                                    "https",    "json",    "ler"};
    std::array<double, kEtapas.size()> soma{};
    for (auto _ : state) {
        std::size_t etapa = 0;
        auto t = Relogio::now();
        auto marcar = [&] {
            const auto agora = Relogio::now();
            soma[etapa++] += std::chrono::duration<double>(agora - t).count();
            t = agora;
        };
        TNFSe& n = a.NovaNota();
        std::string xml, alertas;
        provedor.GerarXml(n, xml, alertas);
        marcar();
        const std::string assinado = a.nfse.SSL().Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        marcar();
        std::string erro;
        a.nfse.SSL().Validar(assinado, a.schema, erro);
        marcar();
        const std::string corpo = MontarCorpoJsonNacional(assinado, "dpsXmlGZipB64");
        marcar();
        provedor.SetPath("/nfse");
        provedor.SetMethod("POST");
        const std::string resposta = provedor.NovoCliente(TMetodo::tmGerar)->GerarNFSe("", corpo);
        marcar();
        const JsonValue j = JsonValue::Parse(resposta);
        const std::string nfseXml = DecodificarDocumentoNacional(j.Text("nfseXmlGZipB64"));
        marcar();
        TNFSe lida;
        TtpXML tipo = TtpXML::txmlRPS;
        std::string lido;
        provedor.LerXML(nfseXml, lida, tipo, lido);
        marcar();
        if (!erro.empty() || lida.Numero.empty()) {
            state.SkipWithError(("etapa falhou: " + erro).c_str());
            break;
        }
    }
    double total = 0;
    for (double s : soma) total += s;
    for (std::size_t i = 0; i < kEtapas.size() && total > 0; ++i)
        state.counters[std::string("parte_") + kEtapas[i]] = benchmark::Counter(soma[i] / total);
}
BENCHMARK(BM_EmissaoPorEtapa)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvane

#endif
