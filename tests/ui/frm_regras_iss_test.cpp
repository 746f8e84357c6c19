/*
 * Tests the window that keeps the ISS rules, from its grid and filters to the edit panel, saving,
 * deleting and the municipality lookup. Rules are put into the database through the repository
 * before the window is shown, and saved ones are read back from there, so the window's own display
 * is not taken as proof. The panel is either a new rule, with EditandoId() at 0, or the rule with
 * that ID. Leaving a changed panel raises a question, recorded in perguntas and answered from
 * respostas in order; with no answer waiting it counts as No.
 */
#include "ui/frm_regras_iss.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableWidget>

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/services/ibge_municipios.h"
#include "app/data/servico_repository.h"
#include "app/services/regras_repository.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "app/services/validacoes_fiscais.h"
#include "tests/ui/cadastro_fixture.h"
#include "tests/ui/servico_publico_fixture.h"
#include "ui/tela_utils.h"

namespace talvane {
namespace {

// Writes amounts in the tests with a decimal point, whatever separator the user's settings have,
// and without passing through a double.
Currency C(const char* texto) { return StrToCurrInvariant(texto); }

class FrmRegrasISSTest : public testing_ui::CadastroTest {
protected:
    // A company in Sao Paulo (or without municipality), its configuration and two catalogue services.
    void Preparar(const std::string& municipio = "3550308") {
        // The database comes first, as the company, the configuration and the services below are
        // stored in it.
        PrepararBanco();
        SemearEmpresa("11.222.333/0001-81", "SP", municipio);
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        SemearConfig(c);
        // One active service with a list item and one inactive service without any. Between them
        // they cover both forms of text in the service list.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9010, 'Consultoria', 'SERVICO', '17.01')");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO) "
             "VALUES (9011, 'Suporte', 'SERVICO', 'N')");
    }
    // Stores a rule without using the window. Fields not given keep the values of Empty(), and
    // service 0 means any service. The returned ID is the one the grid shows in column 0.
    int Regra(int municipio, int servico, Currency aliquota, int prioridade = 1) {
        auto r = TNFSeRegraISSDB::Empty();
        r.MunicipioEmissor = municipio;
        r.IdOSServicos = servico;
        r.AliquotaISS = aliquota;
        r.Prioridade = prioridade;
        return TNFSeRegraISSRepository(&db_).Salvar(r);
    }
    TNFSeRegraISSDB Obter(int id) {
        TNFSeRegraISSDB r;
        // EXPECT is used because this method returns a value, and a fatal ASSERT can only be used
        // in a function returning void.
        EXPECT_TRUE(TNFSeRegraISSRepository(&db_).Obter(id, r));
        return r;
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridRegras"); }
    // A missing cell reads as an empty string, so an empty result alone does not prove that the
    // row exists. Tests that need the row also check the row count or another column.
    static std::string Celula(QWidget& f, int linha, int coluna) {
        QTableWidgetItem* item = Grade(f)->item(linha, coluna);
        return item ? item->text().toStdString() : std::string();
    }
    // The IDs come in grid order, so comparing this list checks both which rules are shown and how
    // they are sorted.
    static std::vector<std::string> Ids(QWidget& f) {
        std::vector<std::string> ids;
        for (int l = 0; l < Grade(f)->rowCount(); ++l) ids.push_back(Celula(f, l, 0));
        return ids;
    }
    // Sends a real mouse click to the middle of the row's second cell, so both the change of row
    // and the click handler run as they do for a user. The window must be shown first, or the cell
    // has no usable position.
    static void ClicarLinha(QWidget& f, int linha) {
        QTableWidget* g = Grade(f);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(linha, 1)).center());
    }
    static QComboBox* Lista(QWidget& f, const char* nome) { return Achar<QComboBox>(f, nome); }
    static std::string Grupo(QWidget& f) { return Achar<QGroupBox>(f, "grpRegra")->title().toStdString(); }
};

