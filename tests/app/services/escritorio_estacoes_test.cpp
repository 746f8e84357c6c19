// Two stations of one office on a Firebird server the test starts: separate processes (this test
// program run again as a station), each with its own user key, against the loopback national
// environment. What one station keeps for itself never stops the other.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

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
#include "app/data/os_repository.h"
#include "app/data/param_municipal_repository.h"
#include "app/services/emissao_os_service.h"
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
// TALVANE_OFICINA: "preparar" (creates and fills the database, with this station's certificate),
// "configurar" (gives this station's own certificate path and password and saves, as the emission
// settings screen does), "salvar" (saves the settings as loaded, with a shared setting changed),
// "emitir" (issues the order TALVANE_OFICINA_OS) or "varrer" (sweeps the company's municipality and
// waits for the end). Each station has its own folder (its user's key) and its own certificate file
// (TALVANE_OFICINA_CERTIFICADO) and password (TALVANE_OFICINA_SENHA_CERTIFICADO).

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
    cfg.Config.CertificadoCaminho = Env("TALVANE_OFICINA_CERTIFICADO");
    cfg.Config.CertificadoSenha = Env("TALVANE_OFICINA_SENHA_CERTIFICADO");
    cfg.Config.DiretorioXml = Env("TALVANE_OFICINA_PASTA") + "/xml";
    cfg.Config.DiretorioPdf = Env("TALVANE_OFICINA_PASTA") + "/pdf";
    cfg.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
    cfg.Config.Timeout = 120000;
    cfg.ItemListaServico = "01.01";
    TNFSeConfigRepository(&c).Salvar(cfg);
    saida << idOS << "\n";
    // More orders like the test one, for the stations to issue one each: its service states the
    // approximate taxes a company outside the Simples must.
    DbQuery servico(c);
    servico.SetSQL("SELECT FIRST 1 ID_OS_SERVICOS FROM OS_SERVICOS WHERE C_NFSE_TRIB_APROX_FED > 0 "
                   "ORDER BY ID_OS_SERVICOS");
    servico.Open();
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
    os.IdOSServicoCatalogo = servico.Field(0).AsInteger();
    os.ServicoDescricao = "SUPORTE TECNICO EM SISTEMAS";
    os.ValorServico = Currency::FromInteger(250);
    for (int i = 1; i <= 4; ++i) {
        os.NumeroOS = kNumeroOSTeste + i;
        saida << TOSRepository(&c).Inserir(os) << "\n";
    }
}

// What the station read of the certificate ("sem senha" when no password opened), then its own saved.
void Configurar(DbConnection& c, std::ostream& saida) {
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    saida << (cfg.Config.CertificadoSenha.empty() ? "sem senha" : "com senha") << "\n";
    cfg.Config.CertificadoCaminho = Env("TALVANE_OFICINA_CERTIFICADO");
    cfg.Config.CertificadoSenha = Env("TALVANE_OFICINA_SENHA_CERTIFICADO");
    TNFSeConfigRepository(&c).Salvar(cfg);
}

// This station's own folders (in its own folder), with its own certificate, saved.
void Pastas(DbConnection& c) {
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.CertificadoCaminho = Env("TALVANE_OFICINA_CERTIFICADO");
    cfg.Config.CertificadoSenha = Env("TALVANE_OFICINA_SENHA_CERTIFICADO");
    cfg.Config.DiretorioXml = Env("TALVANE_OFICINA_ESTACAO") + "/xml";
    cfg.Config.DiretorioPdf = Env("TALVANE_OFICINA_ESTACAO") + "/pdf";
    TNFSeConfigRepository(&c).Salvar(cfg);
}

void Salvar(DbConnection& c) {
    TNFSeConfigDB cfg;
    if (!TNFSeConfigRepository(&c).CarregarAtiva(cfg)) throw std::runtime_error("sem configuracao");
    cfg.Config.Timeout += 1000;
    TNFSeConfigRepository(&c).Salvar(cfg);
}

