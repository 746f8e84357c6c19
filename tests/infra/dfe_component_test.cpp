/*
 * Drives the component through its public calls: saving XML below the configured folder, raising
 * and logging errors, finding schema files by version, looking up service addresses in INI lines,
 * and copying its configuration into the security facade. The fixture points PathSalvar at a
 * scratch folder and hooks OnGerarLog, so a test can read the logged lines and choose, through
 * tratar, whether an error counts as handled. A handled error ends in a false result or a plain
 * return, an unhandled one in ENorqDFeException. The last test builds a descendant that supplies
 * its own configuration during construction.
 */
#include "infra/dfe_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/files.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// Scratch folder removed together with the object. Process id and counter make the name unique
// among objects and among test processes running side by side.
class Pasta {
public:
    Pasta() {
        static int n = 0;
        p_ = fs::temp_directory_path() / ("talvane_dfe_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::create_directories(p_);
    }
    ~Pasta() {
        // Removal errors go into ec, since a throwing destructor would end the process.
        std::error_code ec;
        fs::remove_all(p_, ec);
    }
    std::string Str() const { return p_.string() + "/"; }

private:
    fs::path p_;
};

// The declaration that Gravar puts in front of the text it saves, unless the text already declares
// UTF-8.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Componente : ::testing::Test {
    // Declared before the component, so the folder exists first and is removed only after the
    // component is gone.
    Pasta tmp;
    TNorqDFe dfe;
    std::vector<std::string> log;
    bool tratar = false;
    void SetUp() override {
        dfe.Configuracoes().Arquivos().SetPathSalvar(tmp.Str() + "docs");
        dfe.OnGerarLog = [this](const std::string& l, bool& t) {
            log.push_back(l);
            // The second argument is the callback's answer: true marks the error as handled and
            // keeps the component from throwing.
            t = tratar;
        };
    }
};

TEST_F(Componente, GravarFolderRule) {
    // A bare name lands in PathSalvar.
    EXPECT_TRUE(dfe.Gravar("a.xml", "<a/>"));
    EXPECT_EQ(ReadFileString(tmp.Str() + "docs/a.xml"), std::string(kDecl) + "<a/>");
    EXPECT_TRUE(dfe.Gravar("b.xml", "<b/>", tmp.Str() + "docs/sub"));
    EXPECT_TRUE(FileExists(tmp.Str() + "docs/sub/b.xml"));
    // A name with its own folder ignores aPath.
    EXPECT_TRUE(dfe.Gravar(tmp.Str() + "docs/own/c.xml", "<c/>", tmp.Str() + "docs/sub"));
    EXPECT_TRUE(FileExists(tmp.Str() + "docs/own/c.xml"));
}

TEST_F(Componente, GravarDeclarationTable) {
    struct Caso {
        const char* nome;
        std::string texto;
        // False means the text is CP1252 and gets converted, unless its own declaration says
        // UTF-8.
        bool ehUtf8;
        std::string esperado;
    };
    const std::string latin1 = "<a>S\xE3o</a>";  // CP1252 "São"
    // A UTF-8 declaration wins over the flag and stays as written, single quotes included. Any
    // other declaration is replaced by kDecl, and the flag then decides about conversion: byte E3
    // becomes C3 A3. The last row shows that every "<->" is cut out of the text.
    const Caso casos[] = {
        {"utf-8 declared", std::string(kDecl) + "<a>ç</a>", true, std::string(kDecl) + "<a>ç</a>"},
        {"utf-8 declared, not flagged", "<?xml version='1.0' encoding='utf-8'?><a/>", false,
         "<?xml version='1.0' encoding='utf-8'?><a/>"},
        {"latin-1 text", latin1, false, std::string(kDecl) + "<a>S\xC3\xA3o</a>"},
        {"other declaration, flagged", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", true,
         std::string(kDecl) + "<a/>"},
        {"other declaration, not flagged", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1, false,
         std::string(kDecl) + "<a>S\xC3\xA3o</a>"},
        {"marks removed", "<a><-><->x<-><-></a>", true, std::string(kDecl) + "<a>x</a>"},
    };
    for (const auto& c : casos) {
        // Each row overwrites the same file. The ASSERT stops at a failed save, because the read
        // below would otherwise compare the previous row's content.
        ASSERT_TRUE(dfe.Gravar("t.xml", c.texto, "", c.ehUtf8)) << c.nome;
        EXPECT_EQ(ReadFileString(tmp.Str() + "docs/t.xml"), c.esperado) << c.nome;
    }
}