TEST_F(FrmRegrasISSTest, OpensWithTheIssuersRulesAndANewRule) {
    Preparar();
    // Two rules for the company's municipality with priorities 5 and 1, and a third for another
    // issuer. The first list must hold the two, higher priority first, and the third appears once
    // the filter is off.
    const int a = Regra(3550308, 9010, C("2"), 5);
    const int b = Regra(3550308, 0, C("3"), 1);
    Regra(3304557, 0, C("4"));
    TFrmNFSeRegrasISS f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Regras de ISS");
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    auto* so = Achar<QCheckBox>(f, "chkSoEmitente");
    EXPECT_TRUE(so->isChecked());
    EXPECT_TRUE(so->isEnabled());
    EXPECT_EQ(so->text().toStdString(), "Somente do municipio do emitente (3550308)");
    ASSERT_EQ(Grade(f)->columnCount(), 13);
    EXPECT_EQ(Grade(f)->horizontalHeaderItem(6)->text().toStdString(), "Aliq. ISS");
    EXPECT_EQ(Grade(f)->horizontalHeaderItem(12)->text().toStdString(), "Prior.");
    EXPECT_EQ(Ids(f), (std::vector<std::string>{std::to_string(a), std::to_string(b)}));  // priority first
    EXPECT_EQ(Celula(f, 0, 2), "9010 - Consultoria");
    EXPECT_EQ(Celula(f, 1, 2), "0 - Qualquer servico");
    EXPECT_EQ(Celula(f, 0, 3), "Qualquer");
    EXPECT_EQ(Celula(f, 0, 6), "2,00%");
    EXPECT_EQ(Celula(f, 0, 11), "Vigente");
    EXPECT_EQ(Celula(f, 0, 12), "5");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Nova regra: preencha os campos e clique em \"Cadastrar regra\".");
    EXPECT_EQ(f.EditandoId(), 0);
    EXPECT_FALSE(f.Alterado());
    EXPECT_EQ(Grupo(f), " Nova regra de ISS ");
    EXPECT_EQ(Achar<QPushButton>(f, "btnSalvar")->text().toStdString(), "Cadastrar regra");
    EXPECT_FALSE(Achar<QPushButton>(f, "btnExcluir")->isEnabled());
    EXPECT_EQ(Texto(f, "edtMunEmissor"), "3550308");
    EXPECT_EQ(Texto(f, "edtMunTomador"), "0");
    EXPECT_EQ(Texto(f, "edtPrioridade"), "1");
    EXPECT_EQ(Rotulo(f, "lblMunTomadorInfo"), "0 = aplica a qualquer municipio do tomador.");
    // the catalogue, inactive services included
    auto* servicos = Lista(f, "cmbServico");
    // One more entry than the catalogue has, because "any service" comes first. The second
    // argument, false, makes the repository return inactive services too.
    ASSERT_EQ(servicos->count(), 1 + static_cast<int>(TNFSeServicoRepository(&db_).Listar("", false).size()));
    EXPECT_EQ(servicos->itemText(0).toStdString(), "0 - Qualquer servico");
    // Entries are looked up by service ID, since their position depends on what else the catalogue
    // holds.
    EXPECT_EQ(servicos->itemText(servicos->findData(9010)).toStdString(), "9010 - Consultoria (item 17.01)");
    EXPECT_EQ(servicos->itemText(servicos->findData(9011)).toStdString(), "9011 - Suporte [inativo]");
    EXPECT_EQ(servicos->currentIndex(), 0);
    EXPECT_EQ(Lista(f, "cmbTomadorTipo")->itemText(2).toStdString(), "2 - Pessoa juridica");
    EXPECT_EQ(Lista(f, "cmbRegime")->count(), 6);
    EXPECT_EQ(Lista(f, "cmbExigibilidade")->count(), 9);
    // The first entry is not a code of its own: it leaves the choice to the fiscal configuration
    // and is saved as -1, as the saving test shows.
    EXPECT_EQ(Lista(f, "cmbExigibilidade")->itemText(0).toStdString(), "Usar da configuracao fiscal");

    // every rule once the filter is off
    so->click();
    EXPECT_EQ(Grade(f)->rowCount(), 3);
    // The first number counts the rows shown and the second the rules loaded, so with no filter
    // the two are equal.
    EXPECT_EQ(Rotulo(f, "lblStatus"), "3 regra(s) de ISS exibida(s) de 3.");
    EXPECT_TRUE(perguntas.empty());
}

