/*
 * Checks the fiscal settings form against a temporary database: which entries its lists offer, how
 * stored codes and rates become selections and text, and what a save writes back or refuses. A
 * test seeds through db_, builds the form, which loads on construction, works its widgets and then
 * reads the active row again through db_. Captured messages collect in erros and avisos. Number
 * formats are process-wide, so the fixture puts Brazilian ones in place before a test and restores
 * the earlier ones after it.
 */
#include "ui/frm_config_fiscal.h"
#include "ui/tela_utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "platform/currency.h"
#include "platform/format_settings.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"

namespace talvane {
namespace {

// Reads a point as the decimal separator whatever formats are in force, so expected amounts stay
// the same when a test switches separators.
Currency C(const char* texto) { return StrToCurrInvariant(texto); }

// Keeps its own connection, apart from the one the form opens, so checks see what was really
// stored and not what the form has in memory.
class FrmConfigFiscalTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        // Remembered before it is replaced, since the formats outlive the test and would otherwise
        // leak into the next one.
        formatoAnterior_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
        TDialogos d = testing_ui::DialogosGravados(avisos, erros);
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    void TearDown() override {
        // The connection is closed before the base class cleans up its folder. The condition
        // covers tests that never open a database.
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        SetFormatSettings(formatoAnterior_);
        PastaExecutavelTemporaria::TearDown();
    }

    // A migrated database named by database.ini, open on db_ for seeding and checking.
    void PrepararBanco() {
        TNFSeDBConnectionConfig conexao = TNFSeDBConnectionConfig::Empty();
        conexao.CharacterSet = "UTF8";  // the form connects with WIN1252 whatever this says
        AbrirBancoDoTeste(db_, conexao);
    }
    // The tax regime is the one value that varies: 1 agrees with the Simples Nacional settings of
    // ConfigBase, while 3, Regime Normal, contradicts them.
    void SemearEmpresa(int crt) {
        auto e = TEmpresaDB::Empty();
        e.RazaoSocial = "Empresa Teste Ltda";
        e.CNPJ = "11.222.333/0001-81";
        e.InscricaoMunicipal = "998877";
        e.CodigoMunicipio = "3550308";
        e.UF = "SP";
        e.Cidade = "Sao Paulo";
        e.RegimeTributario = crt;
        TEmpresaRepository(&db_).Salvar(e);
    }
    // A record that passes validation for a company with CRT 1. It mixes values the form edits
    // with others it has no field for, such as the XML folder, SNRBT12 and IBSCBSNBS, so a save
    // that drops the latter is caught.
    static TNFSeConfigDB ConfigBase() {
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        c.Config.CertificadoSenha = "segredo";
        c.Config.DiretorioXml = "/tmp/xml";
        c.Config.Timeout = 15000;
        c.NaturezaOperacao = 3;
        c.RegimeEspecialTributacao = 6;
        c.OptanteSimplesNacional = true;
        c.CodigoServicoPadrao = "010101";
        c.ItemListaServico = "01.01";
        c.CodigoCNAE = "6201501";
        c.CodigoTributacaoMunicipio = "0101";
        c.AliquotaISS = C("2.5");
        c.AliquotaPIS = C("0.65");
        c.SNRBT12 = C("100000.25");
        c.IBSCBSNBS = "101010101";
        c.CSTPisCofins = "05";
        // -1 stands for "not defined", which is different from type 0, immunity of a type not
        // stated.
        c.TipoImunidade = -1;
        c.ExigibilidadeISS = 2;
        return c;
    }
    int SemearConfig(const TNFSeConfigDB& c) { return GravarConfigFiscal(&db_, c); }
    TNFSeConfigDB Ativa() {
        TNFSeConfigDB c;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(LerConfigFiscalAtiva(&db_, c));
        return c;
    }

