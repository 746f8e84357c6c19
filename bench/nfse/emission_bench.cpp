// One emission round trip over loopback HTTPS against the test national environment. The program's
// road goes through the emission service on a database of its own: the order is loaded, the note
// built and recorded, a new engine component made for the operation (the embedded municipality
// list, the system's roots), the answer stored and the DANFSe made. Its floor is measured in the
// same run: the XML work (write, sign, validate, wrap, parse and decode the answer, read the note),
// the same request to the environment over a new TLS connection with the client certificate, and
// the two durable commits that keep an emission safe (the number and the signed DPS before sending,
// the note after). Also the engine alone, the engine with one reused component, and the engine
// stage by stage (write, sign, validate, gzip + Base64, HTTPS exchange, JSON parse and decode, read
// back) with each stage's share of the time as a counter.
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

#include <curl/curl.h>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/migrations.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/services/emissao_os_service.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/test_seed.h"
#include "infra/https_transport.h"
#include "nfse/engine/municipality_list.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/nfse/xml/dps_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::NationalEnvPeer;
using testsupport::TestPki;

// The embedded list with its national addresses pointed at the loopback environment: the same
// 249 KB that the program reads.
std::string ListaDoPrograma(const NationalEnvPeer& peer) {
    const std::string embutida(ListaMunicipiosEmbutida());
    const std::string teste = peer.ListaMunicipiosIni();
    const auto secao = [](const std::string& texto) {
        const auto inicio = texto.find("[PadraoNacional]");
        const auto fim = texto.find("\n[", inicio);
        return std::make_pair(inicio, fim == std::string::npos ? texto.size() : fim + 1);
    };
    const auto [i, f] = secao(embutida);
    const auto [ti, tf] = secao(teste);
    if (i == std::string::npos || ti == std::string::npos) throw std::runtime_error("bench: lista sem PadraoNacional");
    return embutida.substr(0, i) + teste.substr(ti, tf - ti) + "\r\n" + embutida.substr(f);
}

// The system's roots, as the program trusts them, plus the loopback environment's root.
std::string RaizesDoSistemaMaisTeste() {
    const char* padrao = nullptr;
    CURL* e = curl_easy_init();
    curl_easy_getinfo(e, CURLINFO_CAINFO, &padrao);
    std::string sistema = padrao && FileExists(padrao) ? ReadFileText(padrao) : std::string();
    curl_easy_cleanup(e);
    return sistema + "\n" + TestPki::Get().Ca().CertPemText();
}

struct Ambiente {
    Ambiente() {
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        pasta = fs::temp_directory_path() / ("talvane-bench-emissao-" + std::to_string(::getpid()));
        fs::create_directories(pasta);
        lista = (pasta / "NorqNFSeXServicos.ini").string();
        std::ofstream(lista, std::ios::binary) << ListaDoPrograma(peer);
        raizes = (pasta / "raizes.pem").string();
        std::ofstream(raizes, std::ios::binary) << RaizesDoSistemaMaisTeste();
        Configurar(nfse);
        schema = nfse.Provider()->GetSchemaPath() + "DPS_v1.01.xsd";
    }
    ~Ambiente() {
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }

    // What the program sets on each component it makes for an operation.
    void Configurar(TNorqNFSeX& n) const {
        TConfiguracoesNFSe& cfg = n.Configuracoes();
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
        n.SSL().SetCABundle(raizes);
        cfg.Geral().SetLayoutNFSe(TLayoutNFSe::lnfsPadraoNacionalv101);
        cfg.Geral().SetCodigoMunicipio(4106902);
        cfg.Geral().Emitente().CNPJ = TestPki::kCnpjEmpresa;
    }

    TNFSe& NovaNota() { return NovaNota(nfse); }
    TNFSe& NovaNota(TNorqNFSeX& componente) {
        componente.NotasFiscais().Clear();
        TNFSe& n = componente.NotasFiscais().New().NFSe();
        testes::NotaBase(n);
        n.IdentificacaoRps.Numero = std::to_string(++numero);
        return n;
    }

    NationalEnvPeer peer;
    fs::path pasta;
    std::string lista, raizes;
    TNorqNFSeX nfse;
    std::string schema;
    long long numero = 1000;
};

Ambiente& Amb() {
    static Ambiente a;
    return a;
}

// The program's engine module; only the municipality list is the bench's (the embedded one with its
// national addresses on the loopback). The roots come from the configuration, as an office sets
// them.
class TModuloDoPrograma : public TNFSeModuleNorq {
public:
    explicit TModuloDoPrograma(std::string lista) : FLista(std::move(lista)) {}

protected:
    void PrepararComponente(TNorqNFSeX& c) override {
        c.Configuracoes().Arquivos().SetIniServicos(FLista);
        c.Configuracoes().WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
    }

private:
    std::string FLista;
};