TEST_F(FrmRegrasISSTest, ConfigurationWithoutMunicipalityListsEveryRule) {
    // With no municipality configured there is nothing to filter by. The box must be off and
    // disabled, both issuers' rules listed, and a new rule starts without an issuer.
    Preparar("");
    Regra(3550308, 0, C("2"));
    Regra(3304557, 0, C("4"));
    TFrmNFSeRegrasISS f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    auto* so = Achar<QCheckBox>(f, "chkSoEmitente");
    EXPECT_FALSE(so->isChecked());
    EXPECT_FALSE(so->isEnabled());
    EXPECT_EQ(so->text().toStdString(), "Somente do municipio do emitente (configuracao sem municipio)");
    EXPECT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(Texto(f, "edtMunEmissor"), "");
}

TEST_F(FrmRegrasISSTest, WithoutSettingsFileTheErrorGoesToTheStatusLine) {
    // Nothing was prepared, so there are no connection settings. The same message must reach the
    // error box once and the status line too, since the status line remains after the box is
    // closed.
    TFrmNFSeRegrasISS f;
    f.show();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
              "continuar.");
    EXPECT_EQ(Rotulo(f, "lblStatus"), erros[0]);
    EXPECT_EQ(f.CorStatus(), TCorStatus::csErro);
    EXPECT_EQ(Grade(f)->rowCount(), 0);  // no blank row
}