    static QComboBox* Lista(QWidget& f, const char* nome) { return Achar<QComboBox>(f, nome); }
    static QStringList Log(QWidget& f) {
        QStringList linhas = Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'),
                                                                                     Qt::SkipEmptyParts);
        // Each entry starts with a time of eight characters and a space, so cutting nine leaves
        // the message alone and comparisons do not depend on the clock.
        for (QString& l : linhas) l = l.mid(9);  // "hh:nn:ss "
        return linhas;
    }

    std::vector<std::string> erros, avisos;
    DbConnection db_;
    TFormatSettings formatoAnterior_;
    // Held by pointer so that TearDown can put the previous dialogs back at a chosen moment,
    // before the base class finishes.
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

TEST_F(FrmConfigFiscalTest, WithoutSettingsFileShowsTheMessageAndRefusesToSave) {
    TFrmNFSeConfigFiscal f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Configuracao Fiscal (Regime Atual) - ISS e Retencoes Federais");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
              "continuar.");
    // The lists and the start-up selections.
    ASSERT_EQ(Lista(f, "cmbNatureza")->count(), 6);
    // Natures are numbered from 1, so the index is one less than the code: index 5 is nature 6.
    // For the special regimes below, which start at 0, index and code are equal.
    EXPECT_EQ(Lista(f, "cmbNatureza")->itemText(5).toStdString(), "6 - Suspensa por processo administrativo");
    // Every special regime of the national layout can be chosen.
    ASSERT_EQ(Lista(f, "cmbRegimeEspecial")->count(), 10);
    EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->itemText(0).toStdString(), "0 - Nenhum");
    EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->itemText(6).toStdString(), "6 - ME-EPP Simples Nacional");
    EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->itemText(7).toStdString(), "7 - Notario ou Registrador");
    EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->itemText(8).toStdString(), "8 - Profissional Autonomo");
    EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->itemText(9).toStdString(), "9 - Outros");
    ASSERT_EQ(Lista(f, "cmbRegimeApuracaoSN")->count(), 3);
    EXPECT_FALSE(Lista(f, "cmbRegimeApuracaoSN")->isEnabled()) << "not an ME/EPP";
    ASSERT_EQ(Lista(f, "cmbCSTPisCofins")->count(), 11);
    EXPECT_EQ(Lista(f, "cmbCSTPisCofins")->currentText().toStdString(),
              "Automatico (Simples Nacional: nao informa; demais: 01)");
    // Index and code differ in this list, index 10 being "09", so the load test compares the text
    // and not the index.
    EXPECT_EQ(Lista(f, "cmbCSTPisCofins")->itemText(10).toStdString(), "09 - Operacao com suspensao da contribuicao");
    ASSERT_EQ(Lista(f, "cmbExigibilidade")->count(), 8);
    EXPECT_EQ(Lista(f, "cmbExigibilidade")->itemText(4).toStdString(), "4 - Imunidade");
    EXPECT_EQ(Lista(f, "cmbExigibilidade")->currentIndex(), 0);
    ASSERT_EQ(Lista(f, "cmbTipoImunidade")->count(), 7);
    EXPECT_EQ(Lista(f, "cmbTipoImunidade")->currentText().toStdString(), "Nao definido (informe o tipo na emissao)");
    // The first entry stands for -1, which shifts the others by one: type 0 is at index 1 and type
    // 2 at index 3.
    EXPECT_EQ(Lista(f, "cmbTipoImunidade")->itemText(1).toStdString(), "0 - Imunidade (tipo nao informado)");
    EXPECT_FALSE(Lista(f, "cmbTipoImunidade")->isEnabled());
    EXPECT_FALSE(Achar<QLabel>(f, "lblTipoImunidade")->isEnabled());
    EXPECT_EQ(Lista(f, "cmbInformarIM")->currentText().toStdString(), "Sim");
    // These two loops look the widgets up by name and nothing more; the values they show are the
    // business of the tests that load a record.
    for (const char* nome : {"chkSimples", "chkIncentivo", "chkISSRetido", "chkRetemFederais", "chkRetemInss"})
        Achar<QCheckBox>(f, nome);
    for (const char* nome : {"edtCodServico", "edtItemLista", "edtCNAE", "edtCodTrib", "edtAliquota", "edtAliqPis",
                             "edtAliqCofins", "edtAliqCsll", "edtAliqIr", "edtAliqInss"})
        Edit(f, nome);
    EXPECT_TRUE(Log(f).isEmpty());

    erros.clear();
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    // The refusal has its own text, different from the one given at start-up, so the list is
    // cleared first to tell them apart.
    EXPECT_EQ(erros[0], "Sem conexao com o banco. Abra a tela de Conexao/Ambiente primeiro.");
    Clicar(f, "btnCarregar");  // nothing while not connected
    EXPECT_EQ(erros.size(), 1u);
}