// A database of the program's with the company, the settings and the test order as the screens
// leave them; each emission gets an order of its own, made outside the timed part.
struct Banco {
    explicit Banco(Ambiente& a) : modulo(std::make_shared<TModuloDoPrograma>(a.lista)) {
        SetDataProtectionFolder((a.pasta / "chave").string());
        c.Params().Set("Database", (a.pasta / "talvane.fdb").string());
        c.Params().Set("User_Name", "SYSDBA");
        c.Params().Set("CharacterSet", "WIN1252");
        c.Params().Set("CreateDatabase", "Yes");
        c.Params().Set("PageSize", "16384");  // as the program creates its database
        c.Open();
        c.Params().Remove("CreateDatabase");
        c.Params().Remove("PageSize");
        ExecutarMigracoes(&c);

        TEmpresaDB empresa;
        empresa.RazaoSocial = TestPki::kRazaoEmpresa;
        empresa.CNPJ = TestPki::kCnpjEmpresa;
        empresa.InscricaoMunicipal = "1234567";
        empresa.CodigoMunicipio = "4106902";
        empresa.UF = "PR";
        empresa.Cidade = "CURITIBA";
        TEmpresaRepository(&c).Salvar(empresa);
        const int idTeste = CriarOSTeste(&c);
        TNFSeConfigDB cfg;
        if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("bench: sem configuracao");
        cfg.Config.CNPJ = TestPki::kCnpjEmpresa;
        cfg.Config.RazaoSocial = TestPki::kRazaoEmpresa;
        cfg.Config.IM = "1234567";
        cfg.Config.CodigoMunicipio = "4106902";
        cfg.Config.UF = "PR";
        cfg.Config.CertificadoCaminho = TestPki::Get().Company().pfx.string();
        cfg.Config.CertificadoSenha = TestPki::kSenha;
        cfg.Config.ArquivoCA = a.raizes;
        cfg.Config.DiretorioXml = (a.pasta / "xml").string();
        cfg.Config.DiretorioPdf = (a.pasta / "pdf").string();
        cfg.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        cfg.Config.Timeout = 60000;
        TNFSeConfigRepository(&c).Salvar(cfg);

        // Every order made for an emission is a copy of the test order.
        TOSRepository os(&c);
        TOSCabecalhoNFSe cab;
        os.CarregarCabecalho(idTeste, cab);
        const auto linhas = os.CarregarServicos(idTeste);
        if (linhas.empty()) throw std::runtime_error("bench: ordem de teste sem servico");
        modelo.TomadorNome = cab.TomadorNome;
        modelo.TomadorCpfCnpj = cab.TomadorCpfCnpj;
        modelo.TomadorEndereco = cab.TomadorEndereco;
        modelo.TomadorNumero = cab.TomadorNumero;
        modelo.TomadorBairro = cab.TomadorBairro;
        modelo.TomadorCidade = cab.TomadorCidade;
        modelo.TomadorCodigoMunicipio = cab.TomadorCodigoMunicipio;
        modelo.TomadorUF = cab.TomadorUF;
        modelo.TomadorCEP = cab.TomadorCEP;
        modelo.IdOSServicoCatalogo = linhas[0].IdServicoCadastro;
        modelo.ServicoDescricao = linhas[0].Descricao;
        modelo.ValorServico = linhas[0].Valor;

        // The floor's commits go to a table of their own in the same database.
        Executar("CREATE TABLE BENCH_PISO (ID INTEGER NOT NULL PRIMARY KEY, C_XML BLOB SUB_TYPE TEXT)");
        Executar("CREATE TABLE BENCH_PISO_NUMERO (C_ULTIMO INTEGER NOT NULL)");
        Executar("INSERT INTO BENCH_PISO_NUMERO (C_ULTIMO) VALUES (0)");
    }
    ~Banco() {
        c.Close();
        SetDataProtectionFolder("");
    }

