/*
 * Drives the settings form for the tax reform codes and Simples Nacional amounts through its named
 * widgets, then compares the log, the recorded messages and the stored configuration. The form
 * loads while it is being constructed, so a test prepares the database, company and configuration
 * before it creates the form. Typed values reach the database only through btnSalvar, and Ativa()
 * reads them back from there. The vectors erros and perguntas collect what the dialogs would have
 * shown, so their sizes count messages since the last clear.
 */
#include "ui/frm_config_reforma.h"

#include <QCheckBox>
#include <QComboBox>

#include <string>

#include "app/data/database.h"
#include "platform/currency.h"
#include "tests/ui/cadastro_fixture.h"

namespace talvane {
namespace {

// Expected amounts are written with a decimal point whatever the form displays: C("100000.25") is
// the value the form shows as 100.000,25.
Currency C(const char* texto) { return StrToCurrInvariant(texto); }

class FrmConfigReformaTest : public testing_ui::CadastroTest {
protected:
    // IM, Timeout and AliquotaISS are set although the form has no field for them, so a save that
    // rebuilt the record from the widgets alone would lose them visibly.
    static TNFSeConfigDB ConfigBase() {
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        c.Config.Timeout = 15000;
        c.AliquotaISS = C("2.5");
        c.IBSCBSCST = "000";
        c.IBSCBSClassTrib = "000001";
        c.IBSCBSIndOp = "020101";
        c.IBSCBSNBS = "101010101";
        c.SNRBT12 = C("100000.25");
        c.SNFolha12 = C("30000");
        c.SNAnexo = 4;
        c.SimplesHibrido = true;
        return c;
    }
    static QComboBox* Anexo(QWidget& f) { return Achar<QComboBox>(f, "cmbSNAnexo"); }
};

TEST_F(FrmConfigReformaTest, WithoutSettingsFileShowsTheMessageAndRefusesToSave) {
    // PrepararBanco is not called here, so the constructor itself reports the missing connection,
    // before any click.
    TFrmNFSeConfigReforma f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Reforma Tributaria (IBS/CBS) e Simples Nacional");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
              "continuar.");
    // The annex list is filled even when there is no connection.
    ASSERT_EQ(Anexo(f)->count(), 4);
    EXPECT_EQ(Anexo(f)->itemText(0).toStdString(), "Nao aplicavel");
    EXPECT_EQ(Anexo(f)->itemText(3).toStdString(), "Anexo V");
    erros.clear();
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Sem conexao com o banco. Abra a tela de Conexao/Ambiente primeiro.");
    Clicar(f, "btnBuscarTabelaOficial");
    ASSERT_EQ(erros.size(), 2u);
    EXPECT_EQ(erros[1], erros[0]);
    // One entry is left on purpose: the count after the next click shows that btnCarregar, unlike
    // the other two buttons, adds no message and no log line.
    erros.pop_back();
    Clicar(f, "btnCarregar");
    EXPECT_EQ(erros.size(), 1u);
    EXPECT_TRUE(Log(f).isEmpty());
}

TEST_F(FrmConfigReformaTest, WithoutActiveConfigurationNothingIsLoaded) {
    PrepararBanco();
    TFrmNFSeConfigReforma f;
    EXPECT_TRUE(erros.empty());
    // A database without an active configuration is a normal state: it goes to the log, not to the
    // error dialog.
    EXPECT_EQ(Log(f), QStringList{QStringLiteral("Nenhuma configuracao ativa encontrada.")});
    Clicar(f, "btnSalvar");  // no company CNPJ without a loaded configuration
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_NE(erros[0].find("CNPJ do prestador"), std::string::npos) << erros[0];
}

TEST_F(FrmConfigReformaTest, LoadShowsTheCodesAndSaveKeepsWhatTheFormDoesNotShow) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfigReforma f;
    // The streamed erros[0] is evaluated only when the assertion fails, that is, when the vector
    // has an element.
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(f.Database().Connection().Params().Get("CharacterSet"), "WIN1252");
    EXPECT_EQ(Log(f), QStringList{QStringLiteral("Configuracao da Reforma Tributaria carregada.")});
    EXPECT_EQ(Texto(f, "edtIBSCBSCST"), "000");
    EXPECT_EQ(Texto(f, "edtIBSCBSClassTrib"), "000001");
    EXPECT_EQ(Texto(f, "edtIBSCBSIndOp"), "020101");
    EXPECT_EQ(Texto(f, "edtIBSCBSNBS"), "101010101");
    EXPECT_EQ(Texto(f, "edtSNRBT12"), "100.000,25");
    EXPECT_EQ(Texto(f, "edtSNFolha12"), "30.000,00");
    EXPECT_EQ(Anexo(f)->currentText().toStdString(), "Anexo IV");
    EXPECT_TRUE(Achar<QCheckBox>(f, "chkSimplesHibrido")->isChecked());

