/*
 * Drives the emission settings form through its widgets and checks what it displays, logs, reports
 * and stores. The tests that need data prepare the database, seed the company and, where wanted, a
 * settings row, and then construct the form, because loading happens during construction. Messages
 * land in erros and avisos instead of on the screen, so those two lists carry over from one form
 * or click to the next and are cleared where a count has to start again. Stored results are read
 * back with Ativa() and not from the form. The last tests add modal child forms, a second key
 * folder and a database that is held back during a save.
 */
#include "ui/frm_config_emissao.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/db_connection.h"
#include "platform/currency.h"
#include "platform/data_protection.h"
#include "platform/datetime.h"
#include "tests/support/test_pki.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/cadastro_fixture.h"
#include "ui/frm_config_fiscal.h"
#include "ui/frm_config_reforma.h"
#include "ui/frm_empresa.h"
#include "ui/tela_utils.h"

namespace talvane {
namespace {

// Temporary database, captured dialogs and widget lookups are inherited; what is added here is the
// settings record that most tests start from and a shortcut to the environment list.
class FrmConfigEmissaoTest : public testing_ui::CadastroTest {
protected:
    // The values differ from those a new configuration gets, so a field lost on the way is
    // noticed: series "7" against "1", timeout 15000 against 30000. AliquotaISS and IBSCBSNBS have
    // no field on this form and are there to prove that a save carries them through unchanged.
    static TNFSeConfigDB ConfigBase() {
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        // Environment 2 is list index 0, "Homologacao", and environment 1 is index 1, so index and
        // stored value must not be mixed up.
        c.Config.Ambiente = 2;
        c.Config.SerieRPS = "7";
        c.Config.Timeout = 15000;
        c.Config.CertificadoCaminho = "/certs/a.pfx";
        c.Config.CertificadoNumeroSerie = "ABC123";
        c.Config.CertificadoSenha = "segredo";
        c.Config.DiretorioXml = "/tmp/xml";
        c.Config.DiretorioPdf = "/tmp/pdf";
        c.Config.DiretorioSchemas = "/tmp/schemas";
        c.AliquotaISS = StrToCurrInvariant("2.5");
        c.IBSCBSNBS = "101010101";
        return c;
    }
    static QComboBox* Ambiente(QWidget& f) { return Achar<QComboBox>(f, "cmbAmbiente"); }
};

// PrepararBanco is left out on purpose: the form must still be built with its list filled and
// report the absent connection once.
TEST_F(FrmConfigEmissaoTest, WithoutSettingsFileTheErrorHasItsOwnText) {
    TFrmNFSeConfig f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Configuracao de Emissao NFS-e - Ambiente e Certificado");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" antes de continuar.");
    EXPECT_EQ(Ambiente(f)->count(), 2);
    EXPECT_EQ(Ambiente(f)->currentText().toStdString(), "Homologacao");
    EXPECT_FALSE(Achar<QPushButton>(f, "btnUsarCertEmpresa")->isEnabled());
    for (const char* nome : {"edtCertCaminho", "edtCertNumero", "edtCertSenha", "edtCertValidade", "edtEmpRazaoSocial",
                             "edtEmpCNPJ", "edtEmpMunicipio", "edtEmpUF", "edtEmpRegime"}) {
        SCOPED_TRACE(nome);
        // Read-only stops the keyboard but not setText, which is why other tests can still put
        // text into edtCertValidade or edtCertSenha and have the save read it.
        EXPECT_TRUE(Edit(f, nome)->isReadOnly());
        EXPECT_EQ(Edit(f, nome)->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(Edit(f, "edtCertSenha")->echoMode(), QLineEdit::Password);
    // Saving without a connection repeats the message given at start-up, so the second entry must
    // equal the first.
    Clicar(f, "btnSalvar");
    EXPECT_EQ(erros.size(), 2u);
    EXPECT_EQ(erros[1], erros[0]);
}

TEST_F(FrmConfigEmissaoTest, LoadShowsTheRecordAndTheProviderData) {
    PrepararBanco();
    SemearEmpresa();
    const int id = SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_TRUE(avisos.empty()) << avisos[0];
    // Comparing the whole log also proves that no warning line was added: the seeded record has no
    // certificate validity, and an unset date gives an empty field and no expiry notice.
    EXPECT_EQ(Log(f), QStringList{QStringLiteral("Configuracao carregada.")});
    EXPECT_EQ(f.ConfigId(), id);
    EXPECT_EQ(Ambiente(f)->currentText().toStdString(), "Homologacao");
    EXPECT_EQ(Texto(f, "edtSerieRPS"), "7");
    EXPECT_EQ(Texto(f, "edtTimeout"), "15000");
    EXPECT_EQ(Texto(f, "edtCertCaminho"), "/certs/a.pfx");
    EXPECT_EQ(Texto(f, "edtCertNumero"), "ABC123");
    EXPECT_EQ(Texto(f, "edtCertSenha"), "segredo");
    EXPECT_EQ(Texto(f, "edtCertValidade"), "");
    EXPECT_EQ(Texto(f, "edtXml"), "/tmp/xml");
    EXPECT_EQ(Texto(f, "edtPdf"), "/tmp/pdf");
    EXPECT_EQ(Texto(f, "edtSchemas"), "/tmp/schemas");
    EXPECT_EQ(Texto(f, "edtEmpRazaoSocial"), "Empresa Teste Ltda");
    EXPECT_EQ(Texto(f, "edtEmpFantasia"), "Teste");
    EXPECT_EQ(Texto(f, "edtEmpCNPJ"), "11.222.333/0001-81");
    // Town name and IBGE code share one field, in the form "name (code)".
    EXPECT_EQ(Texto(f, "edtEmpMunicipio"), "Sao Paulo (3550308)");
    EXPECT_EQ(Texto(f, "edtEmpUF"), "SP");
    // The registration of the settings record wins here. The company's own is "998877", which the
    // form shows when there is no settings row yet.
    EXPECT_EQ(Texto(f, "edtEmpInscMunicipal"), "12345");
    EXPECT_EQ(Texto(f, "edtEmpEmail"), "contato@teste.com.br");
    EXPECT_EQ(Texto(f, "edtEmpRegime"), "3");
    // The company was seeded without a certificate, so there is nothing to copy and the button
    // stays off, with the label giving the reason.
    EXPECT_FALSE(Achar<QPushButton>(f, "btnUsarCertEmpresa")->isEnabled());
    EXPECT_EQ(Rotulo(f, "lblCertEmpresaStatus"), "Empresa nao possui certificado cadastrado no ERP.");
}

// The cases sit on the edges of the warning period: -1 has expired, 0 and 30 are the first and
// last days that warn, and 31 is the first day that stays silent.
TEST_F(FrmConfigEmissaoTest, CertificateValidityWarnings) {
    PrepararBanco();
    SemearEmpresa();
    const int id = SemearConfig(ConfigBase());
    const TDateTime hoje = Today();
    struct Caso {
        int dias;
        std::string log, aviso;
    };
    // Derived from the same hoje as the seeded validity, so the expected texts and the stored
    // dates come from one reading of the clock.
    const std::string ontem = DateToStr(hoje - 1), hojeTexto = DateToStr(hoje), trinta = DateToStr(hoje + 30);
    const Caso casos[] = {
        {-1, "ATENCAO: certificado digital VENCIDO em " + ontem + ".",
         "O certificado digital venceu em " + ontem + ". A emissao de NFS-e ira falhar ate a renovacao."},
        {0, "ATENCAO: certificado digital vence em 0 dia(s) (" + hojeTexto + ").",
         "O certificado digital vence em 0 dia(s) (" + hojeTexto + "). Providencie a renovacao."},
        {30, "ATENCAO: certificado digital vence em 30 dia(s) (" + trinta + ").",
         "O certificado digital vence em 30 dia(s) (" + trinta + "). Providencie a renovacao."},
        {31, "", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.dias);
        auto config = ConfigBase();
        // Carries the id of the row seeded above, so each pass rewrites that row instead of adding
        // another candidate for the active configuration.
        config.IdNFSeConfig = id;
        // For 30 days the stored value is hoje + 30.5, noon of the last warning day; a comparison
        // that kept the fraction would put it beyond 30 and lose the warning. For -1 it is hoje -
        // 0.5, noon yesterday, which must count as expired.
        config.CertificadoValidade = hoje + c.dias + 0.5;  // the time of day does not count
        SemearConfig(config);
        // Must come before the form is constructed, since the warning is raised while it loads and
        // the previous pass may have left one behind.
        avisos.clear();
        TFrmNFSeConfig f;
        ASSERT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Texto(f, "edtCertValidade"), DateToStr(hoje + c.dias));
        if (c.log.empty()) {
            EXPECT_TRUE(avisos.empty());
            // One line means just the "loaded" entry, without an expiry line after it.
            EXPECT_EQ(Log(f).size(), 1);
        } else {
            ASSERT_EQ(avisos.size(), 1u);
            EXPECT_EQ(avisos[0], c.aviso);
            EXPECT_EQ(Log(f).back().toStdString(), c.log);
        }
    }
}

TEST_F(FrmConfigEmissaoTest, IncompleteProviderDataIsListedInOrder) {
    PrepararBanco();
    // Three faults at once: a CNPJ whose last check digit is wrong (82 where 81 is valid), no UF,
    // and a town code of five digits where the valid one, 3550308, has seven.
    SemearEmpresa("11.222.333/0001-82", "", "35503");
    auto config = ConfigBase();
    config.Config.IM = "";
    SemearConfig(config);
    // The registration is blanked in the settings above and in the company row here, so neither
    // source can supply it and it has to appear in the list.
    Exec("UPDATE EMPRESA SET C_INSC_MUNICIPAL = NULL");
    {
        TFrmNFSeConfig f;
        ASSERT_EQ(avisos.size(), 1u);
        // The order of the items is part of the check: CNPJ, town code, UF, registration. The CNPJ
        // is marked "(invalido)" because it is present but wrong.
        EXPECT_EQ(avisos[0],
                  "Dados do prestador incompletos ou invalidos no cadastro da Empresa: CNPJ (invalido), Codigo IBGE do "
                  "municipio, UF, Inscricao municipal\r\nA emissao de NFS-e ira falhar enquanto isso nao for corrigido "
                  "no cadastro da Empresa.");
        EXPECT_EQ(Log(f).back().toStdString(),
                  "ATENCAO: dados do prestador (cadastro da Empresa) incompletos: CNPJ (invalido), Codigo IBGE do "
                  "municipio, UF, Inscricao municipal");
    }
}

// Saves twice from one open form: first with an unreadable timeout and a good date, then with a
// readable timeout and an unreadable date.
TEST_F(FrmConfigEmissaoTest, SaveWritesTheScreenOverTheLoadedRecord) {
    PrepararBanco();
    SemearEmpresa();
    const int id = SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    ASSERT_TRUE(erros.empty()) << erros[0];
    Ambiente(f)->setCurrentIndex(1);
    Digitar(f, "edtSerieRPS", "A1");
    // Text that is not a number does not stop the save; the timeout is stored as 30000, not as the
    // 15000 that was loaded.
    Digitar(f, "edtTimeout", "abc");
    Digitar(f, "edtXml", "/dados/xml");
    // Written with DateToStr so that the text follows the date format in force and the test does
    // not depend on a fixed day and month order.
    Digitar(f, "edtCertValidade", DateToStr(EncodeDate(2031, 5, 4)).c_str());
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f).back().toStdString(), "Configuracao salva. ID: " + std::to_string(id) + ".");
    // Read from the database, so a form that merely kept the values in memory would fail here.
    TNFSeConfigDB salva = Ativa();
    EXPECT_EQ(salva.IdNFSeConfig, id);
    EXPECT_EQ(salva.Config.Ambiente, 1);
    EXPECT_EQ(salva.Config.SerieRPS, "A1");
    EXPECT_EQ(salva.Config.Timeout, 30000);
    EXPECT_EQ(salva.Config.DiretorioXml, "/dados/xml");
    EXPECT_EQ(salva.Config.CertificadoSenha, "segredo");
    EXPECT_EQ(salva.CertificadoValidade, EncodeDate(2031, 5, 4));
    EXPECT_EQ(salva.Config.VersaoDF, "1.01");
    EXPECT_TRUE(salva.Config.SalvarGerados);
    EXPECT_EQ(salva.AliquotaISS, StrToCurrInvariant("2.5"));  // not on this form
    EXPECT_EQ(salva.IBSCBSNBS, "101010101");

