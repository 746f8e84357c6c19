/*
 * Drives the retention-rule form through its widgets, looked up by object name, and checks both
 * what it displays and what ends up in the database. The tests call Preparar before building the
 * form, so the database, company and settings are already there when it opens. Messages raised by
 * the form are collected in the fixture's lists (erros, avisos, perguntas), while respostas
 * supplies the answers to its questions. Repositories built on the same db_ seed rules before the
 * form is shown or read back what it saved.
 */
#include "ui/frm_regras_retencao.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTableWidget>

#include <string>
#include <vector>

#include "app/services/regras_repository.h"
#include "platform/currency.h"
#include "tests/ui/cadastro_fixture.h"

namespace talvane {
namespace {

// Takes a dot as the decimal mark, unlike the comma shown on screen: C("0.65") is the value the
// form displays as "0,65".
Currency C(const char* texto) { return StrToCurrInvariant(texto); }

class FrmRegrasRetencaoTest : public testing_ui::CadastroTest {
protected:
    // The database comes first because the company and the settings are stored in it.
    void Preparar() {
        PrepararBanco();
        SemearEmpresa();
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        SemearConfig(c);
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridRegras"); }
    // QTableWidget returns null for a cell that has no item, so a missing cell reads as empty text
    // and fails a comparison instead of crashing the test.
    static std::string Celula(QWidget& f, int linha, int coluna) {
        QTableWidgetItem* item = Grade(f)->item(linha, coluna);
        return item ? item->text().toStdString() : std::string();
    }
    static QCheckBox* Caixa(QWidget& f, const char* nome) { return Achar<QCheckBox>(f, nome); }
};

TEST_F(FrmRegrasRetencaoTest, NewRuleIsForCompaniesAndTickingSuggestsTheUsualRate) {
    Preparar();
    TFrmNFSeRegrasRetencao f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Regras de retencao federal");
    f.show();
    // The message expression is evaluated only on failure, so erros[0] is not touched while the
    // list is empty.
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Achar<QComboBox>(f, "cmbTomadorTipo")->currentText().toStdString(), "2 - Pessoa juridica");
    EXPECT_EQ(Achar<QGroupBox>(f, "grpRegra")->title().toStdString(), " Nova regra de retencao ");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Nova regra: marque os tributos retidos e clique em \"Cadastrar regra\".");
    EXPECT_EQ(Edit(f, "edtBusca")->placeholderText().toStdString(), "ID, municipio ou servico");
    ASSERT_EQ(Grade(f)->columnCount(), 14);
    EXPECT_EQ(Grade(f)->horizontalHeaderItem(6)->text().toStdString(), "IRRF");
    EXPECT_EQ(Grade(f)->horizontalHeaderItem(10)->text().toStdString(), "INSS");
    EXPECT_FALSE(f.Alterado());