// Names built from server replies may try to leave the folder or to smuggle a path.
TEST_F(Componente, GravarRefusesPathTraversal) {
    // Lies beside docs, inside the scratch folder, so a file that got out would be seen by the
    // checks below.
    const std::string fora = tmp.Str() + "fora.xml";
    // Pairs of name and folder argument. Besides paths that leave docs, a backslash and a blank in
    // the name are refused as well.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"../fora.xml", ""},
        {tmp.Str() + "docs/../fora.xml", ""},
        {fora, ""},
        {"/etc/talvane.xml", ""},
        {"..", ""},
        {"a\\..\\b.xml", ""},
        {"nome com espaço.xml", ""},
        {"x.xml", tmp.Str() + "docs/../"},
        {"x.xml", "/tmp"},
    };
    for (const auto& [nome, pasta] : casos) {
        // Cleared so that the size check proves one log line per refusal.
        log.clear();
        EXPECT_THROW(dfe.Gravar(nome, "<a/>", pasta), ENorqDFeException) << nome << " in " << pasta;
        ASSERT_EQ(log.size(), 1u) << nome;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(log[0].rfind("ERRO: ", 0), 0u);
    }
    EXPECT_FALSE(FileExists(fora));
    // Where the case with folder docs/../ would have ended up.
    EXPECT_FALSE(FileExists(tmp.Str() + "x.xml"));
    // A handled refusal returns false and writes nothing.
    tratar = true;
    EXPECT_FALSE(dfe.Gravar("../fora.xml", "<a/>"));
    EXPECT_FALSE(FileExists(fora));
}

TEST_F(Componente, GravarWithoutNameAndHandledErrors) {
    try {
        // The path ends in a slash, so it has a folder but no file name.
        dfe.Gravar(tmp.Str() + "docs/", "<a/>");
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Nome de arquivo não informado");
    }
    EXPECT_EQ(log.back(), "ERRO: Nome de arquivo não informado");
    // A file system failure goes through GerarException with "Erro ao salvar.".
    fs::create_directories(tmp.Str() + "docs/ocupado.xml");
    tratar = true;
    EXPECT_FALSE(dfe.Gravar("ocupado.xml", "<a/>"));
    // Only the beginning is compared, because what follows the line break is the cause's own text.
    EXPECT_EQ(log.back().rfind("ERRO: Erro ao salvar.\r\n", 0), 0u) << log.back();
}

TEST_F(Componente, GerarExceptionAndFazerLog) {
    const std::runtime_error causa("causa");
    try {
        // With an empty message the cause stands alone. With both, the next case joins them with
        // CR LF, message first.
        dfe.GerarException("", &causa);
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "causa");
    }
    try {
        dfe.GerarException("Falhou", &causa);
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Falhou\r\ncausa");
    }
    log.clear();
    try {
        dfe.GerarException("Só a mensagem");
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Só a mensagem");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"ERRO: Só a mensagem"}));
    tratar = true;
    EXPECT_NO_THROW(dfe.GerarException("tratada"));
    log.clear();
    // Starts as true to show that FazerLog resets the flag even for an empty text, for which the
    // handler is not called.
    bool t = true;
    dfe.FazerLog("", t);
    EXPECT_FALSE(t);
    EXPECT_TRUE(log.empty());
}

TEST_F(Componente, LocalizarArquivoSchemaVersions) {
    const std::string schemas = tmp.Str() + "schemas/";
    dfe.Configuracoes().Arquivos().SetPathSchemas(schemas);
    double v = 1.01;
    // The schema folder does not exist yet, which is an error; a folder without a fitting file
    // gives an empty name instead.
    EXPECT_THROW(dfe.LocalizarArquivoSchema("DPS", v), ENorqDFeException);

    struct Caso {
        std::vector<std::string> arquivos;
        std::string esperado;
        double versao;
    };
    // The highest version not above the requested 1.01 is taken, and versao is set to what was
    // found. With only 1.00 present the result is 1.00; with only 1.02 there is no match, and
    // versao becomes 0.
    const Caso casos[] = {
        {{"DPS_v1.00.xsd", "DPS_v1.01.xsd"}, "DPS_v1.01.xsd", 1.01},
        {{"DPS_v1.00.xsd"}, "DPS_v1.00.xsd", 1.00},
        {{"DPS_v1.02.xsd"}, "", 0},
    };
    int n = 0;
    for (const auto& c : casos) {
        // A new folder each time, so the remembered list is refilled.
        const std::string pasta = schemas + std::to_string(++n) + "/";
        for (const auto& a : c.arquivos) WriteFileBytes(pasta + a, std::string("<xs/>"), true);
        dfe.Configuracoes().Arquivos().SetPathSchemas(pasta);
        // Both input and output, so it has to be set again for each case.
        double versao = 1.01;
        EXPECT_EQ(dfe.LocalizarArquivoSchema("DPS", versao), c.esperado.empty() ? "" : pasta + c.esperado);
        EXPECT_DOUBLE_EQ(versao, c.versao);
    }
    // Only names listed in the schema folder are ever returned.
    double qualquer = 1.00;
    EXPECT_EQ(dfe.LocalizarArquivoSchema("../DPS", qualquer), "");
    EXPECT_EQ(dfe.VersaoDoNomeSchema("DPS_v1.01.xsd"), "1.01");
    EXPECT_EQ(dfe.VersaoDoNomeSchema("DPS.xsd"), "");
    // Versions are written with two decimals, and 0 stands for no version. Reading accepts a comma
    // as the decimal mark and gives 0 for text that is no number.
    EXPECT_EQ(dfe.VersaoParaTexto(1), "1.00");
    EXPECT_EQ(dfe.VersaoParaTexto(0), "");
    EXPECT_DOUBLE_EQ(dfe.TextoParaVersao("2,5"), 2.5);
    EXPECT_DOUBLE_EQ(dfe.TextoParaVersao("x"), 0);
}