TEST_F(FrmConfigFiscalTest, LoadShowsTheRecordAndSaveKeepsWhatTheFormDoesNotShow) {
    PrepararBanco();
    SemearEmpresa(1);
    const int id = SemearConfig(ConfigBase());
    {
        TFrmNFSeConfigFiscal f;
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_TRUE(avisos.empty());
        EXPECT_EQ(Log(f), QStringList{QStringLiteral("Configuracao fiscal carregada.")});
        // The test's own connection was configured with UTF8, so finding WIN1252 shows that the
        // form applies its own character set.
        EXPECT_EQ(f.Database().Connection().Params().Get("CharacterSet"), "WIN1252");
        EXPECT_EQ(Lista(f, "cmbNatureza")->currentIndex(), 2);
        EXPECT_EQ(Lista(f, "cmbRegimeEspecial")->currentIndex(), 6);
        EXPECT_TRUE(Achar<QCheckBox>(f, "chkSimples")->isChecked());
        EXPECT_EQ(Texto(f, "edtCodServico"), "010101");
        EXPECT_EQ(Texto(f, "edtItemLista"), "01.01");
        // The rate is shown with a decimal comma and without padding zeros.
        EXPECT_EQ(Texto(f, "edtAliquota"), "2,5");
        EXPECT_EQ(Texto(f, "edtAliqPis"), "0,65");
        // ConfigBase does not set this rate; 11 is the value a record starts with.
        EXPECT_EQ(Texto(f, "edtAliqInss"), "11");
        EXPECT_EQ(Lista(f, "cmbCSTPisCofins")->currentText().toStdString(),
                  "05 - Operacao tributavel por substituicao tributaria");
        EXPECT_EQ(Lista(f, "cmbExigibilidade")->currentIndex(), 2);
        EXPECT_EQ(Lista(f, "cmbTipoImunidade")->currentIndex(), 0);  // -1: "Nao definido"
        EXPECT_FALSE(Lista(f, "cmbTipoImunidade")->isEnabled());

        // Exigibility 4 enables the immunity type; going back disables it but its choice is saved.
        Lista(f, "cmbExigibilidade")->setCurrentIndex(4);
        EXPECT_TRUE(Lista(f, "cmbTipoImunidade")->isEnabled());
        EXPECT_TRUE(Achar<QLabel>(f, "lblTipoImunidade")->isEnabled());
        Lista(f, "cmbTipoImunidade")->setCurrentIndex(3);  // type 2
        Lista(f, "cmbExigibilidade")->setCurrentIndex(1);
        EXPECT_FALSE(Lista(f, "cmbTipoImunidade")->isEnabled());

        // An ME/EPP chooses how it accounts for its taxes; a MEI does not.
        EXPECT_TRUE(Lista(f, "cmbRegimeApuracaoSN")->isEnabled());
        Lista(f, "cmbRegimeApuracaoSN")->setCurrentIndex(1);
        Lista(f, "cmbRegimeEspecial")->setCurrentIndex(5);
        EXPECT_FALSE(Lista(f, "cmbRegimeApuracaoSN")->isEnabled());
        // Going through regime 5 disabled the list but must not clear it: index 1 chosen before is
        // still there and is stored as 2 further down.
        Lista(f, "cmbRegimeEspecial")->setCurrentIndex(6);

        // The question on the screen is the opposite of the stored flag: leaving "Sim" at index 0
        // for the second answer must set OmitirIMNaDPS to true.
        Lista(f, "cmbInformarIM")->setCurrentIndex(1);
        // The automatic entry is stored as an empty code, not as its text, and replaces the seeded
        // "05".
        Lista(f, "cmbCSTPisCofins")->setCurrentIndex(0);
        Edit(f, "edtCNAE")->setText(QStringLiteral("7490104"));
        Edit(f, "edtAliquota")->setText(QStringLiteral("3.75"));  // a point is the decimal separator
        Edit(f, "edtAliqIr")->setText(QString());                 // empty is 0
        Achar<QCheckBox>(f, "chkISSRetido")->setChecked(true);
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Log(f).last().toStdString(), "Configuracao fiscal salva.");
        // The form's copy of the record must follow the save, otherwise a later save could start
        // from old values.
        EXPECT_EQ(f.Config().CodigoCNAE, "7490104");
    }
    const TNFSeConfigDB c = Ativa();
    EXPECT_EQ(c.IdNFSeConfig, id);
    EXPECT_EQ(c.CodigoCNAE, "7490104");
    EXPECT_EQ(c.AliquotaISS, C("3.75"));
    EXPECT_EQ(c.AliquotaIR, Currency());
    EXPECT_EQ(c.AliquotaPIS, C("0.65"));
    EXPECT_TRUE(c.ISSRetido);
    EXPECT_TRUE(c.Config.OmitirIMNaDPS);
    EXPECT_EQ(c.CSTPisCofins, "");
    EXPECT_EQ(c.ExigibilidadeISS, 1);
    // Chosen as index 3 while exigibility was 4, and stored as 2 although the list was disabled
    // again by the time of the save.
    EXPECT_EQ(c.TipoImunidade, 2);
    EXPECT_EQ(c.RegimeApuracaoSN, 2);
    EXPECT_EQ(c.NaturezaOperacao, 3);
    // Not on this form: kept from the loaded record.
    EXPECT_EQ(c.Config.DiretorioXml, "/tmp/xml");
    EXPECT_EQ(c.Config.Timeout, 15000);
    EXPECT_EQ(c.Config.IM, "12345");
    EXPECT_EQ(c.SNRBT12, C("100000.25"));
    EXPECT_EQ(c.IBSCBSNBS, "101010101");
    // Never shown on this form, yet it must survive a save that writes the whole record.
    EXPECT_EQ(c.Config.CertificadoSenha, "segredo");
    DbQuery q(db_);
    // The column is read directly because the repository hands back the password already opened;
    // here the stored text itself must begin with the protection prefix.
    q.SetSQL("SELECT C_CERTIFICADO_SENHA FROM NFSE_CONFIG", false);
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Field(0).AsString().rfind("DPAPI1:", 0), 0u);
}