// The outcome's number, the error code and the message.
void Emitir(DbConnection& c, std::ostream& saida) {
    TNFSeEmissaoOSService servico(&c, Modulo());
    try {
        const TNFSeEmissaoOSResultado r = servico.EmitirOS(std::stoi(Env("TALVANE_OFICINA_OS")));
        saida << static_cast<int>(r.Resultado.Desfecho) << "\n" << r.Resultado.CodigoErro << "\n"
              << r.Resultado.Mensagem << "\n";
    } catch (const std::exception& e) {
        saida << "raised\n\n" << e.what() << "\n";
    }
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
        if (modo == "configurar") Configurar(db.Connection(), saida);
        if (modo == "salvar") Salvar(db.Connection());
        if (modo == "pastas") Pastas(db.Connection());
        if (modo == "emitir") Emitir(db.Connection(), saida);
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
        // Each station's own copy of the company's certificate, b's under another password.
        const auto& pki = testsupport::TestPki::Get();
        std::filesystem::copy_file(pki.Company().pfx, Certificado("a"));
        ASSERT_TRUE(ExportarComOutraSenha(pki.Company().PfxBytes(), Certificado("b"), SenhaCertificado("b")));
        std::istringstream saida(Rodar("a", "preparar"));
        for (int id = 0; saida >> id;) ordens_.push_back(id);
        ASSERT_EQ(ordens_.size(), 5u);
        idOS_ = ordens_[0];
    }
    void TearDown() override {
        estacoes_.MatarTodas();
        peer_.Parar();
    }

    std::string Certificado(const std::string& qual) const { return tmp_.File(qual + "/certificado-" + qual + ".pfx"); }
    static std::string SenhaCertificado(const std::string& qual) {
        return qual == "a" ? testsupport::TestPki::kSenha : "Outra#Senha-da-estacao-b";
    }
    // The PKCS#12 `pfx` written again to `arquivo` under `senha`.
    static bool ExportarComOutraSenha(const std::string& pfx, const std::string& arquivo, const std::string& senha) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pfx.data());
        PKCS12* lido = d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size()));
        EVP_PKEY* chave = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* cadeia = nullptr;
        const bool aberto = lido && PKCS12_parse(lido, testsupport::TestPki::kSenha, &chave, &cert, &cadeia) == 1;
        PKCS12_free(lido);
        PKCS12* novo = aberto ? PKCS12_create(senha.c_str(), nullptr, chave, cert, cadeia, 0, 0, 0, 0, 0) : nullptr;
        unsigned char* der = nullptr;
        const int tamanho = novo ? i2d_PKCS12(novo, &der) : -1;
        if (tamanho > 0) WriteFileBytes(arquivo, std::string_view(reinterpret_cast<const char*>(der), tamanho));
        OPENSSL_free(der);
        PKCS12_free(novo);
        EVP_PKEY_free(chave);
        X509_free(cert);
        sk_X509_pop_free(cadeia, X509_free);
        return tamanho > 0;
    }

    // Station `qual` ("a" or "b") started with `modo`; `os`: the order it issues.
    Estacao Iniciar(const std::string& qual, const std::string& modo, int os = 0) {
        Estacao e;
        e.Saida = tmp_.File("saida-" + std::to_string(++contador_));
        std::map<std::string, std::string> vars = testsupport::EstacoesDeTeste::Ambiente();
        vars["TALVANE_OFICINA"] = modo;
        vars["TALVANE_OFICINA_BANCO"] = tmp_.File("escritorio.fdb");
        vars["TALVANE_OFICINA_PASTA"] = tmp_.Path().string();
        vars["TALVANE_OFICINA_ESTACAO"] = tmp_.File(qual);
        vars["TALVANE_OFICINA_LISTA"] = lista_;
        vars["TALVANE_OFICINA_SAIDA"] = e.Saida;
        vars["TALVANE_OFICINA_OS"] = std::to_string(os > 0 ? os : idOS_);
        vars["TALVANE_OFICINA_CERTIFICADO"] = Certificado(qual);
        vars["TALVANE_OFICINA_SENHA_CERTIFICADO"] = SenhaCertificado(qual);
        vars["TALVANE_OFICINA_PORTA"] = std::to_string(server_->Port());
        vars["TALVANE_OFICINA_SENHA"] = senha_;
        vars["TALVANE_OFICINA_CHAVE"] = chaveComum_;
        return estacoes_.Iniciar(vars, e.Saida);
    }
    std::string Esperar(const Estacao& e) { return estacoes_.Esperar(e); }
    std::string Rodar(const std::string& qual, const std::string& modo, int os = 0) {
        return Esperar(Iniciar(qual, modo, os));
    }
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
    // The DANFSe file of the order's authorised note, as its row names it.
    std::string PdfDaOrdem(int idOS) {
        TNFSeDatabase db;
        db.ConfigureFirebird(tmp_.File("escritorio.fdb"), "SYSDBA", senha_, "localhost", server_->Port(), "WIN1252");
        db.Connection().Open();
        DbQuery q(db.Connection());
        q.SetSQL("SELECT COALESCE(C_ARQUIVO_PDF, '') FROM NFSE_DOCUMENTO WHERE ID_OS_CABECALHO = :OS AND "
                 "C_STATUS = 'AUTORIZADA'");
        q.Param("OS").SetInteger(idOS);
        q.Open();
        return q.Eof() ? std::string() : q.Field(0).AsString();
    }
    testing::TempFolder tmp_;
    std::string senha_;
    std::string chaveComum_;  // one user key for every station when set
    std::unique_ptr<FirebirdServer> server_;
    testsupport::NationalEnvPeer peer_;
    std::string lista_;
    int idOS_ = 0;
    std::vector<int> ordens_;  // the orders made by "preparar"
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