TEST_F(Componente, ServicesIniLookupWithRedirection) {
    // Section names join document type, state and H for taHomologacao. A Usar key sends the lookup
    // on to another section: NFe_SP_H holds no addresses of its own and borrows those of
    // NFe_SVRS_H.
    dfe.Configuracoes().WebServices().SetParams({
        "[NFe_SP_H]", "Usar=NFe_SVRS_H", "[NFe_SVRS_H]", "Autorizacao_4.00=https://svrs/aut4",
        "Autorizacao_3.10=https://svrs/aut3", "Status=https://svrs/status", "[NFe_RJ_H]", "Usar=NFe_RJ_H",
        "[NFe_MG_H]", "Usar="});
    double v = 4.0;
    std::string url;
    dfe.LerServicoDeParams("NFe", "SP", TNorqTipoAmbiente::taHomologacao, "Autorizacao", v, url);
    EXPECT_EQ(url, "https://svrs/aut4");
    // There is no key for 3.5, so the nearest lower one, 3.10, is used and v is changed to match;
    // 4.00 is passed over as too high.
    v = 3.5;
    dfe.LerServicoDeParams("NFe", "SP", TNorqTipoAmbiente::taHomologacao, "Autorizacao", v, url);
    EXPECT_EQ(url, "https://svrs/aut3");
    EXPECT_DOUBLE_EQ(v, 3.10);
    // Version 0 finds the key that has no version suffix.
    v = 0;
    dfe.LerServicoDeParams("NFe", "SP", TNorqTipoAmbiente::taHomologacao, "Status", v, url);
    EXPECT_EQ(url, "https://svrs/status");

    // Returns the error text, or an empty string if nothing was thrown, so an unexpected success
    // fails the comparisons below.
    auto mensagem = [&](const std::string& uf) {
        double x = 4.0;
        std::string u;
        try {
            dfe.LerServicoDeParams("NFe", uf, TNorqTipoAmbiente::taHomologacao, "Autorizacao", x, u);
        } catch (const ENorqDFeException& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // RJ redirects to itself and is stopped instead of looping. BA has no section. MG has an empty
    // Usar, which counts as no redirection, so its own section is searched and lacks the address.
    EXPECT_EQ(mensagem("RJ"), "Redirecionamento circular detectado: Sessão \"NFe_RJ_H\" no arquivo \"NorqServicos\"");
    EXPECT_EQ(mensagem("BA"), "Sessão \"NFe_BA_H\", não encontrada no arquivo \"NorqServicos\"");
    EXPECT_EQ(mensagem("MG"),
              "URL para o serviço \"Autorizacao\" não encontrada na sessão \"NFe_MG_H\" no arquivo \"NorqServicos\"");
    EXPECT_EQ(mensagem(""), "UF não pode ser vazia");
}

// A descendant's configuration and namespace reach the facade when the component is built.
class DFeDerivado : public TNorqDFe {
public:
    // SemInicio keeps the base constructor from initialising, because virtual calls made there
    // would not reach the overrides below. Inicializar runs here, once the object is a
    // DFeDerivado, and so uses its configuration and namespace.
    DFeDerivado() : TNorqDFe(SemInicio{}) { Inicializar(); }
    std::string GetNameSpaceURI() override { return "http://exemplo/ns"; }

protected:
    std::unique_ptr<TConfiguracoes> CriarConfiguracoes() override {
        // The values are set before the configuration is handed back to the component, so they
        // depend on Inicializar to reach the facade.
        auto c = std::make_unique<TConfiguracoes>(this);
        c->Certificados().SetArquivoPFX("/tmp/certificado.pfx");
        c->Certificados().SetSenha("s3nha");
        c->WebServices().SetProxyHost("proxy");
        c->WebServices().SetTimeOut(777);
        c->Geral().SetSSLLib(TSSLLib::libOpenSSL);
        return c;
    }
};

TEST(TNorqDFe, ConstructionCopiesTheConfigurationIntoTheFacade) {
    DFeDerivado d;
    EXPECT_EQ(d.SSL().ArquivoPFX(), "/tmp/certificado.pfx");
    EXPECT_EQ(d.SSL().Senha(), "s3nha");
    EXPECT_EQ(d.SSL().ProxyHost(), "proxy");
    EXPECT_EQ(d.SSL().TimeOut(), 777);
    EXPECT_EQ(d.SSL().NameSpaceURI(), "http://exemplo/ns");
    EXPECT_EQ(d.SSL().SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(d.SSL().SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(d.SSL().SSLXmlSignLib(), TSSLXmlSignLib::xsLibXml2);
}

}  // namespace
}  // namespace talvane
