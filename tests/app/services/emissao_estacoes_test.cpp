// Stations of one office pressing "Emitir" on the same order: separate processes (this test program
// run again as a station) on one database, embedded or on a Firebird server the test starts, against
// the loopback national environment. Whatever the timing, the order ends with the environment's one
// NFS-e and one authorised row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "app/data/database.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/conferencia_inicial.h"
#include "app/services/emissao_os_service.h"
#include "app/services/situacao_nfse.h"
#include "app/services/test_seed.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/firebird_server.h"
#include "tests/app/services/nfse_module_norq_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/estacoes_teste.h"
#include "tests/support/test_pki.h"

namespace talvane::testes {
namespace {

using Clock = std::chrono::steady_clock;
using Falha = testsupport::NationalEnvPeer::FalhaAposProcessar;

constexpr int kTimeoutFolgado = 60000;

std::string Env(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// ---- the station (a child process) -----------------------------------------------------------
// TALVANE_ESTACAO: "preparar" (creates and fills the database), "emitir" (presses "Emitir" on the
// order), "abrir" (starts as the program does and lets its settling pass run) or "conferir" (writes
// the order's documents). The database, the environment's municipality
// list and the output file come in the variables below.

void ConectarEstacao(TNFSeDatabase& db, bool criar) {
    const std::string porta = Env("TALVANE_ESTACAO_PORTA");
    db.ConfigureFirebird(Env("TALVANE_ESTACAO_BANCO"), "SYSDBA", Env("TALVANE_ESTACAO_SENHA"),
                         porta.empty() ? "" : "localhost", porta.empty() ? 0 : std::stoi(porta), "WIN1252");
    if (criar) db.CreateDatabase(16384);
    db.Connect();
}

void Preparar(DbConnection& c, std::ostream& saida) {
    TEmpresaDB empresa;
    empresa.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
    empresa.CNPJ = testsupport::TestPki::kCnpjEmpresa;
    empresa.InscricaoMunicipal = "1234567";
    empresa.CodigoMunicipio = "4106902";
    empresa.UF = "PR";
    empresa.Cidade = "CURITIBA";
    TEmpresaRepository(&c).Salvar(empresa);
    const int idOS = CriarOSTeste(&c);
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.CNPJ = testsupport::TestPki::kCnpjEmpresa;
    cfg.Config.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
    cfg.Config.IM = "1234567";
    cfg.Config.CodigoMunicipio = "4106902";
    cfg.Config.UF = "PR";
    cfg.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
    cfg.Config.CertificadoSenha = testsupport::TestPki::kSenha;
    cfg.Config.DiretorioXml = Env("TALVANE_ESTACAO_PASTA") + "/xml";
    cfg.Config.DiretorioPdf = Env("TALVANE_ESTACAO_PASTA") + "/pdf";
    cfg.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
    cfg.Config.Timeout = kTimeoutFolgado;
    TNFSeConfigRepository(&c).Salvar(cfg);
    saida << idOS << "\n";
}

void Emitir(DbConnection& c, std::ostream& saida) {
    // Started together: each waits for the signal file, then presses at once.
    const std::string sinal = Env("TALVANE_ESTACAO_SINAL");
    if (!sinal.empty()) {
        WriteFileText(Env("TALVANE_ESTACAO_SAIDA") + ".conectada", "1");
        const auto ate = Clock::now() + std::chrono::seconds(120);
        while (!FileExists(sinal) && Clock::now() < ate) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto modulo = std::make_shared<TModuloNorqTeste>(Env("TALVANE_ESTACAO_LISTA"),
                                                     testsupport::TestPki::Get().Ca().certPem.string());
    TNFSeEmissaoOSService servico(&c, modulo);
    try {
        const TNFSeEmissaoOSResultado r = servico.EmitirOS(std::stoi(Env("TALVANE_ESTACAO_OS")));
        saida << static_cast<int>(r.Resultado.Desfecho) << "\n" << r.Resultado.CodigoErro << "\n"
              << r.Resultado.Mensagem << "\n";
    } catch (const std::exception& e) {
        saida << "raised\n\n" << e.what() << "\n";
    }
}

// The program's start: its settling pass runs by itself; the station writes the counts and the
// summary told to the user.
void Abrir(std::ostream& saida) {
    std::promise<TNFSeConferenciaPendentes> fim;
    const bool iniciou = TNFSeConferenciaInicial::Iniciar(
        [](TNFSeDatabase& db) { ConectarEstacao(db, false); },
        [] {
            return std::make_shared<TModuloNorqTeste>(Env("TALVANE_ESTACAO_LISTA"),
                                                      testsupport::TestPki::Get().Ca().certPem.string());
        },
        {}, [&fim](const TNFSeConferenciaPendentes& a) { fim.set_value(a); });
    if (!iniciou) throw std::runtime_error("a conferencia nao iniciou");
    const TNFSeConferenciaPendentes a = fim.get_future().get();
    if (!TNFSeConferenciaInicial::Finalizar(kTimeoutFolgado)) throw std::runtime_error("a conferencia nao terminou");
    saida << a.Registradas << " " << a.NaoEmitidas << " " << a.SemConfirmacao << " " << a.EmAndamento << "\n"
          << a.Resumo() << "\n";
}

// This station's own folders and certificate password, saved as the emission settings screen does.
void Pastas(DbConnection& c, std::ostream& saida) {
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
    cfg.Config.CertificadoSenha = testsupport::TestPki::kSenha;
    cfg.Config.DiretorioXml = Env("TALVANE_ESTACAO_PROPRIA") + "/xml";
    cfg.Config.DiretorioPdf = Env("TALVANE_ESTACAO_PROPRIA") + "/pdf";
    TNFSeConfigRepository(&c).Salvar(cfg);
    saida << "ok\n";
}

// The files of the authorised rows: the XML's path, the PDF's path and the PDF's size in the row.
void Arquivos(DbConnection& c, std::ostream& saida) {
    DbQuery q(c);
    q.SetSQL("SELECT COALESCE(C_ARQUIVO_XML, ''), COALESCE(C_ARQUIVO_PDF, ''), COALESCE(OCTET_LENGTH(C_PDF), 0) "
             "FROM NFSE_DOCUMENTO WHERE C_STATUS = 'AUTORIZADA' ORDER BY ID_NFSE_DOCUMENTO");
    for (q.Open(); !q.Eof(); q.Next())
        saida << q.Field(0).AsString() << "\n" << q.Field(1).AsString() << "\n" << q.Field(2).AsInteger() << "\n";
}

void Conferir(DbConnection& c, std::ostream& saida) {
    DbQuery q(c);
    q.SetSQL("SELECT C_STATUS, COALESCE(C_NUMERO_NFSE, ''), COALESCE(C_CHAVE_NFSE, '') FROM NFSE_DOCUMENTO "
             "ORDER BY ID_NFSE_DOCUMENTO");
    for (q.Open(); !q.Eof(); q.Next())
        saida << q.Field(0).AsString() << " " << q.Field(1).AsString() << " " << q.Field(2).AsString() << "\n";
}

// Not a test of its own: the body of a station, run only in the child processes below.
TEST(DISABLED_Estacao, Executa) {
    const std::string modo = Env("TALVANE_ESTACAO");
    if (modo.empty()) GTEST_SKIP();
    // A station of its own (TALVANE_ESTACAO_PROPRIA) has its own user key; the others share one.
    SetDataProtectionFolder(Env("TALVANE_ESTACAO_PROPRIA").empty() ? Env("TALVANE_ESTACAO_PASTA") + "/key"
                                                                     : Env("TALVANE_ESTACAO_PROPRIA") + "/key");
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    std::ostringstream saida;
    if (modo == "abrir") {
        Abrir(saida);
        WriteFileText(Env("TALVANE_ESTACAO_SAIDA"), saida.str());
        return;
    }
    TNFSeDatabase db;
    ConectarEstacao(db, modo == "preparar");
    if (modo == "preparar") Preparar(db.Connection(), saida);
    if (modo == "emitir") Emitir(db.Connection(), saida);
    if (modo == "conferir") Conferir(db.Connection(), saida);
    if (modo == "pastas") Pastas(db.Connection(), saida);
    if (modo == "arquivos") Arquivos(db.Connection(), saida);
    try {
        db.Disconnect();
    } catch (const std::exception&) {
        // The server went away under the station (a test of that road).
    }
    WriteFileText(Env("TALVANE_ESTACAO_SAIDA"), saida.str());
}

// ---- the office (the test process) -----------------------------------------------------------

using testsupport::Estacao;

class EmissaoEntreEstacoes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        servidor_ = GetParam();
        pasta_ = tmp_.Path();
        ForceDirectories(tmp_.File("key"));
        if (servidor_) {
            if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
            senha_ = SysdbaPassword();
            if (senha_.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";
            server_ = std::make_unique<FirebirdServer>(pasta_);
            if (!server_->Error().empty()) GTEST_SKIP() << server_->Error();
            ASSERT_TRUE(server_->Running());
        } else {
            // Embedded engines of several processes share one file only in the classic mode, with
            // a lock folder of their own.
            const std::string erro = PrepareFirebirdRoot(pasta_ / "fbroot", "ServerMode = Classic");
            if (!erro.empty()) GTEST_SKIP() << erro;
        }
        peer_.Iniciar();
        lista_ = tmp_.File("NorqNFSeXServicos.ini");
        WriteFileText(lista_, peer_.ListaMunicipiosIni());
        const std::string saida = Rodar("preparar");
        ASSERT_FALSE(saida.empty());
        idOS_ = std::stoi(saida);
    }
    void TearDown() override {
        estacoes_.MatarTodas();
        peer_.Parar();
    }

    // A station started with `modo`; `sinal` is the file it waits for before pressing; `propria`: the
    // folder of a station with its own user key and folders (empty: the office's shared ones).
    Estacao Iniciar(const std::string& modo, const std::string& sinal = "", const std::string& propria = "") {
        Estacao e;
        e.Saida = tmp_.File("saida-" + std::to_string(++contador_));
        std::map<std::string, std::string> vars = testsupport::EstacoesDeTeste::Ambiente();
        vars["TALVANE_ESTACAO"] = modo;
        vars["TALVANE_ESTACAO_BANCO"] = (pasta_ / "escritorio.fdb").string();
        vars["TALVANE_ESTACAO_PASTA"] = pasta_.string();
        vars["TALVANE_ESTACAO_LISTA"] = lista_;
        vars["TALVANE_ESTACAO_SAIDA"] = e.Saida;
        vars["TALVANE_ESTACAO_OS"] = std::to_string(idOS_);
        vars["TALVANE_ESTACAO_SINAL"] = sinal;
        vars["TALVANE_ESTACAO_PROPRIA"] = propria;
        if (servidor_) {
            vars["TALVANE_ESTACAO_PORTA"] = std::to_string(server_->Port());
            vars["TALVANE_ESTACAO_SENHA"] = senha_;
        } else {
            vars["FIREBIRD"] = (pasta_ / "fbroot").string();
            vars["FIREBIRD_LOCK"] = (pasta_ / "fbroot" / "lock").string();
        }
        return estacoes_.Iniciar(vars, e.Saida);
    }
    std::string Esperar(const Estacao& e) { return estacoes_.Esperar(e); }
    std::string Rodar(const std::string& modo, const std::string& propria = "") {
        return Esperar(Iniciar(modo, "", propria));
    }
    void Matar(const Estacao& e) { estacoes_.Matar(e); }

    int PostsDeEmissao() const {
        int n = 0;
        for (const auto& r : peer_.Recebidas())
            if (r.Metodo == "POST" && r.Caminho.size() >= 5 && r.Caminho.compare(r.Caminho.size() - 5, 5, "/nfse") == 0)
                ++n;
        return n;
    }
    bool Aguardar(const std::function<bool()>& condicao) const {
        const auto ate = Clock::now() + std::chrono::seconds(120);
        while (!condicao()) {
            if (Clock::now() > ate) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Notes kept on disk, waiting for their rows (`pasta`: "pendentes-descartados" for those moved aside).
    int Pendentes(const char* pasta = "pendentes") const {
        std::error_code ec;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(pasta_ / "xml" / pasta, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }
    // The station drops the database while its note is awaited: the note waits on its disk.
    void NotaGuardadaEmDisco() {
        peer_.ProximaAposProcessar(Falha::Retida);
        const Estacao a = Iniciar("emitir");
        ASSERT_TRUE(Aguardar([&] { return peer_.RespostasRetidas() == 1; }));
        server_->Stop();
        peer_.LiberarRespostas();
        const std::string sa = Esperar(a);
        ASSERT_EQ(peer_.Emitidas().size(), 1u);
        ASSERT_EQ(sa.rfind("raised", 0), 0u) << sa;
        ASSERT_EQ(Pendentes(), 1);
        ASSERT_TRUE(server_->Restart());
    }
    std::string ArquivoPendente() const {
        for (const auto& e : std::filesystem::directory_iterator(pasta_ / "xml" / "pendentes")) return e.path().string();
        return {};
    }
    static int DesfechoDe(const std::string& saida) { return saida.rfind("raised", 0) == 0 ? -1 : std::atoi(saida.c_str()); }

    // The environment holds one NFS-e for the order, and the database one row with it, authorised.
    void UmaNotaUmaLinha() {
        const auto notas = peer_.Emitidas();
        ASSERT_EQ(notas.size(), 1u);
        const std::string linhas = Rodar("conferir");
        std::istringstream in(linhas);
        std::string status, numero, chave;
        int autorizadas = 0;
        while (in >> status) {
            numero.clear();
            chave.clear();
            std::string resto;
            std::getline(in, resto);
            std::istringstream r(resto);
            r >> numero >> chave;
            if (status == "AUTORIZADA") {
                ++autorizadas;
                EXPECT_EQ(numero, notas[0].NumeroNFSe);
                EXPECT_EQ(chave, notas[0].Chave);
            } else {
                EXPECT_TRUE(numero.empty() && chave.empty()) << linhas;
            }
        }
        EXPECT_EQ(autorizadas, 1) << linhas;
    }

    testing::TempFolder tmp_;
    std::filesystem::path pasta_;
    bool servidor_ = false;
    std::string senha_;
    std::unique_ptr<FirebirdServer> server_;
    testsupport::NationalEnvPeer peer_;
    std::string lista_;
    int idOS_ = 0;
    int contador_ = 0;
    testsupport::EstacoesDeTeste estacoes_{"DISABLED_Estacao.Executa"};
};

const int kAutorizada = static_cast<int>(TNFSeDesfecho::Autorizada);
const int kEmAndamento = static_cast<int>(TNFSeDesfecho::EmAndamento);

TEST_P(EmissaoEntreEstacoes, PressingAtOnce) {
    const std::string sinal = tmp_.File("ja");
    const Estacao a = Iniciar("emitir", sinal), b = Iniciar("emitir", sinal);
    WriteFileText(sinal, "1");
    const std::string sa = Esperar(a), sb = Esperar(b);
    // One issued it; the other was told the order is under way or already has its note.
    EXPECT_TRUE(DesfechoDe(sa) == kAutorizada || DesfechoDe(sb) == kAutorizada) << sa << "\n--\n" << sb;
    EXPECT_EQ(PostsDeEmissao(), 1);
    UmaNotaUmaLinha();
}

TEST_P(EmissaoEntreEstacoes, PressingDuringTheOthersSend) {
    peer_.ProximaAposProcessar(Falha::Retida);
    const Estacao a = Iniciar("emitir");
    ASSERT_TRUE(Aguardar([&] { return peer_.RespostasRetidas() == 1; }));
    const std::string sb = Rodar("emitir");
    EXPECT_EQ(DesfechoDe(sb), kEmAndamento) << sb;
    EXPECT_NE(sb.find("nada foi enviado"), std::string::npos) << sb;
    EXPECT_EQ(PostsDeEmissao(), 1);
    peer_.LiberarRespostas();
    EXPECT_EQ(DesfechoDe(Esperar(a)), kAutorizada);
    UmaNotaUmaLinha();
}

// The other station's review was open while this one issued the note: its emission sends nothing,
// and its user is told where the note is, not to correct anything.
TEST_P(EmissaoEntreEstacoes, PressingAfterTheOtherIssuedItSaysWhereTheNoteIs) {
    ASSERT_EQ(DesfechoDe(Rodar("emitir")), kAutorizada);
    const std::string sb = Rodar("emitir");
    ASSERT_EQ(DesfechoDe(sb), static_cast<int>(TNFSeDesfecho::NaoEnviada)) << sb;
    std::istringstream linhas(sb);
    std::string desfecho, codigo, mensagem;
    std::getline(linhas, desfecho);
    std::getline(linhas, codigo);
    std::getline(linhas, mensagem);
    const std::string frase =
        FraseDaEmissao(TNFSeResultadoEmissao::Falha(TNFSeDesfecho::NaoEnviada, codigo, mensagem));
    EXPECT_NE(frase.find("ja tem NFS-e autorizada"), std::string::npos) << frase;
    EXPECT_NE(frase.find("\"Consultar NFS-e emitidas\""), std::string::npos) << frase;
    EXPECT_EQ(frase.find("Corrija"), std::string::npos) << frase;
    EXPECT_EQ(PostsDeEmissao(), 1);
    UmaNotaUmaLinha();
}

TEST_P(EmissaoEntreEstacoes, BothRetryingOneFailedAttempt) {
    // The first attempt's answer is lost after the environment issued it.
    peer_.ProximaAposProcessar(Falha::Erro500);
    const std::string primeira = Rodar("emitir");
    EXPECT_NE(DesfechoDe(primeira), kAutorizada) << primeira;
    ASSERT_EQ(peer_.Emitidas().size(), 1u);
    const std::string sinal = tmp_.File("ja");
    const Estacao a = Iniciar("emitir", sinal), b = Iniciar("emitir", sinal);
    WriteFileText(sinal, "1");
    const std::string sa = Esperar(a), sb = Esperar(b);
    EXPECT_TRUE(DesfechoDe(sa) == kAutorizada || DesfechoDe(sb) == kAutorizada) << sa << "\n--\n" << sb;
    EXPECT_EQ(PostsDeEmissao(), 1) << "settled by its DPS, never sent again";
    UmaNotaUmaLinha();
}

TEST_P(EmissaoEntreEstacoes, OneKilledWhileWaiting) {
    peer_.ProximaAposProcessar(Falha::Retida);
    const Estacao a = Iniciar("emitir");
    ASSERT_TRUE(Aguardar([&] { return peer_.RespostasRetidas() == 1; }));
    Matar(a);
    peer_.LiberarRespostas();
    // The dead station's hold ends with its connection (the server or the lock manager notices);
    // until then the other station is told the order is under way.
    std::string sb;
    ASSERT_TRUE(Aguardar([&] {
        sb = Rodar("emitir");
        return DesfechoDe(sb) != kEmAndamento;
    }));
    EXPECT_EQ(DesfechoDe(sb), kAutorizada) << sb;
    EXPECT_EQ(PostsDeEmissao(), 1);
    UmaNotaUmaLinha();
}

TEST_P(EmissaoEntreEstacoes, AKilledStationsEmissionIsSettledByTheNextStart) {
    peer_.ProximaAposProcessar(Falha::Retida);
    const Estacao a = Iniciar("emitir");
    ASSERT_TRUE(Aguardar([&] { return peer_.RespostasRetidas() == 1; }));
    Matar(a);
    peer_.LiberarRespostas();
    // Nobody presses anything: the next start finds the document and registers the note. Until the
    // dead station's hold ends, the pass leaves the order to it.
    std::string saida;
    ASSERT_TRUE(Aguardar([&] {
        saida = Rodar("abrir");
        return saida.rfind("0 0 0 1", 0) != 0;
    }));
    EXPECT_EQ(saida.rfind("1 0 0 0\n", 0), 0u) << saida;
    EXPECT_NE(saida.find("estava emitida no ambiente nacional e foi registrada."), std::string::npos)
        << saida;
    EXPECT_EQ(PostsDeEmissao(), 1);
    UmaNotaUmaLinha();
    // Settled: the next start has nothing to ask.
    EXPECT_EQ(Rodar("abrir").rfind("0 0 0 0\n", 0), 0u);
}

// The database server goes down while the environment's answer is awaited: the authorised note is
// kept on disk, the user is told so in plain words, and the next start stores it in the row
// without sending or asking anything.
TEST_P(EmissaoEntreEstacoes, TheDatabaseDroppingBeforeTheNoteIsStoredKeepsItOnDiskForTheNextStart) {
    if (!servidor_) GTEST_SKIP() << "an embedded database cannot drop";
    peer_.ProximaAposProcessar(Falha::Retida);
    const Estacao a = Iniciar("emitir");
    ASSERT_TRUE(Aguardar([&] { return peer_.RespostasRetidas() == 1; }));
    server_->Stop();
    peer_.LiberarRespostas();
    const std::string sa = Esperar(a);
    ASSERT_EQ(peer_.Emitidas().size(), 1u);
    EXPECT_EQ(sa.rfind("raised", 0), 0u) << sa;
    const std::string frase = sa.substr(0, sa.find("Detalhe:"));
    EXPECT_NE(frase.find("A NFS-e " + peer_.Emitidas()[0].NumeroNFSe +
                         " foi emitida, mas nao foi possivel grava-la no banco de dados."),
              std::string::npos)
        << sa;
    EXPECT_NE(frase.find("/xml/pendentes/documento-"), std::string::npos) << sa;
    EXPECT_NE(frase.find("nao emita a OS por outro meio"), std::string::npos) << sa;
    EXPECT_NE(sa.find("Detalhe:"), std::string::npos) << "Firebird's text stays as the detail: " << sa;
    ASSERT_EQ(Pendentes(), 1);

    ASSERT_TRUE(server_->Restart());
    const std::string aberto = Rodar("abrir");
    EXPECT_EQ(aberto.rfind("1 0 0 0\n", 0), 0u) << aberto;
    EXPECT_EQ(peer_.Recebidas().size(), 1u) << "the note on disk is stored without asking the environment";
    UmaNotaUmaLinha();
    EXPECT_EQ(Pendentes(), 0);
    // Stored like any other note: its XML file and its DANFSe, in the station's folders and the row.
    std::istringstream arquivos(Rodar("arquivos"));
    std::string xml, pdf;
    int tamanhoPdf = 0;
    ASSERT_TRUE(std::getline(arquivos, xml) && std::getline(arquivos, pdf) && (arquivos >> tamanhoPdf));
    EXPECT_EQ(xml.rfind((pasta_ / "xml").string(), 0), 0u) << xml;
    EXPECT_TRUE(FileExists(xml)) << xml;
    EXPECT_NE(ReadFileString(xml).find(peer_.Emitidas()[0].Chave), std::string::npos);
    EXPECT_EQ(pdf.rfind((pasta_ / "pdf").string(), 0), 0u) << pdf;
    EXPECT_TRUE(FileExists(pdf)) << pdf;
    EXPECT_GT(tamanhoPdf, 0);
}

// The note on disk fails its check (it is not this document's): the next start settles the
// document by its DPS, and the file is moved out of the way, kept for a look.
TEST_P(EmissaoEntreEstacoes, ANoteOnDiskThatFailsItsCheckIsMovedAsideOnceTheDocumentIsSettled) {
    if (!servidor_) GTEST_SKIP() << "an embedded database cannot drop";
    NotaGuardadaEmDisco();
    std::string alterada = ReadFileString(ArquivoPendente());
    const std::string chave = peer_.Emitidas()[0].Chave;
    ASSERT_NE(alterada.find(chave), std::string::npos);
    ReplaceAll(alterada, chave, chave.substr(0, chave.size() - 1) + (chave.back() == '1' ? "2" : "1"));
    WriteFileText(ArquivoPendente(), alterada);

    const std::string aberto = Rodar("abrir");
    EXPECT_EQ(aberto.rfind("1 0 0 0\n", 0), 0u) << aberto;
    UmaNotaUmaLinha();
    EXPECT_EQ(Pendentes(), 0);
    EXPECT_EQ(Pendentes("pendentes-descartados"), 1);
    EXPECT_EQ(PostsDeEmissao(), 1);
    EXPECT_EQ(Rodar("abrir").rfind("0 0 0 0\n", 0), 0u);
}

// Another station, with folders of its own, settles the note first: this station's file is
// cleared at its next start.
TEST_P(EmissaoEntreEstacoes, ANoteOnDiskIsClearedWhenAnotherStationSettledItsDocument) {
    if (!servidor_) GTEST_SKIP() << "an embedded database cannot drop";
    const std::string outra = tmp_.File("outra");
    ForceDirectories(outra + "/key");
    ASSERT_EQ(Rodar("pastas", outra), "ok\n");
    NotaGuardadaEmDisco();

    const std::string pelaOutra = Rodar("abrir", outra);
    EXPECT_EQ(pelaOutra.rfind("1 0 0 0\n", 0), 0u) << pelaOutra;
    UmaNotaUmaLinha();
    EXPECT_EQ(Pendentes(), 1) << "the other station cannot see this one's disk";

    const std::string aberto = Rodar("abrir");
    EXPECT_EQ(aberto.rfind("0 0 0 0\n", 0), 0u) << aberto;
    EXPECT_EQ(Pendentes(), 0);
    EXPECT_EQ(Pendentes("pendentes-descartados"), 0) << "the file was the note stored: removed";
    EXPECT_EQ(PostsDeEmissao(), 1);
    UmaNotaUmaLinha();
}

// The server goes down between the opening of the station and the press: a plain sentence with
// what to do, nothing sent.
TEST_P(EmissaoEntreEstacoes, ALostDatabaseConnectionReadsAsAPlainSentence) {
    if (!servidor_) GTEST_SKIP() << "an embedded database cannot drop";
    const std::string sinal = tmp_.File("ja");
    const Estacao a = Iniciar("emitir", sinal);
    ASSERT_TRUE(Aguardar([&] { return FileExists(a.Saida + ".conectada"); }));
    server_->Stop();
    WriteFileText(sinal, "1");
    const std::string sa = Esperar(a);
    EXPECT_EQ(sa.rfind("raised", 0), 0u) << sa;
    const std::string frase = sa.substr(0, sa.find("Detalhe:"));
    EXPECT_NE(frase.find("A conexao com o banco de dados caiu durante a emissao, e nada foi enviado ao ambiente "
                         "nacional por este pedido. Confira a rede e o servidor do banco de dados e emita de novo"),
              std::string::npos)
        << sa;
    EXPECT_NE(sa.find("Detalhe:"), std::string::npos) << sa;
    EXPECT_TRUE(peer_.Recebidas().empty());
}

INSTANTIATE_TEST_SUITE_P(Banco, EmissaoEntreEstacoes, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Servidor" : "Embarcado"; });

}  // namespace
}  // namespace talvane::testes