TEST_F(FrmRegrasISSTest, GridTextsOfRateExigibilityAndBenefit) {
    Preparar();
    // Sets nearly every field that has a column, but leaves the rate alone, so that its cell must
    // show "-". Codes must appear as words: taker type 2 as "Pessoa juridica", regime 5 as "MEI"
    // and withholding 1 as "Sim".
    auto r = TNFSeRegraISSDB::Empty();
    r.MunicipioEmissor = 3550308;
    r.MunicipioTomador = 3304557;
    r.TomadorTipo = 2;
    r.RegimeTributario = 5;
    r.ISSRetido = 1;
    r.ExigibilidadeISS = 3;
    r.NumBeneficio = "12345678901234";
    r.BaseReducaoPercentual = C("40");
    r.DtInicioVigencia = EncodeDate(2024, 1, 5);
    // An end date in the past gives "Encerrada" and also decides which side of the validity filter
    // the rule falls on.
    r.DtFimVigencia = EncodeDate(2024, 12, 31);
    // The highest priority puts this rule in row 0, where the loop over the 13 columns reads it.
    // The other rule, with priority 1, is row 1.
    r.Prioridade = 9;
    const int id = TNFSeRegraISSRepository(&db_).Salvar(r);
    // A rate of zero is shown as "-", not as "0,00%", just like the rule above.
    Regra(3550308, 0, C("0"));  // rate 0, withholding and exigibility not defined
    TFrmNFSeRegrasISS f;
    f.show();
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(Celula(f, 0, 0), std::to_string(id));
    const std::vector<std::string> esperado = {std::to_string(id),
                                               "3550308",
                                               "0 - Qualquer servico",
                                               "3304557",
                                               "Pessoa juridica",
                                               "MEI",
                                               "-",
                                               "Sim",
                                               "3 - " + DescricaoExigibilidade(3),
                                               "12345678901234 40,00%",
                                               TextoVigencia(EncodeDate(2024, 1, 5), EncodeDate(2024, 12, 31)),
                                               "Encerrada",
                                               "9"};
    for (int c = 0; c < 13; ++c) EXPECT_EQ(Celula(f, 0, c), esperado[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(Celula(f, 1, 6), "-");
    EXPECT_EQ(Celula(f, 1, 7), "-");
    EXPECT_EQ(Celula(f, 1, 8), "da configuracao");
    EXPECT_EQ(Celula(f, 1, 9), "");
    // A rule made from Empty() is valid from today and has no end, which is written as 0.
    EXPECT_EQ(Celula(f, 1, 10), TextoVigencia(Today(), 0));

    // validity filter and search (in memory)
    Lista(f, "cmbFiltroVigencia")->setCurrentIndex(1);
    // Entry 1 of the filter keeps rules in force, entry 2 those closed or still to come, and entry
    // 0 all of them. With one rule of each kind, each filter must leave exactly the other's row
    // out.
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_NE(Celula(f, 0, 0), std::to_string(id));
    Lista(f, "cmbFiltroVigencia")->setCurrentIndex(2);
    EXPECT_EQ(Ids(f), std::vector<std::string>{std::to_string(id)});
    Lista(f, "cmbFiltroVigencia")->setCurrentIndex(0);
    // The search looks at the words shown, not at the stored codes: "mei" finds regime 5, whatever
    // the case.
    Digitar(f, "edtBusca", "mei");
    EXPECT_EQ(Ids(f), std::vector<std::string>{std::to_string(id)});
    // Part of a number is enough, even from its middle: 5678901 lies inside 12345678901234.
    Digitar(f, "edtBusca", "5678901");
    EXPECT_EQ(Ids(f), std::vector<std::string>{std::to_string(id)});
    Digitar(f, "edtBusca", "nada disso");
    EXPECT_EQ(Grade(f)->rowCount(), 0);
    // The total stays at 2, as filter and search only hide rows of the list already loaded.
    EXPECT_EQ(Rotulo(f, "lblStatus"), "0 regra(s) de ISS exibida(s) de 2.");
}

TEST_F(FrmRegrasISSTest, SavingANewRuleStoresTheRateAsPercentAndSelectsIt) {
    Preparar();
    TFrmNFSeRegrasISS f;
    f.show();
    Lista(f, "cmbServico")->setCurrentIndex(Lista(f, "cmbServico")->findData(9010));
    // A value below 1 is taken as a fraction and turned into percent: 0,02 is stored as 2 and
    // shown again as "2,00".
    Digitar(f, "edtAliquota", "0,02");
    // The same dot is read in two ways, depending on the field: here "1.500" is 1500, while in the
    // percentage below "1.5" is one and a half. Both are checked in the stored rule.
    Digitar(f, "edtDeducaoValor", "1.500");  // money: thousands
    Digitar(f, "edtBaseReducao", "1.5");     // rate: decimal point
    Lista(f, "cmbResponsavel")->setCurrentIndex(2);
    Lista(f, "cmbExigibilidade")->setCurrentIndex(0);
    Achar<QCheckBox>(f, "chkFimVigencia")->setChecked(true);
    Achar<QDateEdit>(f, "dtpFim")->setDate(QDate(2030, 6, 30));
    EXPECT_TRUE(f.Alterado());
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    // After saving, the panel no longer holds a new rule but the stored one, so the ID goes from 0
    // to the database's.
    ASSERT_GT(f.EditandoId(), 0);
    const int id = f.EditandoId();
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Regra de ISS #" + std::to_string(id) + " cadastrada.");
    EXPECT_EQ(f.CorStatus(), TCorStatus::csSucesso);
    EXPECT_FALSE(f.Alterado());
    const TNFSeRegraISSDB salva = Obter(id);
    EXPECT_EQ(salva.MunicipioEmissor, 3550308);
    EXPECT_EQ(salva.IdOSServicos, 9010);
    EXPECT_EQ(salva.AliquotaISS, C("2"));
    EXPECT_EQ(salva.DeducaoValor, C("1500"));
    EXPECT_EQ(salva.BaseReducaoPercentual, C("1.5"));
    EXPECT_EQ(salva.ResponsavelRetencao, 2);
    EXPECT_EQ(salva.ExigibilidadeISS, -1);
    EXPECT_EQ(salva.DtFimVigencia, EncodeDate(2030, 6, 30));
    // The fields are rewritten from the saved rule, so they show the normalised form instead of
    // what was typed.
    EXPECT_EQ(Texto(f, "edtAliquota"), "2,00");
    EXPECT_EQ(Texto(f, "edtDeducaoValor"), "1.500,00");
    EXPECT_EQ(Grupo(f), " Editando a regra de ISS #" + std::to_string(id) + " ");
    EXPECT_EQ(Achar<QPushButton>(f, "btnSalvar")->text().toStdString(), "Salvar alteracoes");
    EXPECT_TRUE(Achar<QPushButton>(f, "btnExcluir")->isEnabled());
    EXPECT_EQ(Grade(f)->currentRow(), 0);

    // Saving again with the ID in place must change the same rule and say "alterada", not add
    // another one.
    Digitar(f, "edtPrioridade", "7");
    Clicar(f, "btnSalvar");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Regra de ISS #" + std::to_string(id) + " alterada.");
    EXPECT_EQ(Obter(id).Prioridade, 7);
    EXPECT_TRUE(perguntas.empty());
}

TEST_F(FrmRegrasISSTest, RuleOfAnotherIssuerTurnsTheIssuerFilterOff) {
    Preparar();
    Regra(3550308, 0, C("2"));
    Regra(3304557, 0, C("4"));
    TFrmNFSeRegrasISS f;
    f.show();
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    // The typed issuer is not the company's, so the active filter would hide the rule just saved.
    // The window turns the filter off, and all three rules appear with the new one selected.
    Digitar(f, "edtMunEmissor", "4106902");
    Digitar(f, "edtAliquota", "5");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkSoEmitente")->isChecked());
    EXPECT_EQ(Grade(f)->rowCount(), 3);
    const int id = f.EditandoId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Celula(f, Grade(f)->currentRow(), 0), std::to_string(id));
    EXPECT_EQ(Texto(f, "edtMunEmissor"), "4106902");
}

TEST_F(FrmRegrasISSTest, SavedRuleHiddenByTheFiltersStillFillsThePanel) {
    Preparar();
    TFrmNFSeRegrasISS f;
    f.show();
    // A new rule is valid from today, so this filter hides it after saving. Unlike the issuer
    // filter it stays on: the grid is empty, and the panel has to be filled from the saved rule
    // instead of from a row.
    Lista(f, "cmbFiltroVigencia")->setCurrentIndex(2);  // closed or future only
    Digitar(f, "edtAliquota", "3");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Grade(f)->rowCount(), 0);
    ASSERT_GT(f.EditandoId(), 0);
    EXPECT_EQ(Texto(f, "edtAliquota"), "3,00");
    EXPECT_FALSE(f.Alterado());
}