    Ambiente(f)->setCurrentIndex(0);
    // Spaces around the number are ignored: " 45000 " is stored as 45000.
    Digitar(f, "edtTimeout", " 45000 ");
    // An unreadable validity is stored as 0, meaning no date, and replaces the 2031 date of the
    // first save. The environment and timeout checked below show that the save still went through.
    Digitar(f, "edtCertValidade", "sem data");
    Clicar(f, "btnSalvar");
    salva = Ativa();
    EXPECT_EQ(salva.Config.Ambiente, 2);
    EXPECT_EQ(salva.Config.Timeout, 45000);
    EXPECT_EQ(salva.CertificadoValidade, 0);
}

TEST_F(FrmConfigEmissaoTest, FailedValidationSavesNothing) {
    PrepararBanco();
    SemearEmpresa("");  // no CNPJ
    SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    // Starts the count afresh so that the single error expected below belongs to the save.
    erros.clear();
    Digitar(f, "edtSerieRPS", "9");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_NE(erros[0].find("CNPJ do prestador"), std::string::npos) << erros[0];
    // The refusal must happen before anything is written: the row keeps series "7" while the
    // screen keeps the typed "9", so the user can correct the problem and save again.
    EXPECT_EQ(Ativa().Config.SerieRPS, "7");
    EXPECT_EQ(Texto(f, "edtSerieRPS"), "9");
}

TEST_F(FrmConfigEmissaoTest, CompanyCertificateIsCopiedIntoAPrivateFile) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    // Five arbitrary bytes are enough here, because the copy must reproduce the stored content
    // exactly even when it cannot be read as a certificate.
    TEmpresaRepository(&db_).SalvarCertificado({1, 2, 3, 4, 5}, "senha-empresa");
    TFrmNFSeConfig f;
    auto* usar = Achar<QPushButton>(f, "btnUsarCertEmpresa");
    ASSERT_TRUE(usar->isEnabled());
    EXPECT_EQ(Rotulo(f, "lblCertEmpresaStatus"),
              "Empresa possui certificado cadastrado no ERP (arquivo separado deste modulo).");
    const std::string arquivo = TFrmNFSeConfig::ArquivoCertificadoEmpresa();
    EXPECT_EQ(arquivo, Pasta() + "Certificados/certificado_empresa.pfx");
    // The second pass writes over the file of the first with fewer bytes, three after five, so
    // leftovers of the old content would show up in the comparison.
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        // Replaced while the form is open: the click must fetch the certificate from the database
        // again, not reuse one read when the form loaded.
        if (vez == 1) TEmpresaRepository(&db_).SalvarCertificado({9, 8, 7}, "");
        Digitar(f, "edtCertSenha", "anterior");
        Clicar(f, "btnUsarCertEmpresa");
        ASSERT_TRUE(erros.empty()) << erros[0];
        std::ifstream in(arquivo, std::ios::binary);
        const std::vector<char> lidos{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(lidos, vez == 0 ? (std::vector<char>{1, 2, 3, 4, 5}) : (std::vector<char>{9, 8, 7}));
        struct stat st {};
        ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
        // Masking with 0777 drops the file type bits from st_mode. The file holds a private key,
        // so its owner alone may read or write it, and the folder is closed to others too; the
        // second pass checks that overwriting keeps both modes.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((Pasta() + "Certificados").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(Texto(f, "edtCertCaminho"), arquivo);
        // an empty stored password leaves the typed one
        EXPECT_EQ(Texto(f, "edtCertSenha"), vez == 0 ? "senha-empresa" : "anterior");
        EXPECT_EQ(Log(f).back().toStdString(), "Certificado da Empresa copiado para \"" + arquivo +
                                                   "\". Confira a senha e salve para usar neste modulo.");
        // The log is visible on the screen, so the password must not appear in any of its lines.
        for (const QString& linha : Log(f)) EXPECT_FALSE(linha.contains(QStringLiteral("senha-empresa")));
    }
    EXPECT_EQ(Ativa().Config.CertificadoCaminho, "/certs/a.pfx");  // nothing saved yet
}