    Caixa(f, "chkReterINSS")->click();
    EXPECT_EQ(Texto(f, "edtAliqINSS"), "11,00");
    EXPECT_TRUE(f.Alterado());
    // A rate typed before ticking survives untouched, blanks included: the suggestion does not
    // overwrite existing text.
    Digitar(f, "edtAliqIRRF", " 1,20 ");
    Caixa(f, "chkReterIRRF")->click();
    EXPECT_EQ(Texto(f, "edtAliqIRRF"), " 1,20 ");
    Caixa(f, "chkReterINSS")->click();  // unticking keeps the rate
    EXPECT_FALSE(Caixa(f, "chkReterINSS")->isChecked());
    EXPECT_EQ(Texto(f, "edtAliqINSS"), "11,00");
    // Runs parallel to esperadas: at i = 1, ticking chkReterPIS must put "0,65" in edtAliqPIS.
    const std::vector<std::pair<const char*, const char*>> usuais = {
        {"chkReterCSLL", "edtAliqCSLL"}, {"chkReterPIS", "edtAliqPIS"}, {"chkReterCOFINS", "edtAliqCOFINS"}};
    const char* esperadas[] = {"1,00", "0,65", "3,00"};
    for (std::size_t i = 0; i < usuais.size(); ++i) {
        Caixa(f, usuais[i].first)->click();
        EXPECT_EQ(Texto(f, usuais[i].second), esperadas[i]);
    }
}

TEST_F(FrmRegrasRetencaoTest, StoredRuleFillsThePanelWithoutMarkingItChanged) {
    Preparar();
    auto pis = TNFSeRegraRetencaoDB::Empty();
    pis.MunicipioEmissor = 3550308;
    pis.TomadorTipo = 2;
    pis.ReterPIS = true;
    pis.AliquotaPIS = C("0.65");
    pis.Prioridade = 2;
    // The returned id identifies this rule twice below: in the first cell of row 0 and as the rule
    // being edited after the click.
    const int idPis = TNFSeRegraRetencaoRepository(&db_).Salvar(pis);
    auto inss = TNFSeRegraRetencaoDB::Empty();
    inss.MunicipioEmissor = 3550308;
    inss.TomadorTipo = 3;
    inss.ReterINSS = true;
    inss.AliquotaINSS = C("11");
    TNFSeRegraRetencaoRepository(&db_).Salvar(inss);
    TFrmNFSeRegrasRetencao f;
    f.show();
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(Celula(f, 0, 0), std::to_string(idPis));
    // Covers grid columns 6 to 10. A tax that is not withheld shows "-", so only c = 4, column 10
    // (INSS), carries a rate.
    const std::vector<std::string> colunasInss = {"-", "-", "-", "-", "11,00%"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Celula(f, 1, 6 + c), colunasInss[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(Celula(f, 0, 8), "0,65%");
    EXPECT_EQ(Celula(f, 1, 4), "Pessoa fisica ou juridica");

    const QTableWidget* g = Grade(f);
    // The table receives mouse input on its viewport, and visualRect is in viewport coordinates,
    // so the click lands in the middle of row 0, column 1.
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(0, 1)).center());
    ASSERT_EQ(f.EditandoId(), idPis);
    EXPECT_TRUE(Caixa(f, "chkReterPIS")->isChecked());
    EXPECT_EQ(Texto(f, "edtAliqPIS"), "0,65");
    EXPECT_FALSE(Caixa(f, "chkReterIRRF")->isChecked());
    EXPECT_EQ(Texto(f, "edtAliqIRRF"), "");
    EXPECT_EQ(Texto(f, "edtAliqINSS"), "");
    // Filling the panel from a stored rule changes the same widgets as typing does, yet must not
    // count as an edit or cause a question.
    EXPECT_FALSE(f.Alterado());
    EXPECT_TRUE(perguntas.empty());
}

TEST_F(FrmRegrasRetencaoTest, SaveValidatesEachTickedTaxThenStoresTheRule) {
    Preparar();
    TFrmNFSeRegrasRetencao f;
    f.show();
    Caixa(f, "chkReterIRRF")->click();
    // Ticking has just suggested a rate, so it is cleared to reach the "ticked but no rate" case.
    Digitar(f, "edtAliqIRRF", "");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0], "Informe a aliquota do IRRF (retencao marcada).");
    EXPECT_EQ(Rotulo(f, "lblStatus"), avisos[0]);
    EXPECT_EQ(f.CorStatus(), TCorStatus::csErro);
    EXPECT_TRUE(TNFSeRegraRetencaoRepository(&db_).Listar(0).empty());

    // COFINS is not ticked, but its text is still converted, so a malformed rate blocks the save.
    // This is reported even though IRRF is still ticked and empty.
    Digitar(f, "edtAliqCOFINS", "3x");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    // rfind with position 0 matches only at the start, making this a prefix check that leaves the
    // rest of the message open.
    EXPECT_EQ(erros[0].rfind("Valor invalido em \"Aliquota da COFINS\": 3x ", 0), 0u) << erros[0];
    EXPECT_EQ(f.focusWidget(), Edit(f, "edtAliqCOFINS"));

    Digitar(f, "edtAliqCOFINS", "");
    // A dot is accepted as well as a comma: "1.5" is stored as 1.5 and listed as "1,50%".
    Digitar(f, "edtAliqIRRF", "1.5");
    Clicar(f, "btnSalvar");
    // Still the one error from the previous attempt, so this save raised none.
    ASSERT_EQ(erros.size(), 1u) << erros.back();
    const int id = f.EditandoId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Regra de retencao #" + std::to_string(id) + " cadastrada.");
    TNFSeRegraRetencaoDB salva;
    // Reads the row back through a separate repository, so the checks see stored data and not the
    // form's own state.
    ASSERT_TRUE(TNFSeRegraRetencaoRepository(&db_).Obter(id, salva));
    EXPECT_TRUE(salva.ReterIRRF);
    EXPECT_EQ(salva.AliquotaIRRF, C("1.5"));
    EXPECT_FALSE(salva.ReterCOFINS);
    EXPECT_EQ(salva.TomadorTipo, 2);
    EXPECT_EQ(Celula(f, 0, 6), "1,50%");

    // The answer has to be queued before the click, because the question is asked while the click
    // is being handled.
    respostas = {true};
    Clicar(f, "btnExcluir");
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0], "Excluir a regra de retencao #" + std::to_string(id) + "?");
    EXPECT_EQ(Rotulo(f, "lblStatus"), "Regra de retencao #" + std::to_string(id) + " excluida.");
    EXPECT_TRUE(TNFSeRegraRetencaoRepository(&db_).Listar(0).empty());
    // After the deletion the panel is back on a new rule, with the default taker type selected.
    EXPECT_EQ(Achar<QComboBox>(f, "cmbTomadorTipo")->currentIndex(), 2);
}

}  // namespace
}  // namespace talvane