TEST_F(FrmRegrasISSTest, ReadingAndValidationErrorsSaveNothing) {
    Preparar();
    TFrmNFSeRegrasISS f;
    f.show();
    // Two commas cannot be read as a number. Such a reading error goes to the error box, names the
    // field by its label and puts the focus on it.
    Digitar(f, "edtAliquota", "2,5,1");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Valor invalido em \"Aliquota ISS (%)\": 2,5,1 (use virgula como separador decimal, ex.: 1.500,00 ou "
              "2,50).");
    EXPECT_EQ(Rotulo(f, "lblStatus"), erros[0]);
    EXPECT_EQ(f.CorStatus(), TCorStatus::csErro);
    EXPECT_EQ(f.focusWidget(), Edit(f, "edtAliquota"));

    Digitar(f, "edtAliquota", "2");
    // Five digits where 14 are needed. This value can be read but breaks a rule, so it comes as a
    // warning: erros stays at one entry and avisos gets its first.
    Digitar(f, "edtNumBeneficio", "12345");
    Clicar(f, "btnSalvar");
    EXPECT_EQ(erros.size(), 1u);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0], "O beneficio municipal (nBM) tem 14 digitos.");
    EXPECT_EQ(Rotulo(f, "lblStatus"), avisos[0]);
    EXPECT_EQ(f.CorStatus(), TCorStatus::csErro);
    // After a refusal the panel keeps what was typed and is still a new, unsaved rule, so the user
    // can correct it.
    EXPECT_TRUE(f.Alterado());
    EXPECT_EQ(Texto(f, "edtNumBeneficio"), "12345");
    EXPECT_EQ(f.EditandoId(), 0);
    // The argument 0 is not bound to one issuer, so an empty result means that nothing was stored
    // under any municipality.
    EXPECT_TRUE(TNFSeRegraISSRepository(&db_).Listar(0).empty());
}