TEST_F(FrmConfigEmissaoTest, AFreshDatabaseGetsItsFirstSettingsFromTheCompany) {
    PrepararBanco();
    SemearEmpresa();
    // A real certificate is needed this time, since the serial number and the validity are read
    // out of it.
    const auto& pki = testsupport::TestPki::Get();
    const std::string pfx = pki.Company().PfxBytes();
    TEmpresaRepository(&db_).SalvarCertificado(std::vector<std::uint8_t>(pfx.begin(), pfx.end()),
                                               testsupport::TestPki::kSenha);
    TFrmNFSeConfig f;
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f), (QStringList{QStringLiteral("Nenhuma configuracao ativa encontrada."),
                                   QString::fromLatin1(kNovaConfigDaEmpresa)}));
    // Id 0 means that no row exists yet; the fields below come from the company and from default
    // values.
    EXPECT_EQ(f.ConfigId(), 0);
    EXPECT_EQ(Texto(f, "edtEmpRazaoSocial"), "Empresa Teste Ltda");
    EXPECT_EQ(Texto(f, "edtEmpCNPJ"), "11.222.333/0001-81");
    EXPECT_EQ(Texto(f, "edtEmpMunicipio"), "Sao Paulo (3550308)");
    EXPECT_EQ(Texto(f, "edtEmpInscMunicipal"), "998877");
    EXPECT_EQ(Texto(f, "edtSerieRPS"), "1");
    EXPECT_EQ(Texto(f, "edtTimeout"), "30000");
    ASSERT_TRUE(Achar<QPushButton>(f, "btnUsarCertEmpresa")->isEnabled());

    // The company's certificate fills the path, the password, the serial number and the validity.
    Clicar(f, "btnUsarCertEmpresa");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Texto(f, "edtCertCaminho"), TFrmNFSeConfig::ArquivoCertificadoEmpresa());
    EXPECT_EQ(Texto(f, "edtCertSenha"), testsupport::TestPki::kSenha);
    // Checked for content alone, because serial number and dates belong to whichever certificate
    // the test PKI supplies.
    EXPECT_FALSE(Texto(f, "edtCertNumero").empty());
    EXPECT_FALSE(Texto(f, "edtCertValidade").empty());

    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    const TNFSeConfigDB salva = Ativa();
    EXPECT_GT(salva.IdNFSeConfig, 0);
    // The form has to take over the id of the row it inserted; if it stayed at 0, the second save
    // below could not address the same row.
    EXPECT_EQ(f.ConfigId(), salva.IdNFSeConfig);
    EXPECT_EQ(Log(f).back().toStdString(), "Configuracao salva. ID: " + std::to_string(salva.IdNFSeConfig) + ".");
    EXPECT_EQ(salva.Config.CertificadoCaminho, TFrmNFSeConfig::ArquivoCertificadoEmpresa());
    EXPECT_GT(salva.CertificadoValidade, Today());
    EXPECT_EQ(salva.Config.Ambiente, 2);
    // Saving again updates the same row.
    Clicar(f, "btnSalvar");
    EXPECT_EQ(Ativa().IdNFSeConfig, salva.IdNFSeConfig);
}