// Codes that no list entry represents fall back to the first entry, and the next save stores what
// that entry means.
TEST_F(FrmConfigFiscalTest, UnlistedValuesAndUnchangedSave) {
    PrepararBanco();
    SemearEmpresa(1);
    auto base = ConfigBase();
    base.CSTPisCofins = " 99 ";
    // The list has eight entries, 0 to 7, so 9 selects none of them and ends up as 0. Immunity
    // type 7 would need index 8 in a list of seven and ends up as -1.
    base.ExigibilidadeISS = 9;
    base.TipoImunidade = 7;
    base.RegimeEspecialTributacao = 0;
    SemearConfig(base);
    {
        TFrmNFSeConfigFiscal f;
        EXPECT_EQ(Lista(f, "cmbCSTPisCofins")->currentIndex(), 0);
        EXPECT_EQ(Lista(f, "cmbExigibilidade")->currentIndex(), 0);
        EXPECT_EQ(Lista(f, "cmbTipoImunidade")->currentIndex(), 0);
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
    }
    const TNFSeConfigDB c = Ativa();
    EXPECT_EQ(c.CSTPisCofins, "");
    EXPECT_EQ(c.ExigibilidadeISS, 0);
    EXPECT_EQ(c.TipoImunidade, -1);
    // Rates nobody touched must come back exactly as they were after being turned into text and
    // read again.
    EXPECT_EQ(c.AliquotaISS, C("2.5"));
    EXPECT_EQ(c.AliquotaPIS, C("0.65"));
}