TEST_F(FrmRegrasISSTest, RefusingToLeaveARowKeepsThePanelAndTheClickThatFollowsDoesNotAskAgain) {
    Preparar();
    const int a = Regra(3550308, 9010, C("2"), 5);
    const int b = Regra(3550308, 0, C("3"), 1);
    TFrmNFSeRegrasISS f;
    f.show();
    ClicarLinha(f, 0);
    ASSERT_EQ(f.EditandoId(), a);
    // "Nova regra" keeps the row; a click on it loads the rule again
    Clicar(f, "btnNova");
    // The panel is a new rule while row 0 is still the current one. Clicking that row does not
    // change the selection, so loading the rule has to come from the click itself.
    EXPECT_EQ(f.EditandoId(), 0);
    EXPECT_EQ(Grade(f)->currentRow(), 0);
    ClicarLinha(f, 0);
    EXPECT_EQ(f.EditandoId(), a);
    EXPECT_TRUE(perguntas.empty());
    Digitar(f, "edtAliquota", "9");
    ASSERT_TRUE(f.Alterado());

    // One mouse click both changes the row and fires the click handler, yet just one question may
    // come. After No, the selection must return to row 0 and the panel keep its text.
    ClicarLinha(f, 1);  // answered No
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0], "A regra no painel tem alteracoes nao salvas. Descartar alteracoes?");
    EXPECT_EQ(Grade(f)->currentRow(), 0);
    EXPECT_EQ(f.EditandoId(), a);
    EXPECT_EQ(Texto(f, "edtAliquota"), "9");
    // Calls the handler directly, as the click that belongs to the refused change of row. It must
    // see that this change was already refused and neither ask nor reload.
    f.gridRegrasClick();  // the click of the refused selection
    EXPECT_EQ(perguntas.size(), 1u);

    QTest::keyClick(Grade(f), Qt::Key_Down);  // keys ask too
    EXPECT_EQ(perguntas.size(), 2u);
    EXPECT_EQ(Grade(f)->currentRow(), 0);

    // The answer is Yes this time, so the change is dropped and the panel loads rule b with its
    // stored rate, written "3,00".
    respostas = {true};
    ClicarLinha(f, 1);
    EXPECT_EQ(f.EditandoId(), b);
    EXPECT_EQ(Grade(f)->currentRow(), 1);
    EXPECT_EQ(Texto(f, "edtAliquota"), "3,00");
    EXPECT_FALSE(f.Alterado());

}

