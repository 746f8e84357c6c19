// Two stations of one office on a Firebird server the test starts: separate processes (this test
// program run again as a station), each with its own user key, against the loopback national
// environment. What one station keeps for itself never stops the other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "app/data/database.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/param_municipal_service.h"
#include "app/services/test_seed.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/firebird_server.h"
#include "tests/app/services/nfse_module_norq_fixture.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/estacoes_teste.h"
#include "tests/support/test_pki.h"

namespace talvane::testes {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMunicipio = 4106902;

std::string Env(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// ---- a station (a child process) --------------------------------------------------------------
// TALVANE_OFICINA: "preparar" (creates and fills the database) or "varrer" (sweeps the company's
// municipality and waits for the end). Each station has its own folder (its user's key).

void Conectar(TNFSeDatabase& db, bool criar) {
    db.ConfigureFirebird(Env("TALVANE_OFICINA_BANCO"), "SYSDBA", Env("TALVANE_OFICINA_SENHA"), "localhost",
                         std::stoi(Env("TALVANE_OFICINA_PORTA")), "WIN1252");
    if (criar) db.CreateDatabase(16384);
    db.Connect();
}

std::shared_ptr<INFSeModule> Modulo() {
    return std::make_shared<TModuloNorqTeste>(Env("TALVANE_OFICINA_LISTA"),
                                              testsupport::TestPki::Get().Ca().certPem.string());
}

void Preparar(DbConnection& c, std::ostream& saida) {
    TEmpresaDB empresa;
    empresa.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
    empresa.CNPJ = testsupport::TestPki::kCnpjEmpresa;
    empresa.InscricaoMunicipal = "1234567";
    empresa.CodigoMunicipio = std::to_string(kMunicipio);
    empresa.UF = "PR";
    empresa.Cidade = "CURITIBA";
    TEmpresaRepository(&c).Salvar(empresa);
    const int idOS = CriarOSTeste(&c);
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.CNPJ = testsupport::TestPki::kCnpjEmpresa;
    cfg.Config.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
    cfg.Config.IM = "1234567";
    cfg.Config.CodigoMunicipio = std::to_string(kMunicipio);
    cfg.Config.UF = "PR";
    cfg.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
    cfg.Config.CertificadoSenha = testsupport::TestPki::kSenha;
    cfg.Config.DiretorioXml = Env("TALVANE_OFICINA_PASTA") + "/xml";
    cfg.Config.DiretorioPdf = Env("TALVANE_OFICINA_PASTA") + "/pdf";
    cfg.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
    cfg.Config.Timeout = 120000;
    cfg.ItemListaServico = "01.01";
    TNFSeConfigRepository(&c).Salvar(cfg);
    saida << idOS << "\n";
}

// "recusada" and the sentence, or the sweep's last situation and message.
void Varrer(DbConnection& c, std::ostream& saida) {
    SetMainThread();
    TNFSeParametroMunicipalService servico(&c, &Modulo);
    int id = 0;
    try {
        id = servico.IniciarVarredura(kMunicipio, nullptr, false);
    } catch (const std::exception& e) {
        saida << "recusada\n" << e.what() << "\n" << servico.StatusVarredura(kMunicipio).Situacao << "\n";
        return;
    }
    const auto ate = Clock::now() + std::chrono::seconds(300);
    while (TNFSeParametroMunicipalService::VarreduraEmExecucao(id) && Clock::now() < ate)
        ProcessQueuedCalls(std::chrono::milliseconds(20));
    const TNFSeParamMunVarreduraDB v = servico.StatusVarredura(kMunicipio);
    saida << v.Situacao << "\n" << v.Mensagem << "\n";
}

// Not a test of its own: the body of a station, run only in the child processes below.
TEST(DISABLED_Oficina, Estacao) {
    const std::string modo = Env("TALVANE_OFICINA");
    if (modo.empty()) GTEST_SKIP();
    const std::string pasta = Env("TALVANE_OFICINA_ESTACAO");
    SetDataProtectionFolder(Env("TALVANE_OFICINA_CHAVE").empty() ? pasta + "/key" : Env("TALVANE_OFICINA_CHAVE"));
    DefinirPastaExecutavel(pasta);
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    TNFSeParametroMunicipalService::DefinirPausaVarredura(0);
    std::ostringstream saida;
    {
        TNFSeDatabase db;
        Conectar(db, modo == "preparar");
        if (modo == "preparar") Preparar(db.Connection(), saida);
        if (modo == "varrer") Varrer(db.Connection(), saida);
        TNFSeParametroMunicipalService::FinalizarModulo(60000);
        db.Disconnect();
    }
    WriteFileText(Env("TALVANE_OFICINA_SAIDA"), saida.str());
}

// ---- the office (the test process) -----------------------------------------------------------

using testsupport::Estacao;

class Escritorio : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
        senha_ = SysdbaPassword();
        if (senha_.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";
        server_ = std::make_unique<FirebirdServer>(tmp_.Path());
        if (!server_->Error().empty()) GTEST_SKIP() << server_->Error();
        ASSERT_TRUE(server_->Running());
        for (const char* e : {"a", "b"}) ForceDirectories(tmp_.File(e));
        peer_.Iniciar();
        lista_ = tmp_.File("NorqNFSeXServicos.ini");
        WriteFileText(lista_, peer_.ListaMunicipiosIni());
        const std::string saida = Rodar("a", "preparar");
        ASSERT_FALSE(saida.empty());
        idOS_ = std::stoi(saida);
    }
    void TearDown() override {
        estacoes_.MatarTodas();
        peer_.Parar();
    }

    // Station `qual` ("a" or "b") started with `modo`.
    Estacao Iniciar(const std::string& qual, const std::string& modo) {
        Estacao e;
        e.Saida = tmp_.File("saida-" + std::to_string(++contador_));
        std::map<std::string, std::string> vars = testsupport::EstacoesDeTeste::Ambiente();
        vars["TALVANE_OFICINA"] = modo;
        vars["TALVANE_OFICINA_BANCO"] = tmp_.File("escritorio.fdb");
        vars["TALVANE_OFICINA_PASTA"] = tmp_.Path().string();
        vars["TALVANE_OFICINA_ESTACAO"] = tmp_.File(qual);
        vars["TALVANE_OFICINA_LISTA"] = lista_;
        vars["TALVANE_OFICINA_SAIDA"] = e.Saida;
        vars["TALVANE_OFICINA_OS"] = std::to_string(idOS_);
        vars["TALVANE_OFICINA_PORTA"] = std::to_string(server_->Port());
        vars["TALVANE_OFICINA_SENHA"] = senha_;
        vars["TALVANE_OFICINA_CHAVE"] = chaveComum_;
        return estacoes_.Iniciar(vars, e.Saida);
    }
    std::string Esperar(const Estacao& e) { return estacoes_.Esperar(e); }
    std::string Rodar(const std::string& qual, const std::string& modo) { return Esperar(Iniciar(qual, modo)); }
    void Matar(const Estacao& e) { estacoes_.Matar(e); }
    bool Aguardar(const std::function<bool()>& condicao) const {
        const auto ate = Clock::now() + std::chrono::seconds(120);
        while (!condicao()) {
            if (Clock::now() > ate) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // What the office's database holds, read by the test itself.
    std::vector<std::string> Varreduras() {
        TNFSeDatabase db;
        db.ConfigureFirebird(tmp_.File("escritorio.fdb"), "SYSDBA", senha_, "localhost", server_->Port(), "WIN1252");
        db.Connection().Open();
        DbQuery q(db.Connection());
        q.SetSQL("SELECT C_SITUACAO FROM NFSE_PARAM_MUN_VARREDURA ORDER BY ID_NFSE_PARAM_MUN_VARREDURA");
        std::vector<std::string> r;
        for (q.Open(); !q.Eof(); q.Next()) r.push_back(Trim(q.Field(0).AsString()));
        return r;
    }
    testing::TempFolder tmp_;
    std::string senha_;
    std::string chaveComum_;  // one user key for every station when set
    std::unique_ptr<FirebirdServer> server_;
    testsupport::NationalEnvPeer peer_;
    std::string lista_;
    int idOS_ = 0;
    int contador_ = 0;
    testsupport::EstacoesDeTeste estacoes_{"DISABLED_Oficina.Estacao"};
};

// Both stations read the certificate's password with one key: only the sweeps differ.
class EscritorioUmaChave : public Escritorio {
protected:
    EscritorioUmaChave() { chaveComum_ = tmp_.File("key"); }
};

TEST_F(EscritorioUmaChave, OneSweepOfAMunicipalityAtATime) {
    // Station a's sweep stalls in its first query: live, holding the municipality.
    peer_.ProximaDemora(std::chrono::seconds(200));
    const Estacao a = Iniciar("a", "varrer");
    ASSERT_TRUE(Aguardar([&] { return Varreduras() == std::vector<std::string>{"EXECUTANDO"}; }));

    // Station b is told so, sees the sweep running, and neither closes it nor queries anything.
    const std::string recusa = Rodar("b", "varrer");
    EXPECT_EQ(recusa.rfind("recusada\nOutra estacao esta consultando agora os servicos do municipio 4106902", 0), 0u)
        << recusa;
    EXPECT_NE(recusa.find("\nEXECUTANDO\n"), std::string::npos) << recusa;
    EXPECT_EQ(Varreduras(), std::vector<std::string>{"EXECUTANDO"});

    // Once station a is gone (its program killed), its sweep is closed by the next one, which runs.
    Matar(a);
    const std::string segunda = Rodar("b", "varrer");
    EXPECT_EQ(segunda.rfind("CONCLUIDA\n", 0), 0u) << "[" << segunda << "]";
    EXPECT_EQ(Varreduras(), (std::vector<std::string>{"INTERROMPIDA", "CONCLUIDA"}));
}

}  // namespace
}  // namespace talvane::testes