TEST_F(FrmConfigFiscalTest, NatureZeroIsRefusedByTheValidationAndNothingIsSaved) {
    PrepararBanco();
    SemearEmpresa(1);
    auto base = ConfigBase();
    base.NaturezaOperacao = 0;
    SemearConfig(base);
    TFrmNFSeConfigFiscal f;
    // Nature 0 has no entry, since the list starts at 1, so nothing is selected. The save must
    // refuse that state and not pick a nature by itself.
    EXPECT_EQ(Lista(f, "cmbNatureza")->currentIndex(), -1);
    Edit(f, "edtCNAE")->setText(QStringLiteral("1111111"));
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Natureza da operação inválida (deve ser um valor de 1 a 6 do Padrão Nacional ABRASF).");
    // The log still holds just the entry from loading, so no success was announced.
    EXPECT_EQ(Log(f).size(), 1);
    // The CNAE typed together with the invalid nature must not reach the row either: a refused
    // save stores none of the fields.
    EXPECT_EQ(Ativa().CodigoCNAE, "6201501");
}

// What the form shows reads back the same under either decimal separator, a point always reads as
// the decimal separator, and an unreadable rate stops the save instead of becoming 0.
TEST_F(FrmConfigFiscalTest, RatesUnderBothSeparators) {
    PrepararBanco();
    SemearEmpresa(1);
    SemearConfig(ConfigBase());
    for (char separador : {',', '.'}) {
        SCOPED_TRACE(separador);
        TFormatSettings formato = TFormatSettings::Brazilian();
        formato.DecimalSeparator = separador;
        // Swapped along with the decimal separator so that the two are never the same character.
        formato.ThousandSeparator = separador == ',' ? '.' : ',';
        SetFormatSettings(formato);
        // The first pass ends with one expected error, which would spoil the counts of the second.
        erros.clear();
        TFrmNFSeConfigFiscal f;
        EXPECT_EQ(Texto(f, "edtAliquota"), "2,5");  // a decimal comma whatever the user's separator
        Clicar(f, "btnSalvar");  // unchanged
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Ativa().AliquotaISS, C("2.5"));
        EXPECT_EQ(Ativa().AliquotaPIS, C("0.65"));

        // Covers surrounding spaces and a point as the decimal separator; the next field uses a
        // comma. Both must be understood in either pass, giving 1.5 and 0.7.
        Edit(f, "edtAliqCofins")->setText(QStringLiteral(" 1.5 "));
        Edit(f, "edtAliqPis")->setText(QStringLiteral("0,7"));
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Ativa().AliquotaCOFINS, C("1.5"));
        EXPECT_EQ(Ativa().AliquotaPIS, C("0.7"));

        Edit(f, "edtAliqPis")->setText(QStringLiteral("abc"));
        // A valid change typed beside the unreadable rate. It shows below that one bad field keeps
        // the others from being stored as well.
        Edit(f, "edtCNAE")->setText(QStringLiteral("2222222"));
        Clicar(f, "btnSalvar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0],
                  "Valor invalido em \"Aliq. PIS (%)\": abc (use virgula como separador decimal, ex.: 1.500,00 ou "
                  "2,50).");
        EXPECT_EQ(Ativa().CodigoCNAE, "6201501");
        EXPECT_EQ(Ativa().AliquotaPIS, C("0.7"));
        // Puts back the two rates this pass changed, so the second pass starts from the same
        // amounts. Taking the active record as the base keeps its id, and with it the same row.
        SemearConfig([&] {
            auto c = Ativa();
            c.AliquotaPIS = C("0.65");
            c.AliquotaCOFINS = C("3");
            return c;
        }());
    }
}