TEST_F(FrmConfigEmissaoTest, TrustedAuthoritiesFileIsOptionalAndMustExist) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    EXPECT_EQ(Texto(f, "edtArquivoCA"), "");
    const std::string ca = testsupport::TestPki::Get().Ca().certPem.string();

    {
        TDialogos d = Dialogos();
        // Stands in for the file picker: it returns the certificate path when the field is empty
        // and an empty string, which means cancelled, when it is not. The first click therefore
        // fills the field and the second one cancels, which also shows that the current text is
        // handed to the picker.
        d.AbrirArquivo = [&ca](QWidget*, const std::string& atual) { return atual.empty() ? ca : std::string(); };
        // The replacement lasts until the end of the block. It starts from the dialogs already in
        // force, so errors are still captured meanwhile.
        TDialogosTemporarios escolha(d);
        Clicar(f, "btnArquivoCA");
        EXPECT_EQ(Texto(f, "edtArquivoCA"), ca);
        Clicar(f, "btnArquivoCA");  // cancelled: the text stays
        EXPECT_EQ(Texto(f, "edtArquivoCA"), ca);
    }
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Ativa().Config.ArquivoCA, ca);
    // A second form built from the stored row shows that the path is also loaded, not just
    // written.
    TFrmNFSeConfig outra;
    EXPECT_EQ(Texto(outra, "edtArquivoCA"), ca);

    Digitar(f, "edtArquivoCA", "/nao/existe.pem");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Arquivo de autoridades certificadoras nao encontrado: \"/nao/existe.pem\". Informe um "
                        "arquivo PEM existente ou deixe o campo vazio para usar o repositorio do sistema.");
    // The refused path must leave the previously saved one in place.
    EXPECT_EQ(Ativa().Config.ArquivoCA, ca);

    // Spaces alone count as an empty field, so no file is looked for and no new error is added.
    Digitar(f, "edtArquivoCA", "  ");
    Clicar(f, "btnSalvar");
    EXPECT_EQ(erros.size(), 1u);
    EXPECT_EQ(Ativa().Config.ArquivoCA, "");  // the system store
}