    int NovaOrdem() {
        TOSGravacaoDB g = modelo;
        g.NumeroOS = ++numero;
        return TOSRepository(&c).Inserir(g);
    }
    void Executar(const std::string& sql) {
        DbQuery q(c);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // One commit of what an emission must make durable: before it sends, the next number reserved
    // and a row with the signed DPS; after the answer, the note in that row.
    void Commit(int id, const std::string& xml, bool novo) {
        c.Transaction().StartTransaction();
        if (novo) Executar("UPDATE BENCH_PISO_NUMERO SET C_ULTIMO = C_ULTIMO + 1");
        DbQuery q(c);
        q.SetSQL(novo ? "INSERT INTO BENCH_PISO (ID, C_XML) VALUES (:ID, :XML)"
                      : "UPDATE BENCH_PISO SET C_XML = :XML WHERE ID = :ID");
        q.Param("ID").SetInteger(id);
        q.Param("XML").SetString(xml);
        q.ExecSQL();
        c.Transaction().Commit();
    }

    DbConnection c;
    std::shared_ptr<TModuloDoPrograma> modulo;
    TOSGravacaoDB modelo;
    int numero = 100;
    int piso = 0;
};

Banco& Bd() {
    static Banco b(Amb());
    return b;
}

// What an emission cannot avoid: the XML work (write, sign, validate, wrap, parse and decode the
// answer, read the note), one exchange with the environment over a new TLS connection presenting
// the client certificate (the same request as the program's, so that the environment's own work on
// it, the same for any client, is in both), and the two durable commits that keep an emission safe:
// before the DPS goes out, its number reserved and the signed DPS kept; after, the note returned.
double SegundosDoPiso(Ambiente& a, int vezes) {
    using Relogio = std::chrono::steady_clock;
    auto& provedor = dynamic_cast<TNorqNFSeProviderPadraoNacional&>(*a.nfse.Provider());
    THttpsOpcoes o;
    o.CertificadoPFX = TestPki::Get().Company().PfxBytes();
    o.SenhaPFX = TestPki::kSenha;
    o.CABundle = a.raizes;
    o.TimeOutMs = 60000;
    Banco& bd = Bd();
    THttpsRequisicao req;
    req.URL = a.peer.Url("/");
    THttpsTransporte().Executar(req, o);  // the certificate and roots are opened once, as in the program
    req.Metodo = "POST";
    req.URL = a.peer.Url("/SefinNacional/nfse");
    req.ContentType = "application/json";
    const auto t0 = Relogio::now();
    for (int i = 0; i < vezes; ++i) {
        TNFSe& n = a.NovaNota();
        std::string xml, alertas;
        provedor.GerarXml(n, xml, alertas);
        const std::string assinado = a.nfse.SSL().Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        std::string erro;
        a.nfse.SSL().Validar(assinado, a.schema, erro);
        req.Corpo = MontarCorpoJsonNacional(assinado, "dpsXmlGZipB64");
        const int id = ++bd.piso;
        bd.Commit(id, assinado, true);
        // A new connection: handshake with the client certificate.
        const THttpsResposta resposta = THttpsTransporte().Executar(req, o);
        const std::string nfseXml = DecodificarDocumentoNacional(JsonValue::Parse(resposta.Corpo).Text("nfseXmlGZipB64"));
        bd.Commit(id, nfseXml, false);
        TNFSe lida;
        TtpXML tipo = TtpXML::txmlRPS;
        std::string lido;
        provedor.LerXML(nfseXml, lida, tipo, lido);
        if (!erro.empty() || lida.Numero.empty()) throw std::runtime_error("bench: o piso nao emitiu: " + erro);
    }
    return std::chrono::duration<double>(Relogio::now() - t0).count() / vezes;
}

void BM_EmissaoPiso(benchmark::State& state) {
    Ambiente& a = Amb();
    Bd();  // the database is made before anything is timed
    for (auto _ : state) state.SetIterationTime(SegundosDoPiso(a, 1));
}
BENCHMARK(BM_EmissaoPiso)->Unit(benchmark::kMillisecond)->UseManualTime();

// The program's road: the emission service on its database, as the order list's "Emitir NFS-e"
// calls it (a new engine component for the operation, the answer stored, the DANFSe made).
// "x_piso" is its time divided by the floor's; one round of the floor runs after each emission
// (untimed), so that both see the same machine and the same disk.
void BM_EmissaoPeloCaminhoDoPrograma(benchmark::State& state) {
    using Relogio = std::chrono::steady_clock;
    Ambiente& a = Amb();
    Banco& bd = Bd();
    SegundosDoPiso(a, 1);  // its certificate and roots opened before anything is timed
    double caminho = 0, piso = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int idOS = bd.NovaOrdem();
        state.ResumeTiming();
        const auto t0 = Relogio::now();
        TNFSeEmissaoOSService servico(&bd.c, bd.modulo);
        const TNFSeEmissaoOSResultado r = servico.EmitirOS(idOS);
        caminho += std::chrono::duration<double>(Relogio::now() - t0).count();
        if (!r.Resultado.Sucesso) {
            state.SkipWithError(("emissão recusada: " + r.Resultado.Mensagem).c_str());
            return;
        }
        state.PauseTiming();
        piso += SegundosDoPiso(a, 1);
        state.ResumeTiming();
    }
    const double k = static_cast<double>(state.iterations());
    state.counters["piso_ms"] = piso / k * 1000;
    state.counters["x_piso"] = caminho / piso;
}
BENCHMARK(BM_EmissaoPeloCaminhoDoPrograma)->Unit(benchmark::kMillisecond);

// The engine alone on the program's road: a new component for each operation, configured as the
// program configures it; no database, no DANFSe.
void BM_EmissaoPeloMotor(benchmark::State& state) {
    Ambiente& a = Amb();
    for (auto _ : state) {
        TNorqNFSeX componente;
        a.Configurar(componente);
        a.NovaNota(componente);
        componente.Emitir("1", TmodoEnvio::meUnitario, false);
        if (!componente.WebService().Emite.Sucesso) {
            state.SkipWithError("emissão recusada");
            return;
        }
    }
}
BENCHMARK(BM_EmissaoPeloMotor)->Unit(benchmark::kMillisecond);

// The same component reused for every emission (what the program does not do), for comparison.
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