// Each station has its own user key, certificate file and password: both issue, and a save of the
// settings on either one never stops the other.
TEST_F(Escritorio, EveryStationIssuesWithItsOwnCertificate) {
    const std::string autorizada = std::to_string(static_cast<int>(TNFSeDesfecho::Autorizada)) + "\n";
    // Station b cannot open the password station a saved; it gives its own once.
    EXPECT_EQ(Rodar("b", "configurar"), "sem senha\n");

    const Estacao a = Iniciar("a", "emitir", ordens_[1]), b = Iniciar("b", "emitir", ordens_[2]);
    const std::string sa = Esperar(a), sb = Esperar(b);
    EXPECT_EQ(sa.rfind(autorizada, 0), 0u) << sa;
    EXPECT_EQ(sb.rfind(autorizada, 0), 0u) << sb;

    Rodar("a", "salvar");
    const std::string b2 = Rodar("b", "emitir", ordens_[3]);
    EXPECT_EQ(b2.rfind(autorizada, 0), 0u) << b2;
    Rodar("b", "salvar");
    const std::string a2 = Rodar("a", "emitir", ordens_[4]);
    EXPECT_EQ(a2.rfind(autorizada, 0), 0u) << a2;
    EXPECT_EQ(peer_.Emitidas().size(), 4u);
}

// Each station writes its files into its own folders: a save of the settings on another station
// (whose folders this one may not even be able to create) never moves them.
TEST_F(Escritorio, EveryStationKeepsItsOwnFolders) {
    const std::string autorizada = std::to_string(static_cast<int>(TNFSeDesfecho::Autorizada)) + "\n";
    Rodar("b", "pastas");
    Rodar("a", "salvar");
    const std::string sb = Rodar("b", "emitir", ordens_[1]);
    ASSERT_EQ(sb.rfind(autorizada, 0), 0u) << sb;
    const std::string sa = Rodar("a", "emitir", ordens_[2]);
    ASSERT_EQ(sa.rfind(autorizada, 0), 0u) << sa;

    const std::string pdfB = PdfDaOrdem(ordens_[1]), pdfA = PdfDaOrdem(ordens_[2]);
    EXPECT_EQ(pdfB.rfind(tmp_.File("b/pdf") + "/", 0), 0u) << pdfB;
    EXPECT_TRUE(FileExists(pdfB)) << pdfB;
    EXPECT_EQ(pdfA.rfind(tmp_.File("pdf") + "/", 0), 0u) << pdfA;
    EXPECT_TRUE(FileExists(pdfA)) << pdfA;

    // Station a saves folders of its own: station b's stay.
    Rodar("a", "pastas");
    const std::string sb2 = Rodar("b", "emitir", ordens_[3]);
    ASSERT_EQ(sb2.rfind(autorizada, 0), 0u) << sb2;
    EXPECT_EQ(PdfDaOrdem(ordens_[3]).rfind(tmp_.File("b/pdf") + "/", 0), 0u) << PdfDaOrdem(ordens_[3]);
    const std::string sa2 = Rodar("a", "emitir", ordens_[4]);
    ASSERT_EQ(sa2.rfind(autorizada, 0), 0u) << sa2;
    EXPECT_EQ(PdfDaOrdem(ordens_[4]).rfind(tmp_.File("a/pdf") + "/", 0), 0u) << PdfDaOrdem(ordens_[4]);
}

}  // namespace
}  // namespace talvane::testes