    Digitar(f, "edtIBSCBSClassTrib", "410001");
    Digitar(f, "edtIBSCBSCST", "410");
    Digitar(f, "edtSNRBT12", "250000.5");  // the first point is the decimal separator
    // An empty amount is accepted and stored as zero, replacing the 30000 seeded before.
    Digitar(f, "edtSNFolha12", "");
    // The index is not the annex number: index 3 is Anexo V and is saved as 5.
    Anexo(f)->setCurrentIndex(3);
    Achar<QCheckBox>(f, "chkSimplesHibrido")->setChecked(false);
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f).back().toStdString(), "Configuracao da Reforma Tributaria salva.");
    // Read back from the database, so these checks do not depend on what the widgets still show.
    const TNFSeConfigDB salva = Ativa();
    EXPECT_EQ(salva.IBSCBSClassTrib, "410001");
    EXPECT_EQ(salva.IBSCBSCST, "410");
    EXPECT_EQ(salva.SNRBT12, C("250000.5"));
    EXPECT_EQ(salva.SNFolha12, Currency());
    EXPECT_EQ(salva.SNAnexo, 5);
    EXPECT_FALSE(salva.SimplesHibrido);
    // fields this form does not show keep their stored values
    EXPECT_EQ(salva.AliquotaISS, C("2.5"));
    EXPECT_EQ(salva.Config.Timeout, 15000);
    EXPECT_EQ(salva.Config.IM, "12345");
    // The form's own copy of the configuration must follow the save as well, not just the stored
    // row.
    EXPECT_EQ(f.Config().SNAnexo, 5);
}

TEST_F(FrmConfigReformaTest, AmountsReadTheBrazilianFormAndAnUnreadableOneIsRefused) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfigReforma f;
    f.show();
    // Three spellings of thirty thousand. In "30.000,00" the point groups thousands, but in
    // "30000.00" it is the decimal separator, so the result is not three million.
    for (const char* texto : {"30.000,00", "30000,00", "30000.00"}) {
        SCOPED_TRACE(texto);
        Digitar(f, "edtSNFolha12", texto);
        Digitar(f, "edtSNRBT12", "1.200.000,50");
        Clicar(f, "btnSalvar");
        EXPECT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Ativa().SNFolha12, C("30000"));
        EXPECT_EQ(Ativa().SNRBT12, C("1200000.5"));
    }
    // A text that is no number stops the whole save. The message gives the field's caption and the
    // typed text, the focus moves to that field, and the stored 30000 survives.
    Digitar(f, "edtSNFolha12", "trinta mil");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Valor invalido em \"Folha 12m (R$)\": trinta mil (use virgula como separador decimal, ex.: 1.500,00 ou "
              "2,50).");
    EXPECT_EQ(f.focusWidget(), Edit(f, "edtSNFolha12"));
    EXPECT_EQ(Ativa().SNFolha12, C("30000"));
}

// The ME/EPP's effective Simples rate, stated on its notes as their approximate taxes.
TEST_F(FrmConfigReformaTest, EffectiveSimplesRateIsReadAsTypedAndRefusedOutsideTheLayout) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    TFrmNFSeConfigReforma f;
    f.show();
    EXPECT_EQ(Texto(f, "edtSNAliquotaEfetiva"), "") << "none stored";
    struct Caso {
        const char* digitado;
        const char* gravado;
    };
    // Comma and point both work as decimal separator, a trailing percent sign is ignored, 100 is
    // still inside the range, and an empty field stores zero.
    for (const Caso& c : {Caso{"6,54", "6.54"}, Caso{"6.54", "6.54"}, Caso{"15,5 %", "15.5"}, Caso{"100", "100"},
                          Caso{"", "0"}}) {
        SCOPED_TRACE(c.digitado);
        Digitar(f, "edtSNAliquotaEfetiva", c.digitado);
        Clicar(f, "btnSalvar");
        ASSERT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Ativa().SNAliquotaEfetiva, C(c.gravado));
    }
    // The last case above stored zero, so 6,54 is saved again: it is the value the reload shows
    // and the one each refusal below must leave in place.
    Digitar(f, "edtSNAliquotaEfetiva", "6,54");
    Clicar(f, "btnSalvar");
    Clicar(f, "btnCarregar");
    EXPECT_EQ(Texto(f, "edtSNAliquotaEfetiva"), "6,54");
    // One text for each rule: 6,545 has three decimal places, 100,01 passes the upper limit and -1
    // falls below zero.
    for (const char* recusado : {"6,545", "100,01", "-1"}) {
        SCOPED_TRACE(recusado);
        erros.clear();
        Digitar(f, "edtSNAliquotaEfetiva", recusado);
        Clicar(f, "btnSalvar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0],
                  "Aliquota efetiva Simples (%): informe um percentual de 0 a 100, com ate duas casas decimais (ex.: "
                  "6,54).");
        EXPECT_EQ(f.focusWidget(), Edit(f, "edtSNAliquotaEfetiva"));
        EXPECT_EQ(Ativa().SNAliquotaEfetiva, C("6.54"));
    }
}