TEST_F(FrmConfigFiscalTest, RegimeIncoherenceWarnsOnLoadAndTheValidationStopsTheSave) {
    PrepararBanco();
    SemearEmpresa(3);
    SemearConfig(ConfigBase());  // Simples and special regime 6 against a Regime Normal company
    TFrmNFSeConfigFiscal f;
    // The seeded record contradicts CRT 3 twice, through the Simples Nacional mark and through
    // special regime 6, and each contradiction gets its own line in one single warning.
    const std::string texto =
        "Empresa esta no Regime Normal (CRT=3), mas a configuracao fiscal marca \"Simples Nacional\".\r\n"
        "Empresa esta no Regime Normal (CRT=3), mas o regime especial de tributacao configurado e de MEI/Simples "
        "Nacional.";
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0],
              "Possivel incoerencia entre o regime tributario cadastrado na Empresa e a configuracao fiscal deste "
              "modulo:\r\n" +
                  texto + "\r\nConfira com o contador antes de emitir NFS-e.");
    // Searched as plain text and not through Log(), which cuts nine characters off each line
    // whether or not the line begins with a time.
    const std::string log = Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().toStdString();
    EXPECT_NE(log.find("Configuracao fiscal carregada."), std::string::npos);
    EXPECT_NE(log.find("ATENCAO: possivel incoerencia entre o regime tributario da Empresa e a configuracao fiscal:"),
              std::string::npos);
    EXPECT_NE(log.find("mas a configuracao fiscal marca \"Simples Nacional\"."), std::string::npos);
    EXPECT_TRUE(erros.empty());

    // What is a warning on loading becomes an error on saving, so the user can open the form to
    // correct the record but cannot store it as it is.
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0].rfind("Incoerencia entre o regime tributario da Empresa (CRT) e a configuracao fiscal:", 0), 0u);

    Achar<QCheckBox>(f, "chkSimples")->setChecked(false);
    // Both contradictions have to be removed, the mark and the regime, before the save is
    // accepted; the error count then stays at 1.
    Lista(f, "cmbRegimeEspecial")->setCurrentIndex(0);
    Clicar(f, "btnSalvar");
    EXPECT_EQ(erros.size(), 1u);
    EXPECT_FALSE(Ativa().OptanteSimplesNacional);
    EXPECT_EQ(Ativa().RegimeEspecialTributacao, 0);
}

// With a company but no settings row, the form offers a starting configuration that must pass
// validation and be saved without a single edit.
TEST_F(FrmConfigFiscalTest, NoActiveConfigurationStartsFromTheCompanyAndSavesTheFirstOne) {
    PrepararBanco();
    SemearEmpresa(3);
    TFrmNFSeConfigFiscal f;
    EXPECT_EQ(Log(f), (QStringList{QStringLiteral("Nenhuma configuracao ativa encontrada."),
                                   QString::fromLatin1(kNovaConfigDaEmpresa)}));
    EXPECT_TRUE(erros.empty());
    Clicar(f, "btnSalvar");
    EXPECT_TRUE(erros.empty()) << erros[0];
    const TNFSeConfigDB salva = Ativa();
    EXPECT_GT(salva.IdNFSeConfig, 0);
    // CNPJ and registration were never typed, so they must have been taken from the company
    // record.
    EXPECT_EQ(salva.Config.CNPJ, "11.222.333/0001-81");
    EXPECT_EQ(salva.Config.IM, "998877");
    // A second save updates the same row.
    Clicar(f, "btnSalvar");
    EXPECT_TRUE(erros.empty()) << erros[0];
    // An unchanged id shows that the form remembered the row it had inserted and did not add a
    // second one.
    EXPECT_EQ(Ativa().IdNFSeConfig, salva.IdNFSeConfig);
}

}  // namespace
}  // namespace talvane