// Needs no database: choosing a folder only changes the text of the field. An empty answer from
// the picker means cancelled.
TEST_F(FrmConfigEmissaoTest, SchemaFolderPicker) {
    TFrmNFSeConfig f;
    Digitar(f, "edtSchemas", "/atual");
    pastaEscolhida = "";
    Clicar(f, "btnSchemas");
    EXPECT_EQ(Texto(f, "edtSchemas"), "/atual");
    pastaEscolhida = "/nova/Schemas";
    Clicar(f, "btnSchemas");
    EXPECT_EQ(Texto(f, "edtSchemas"), "/nova/Schemas");
    // Each request is recorded as title and starting folder. Both start at "/atual" because the
    // cancelled first request left the field as it was.
    EXPECT_EQ(pastasPedidas, (std::vector<std::string>{"Selecionar pasta de schemas|/atual",
                                                       "Selecionar pasta de schemas|/atual"}));
}

TEST_F(FrmConfigEmissaoTest, OtherSettingsFormsOpenModallyAndTheirSavesAreNotUndone) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    Digitar(f, "edtSerieRPS", "8");  // typed here, not saved yet

    // The fiscal form saves a new ISS rate meanwhile.
    bool aberto = false;
    // Has to be arranged before the click, because a modal form runs its own event loop and the
    // click does not return until that form closes.
    testing_ui::QuandoModalAbrir<TFrmNFSeConfigFiscal>([&](QWidget* modal) {
        auto* fiscal = qobject_cast<TFrmNFSeConfigFiscal*>(modal);
        aberto = fiscal && fiscal->parentWidget() == &f;
        if (fiscal) {
            fiscal->findChild<QLineEdit*>(QStringLiteral("edtAliquota"))->setText(QStringLiteral("3,75"));
            fiscal->btnSalvarClick();
        }
        // Outside the check for the expected form type, so the modal closes in either case; left
        // open, it would keep the click from returning.
        modal->close();
    });
    Clicar(f, "btnAbrirFiscal");
    EXPECT_TRUE(aberto);
    // No child of that type may remain, otherwise each opening would leave another hidden form,
    // with what it holds, under this one.
    EXPECT_TRUE(f.findChildren<TFrmNFSeConfigFiscal*>().isEmpty());
    EXPECT_EQ(Texto(f, "edtSerieRPS"), "8");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    TNFSeConfigDB salva = Ativa();
    EXPECT_EQ(salva.Config.SerieRPS, "8");
    // This form loaded 2.5 before the fiscal form stored 3.75. Its save must bring in its own
    // fields, series "8", without writing the old rate back.
    EXPECT_EQ(salva.AliquotaISS, StrToCurrInvariant("3.75"));

    // Reset so that the true left by the fiscal form cannot satisfy the next check.
    aberto = false;
    testing_ui::QuandoModalAbrir<TFrmNFSeConfigReforma>([&](QWidget* modal) {
        auto* reforma = qobject_cast<TFrmNFSeConfigReforma*>(modal);
        aberto = reforma && reforma->parentWidget() == &f;
        modal->close();
    });
    Clicar(f, "btnAbrirReforma");
    EXPECT_TRUE(aberto);
    EXPECT_TRUE(f.findChildren<TFrmNFSeConfigReforma*>().isEmpty());

    // The company form: closing it reloads this form.
    aberto = false;
    testing_ui::QuandoModalAbrir<TFrmEmpresa>([&](QWidget* modal) {
        aberto = qobject_cast<TFrmEmpresa*>(modal) != nullptr;
        modal->close();
    });
    Clicar(f, "btnEditarEmpresa");
    EXPECT_TRUE(aberto);
    // The last entry before this was a save, so finding "loaded" at the end proves that the reload
    // took place.
    EXPECT_EQ(Log(f).back().toStdString(), "Configuracao carregada.");
    EXPECT_TRUE(erros.empty()) << erros[0];
}