TEST_F(FrmConfigReformaTest, StoredAnnexOutsideTheListShowsNotApplicableAndSavesZero) {
    PrepararBanco();
    SemearEmpresa();
    auto c = ConfigBase();
    // Annex 2 has no entry in the list. The form falls back to "Nao aplicavel", and saving without
    // touching the list replaces the stored 2 with 0.
    c.SNAnexo = 2;
    SemearConfig(c);
    TFrmNFSeConfigReforma f;
    EXPECT_EQ(Anexo(f)->currentText().toStdString(), "Nao aplicavel");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Ativa().SNAnexo, 0);
}

TEST_F(FrmConfigReformaTest, FatorRCalculatorSuggestsTheAnnexWithoutSaving) {
    TFrmNFSeConfigReforma f;  // the calculator needs no database
    // Drops the missing connection message of the constructor, so the final check covers the
    // calculator alone.
    erros.clear();
    struct Caso {
        const char *rbt12, *folha, *texto;
    };
    const std::string fim = " (so decide III x V; confirme com o contador se a atividade esta sujeita ao Fator R).";
    // The annex is decided on the percentage at four decimal places, while the text shows two.
    // 27999,00 over 100000,00 is 27.9990, below 28, so it suggests V even though it is displayed
    // as 28,00%. An empty payroll counts as zero.
    const Caso casos[] = {
        {"100000,00", "28000,00", "Fator R: 28,00% -> sugestao Anexo III"},
        // 27.99999 rounds to 28.0000 at four places first, so the annex stays III
        {"100000,00", "27999,99", "Fator R: 28,00% -> sugestao Anexo III"},
        {"100000,00", "27999,00", "Fator R: 28,00% -> sugestao Anexo V"},
        {"100000", "", "Fator R: 0,00% -> sugestao Anexo V"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.rbt12) + " / " + c.folha);
        Digitar(f, "edtSNRBT12", c.rbt12);
        Digitar(f, "edtSNFolha12", c.folha);
        // Both III and V are suggested among the cases, so a calculator that applied its answer
        // would move the list off index 2 at least once.
        Anexo(f)->setCurrentIndex(2);
        Clicar(f, "btnCalcularFatorR");
        EXPECT_EQ(Rotulo(f, "lblSNFatorR"), c.texto + fim);
        EXPECT_EQ(Anexo(f)->currentIndex(), 2);
    }
    // The revenue is the divisor, so empty, blank and zero all end in a request for the value
    // instead of a calculation, and none of them counts as an error.
    for (const char* vazio : {"", "  ", "0"}) {
        Digitar(f, "edtSNRBT12", vazio);
        Clicar(f, "btnCalcularFatorR");
        EXPECT_EQ(Rotulo(f, "lblSNFatorR"), "Informe o RBT12 (receita bruta dos ultimos 12 meses) para calcular.");
    }
    EXPECT_TRUE(erros.empty());
}

TEST_F(FrmConfigReformaTest, OfficialTablePickFillsTheCodesUntilLoadedAgain) {
    PrepararBanco();
    SemearEmpresa();
    SemearConfig(ConfigBase());
    // The row carries no CST. The 410 expected below equals the first three digits of its
    // cClassTrib 410001.
    SemearCorrelacao({{"17.01", "Assessoria", "117019000", "Consultoria", "1", "0", "020101", "", "410001",
                       "Isencao de teste"}});
    TFrmNFSeConfigReforma f;
    f.show();
    // The choice is arranged before the click, because the picker is modal and the click returns
    // only after it has closed.
    EscolherNaTabelaOficial();
    Clicar(f, "btnBuscarTabelaOficial");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Texto(f, "edtIBSCBSClassTrib"), "410001");
    EXPECT_EQ(Texto(f, "edtIBSCBSCST"), "410");
    EXPECT_EQ(Texto(f, "edtIBSCBSIndOp"), "020101");
    EXPECT_EQ(Texto(f, "edtIBSCBSNBS"), "117019000");
    EXPECT_EQ(Log(f).back().toStdString(),
              "Selecionado da tabela oficial: NBS 117019000 - cClassTrib 410001 (Isencao de teste).");
    EXPECT_EQ(Ativa().IBSCBSClassTrib, "000001");  // nothing saved
    // The pick is the user's change: closing asks before it is lost.
    f.close();
    // The recorded answer declines to discard, so the form has to stay open.
    EXPECT_EQ(perguntas, std::vector<std::string>{"Ha alteracoes nao salvas nesta tela. Fechar e descartar as "
                                                  "alteracoes?"});
    EXPECT_TRUE(f.isVisible());
    // Loading again puts the stored codes back and leaves nothing unsaved, so the second close
    // asks nothing and the question count stays at one.
    Clicar(f, "btnCarregar");
    EXPECT_EQ(Texto(f, "edtIBSCBSClassTrib"), "000001");
    EXPECT_EQ(Texto(f, "edtIBSCBSCST"), "000");
    f.close();
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_FALSE(f.isVisible());
}

}  // namespace
}  // namespace talvane