TEST_F(FrmRegrasISSTest, SearchWithUnsavedChangesAsksOnceAndKeepsThePanel) {
    Preparar();
    Regra(3550308, 9010, C("2"));
    Regra(3550308, 0, C("3"));
    TFrmNFSeRegrasISS f;
    f.show();
    Digitar(f, "edtAliquota", "7");
    // Four keystrokes filter the list four times, but only the first may ask. No protects the
    // panel only: the search still goes on and leaves the one matching row.
    QTest::keyClicks(Edit(f, "edtBusca"), "Cons");
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 2), "9010 - Consultoria");
    EXPECT_EQ(Texto(f, "edtAliquota"), "7");
    EXPECT_TRUE(f.Alterado());
    EXPECT_EQ(f.EditandoId(), 0);

    // "Nova regra" with Yes replaces the panel; the next change asks again
    respostas = {true};
    Clicar(f, "btnNova");
    EXPECT_EQ(perguntas.size(), 2u);
    Digitar(f, "edtAliquota", "8");
    Digitar(f, "edtBusca", "");
    // Replacing the panel also ends the earlier answer, so new changes are asked about again: one
    // question for the search, one for "Nova regra" and now a third.
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_EQ(Grade(f)->rowCount(), 2);

    // Yes to a search's question discards what was typed although no row of the list is that
    // rule: the panel is a new rule again and the next keystrokes ask nothing.
    respostas = {true, true};
    // The panel still holds the typed 8, so this click uses the first Yes as question four. The
    // first key of "Su" uses the second Yes as question five, and the second key finds nothing
    // left to ask about.
    Clicar(f, "btnNova");
    Digitar(f, "edtAliquota", "9");
    QTest::keyClicks(Edit(f, "edtBusca"), "Su");
    EXPECT_EQ(perguntas.size(), 5u);
    EXPECT_FALSE(f.Alterado());
    EXPECT_NE(Texto(f, "edtAliquota"), "9");
    EXPECT_EQ(f.EditandoId(), 0);
}

TEST_F(FrmRegrasISSTest, DeletingAsksWithNoAsTheDefault) {
    Preparar();
    const int id = Regra(3550308, 0, C("2"));
    TFrmNFSeRegrasISS f;
    f.show();
    Clicar(f, "btnExcluir");  // disabled with a new rule in the panel
    // A disabled button ignores the click above, so the handler is called directly to reach its
    // own check. With no rule loaded it gives a hint in the status line and asks nothing.
    f.btnExcluirClick();
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Selecione na lista a regra a excluir.");
    EXPECT_EQ(f.CorStatus(), TCorStatus::csSelecao);
    EXPECT_TRUE(perguntas.empty());

    ClicarLinha(f, 0);
    ASSERT_EQ(f.EditandoId(), id);
    // No answer is waiting, so the question counts as No: the rule stays in the database and in
    // the panel.
    Clicar(f, "btnExcluir");
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0], "Excluir a regra de ISS #" + std::to_string(id) + "?");
    EXPECT_EQ(f.EditandoId(), id);
    EXPECT_EQ(TNFSeRegraISSRepository(&db_).Listar(0).size(), 1u);

    respostas = {true};
    Clicar(f, "btnExcluir");
    EXPECT_TRUE(TNFSeRegraISSRepository(&db_).Listar(0).empty());
    // After the deletion the panel goes back to a new rule, so a later save cannot write to the
    // deleted ID.
    EXPECT_EQ(f.EditandoId(), 0);
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Regra de ISS #" + std::to_string(id) + " excluida.");
    EXPECT_EQ(f.CorStatus(), TCorStatus::csSucesso);
    EXPECT_EQ(Celula(f, 0, 0), "");
}

TEST_F(FrmRegrasISSTest, ClosingAndRefreshingWithUnsavedChangesAsk) {
    Preparar();
    TFrmNFSeRegrasISS f;
    f.show();
    Digitar(f, "edtAliquota", "4");
    // Escape, the close button and the refresh each ask separately, and an earlier No does not
    // silence the next question. The window must stay visible and keep the typed rate.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_FALSE(f.isHidden());
    Clicar(f, "btnFechar");
    EXPECT_EQ(perguntas.size(), 2u);
    EXPECT_FALSE(f.isHidden());
    Clicar(f, "btnAtualizar");
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_EQ(Texto(f, "edtAliquota"), "4");
    // A single Yes is enough to close, and the window is then hidden.
    respostas = {true};
    Clicar(f, "btnFechar");
    EXPECT_TRUE(f.isHidden());
}