// A second station of the office (its user's own key) opens the screen: the password saved by the
// first does not open here, the screen says so and asks for it, and what it is given is kept for this
// station only; the first station keeps its own.
TEST_F(FrmConfigEmissaoTest, AStationThatCannotOpenThePasswordIsAskedOnceAndKeepsItsOwn) {
    PrepararBanco();
    SemearEmpresa();
    const auto& pki = testsupport::TestPki::Get();
    auto config = ConfigBase();
    // The save tries the typed password on the file itself, so the path must lead to a real
    // certificate.
    config.Config.CertificadoCaminho = pki.Company().pfx.string();
    config.Config.CertificadoSenha = testsupport::TestPki::kSenha;
    SemearConfig(config);
    const std::string chavesA = DataProtectionFolder();
    // Changing the key folder makes this process act as another station. It must happen after the
    // row is seeded, so that the stored password is protected with the first station's key.
    SetDataProtectionFolder((raiz_ / "chaves-b").string());
    {
        TFrmNFSeConfig f;
        ASSERT_TRUE(erros.empty()) << erros[0];
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_EQ(avisos[0], Rotulo(f, "lblCertSenhaEstacao"));
        // A search that may match only at position 0 tests the beginning of the text; whatever
        // follows that part is left open.
        EXPECT_EQ(avisos[0].rfind("A senha do certificado foi gravada por outra estacao (ou outro usuario) e nao abre "
                                  "nesta. Digite a senha do certificado no campo \"Senha\" e clique em \"Salvar\"",
                                  0),
                  0u)
            << avisos[0];
        // The form is never shown in this test, so isVisible would be false for each of its
        // widgets; isVisibleTo tells whether the label would appear along with the form.
        EXPECT_TRUE(Achar<QLabel>(f, "lblCertSenhaEstacao")->isVisibleTo(&f));
        EXPECT_FALSE(Edit(f, "edtCertSenha")->isReadOnly());
        EXPECT_EQ(Texto(f, "edtCertSenha"), "");

        struct Tentativa {
            const char* senha;
            std::string erro;
        };
        // Order matters: the empty and the wrong password must leave the field open for another
        // try, while the right one ends the request and locks the field again.
        const Tentativa tentativas[] = {
            {"", "Digite a senha do certificado no campo \"Senha\" antes de salvar: a senha gravada por outra estacao "
                 "nao abre nesta."},
            {"errada", "A senha digitada nao abre o certificado \"" + config.Config.CertificadoCaminho +
                           "\". Confira a senha e tente novamente."},
            {testsupport::TestPki::kSenha, ""},
        };
        for (const Tentativa& t : tentativas) {
            SCOPED_TRACE(t.senha);
            erros.clear();
            Digitar(f, "edtCertSenha", t.senha);
            Clicar(f, "btnSalvar");
            EXPECT_EQ(erros, t.erro.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.erro});
        }
        EXPECT_EQ(Log(f).back().toStdString(), "Senha do certificado guardada nesta estacao.");
        EXPECT_TRUE(Edit(f, "edtCertSenha")->isReadOnly());
        EXPECT_FALSE(Achar<QLabel>(f, "lblCertSenhaEstacao")->isVisibleTo(&f));
    }
    // Asked once: the next opening on this station has it.
    avisos.clear();
    {
        TFrmNFSeConfig f;
        EXPECT_TRUE(avisos.empty()) << avisos[0];
        EXPECT_EQ(Texto(f, "edtCertSenha"), testsupport::TestPki::kSenha);
        EXPECT_TRUE(Edit(f, "edtCertSenha")->isReadOnly());
    }
    // The row now holds this station's password, which the first station cannot open: it reads its own.
    SetDataProtectionFolder(chavesA);
    // Gives the right password although the other station saved last, so saving there must not
    // have destroyed what this station had kept.
    EXPECT_EQ(Ativa().Config.CertificadoSenha, testsupport::TestPki::kSenha);
    EXPECT_FALSE(Ativa().Config.CertificadoSenhaDeOutraEstacao);
}

