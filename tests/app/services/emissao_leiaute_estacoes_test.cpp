// The DPS layout shared by the stations of an office: two processes on one database of a Firebird
// server the test starts, against the loopback national environment changing its package. The
// station that meets the refusal sends the same DPS again in the layout asked for; from then on every
// station sends in it, until the environment asks otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/empresa_repository.h"
#include "app/data/db_query.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/os_repository.h"
#include "app/services/emissao_os_service.h"
#include "app/services/test_seed.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/firebird_server.h"
#include "tests/app/services/nfse_module_norq_fixture.h"
#include "tests/support/estacoes_teste.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace talvane::testes {
namespace {

std::string Env(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// ---- the station (a child process) -----------------------------------------------------------
// TALVANE_ESTACAO_LEIAUTE: "preparar" (creates the database with the company, the settings of the
// restricted environment and four orders, and writes the orders' ids), "emitir" (issues the order
// TALVANE_ESTACAO_OS and writes its outcome) or "leiaute" (writes the layout every station uses).

void Conectar(TNFSeDatabase& db, bool criar) {
    db.ConfigureFirebird(Env("TALVANE_ESTACAO_BANCO"), "SYSDBA", Env("TALVANE_ESTACAO_SENHA"), "localhost",
                         std::stoi(Env("TALVANE_ESTACAO_PORTA")), "WIN1252");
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
    // The program's test order, and three more like it written as the orders' form writes them.
    std::vector<int> ordens{CriarOSTeste(&c)};
    DbQuery q(c);
    q.SetSQL("SELECT FIRST 1 ID_OS_SERVICOS FROM OS_SERVICOS WHERE C_DESCRICAO = 'SUPORTE TECNICO EM SISTEMAS'");
    q.Open();
    if (q.Eof()) throw std::runtime_error("sem servico de teste");
    TOSGravacaoDB os;
    os.TomadorNome = "COMERCIAL EXEMPLO DE TESTES LTDA";
    os.TomadorCpfCnpj = "12.345.678/0001-95";
    os.TomadorEndereco = "RUA DAS AMOREIRAS";
    os.TomadorNumero = "120";
    os.TomadorBairro = "CENTRO";
    os.TomadorCidade = "SAO PAULO";
    os.TomadorCodigoMunicipio = "3550308";
    os.TomadorUF = "SP";
    os.TomadorCEP = "01001000";
    os.IdOSServicoCatalogo = static_cast<int>(q.Field(0).AsInt64());
    os.ServicoDescricao = "SUPORTE TECNICO EM SISTEMAS";
    os.ValorServico = Currency::FromInteger(250);
    q.Close();
    for (int i = 1; i <= 3; ++i) {
        os.NumeroOS = 900100 + i;
        if (!c.Transaction().Active()) c.Transaction().StartTransaction();
        ordens.push_back(TOSRepository(&c).Inserir(os));
        c.Transaction().Commit();
    }
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.Ambiente = 2;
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
    cfg.Config.Timeout = 60000;
    TNFSeConfigRepository(&c).Salvar(cfg);
    for (int id : ordens) saida << id << "\n";
}

void Emitir(DbConnection& c, std::ostream& saida) {
    auto modulo = std::make_shared<TModuloNorqTeste>(Env("TALVANE_ESTACAO_LISTA"),
                                                     testsupport::TestPki::Get().Ca().certPem.string());
    TNFSeEmissaoOSService servico(&c, modulo);
    try {
        const TNFSeResultadoEmissao r = servico.EmitirOS(std::stoi(Env("TALVANE_ESTACAO_OS"))).Resultado;
        saida << static_cast<int>(r.Desfecho) << "\n" << r.LeiauteEnviado << "\n" << r.LeiautePedido << "\n"
              << r.AvisoLeiaute << "\n" << r.Mensagem << "\n";
    } catch (const std::exception& e) {
        saida << "raised\n" << e.what() << "\n";
    }
}

TEST(DISABLED_EstacaoLeiaute, Executa) {
    const std::string modo = Env("TALVANE_ESTACAO_LEIAUTE");
    if (modo.empty()) GTEST_SKIP();
    SetDataProtectionFolder(Env("TALVANE_ESTACAO_PASTA") + "/key");
    SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
    std::ostringstream saida;
    TNFSeDatabase db;
    Conectar(db, modo == "preparar");
    if (modo == "preparar") Preparar(db.Connection(), saida);
    if (modo == "emitir") Emitir(db.Connection(), saida);
    if (modo == "leiaute") saida << TNFSeConfigRepository(&db.Connection()).CarregarLeiaute(2) << "\n";
    db.Disconnect();
    WriteFileText(Env("TALVANE_ESTACAO_SAIDA"), saida.str());
}

// ---- the office (the test process) -----------------------------------------------------------

class LeiauteEntreEstacoes : public ::testing::Test {
protected:
    void SetUp() override {
        pasta_ = tmp_.Path();
        ForceDirectories(tmp_.File("key"));
        if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
        senha_ = SysdbaPassword();
        if (senha_.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";
        server_ = std::make_unique<FirebirdServer>(pasta_);
        if (!server_->Error().empty()) GTEST_SKIP() << server_->Error();
        ASSERT_TRUE(server_->Running());
        peer_.Iniciar();
        lista_ = tmp_.File("NorqNFSeXServicos.ini");
        WriteFileText(lista_, peer_.ListaMunicipiosIni());
        std::istringstream ids(Rodar("A", "preparar"));
        for (int id; ids >> id;) ordens_.push_back(id);
        ASSERT_EQ(ordens_.size(), 4u);
    }
    void TearDown() override {
        estacoes_.MatarTodas();
        peer_.Parar();
    }

    // What station `quem` writes after `modo` (for "emitir", the order `os`).
    std::string Rodar(const std::string& quem, const std::string& modo, int os = 0) {
        testsupport::Estacao e;
        e.Saida = tmp_.File("saida-" + std::to_string(++contador_));
        std::map<std::string, std::string> vars = testsupport::EstacoesDeTeste::Ambiente();
        vars["TALVANE_ESTACAO_LEIAUTE"] = modo;
        vars["TALVANE_ESTACAO_BANCO"] = (pasta_ / "escritorio.fdb").string();
        // The stations' user is the same (one key opens the stored certificate password); the station
        // itself is the process.
        vars["TALVANE_ESTACAO_PASTA"] = pasta_.string();
        vars["TALVANE_ESTACAO_NOME"] = quem;
        vars["TALVANE_ESTACAO_LISTA"] = lista_;
        vars["TALVANE_ESTACAO_SAIDA"] = e.Saida;
        vars["TALVANE_ESTACAO_OS"] = std::to_string(os);
        vars["TALVANE_ESTACAO_PORTA"] = std::to_string(server_->Port());
        vars["TALVANE_ESTACAO_SENHA"] = senha_;
        return estacoes_.Esperar(estacoes_.Iniciar(vars, e.Saida));
    }

    // The layouts of the emission posts that arrived since the last call.
    std::vector<std::string> NovosEnvios() {
        std::vector<std::string> r;
        const auto todas = peer_.Recebidas();
        for (std::size_t i = vistos_; i < todas.size(); ++i) {
            const auto& x = todas[i];
            if (x.Metodo == "POST" && x.Caminho.size() >= 5 && x.Caminho.compare(x.Caminho.size() - 5, 5, "/nfse") == 0)
                r.push_back(x.Leiaute);
        }
        vistos_ = todas.size();
        return r;
    }

    struct Saida {
        int Desfecho = -1;
        std::string Enviado, Pedido, Aviso;
    };
    static Saida Ler(const std::string& texto) {
        std::istringstream in(texto);
        Saida s;
        std::string linha;
        if (std::getline(in, linha) && linha != "raised") s.Desfecho = std::atoi(linha.c_str());
        std::getline(in, s.Enviado);
        std::getline(in, s.Pedido);
        std::getline(in, s.Aviso);
        return s;
    }

    testing::TempFolder tmp_;
    std::filesystem::path pasta_;
    std::string senha_;
    std::unique_ptr<FirebirdServer> server_;
    testsupport::NationalEnvPeer peer_;
    std::string lista_;
    std::vector<int> ordens_;
    std::size_t vistos_ = 0;
    int contador_ = 0;
    testsupport::EstacoesDeTeste estacoes_{"DISABLED_EstacaoLeiaute.Executa"};
};

const int kAutorizada = static_cast<int>(TNFSeDesfecho::Autorizada);

TEST_F(LeiauteEntreEstacoes, TheSwitchBothWaysIsSharedByEveryStation) {
    EXPECT_EQ(Rodar("B", "leiaute"), "20261020\n");  // the restricted environment's default

    // The environment turns back to the package of 09/02/2026: station A meets the refusal and sends
    // the same DPS again in that layout.
    peer_.DefinirLeiaute(testsupport::NationalEnvLeiaute::Pacote20260209);
    const std::string a1 = Rodar("A", "emitir", ordens_[0]);
    Saida s = Ler(a1);
    EXPECT_EQ(s.Desfecho, kAutorizada) << a1;
    EXPECT_EQ(s.Enviado, "20260209");
    EXPECT_EQ(s.Pedido, "20260209");
    EXPECT_NE(s.Aviso.find("foi enviada de novo no leiaute de 09/02/2026"), std::string::npos) << a1;
    EXPECT_EQ(NovosEnvios(), (std::vector<std::string>{"20261020", "20260209"}));
    EXPECT_EQ(Rodar("B", "leiaute"), "20260209\n");
    // Station B sends in it at once.
    const std::string b1 = Rodar("B", "emitir", ordens_[1]);
    s = Ler(b1);
    EXPECT_EQ(s.Desfecho, kAutorizada) << b1;
    EXPECT_EQ(s.Pedido, "");
    EXPECT_EQ(s.Aviso, "");
    EXPECT_EQ(NovosEnvios(), (std::vector<std::string>{"20260209"}));

    // And back to 20/10/2026: now station B meets the refusal, and A follows.
    peer_.DefinirLeiaute(testsupport::NationalEnvLeiaute::Pacote20261020);
    const std::string b2 = Rodar("B", "emitir", ordens_[2]);
    s = Ler(b2);
    EXPECT_EQ(s.Desfecho, kAutorizada) << b2;
    EXPECT_EQ(s.Enviado, "20261020");
    EXPECT_EQ(s.Pedido, "20261020");
    EXPECT_EQ(NovosEnvios(), (std::vector<std::string>{"20260209", "20261020"}));
    EXPECT_EQ(Rodar("A", "leiaute"), "20261020\n");
    const std::string a2 = Rodar("A", "emitir", ordens_[3]);
    EXPECT_EQ(Ler(a2).Desfecho, kAutorizada) << a2;
    EXPECT_EQ(NovosEnvios(), (std::vector<std::string>{"20261020"}));
    // One NFS-e per order, each the DPS of its last send.
    EXPECT_EQ(peer_.Emitidas().size(), 4u);
}

}  // namespace
}  // namespace talvane::testes
