/*
 * Exercises the configuration object on its own and as part of a component: the defaults and
 * corrections its setters apply, what they pass on to the component's security facade, the folders
 * built from the separation switches, and loading and storing through files and INI text. A bare
 * TConfiguracoes has no owner, so tests that look at the facade or at default folders build a
 * TNorqDFe and reach the configuration through it. Tests that write files do so below a
 * PastaTemporaria. Call order matters in several tests, because one setter can change another
 * switch and GetPath can fix the folder order for later calls.
 */
#include "infra/configuracoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "infra/dfe_component.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// Scratch folder that lives as long as the object, so a test starts empty and cleans up when it
// ends. The process id and a counter keep names apart: the second object in process 4242 gets
// talvane_cfg_4242_2, even with other test processes running beside it.
class PastaTemporaria {
public:
    PastaTemporaria() {
        static int n = 0;
        caminho_ = fs::temp_directory_path() / ("talvane_cfg_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        fs::create_directories(caminho_);
    }
    ~PastaTemporaria() {
        // With an error_code, remove_all reports a file system failure instead of throwing; an
        // exception leaving a destructor would end the whole test process.
        std::error_code ec;
        fs::remove_all(caminho_, ec);
    }
    // The closing slash lets callers append a name directly and matches the form in which
    // PathSalvar is read back.
    std::string Str() const { return caminho_.string() + "/"; }

private:
    fs::path caminho_;
};

TEST(TConfiguracoes, DefaultsAndNormalisingSetters) {
    TConfiguracoes c;
    EXPECT_EQ(c.Geral().SSLLib(), TSSLLib::libNone);
    EXPECT_EQ(c.Geral().FormaEmissaoCodigo(), 1);
    EXPECT_EQ(c.WebServices().UF(), "SP");
    EXPECT_EQ(c.WebServices().UFCodigo(), 35);
    // The conversions give code 2 to taHomologacao and 1 to taProducao, so a new configuration
    // does not start in production.
    EXPECT_EQ(c.WebServices().AmbienteCodigo(), 2);
    EXPECT_EQ(c.WebServices().TimeOut(), 5000);
    EXPECT_EQ(c.WebServices().SSLType(), TSSLType::LT_TLSv1_2);
    EXPECT_EQ(c.WebServices().QuebradeLinha(), "|");
    EXPECT_EQ(c.WebServices().ResourceName(), "NorqServicos");

    // Values below the limit are replaced, not refused: 0 attempts becomes 5 and an interval of
    // 500 becomes 1000.
    c.WebServices().SetTentativas(0);
    EXPECT_EQ(c.WebServices().Tentativas(), 5);
    c.WebServices().SetIntervaloTentativas(500);
    EXPECT_EQ(c.WebServices().IntervaloTentativas(), 1000u);
    // The state is matched with its case. "rj" is dropped without an exception, leaving name and
    // code at SP and 35, while "RJ" moves the code to 33.
    c.WebServices().SetUF("rj");
    EXPECT_EQ(c.WebServices().UF(), "SP");
    EXPECT_EQ(c.WebServices().UFCodigo(), 35);
    c.WebServices().SetUF("RJ");
    EXPECT_EQ(c.WebServices().UFCodigo(), 33);

    // Day folders depend on month folders, so the two switches pull each other: turning the day on
    // turns the month on, and turning the month off turns the day off.
    c.Arquivos().SetSepararPorDia(true);
    EXPECT_TRUE(c.Arquivos().SepararPorMes());
    c.Arquivos().SetSepararPorMes(false);
    EXPECT_FALSE(c.Arquivos().SepararPorDia());

    c.Geral().SetFormatoAlerta("%MSG% apenas");
    EXPECT_EQ(c.Geral().FormatoAlerta(), "%MSG% apenas");
    // A format must contain %MSG%. Text without it brings back the default, not the valid format
    // that was set just before.
    c.Geral().SetFormatoAlerta("sem marcador");
    EXPECT_EQ(c.Geral().FormatoAlerta(), TGeralConf::kFormatoAlertaPadrao);

    c.Certificados().SetNumeroSerie(" 0a 1b 2c ");
    EXPECT_EQ(c.Certificados().NumeroSerie(), "0A1B2C");
}

// SSLLib is derived from the three single choices and names a library only when all three fit its
// row. Here OpenSSL for crypt and HTTP alone gives libCustom, LibXml2 for signing completes the
// libOpenSSL row, and clearing the HTTP choice breaks it again.
TEST(TConfiguracoes, LibraryRowIsRecomputedAfterEachSingleSetter) {
    TConfiguracoes c;
    c.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    c.Geral().SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(c.Geral().SSLLib(), TSSLLib::libCustom);
    c.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    EXPECT_EQ(c.Geral().SSLLib(), TSSLLib::libOpenSSL);
    c.Geral().SetSSLHttpLib(TSSLHttpLib::httpNone);
    EXPECT_EQ(c.Geral().SSLLib(), TSSLLib::libCustom);
}

TEST(TConfiguracoes, PasswordsAreNeverKeptInClear) {
    TConfiguracoes c;
    c.Certificados().SetSenha("segredo-do-pfx");
    c.WebServices().SetProxyPass("senha-proxy");
    EXPECT_EQ(c.Certificados().Senha(), "segredo-do-pfx");
    EXPECT_EQ(c.WebServices().ProxyPass(), "senha-proxy");
    // No byte image of the configuration parts holds the clear text.
    auto contem = [](const void* p, std::size_t n, const std::string& s) {
        // Searches the object's own bytes. The passwords have 14 and 11 characters, short enough
        // for common string classes to store inline, so a plain string member would be found here.
        return std::string_view(static_cast<const char*>(p), n).find(s) != std::string_view::npos;
    };
    EXPECT_FALSE(contem(&c.Certificados(), sizeof(TCertificadosConf), "segredo-do-pfx"));
    EXPECT_FALSE(contem(&c.WebServices(), sizeof(TWebServicesConf), "senha-proxy"));
}

TEST(TConfiguracoes, PathsReadTrimmedWithOneSeparatorAndDefaultBesideTheExecutable) {
    TConfiguracoes semDono;
    // Without an owner there is no default folder and an unset path reads as empty; the component
    // further down supplies defaults based on ExecutableFolder().
    EXPECT_EQ(semDono.Arquivos().PathSalvar(), "");
    semDono.Arquivos().SetPathSalvar("  /tmp/x  ");
    EXPECT_EQ(semDono.Arquivos().PathSalvar(), "/tmp/x/");
    semDono.Arquivos().SetPathSalvar("/tmp/y/");
    EXPECT_EQ(semDono.Arquivos().PathSalvar(), "/tmp/y/");

    TNorqDFe dfe;
    EXPECT_EQ(dfe.Configuracoes().Arquivos().PathSalvar(), ExecutableFolder() + "Docs/");
    EXPECT_EQ(dfe.Configuracoes().Arquivos().PathSchemas(), ExecutableFolder() + "Schemas/");
    EXPECT_EQ(dfe.Configuracoes().Arquivos().IniServicos(), ExecutableFolder() + "NorqServicos.ini");
}

// Each setter that the facade also holds, read back from the facade of a fresh component.
TEST(TConfiguracoes, SettersReachTheSecurityFacade) {
    // One row per setter: definir changes the configuration, confere reads the facade back, and
    // nome identifies the row in a failure message.
    struct Caso {
        const char* nome;
        std::function<void(TConfiguracoes&)> definir;
        std::function<bool(TDFeSSL&)> confere;
    };
    const std::vector<Caso> casos = {
        {"SSLLib", [](TConfiguracoes& c) { c.Geral().SetSSLLib(TSSLLib::libOpenSSL); },
         [](TDFeSSL& s) {
             // One library choice fans out into three on the facade, and signing under libOpenSSL
             // goes to xsLibXml2.
             return s.SSLCryptLib() == TSSLCryptLib::cryOpenSSL && s.SSLHttpLib() == TSSLHttpLib::httpOpenSSL &&
                    s.SSLXmlSignLib() == TSSLXmlSignLib::xsLibXml2;
         }},
        {"SSLCryptLib", [](TConfiguracoes& c) { c.Geral().SetSSLCryptLib(TSSLCryptLib::cryOpenSSL); },
         [](TDFeSSL& s) { return s.SSLCryptLib() == TSSLCryptLib::cryOpenSSL; }},
        {"SSLHttpLib", [](TConfiguracoes& c) { c.Geral().SetSSLHttpLib(TSSLHttpLib::httpOpenSSL); },
         [](TDFeSSL& s) { return s.SSLHttpLib() == TSSLHttpLib::httpOpenSSL; }},
        {"SSLXmlSignLib", [](TConfiguracoes& c) { c.Geral().SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2); },
         [](TDFeSSL& s) { return s.SSLXmlSignLib() == TSSLXmlSignLib::xsLibXml2; }},
        {"SSLType", [](TConfiguracoes& c) { c.WebServices().SetSSLType(TSSLType::LT_TLSv1_3); },
         [](TDFeSSL& s) { return s.SSLType() == TSSLType::LT_TLSv1_3; }},
        {"TimeOut", [](TConfiguracoes& c) { c.WebServices().SetTimeOut(12345); },
         [](TDFeSSL& s) { return s.TimeOut() == 12345; }},
        {"TimeOutPorThread", [](TConfiguracoes& c) { c.WebServices().SetTimeOutPorThread(true); },
         [](TDFeSSL& s) { return s.TimeOutPorThread(); }},
        {"ProxyHost", [](TConfiguracoes& c) { c.WebServices().SetProxyHost("proxy.local"); },
         [](TDFeSSL& s) { return s.ProxyHost() == "proxy.local"; }},
        {"ProxyPort", [](TConfiguracoes& c) { c.WebServices().SetProxyPort("3128"); },
         [](TDFeSSL& s) { return s.ProxyPort() == "3128"; }},
        {"ProxyUser", [](TConfiguracoes& c) { c.WebServices().SetProxyUser("fulano"); },
         [](TDFeSSL& s) { return s.ProxyUser() == "fulano"; }},
        {"ProxyPass", [](TConfiguracoes& c) { c.WebServices().SetProxyPass("p@ss"); },
         [](TDFeSSL& s) { return s.ProxyPass() == "p@ss"; }},
        {"URLPFX", [](TConfiguracoes& c) { c.Certificados().SetURLPFX("https://127.0.0.1/a.pfx"); },
         [](TDFeSSL& s) { return s.URLPFX() == "https://127.0.0.1/a.pfx"; }},
        {"ArquivoPFX", [](TConfiguracoes& c) { c.Certificados().SetArquivoPFX("/tmp/a.pfx"); },
         [](TDFeSSL& s) { return s.ArquivoPFX() == "/tmp/a.pfx"; }},
        {"DadosPFX", [](TConfiguracoes& c) { c.Certificados().SetDadosPFX(std::string("\x30\x82\x01", 3)); },
         [](TDFeSSL& s) { return s.DadosPFX() == std::string("\x30\x82\x01", 3); }},
        {"NumeroSerie", [](TConfiguracoes& c) { c.Certificados().SetNumeroSerie("ab cd"); },
         [](TDFeSSL& s) { return s.NumeroSerie() == "ABCD"; }},
        {"Senha", [](TConfiguracoes& c) { c.Certificados().SetSenha("1234"); },
         [](TDFeSSL& s) { return s.Senha() == "1234"; }},
    };
    for (const auto& caso : casos) {
        // A new component for each row keeps the rows independent. With a shared one, the first
        // row would already have set the three libraries that the next three rows check, and those
        // would pass without their setters working.
        TNorqDFe dfe;
        caso.definir(dfe.Configuracoes());
        EXPECT_TRUE(caso.confere(dfe.SSL())) << caso.nome;
    }
}