// The statistics institute's directory on a loopback port: one municipality by code.
class DiretorioIBGE : public testing_ui::DiretorioIBGEFalso {
public:
    // The route has to be registered before Iniciar() starts the server, or an early request would
    // find no handler.
    DiretorioIBGE() {
        servidor_.Get(R"(/api/v1/localidades/municipios/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The code is taken from the request's path. An unknown one is answered with an empty
            // JSON list and a success status, not with an HTTP error.
            if (req.matches[1] != "3304557") {
                res.set_content("[]", "application/json");
                return;
            }
            // The state is nested under the micro- and mesoregion, which is where the lookup must
            // find "RJ".
            res.set_content(R"({"id":3304557,"nome":"Rio de Janeiro","microrregiao":{"mesorregiao":{"UF":)"
                            R"({"sigla":"RJ"}}}})",
                            "application/json");
        });
        Iniciar();
    }
};

TEST_F(FrmRegrasISSTest, TakerMunicipalityLookup) {
    TFrmNFSeRegrasISS f;  // the lookup needs no database
    // Opening the window without a database may already have reported an error. Clearing it makes
    // the last check speak for the lookup alone.
    erros.clear();
    {
        DiretorioIBGE diretorio;
        Digitar(f, "edtMunTomador", "3304557");
        Clicar(f, "btnBuscarMunicipio");
        EXPECT_EQ(Rotulo(f, "lblMunTomadorInfo"), "Municipio Rio de Janeiro/RJ (codigo IBGE 3304557).");
        EXPECT_EQ(f.CorMunTomadorInfo(), TCorStatus::csSucesso);
        EXPECT_EQ(Texto(f, "edtCidadeTomador"), "Rio de Janeiro");
        EXPECT_EQ(Texto(f, "edtUFTomador"), "RJ");
        EXPECT_TRUE(f.Alterado());  // the edits it changed

        // Code 0 means no code, so the search would have to go by name. A city without its state
        // is not enough, and the window asks for the missing data and leaves the code as it was.
        Digitar(f, "edtMunTomador", "0");
        Digitar(f, "edtCidadeTomador", "Rio");
        Digitar(f, "edtUFTomador", "");
        Clicar(f, "btnBuscarMunicipio");
        EXPECT_EQ(Rotulo(f, "lblMunTomadorInfo"),
                  "Informe a UF e o nome do municipio (ou so' o codigo IBGE) para buscar.");
        EXPECT_EQ(f.CorMunTomadorInfo(), TCorStatus::csSelecao);
        EXPECT_EQ(Texto(f, "edtMunTomador"), "0");
    }
    // Nobody listens: the IBGE table the program carries answers for a municipality it holds, and
    // only a code it lacks is an error of the search.
    Digitar(f, "edtMunTomador", "3304557");
    // The city left by the previous step is cleared, so that the search goes by the code alone.
    Digitar(f, "edtCidadeTomador", "");
    DefinirHostIBGE("http://127.0.0.1:1");
    Clicar(f, "btnBuscarMunicipio");
    EXPECT_EQ(Rotulo(f, "lblMunTomadorInfo"), "Municipio Rio de Janeiro/RJ (codigo IBGE 3304557). O IBGE nao "
                                              "respondeu: dados da tabela do IBGE que acompanha o programa.");
    EXPECT_EQ(f.CorMunTomadorInfo(), TCorStatus::csSucesso);
    // This code is not in the built-in table either, so with no server there is no source left to
    // answer and the label must show an error.
    Digitar(f, "edtMunTomador", "3304599");
    Digitar(f, "edtCidadeTomador", "");
    Clicar(f, "btnBuscarMunicipio");
    DefinirHostIBGE("");
    // Only the beginning is compared, because the rest depends on the connection failure.
    EXPECT_EQ(Rotulo(f, "lblMunTomadorInfo").rfind("Erro na busca: ", 0), 0u) << Rotulo(f, "lblMunTomadorInfo");
    EXPECT_EQ(f.CorMunTomadorInfo(), TCorStatus::csErro);
    // Lookup failures belong in the label beside the field and must not open an error box.
    EXPECT_TRUE(erros.empty());
}

}  // namespace
}  // namespace talvane