// The save waits for a slow database server while the window keeps running and says what it is doing.
TEST_F(FrmConfigEmissaoTest, ASlowDatabaseServerLeavesTheWindowRunningWhileSaving) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfig f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    Digitar(f, "edtSerieRPS", "8");
    testing_ui::TBancoLento lento;
    // Armed after the form has loaded, so that the save is what gets held back and not the
    // loading.
    lento.Armar();
    // Released by the user-interface thread once it has seen the busy box: were that thread waiting
    // for the database, nothing would release it.
    int voltasComOBancoRetido = 0;
    bool caixaViu = false;
    QTimer sonda;
    // The timer fires on the user-interface thread, and only while its event loop runs, so a tick
    // during the hold is itself the proof that the window is alive.
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        if (lento.Retendo()) ++voltasComOBancoRetido;
        auto* caixa = f.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"));
        // The box must be visible and carry the text for this operation; finding an object of that
        // name is not enough to release the database.
        if (caixa && caixa->isVisible() &&
            caixa->labelText() == QStringLiteral("Gravando a configuracao de emissao...")) {
            caixaViu = true;
            sonda.stop();
            lento.Liberar();
        }
    });
    // Started before the click, because the click returns when the save is over and by then there
    // would be nothing left to observe.
    sonda.start(10);
    Clicar(f, "btnSalvar");
    EXPECT_TRUE(caixaViu);
    // At least one tick came while the database was being held, so the box was not merely seen
    // before or after the wait.
    EXPECT_GT(voltasComOBancoRetido, 0);
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Ativa().Config.SerieRPS, "8");
    EXPECT_EQ(Log(f).back().toStdString(), "Configuracao salva. ID: " + std::to_string(f.ConfigId()) + ".");
}

}  // namespace
}  // namespace talvane