TEST(TConfiguracoes, RefusedLibraryKeepsThePreviousChoice) {
    TNorqDFe dfe;
    auto& g = dfe.Configuracoes().Geral();
    g.SetSSLLib(TSSLLib::libOpenSSL);
    // A refused value must leave no half-made change: configuration and facade still agree on
    // cryOpenSSL, and the derived SSLLib is not pushed to libCustom.
    EXPECT_THROW(g.SetSSLCryptLib(TSSLCryptLib::cryCapicom), ENorqDFeException);
    EXPECT_EQ(g.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(dfe.SSL().SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libOpenSSL);
    EXPECT_THROW(g.SetSSLLib(TSSLLib::libWinCrypt), ENorqDFeException);
    EXPECT_EQ(g.SSLLib(), TSSLLib::libOpenSSL);
}

TEST(TConfiguracoes, SamePasswordTwiceDoesNotReachTheFacadeAgain) {
    TNorqDFe dfe;
    dfe.Configuracoes().Certificados().SetSenha("abc");
    dfe.Configuracoes().WebServices().SetProxyPass("xyz");
    // Changing the facade directly plants a marker. If the configuration setters forwarded an
    // equal value, "abc" and "xyz" would overwrite "outra". The marker survives because the
    // comparison is with the configuration's own stored value, not with what the facade holds.
    dfe.SSL().SetSenha("outra");
    dfe.SSL().SetProxyPass("outra");
    dfe.Configuracoes().Certificados().SetSenha("abc");
    dfe.Configuracoes().WebServices().SetProxyPass("xyz");
    EXPECT_EQ(dfe.SSL().Senha(), "outra");
    EXPECT_EQ(dfe.SSL().ProxyPass(), "outra");
    // A value that differs from the stored one still goes through and replaces the marker.
    dfe.Configuracoes().Certificados().SetSenha("nova");
    EXPECT_EQ(dfe.SSL().Senha(), "nova");
}

// The folder rule over the separation switches; dates in March 2025.
TEST(TArquivosConf, GetPathTable) {
    const TDateTime marco = EncodeDate(2025, 3, 7);
    // The switches stand in the order in which the rows below fill them: cnpj, ie, modelo, ano,
    // mes, dia, literal.
    struct Caso {
        const char* nome;
        bool cnpj, ie, modelo, ano, mes, dia, literal;
        const char* esperado;  // below PathSalvar
    };
    // The month's form depends on the year switch. Alone it carries the year, 202503, so that
    // months of different years do not share a folder; below a year folder it is just 03. The last
    // row shows the full nesting order, from CNPJ down to the literal.
    const Caso casos[] = {
        {"nada", false, false, false, false, false, false, false, ""},
        {"cnpj", true, false, false, false, false, false, false, "11222333000181"},
        {"ie", false, true, false, false, false, false, false, "123456"},
        {"modelo", false, false, true, false, false, false, false, "NFSe"},
        {"mes sem ano", false, false, false, false, true, false, false, "202503"},
        {"ano e mes", false, false, false, true, true, false, false, "2025/03"},
        {"ano mes dia", false, false, false, true, true, true, false, "2025/03/07"},
        {"so ano", false, false, false, true, false, false, false, "2025"},
        {"literal", false, false, false, false, false, false, true, "Notas"},
        {"tudo", true, true, true, true, true, true, true, "11222333000181/123456/NFSe/2025/03/07/Notas"},
    };
    for (const auto& caso : casos) {
        PastaTemporaria tmp;
        // Must be new for each row, since the first GetPath that yields a subfolder fixes the
        // order for that configuration.
        TConfiguracoes c;
        auto& a = c.Arquivos();
        a.SetPathSalvar(tmp.Str());
        a.SetSepararPorCNPJ(caso.cnpj);
        a.SetSepararPorIE(caso.ie);
        a.SetSepararPorModelo(caso.modelo);
        a.SetSepararPorAno(caso.ano);
        // The month goes before the day because SetSepararPorMes(false) also clears the day. The
        // reverse does no harm: SetSepararPorDia(false) leaves the month on, as the row "mes sem
        // ano" needs.
        a.SetSepararPorMes(caso.mes);
        a.SetSepararPorDia(caso.dia);
        a.SetAdicionarLiteral(caso.literal);
        // All arguments are given in every row, so only the switches decide which ones appear.
        // Punctuation and letters are dropped from the two numbers: "11.222.333/0001-81" becomes
        // 11222333000181 and "IE 123.456" becomes 123456.
        const std::string r = a.GetPath("", "Notas", "11.222.333/0001-81", "IE 123.456", marco, "NFSe");
        // PathSalvar alone comes back with its closing slash, whereas a path with subfolders ends
        // without one.
        const std::string esperado = std::string(caso.esperado).empty() ? tmp.Str() : tmp.Str() + caso.esperado;
        EXPECT_EQ(r, esperado) << caso.nome;
        // GetPath creates the folder as well as naming it; before the call only the scratch folder
        // existed.
        EXPECT_TRUE(DirectoryExists(r)) << caso.nome;
    }
}

TEST(TArquivosConf, OrderFreezesOnFirstCallUnlessItStayedEmpty) {
    PastaTemporaria tmp;
    TConfiguracoes c;
    auto& a = c.Arquivos();
    a.SetPathSalvar(tmp.Str());
    // With every switch off there is nothing to record, so the order stays empty and a later call
    // can still fill it.
    EXPECT_EQ(a.GetPath("", ""), tmp.Str());
    EXPECT_EQ(a.OrdenacaoPath().Count(), 0);
    a.SetSepararPorAno(true);
    const TDateTime d = EncodeDate(2024, 12, 1);
    EXPECT_EQ(a.GetPath("", "", "", "", d), tmp.Str() + "2024");
    // The previous call fixed the order as date only. Turning CNPJ on afterwards adds no level,
    // even though a number is passed, so switches have to be set before the first GetPath that
    // uses them.
    a.SetSepararPorCNPJ(true);
    EXPECT_EQ(a.GetPath("", "", "11222333000181", "", d), tmp.Str() + "2024");
    EXPECT_EQ(a.OrdenacaoPath().Items(0).DisplayName(), "Data");

    // The literal is not repeated when the folder already ends with it.
    TConfiguracoes l;
    l.Arquivos().SetPathSalvar(tmp.Str());
    l.Arquivos().SetAdicionarLiteral(true);
    // A folder given as the first argument takes the place of PathSalvar. One that already ends
    // with the literal is returned as it came, with or without the slash; X does not, so it
    // becomes X/Can.
    EXPECT_EQ(l.Arquivos().GetPath(tmp.Str() + "Can", "Can"), tmp.Str() + "Can");
    EXPECT_EQ(l.Arquivos().GetPath(tmp.Str() + "Can/", "Can"), tmp.Str() + "Can/");
    EXPECT_EQ(l.Arquivos().GetPath(tmp.Str() + "X", "Can"), tmp.Str() + "X/Can");
}

TEST(TArquivosConf, CnpjFromTheCertificateWhenNoneIsGiven) {
    const auto& pki = testsupport::TestPki::Get();
    PastaTemporaria tmp;
    TNorqDFe dfe;
    auto& c = dfe.Configuracoes();
    // An empty CNPJ is taken from the certificate, which is read through the facade, so this test
    // needs a component with a library chosen.
    c.Geral().SetSSLLib(TSSLLib::libOpenSSL);
    c.Arquivos().SetPathSalvar(tmp.Str());
    c.Arquivos().SetSepararPorCNPJ(true);
    EXPECT_THROW(c.Arquivos().GetPath("", ""), ENorqDFeException);  // no certificate source
    c.Certificados().SetArquivoPFX(pki.Company().pfx.string());
    c.Certificados().SetSenha(testsupport::TestPki::kSenha);
    // The same call that threw before now succeeds, so a failed GetPath leaves nothing behind that
    // blocks a second try.
    EXPECT_EQ(c.Arquivos().GetPath("", ""), tmp.Str() + testsupport::TestPki::kCnpjEmpresa);
}

TEST(TArquivosConf, DownloadFolders) {
    PastaTemporaria tmp;
    TConfiguracoes c;
    auto& a = c.Arquivos();
    a.SetPathSalvar(tmp.Str());
    a.SetAdicionarLiteral(true);
    a.DownloadDFe().SetSepararPorNome(true);
    // The blanks and the ampersand fall out of the name, giving FulanoCia as a single folder
    // level.
    EXPECT_EQ(a.GetPathDownload("Fulano & Cia"), tmp.Str() + "FulanoCia/Down");
    // No download folder was set, so it reads as PathSalvar.
    EXPECT_EQ(a.DownloadDFe().PathDownload(), tmp.Str());
    // The event adds two levels, Evento and the event's text, which for teCancelamento is
    // Cancelamento.
    const std::string ev = a.GetPathDownloadEvento(TNorqTipoEvento::teCancelamento, "X");
    EXPECT_EQ(ev, tmp.Str() + "X/Evento/Cancelamento");
    EXPECT_TRUE(DirectoryExists(ev));
    // A name from outside keeps only its letters and digits.
    EXPECT_EQ(a.GetPathDownload("../../etc"), tmp.Str() + "etc/Down");
    // Nothing is left of "/..", so the name level is omitted and the path goes straight on to
    // Evento.
    EXPECT_EQ(a.GetPathDownloadEvento(TNorqTipoEvento::teCCe, "/.."), tmp.Str() + "Evento/CCe");
}

// Folder arguments never leave the configured folders; folder-name arguments are plain names.
TEST(TArquivosConf, FolderOperationsRefuseEscapes) {
    PastaTemporaria tmp;
    TConfiguracoes c;
    auto& a = c.Arquivos();
    // The root is docs, one level inside the scratch folder, so that docs/../fora would land where
    // the check after the loop can see it.
    a.SetPathSalvar(tmp.Str() + "docs");
    // The literal and model switches are on so that the name arguments really take part in the
    // path.
    a.SetAdicionarLiteral(true);
    a.SetSepararPorModelo(true);
    // The first two cases give a folder outside docs. The others give a literal or model that is
    // not a plain name: it climbs up, holds a separator, or is just "..".
    const std::vector<std::function<void()>> fugas = {
        [&] { a.GetPath(tmp.Str() + "docs/../fora", ""); },
        [&] { a.GetPath("/etc", ""); },
        [&] { a.GetPath("", "../fora"); },
        [&] { a.GetPath("", "a/b"); },
        [&] { a.GetPath("", "", "", "", 0, "../../x"); },
        [&] { a.GetPath("", ".."); },
    };
    for (std::size_t i = 0; i < fugas.size(); ++i) EXPECT_THROW(fugas[i](), ENorqDFeException) << i;
    // The refusal has to come before any folder is created, not after.
    EXPECT_FALSE(fs::exists(tmp.Str() + "fora"));
    // A folder below the configured one is fine.
    EXPECT_NO_THROW(a.GetPath(tmp.Str() + "docs/sub", "Lit"));

    TConfiguracoes semPasta;
    // With neither an owner nor a set path there is no root to build on, and GetPath throws
    // instead of falling back to the current folder.
    EXPECT_THROW(semPasta.Arquivos().GetPath("", ""), ENorqDFeException);
}

TEST(TConfiguracoes, LerParamsFromFileOrMessage) {
    PastaTemporaria tmp;
    TConfiguracoes c;
    const std::string arq = tmp.Str() + "params.ini";
    // Caught by hand because the message, including the path that was asked for, is part of the
    // check.
    try {
        c.LerParams(arq);
        FAIL();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), ("Arquivo de Parâmetro não encontrado: " + arq).c_str());
    }
    // Line ends written as CR LF are stripped, and the last one does not add an empty entry.
    WriteFileBytes(arq, std::string("[A]\r\nx=1\r\n"));
    c.LerParams(arq);
    EXPECT_EQ(c.WebServices().Params(), (std::vector<std::string>{"[A]", "x=1"}));

    // The services list: the named file when it exists, else the embedded one (none by that name).
    c.Arquivos().SetIniServicos(tmp.Str() + "nao-existe.ini");
    c.WebServices().SetResourceName("RecursoInexistente");
    EXPECT_THROW(c.WebServices().LerParams(), ENorqDFeException);
    // A failed load keeps the two lines read earlier; the list is replaced only on success.
    EXPECT_EQ(c.WebServices().Params().size(), 2u);
    // The single byte E9 is not valid UTF-8, so the file is read as CP1252 and the value is kept
    // as the two bytes C3 A9.
    WriteFileBytes(tmp.Str() + "servicos.ini", std::string("[S]\nk=\xE9\n"));  // CP1252 "é"
    c.Arquivos().SetIniServicos(tmp.Str() + "servicos.ini");
    c.WebServices().LerParams();
    EXPECT_EQ(c.WebServices().Params(), (std::vector<std::string>{"[S]", "k=\xC3\xA9"}));
}

TEST(TConfiguracoes, AssignAndIniRoundTripKeepPasswordsProtected) {
    PastaTemporaria tmp;
    // Set before the first password is stored, so that protection works inside the scratch folder
    // from the start.
    SetDataProtectionFolder(tmp.Str() + "dp");
    auto origem = TConfiguracoes::CreateNomearSessao(nullptr, "DFeTeste");
    origem->Certificados().SetSenha("senha-cert");
    origem->WebServices().SetProxyPass("senha-proxy");
    origem->WebServices().SetUF("MG");
    origem->WebServices().SetTentativas(9);
    origem->Arquivos().SetPathSalvar("/tmp/docs");
    origem->Arquivos().SetSepararPorDia(true);
    // Added by hand, without any GetPath call, so the count of 1 in the copy shows that Assign
    // carries the order list over.
    origem->Arquivos().OrdenacaoPath().Add().SetItem(TTagOrdenacaoPath::opIE);

    TConfiguracoes copia;
    copia.Assign(*origem);
    EXPECT_EQ(copia.Certificados().Senha(), "senha-cert");
    EXPECT_EQ(copia.WebServices().ProxyPass(), "senha-proxy");
    EXPECT_EQ(copia.WebServices().UFCodigo(), 31);
    EXPECT_EQ(copia.Arquivos().OrdenacaoPath().Count(), 1);

    IniFile ini;
    origem->GravarIni(ini);
    const std::string texto = ini.ToText();
    EXPECT_EQ(texto.find("senha-cert"), std::string::npos);
    EXPECT_EQ(texto.find("senha-proxy"), std::string::npos);
    // The reader shares only the session name and the INI with the origin. The name must match
    // because it is also the section that LerIni looks for.
    auto lida = TConfiguracoes::CreateNomearSessao(nullptr, "DFeTeste");
    lida->LerIni(ini, true);
    EXPECT_EQ(lida->Certificados().Senha(), "senha-cert");
    EXPECT_EQ(lida->WebServices().ProxyPass(), "senha-proxy");
    EXPECT_EQ(lida->WebServices().Tentativas(), 9);
    // Only the day was switched on at the origin; the month comes back on with it.
    EXPECT_TRUE(lida->Arquivos().SepararPorMes());
    // Overwriting one key of the stored section is enough for the same LerIni call that worked
    // before to throw.
    ini.WriteInteger("DFeTeste", "Ambiente", 2);
    EXPECT_THROW(lida->LerIni(ini, true), ENorqDFeException);
}

}  // namespace
}  // namespace talvane
