/*
 * Drives the service catalogue form through its named widgets and checks each outcome in up to
 * three places: the text on screen, the messages recorded by the fixture and the rows in the
 * database. Preparar seeds two services, and the tests that need them call it before building the
 * form, then search, click a row and only then edit, because the row click is what loads the
 * panel. Servico reads a row again through the repository, so a value seen there was stored and
 * not merely displayed. The fixture's lists of errors and questions grow from step to step, which
 * is why some tests clear them before counting again.
 */
#include "ui/frm_catalogo_servicos.h"

#include <QApplication>
#include <QCheckBox>
#include <QTableWidget>

#include <string>

#include "app/data/param_municipal_repository.h"
#include "app/data/servico_repository.h"
#include "app/services/param_municipal_service.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "tests/ui/cadastro_fixture.h"
#include "ui/widgets.h"

namespace talvane {
namespace {

// Expected amounts are written with a dot as the decimal separator and compared as Currency,
// independent of the comma format the form displays.
Currency C(const char* texto) { return StrToCurrInvariant(texto); }

class FrmCatalogoServicosTest : public testing_ui::CadastroTest {
protected:
    // Must run before the form searches: it sets up the database, the company and the
    // configuration, then inserts services with fixed ids. A search for "zz" lists 9010 at row 0
    // and 9011 at row 1, and the tests address rows by those positions.
    void Preparar() {
        PrepararBanco();
        SemearEmpresa();
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        SemearConfig(c);
        // The active flag and the default value are left out of this insert; the search test
        // expects such a row to show "S" and an empty default value.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_VALOR, C_NFSE_ITEM_LISTA_SERVICO, "
             "C_NFSE_ALIQUOTA_ISS, C_NFSE_ALIQUOTA_PIS) VALUES (9010, 'ZZ Consultoria', 'SERVICO', 250, '17.01', 2.5, "
             "0.65)");
        // The counterpart of 9010: inactive, with a default value of 1500 and no rates, so a panel
        // that kept data from the other row would be noticed.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ATIVO, C_NFSE_VALOR_PADRAO) "
             "VALUES (9011, 'ZZ Suporte', 'SERVICO', 'N', 1500)");
    }
    // Uses EXPECT because a fatal ASSERT needs a void function. If the id is missing the test is
    // marked as failed but goes on with a default-constructed record, so later mismatches may only
    // be a consequence.
    TNFSeServicoCatalogoDB Servico(int id) {
        TNFSeServicoCatalogoDB s;
        EXPECT_TRUE(TNFSeServicoRepository(&db_).BuscarPorId(id, s));
        return s;
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridServicos"); }
    // A cell with no item reads as an empty string, so a comparison with "" cannot tell an unset
    // cell from a blank one.
    static std::string Celula(QWidget& f, int linha, int coluna) {
        QTableWidgetItem* item = Grade(f)->item(linha, coluna);
        return item ? item->text().toStdString() : std::string();
    }
    static void ClicarLinha(QWidget& f, int linha) {
        QTableWidget* g = Grade(f);
        // The click is sent to the viewport because that is the widget which receives mouse events
        // in an item view, and visualRect is in its coordinates. The layout must exist for the
        // rectangle to be right, hence the show() before the first click in each test.
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(linha, 1)).center());
    }
};

TEST_F(FrmCatalogoServicosTest, SaveWithoutSearchOnlyLogs) {
    TFrmNFSeServicos f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Catalogo fiscal de servicos");
    EXPECT_EQ(Grade(f)->columnCount(), 11);
    EXPECT_EQ(Grade(f)->rowCount(), 0);
    Clicar(f, "btnSalvar");
    // Comparing the whole log, not just its last line, also shows that building the form logged
    // nothing.
    EXPECT_EQ(Log(f), QStringList{QStringLiteral("Selecione um servico na lista antes de salvar.")});
    EXPECT_TRUE(erros.empty());
    Clicar(f, "btnPesquisar");  // no database.ini
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0],
              "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
              "continuar.");
}

TEST_F(FrmCatalogoServicosTest, SearchFillsTheGridAndARowClickFillsThePanel) {
    Preparar();
    TFrmNFSeServicos f;
    f.show();
    // Typed in lower case although both descriptions start with "ZZ", so the search must not
    // depend on case.
    Digitar(f, "edtFiltro", "zz ");
    Clicar(f, "btnPesquisar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f).back().toStdString(), "2 servico(s) encontrado(s).");
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    // Amounts and rates appear in the grid with two decimals and a comma: 250 becomes "250,00" and
    // 2.5 becomes "2,50". A default value of zero is an empty cell.
    const std::string linha0[] = {"9010", "ZZ Consultoria", "250,00", "", "17.01", "", "", "2,50", "N", "S", ""};
    for (int c = 0; c < 11; ++c) EXPECT_EQ(Celula(f, 0, c), linha0[c]) << c;
    EXPECT_EQ(Celula(f, 1, 9), "N");
    EXPECT_EQ(Celula(f, 1, 10), "1.500,00");
    // Filling the grid selects no service; the panel waits for a click.
    EXPECT_EQ(Rotulo(f, "lblServicoSelecionado"), "Nenhum servico selecionado.");

    ClicarLinha(f, 1);
    EXPECT_EQ(Rotulo(f, "lblServicoSelecionado"), "9011 - ZZ Suporte");
    EXPECT_FALSE(Achar<QCheckBox>(f, "chkAtivo")->isChecked());
    EXPECT_EQ(Texto(f, "edtValorPadrao"), "1.500,00");
    ClicarLinha(f, 0);
    EXPECT_EQ(Rotulo(f, "lblServicoSelecionado"), "9010 - ZZ Consultoria");
    // The panel shows the rate without padding, "2,5", where the grid shows "2,50".
    EXPECT_EQ(Texto(f, "edtAliquota"), "2,5");
    EXPECT_EQ(Texto(f, "edtAliqPis"), "0,65");
    EXPECT_EQ(Texto(f, "edtItemLista"), "17.01");
    // Row 1 had put "1.500,00" here, so an empty field shows that the second click replaced the
    // whole panel.
    EXPECT_EQ(Texto(f, "edtValorPadrao"), "");

    // saving right after the click writes on that service
    Digitar(f, "edtAliquota", "3.5");
    Digitar(f, "edtCodServico", "170101");
    Digitar(f, "edtIBSCBSNBS", "101010101");
    Achar<QCheckBox>(f, "chkISSRetido")->setChecked(true);
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Log(f).back().toStdString(), "Mapeamento fiscal salvo para \"ZZ Consultoria\".");
    const TNFSeServicoCatalogoDB s = Servico(9010);
    // The dot typed in "3.5" was read as a decimal separator, not as a thousands mark.
    EXPECT_EQ(s.AliquotaISS, C("3.5"));
    EXPECT_EQ(s.CodigoServico, "170101");
    EXPECT_EQ(s.IBSCBSNBS, "101010101");
    EXPECT_TRUE(s.ISSRetido);
    // Fields nobody edited must survive the save with their seeded values.
    EXPECT_EQ(s.AliquotaPIS, C("0.65"));
    EXPECT_EQ(s.Valor, C("250"));
    // The grid row is refreshed by the save itself, with no new search.
    EXPECT_EQ(Celula(f, 0, 7), "3,50");
    EXPECT_EQ(Celula(f, 0, 8), "S");
    EXPECT_EQ(Servico(9011).ValorPadrao, C("1500"));
}

TEST_F(FrmCatalogoServicosTest, DefaultValueAndRateReading) {
    Preparar();
    TFrmNFSeServicos f;
    f.show();
    Digitar(f, "edtFiltro", "ZZ Consultoria");
    Clicar(f, "btnPesquisar");
    ClicarLinha(f, 0);
    struct Caso {
        const char* texto;
        const char* valor;
    };
    // A dot followed by groups of three digits separates thousands, so "1.500" is 1500, while the
    // dot in "2.5" is a decimal point. The currency sign is accepted in either case with blanks
    // around it, and empty text means 0. The last entry leaves 12345678 stored, which the refusals
    // below rely on.
    const Caso casos[] = {{"R$ 1.500,00", "1500"}, {"1.500", "1500"}, {"2.5", "2.5"}, {"", "0"}, {" r$10 ", "10"},
                          {"12.345.678", "12345678"}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        Digitar(f, "edtValorPadrao", c.texto);
        Clicar(f, "btnSalvar");
        ASSERT_TRUE(erros.empty()) << erros[0];
        EXPECT_EQ(Servico(9010).ValorPadrao, C(c.valor));
    }
    // "1.2.3" fits neither reading of the dot: its groups do not have three digits, and a number
    // has a single decimal point.
    for (const char* ruim : {"-1", "abc", "1.2.3"}) {
        SCOPED_TRACE(ruim);
        erros.clear();
        Digitar(f, "edtValorPadrao", ruim);
        Clicar(f, "btnSalvar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], std::string("Valor padrao invalido: \"") + ruim +
                                "\" (ex.: 1.500,00; vazio ou 0 = usa o preco do ERP).");
        // After a refusal the focus goes to the offending field, and the database keeps the value
        // of the last accepted case.
        EXPECT_EQ(f.focusWidget(), Edit(f, "edtValorPadrao"));
        EXPECT_EQ(Servico(9010).ValorPadrao, C("12345678"));
    }
    // a rate that cannot be read is refused rather than stored as 0
    erros.clear();
    Digitar(f, "edtValorPadrao", "");
    Digitar(f, "edtAliqCofins", "3,x");
    Clicar(f, "btnSalvar");
    ASSERT_EQ(erros.size(), 1u);
    // rfind with position 0 tests only the start of the message; the rest of its wording is left
    // free.
    EXPECT_EQ(erros[0].rfind("Valor invalido em \"Aliq. COFINS (%)\": 3,x ", 0), 0u) << erros[0];
    // The emptied default value was valid and would have been stored as 0. Finding 12345678 shows
    // that one unreadable rate stops the whole save.
    EXPECT_EQ(Servico(9010).ValorPadrao, C("12345678"));
}

// The approximate taxes are the company's own figures; a service without them shows empty fields and
// keeps "not informed" (all zero), never a burden of zero it did not state.
TEST_F(FrmCatalogoServicosTest, ApproximateTaxesAreKeptAsGivenOrNotInformed) {
    Preparar();
    TFrmNFSeServicos f;
    f.show();
    Digitar(f, "edtFiltro", "ZZ");
    Clicar(f, "btnPesquisar");
    ClicarLinha(f, 0);
    for (const char* e : {"edtAproxFederal", "edtAproxEstadual", "edtAproxMunicipal"}) EXPECT_EQ(Texto(f, e), "") << e;
    Digitar(f, "edtAproxFederal", "13,45");
    Digitar(f, "edtAproxMunicipal", "2,9");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    const TTributosAproximados a = Servico(9010).TributosAproximados;
    EXPECT_EQ(a.Federal, C("13.45"));
    // A share left blank while others are given is stored as 0.
    EXPECT_EQ(a.Estadual, C("0"));
    EXPECT_EQ(a.Municipal, C("2.9"));
    EXPECT_FALSE(Servico(9011).TributosAproximados.Informados());

    // Going to the other row and back reloads the panel, so the text checked next is what was kept
    // and not what was left from typing.
    ClicarLinha(f, 1);
    EXPECT_EQ(Texto(f, "edtAproxFederal"), "");
    ClicarLinha(f, 0);
    EXPECT_EQ(Texto(f, "edtAproxFederal"), "13,45");
    EXPECT_EQ(Texto(f, "edtAproxMunicipal"), "2,9");

    // A burden the NFS-e cannot carry as typed is refused, and what was saved stays.
    for (const char* digitado : {"101", "13,456", "-1"}) {
        SCOPED_TRACE(digitado);
        erros.clear();
        Digitar(f, "edtAproxFederal", digitado);
        Clicar(f, "btnSalvar");
        ASSERT_EQ(erros.size(), 1u);
        EXPECT_EQ(erros[0], "Tributos aproximados federais (%): informe um percentual de 0 a 100, com ate duas casas "
                            "decimais (ex.: 13,45).");
        EXPECT_EQ(Servico(9010).TributosAproximados.Federal, C("13.45"));
    }
    // The last refusal left one entry, which would fail the empty check after the next save.
    erros.clear();

    // Emptied again: not informed.
    for (const char* e : {"edtAproxFederal", "edtAproxEstadual", "edtAproxMunicipal"}) Digitar(f, e, "");
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_FALSE(Servico(9010).TributosAproximados.Informados());
}

TEST_F(FrmCatalogoServicosTest, MunicipalRateFromTheCacheFillsTheRateOnly) {
    Preparar();
    TNFSeParamMunAliquotaDB cache;
    cache.Ambiente = "2";
    cache.CodigoMunicipio = 3550308;
    // The cache entry is stored under the code derived from "170101", while the message expected
    // below shows the six digits.
    cache.CodigoServico = CodigoServicoNove("170101");
    cache.ItemLC116 = "17.01";
    cache.Situacao = "OK";
    cache.Aliquota = C("2");
    cache.Incidencia = "Local do estabelecimento";
    cache.DtIniVigencia = EncodeDate(2024, 1, 1);
    cache.Competencia = Today();
    // Dates count in days, so this is twelve hours ago, still recent enough to be answered from
    // the cache.
    cache.ConsultadoEm = Now() - 0.5;
    TNFSeParametroMunicipalRepository(&db_).GravarAliquota(cache);

    TFrmNFSeServicos f;
    f.show();
    Digitar(f, "edtFiltro", "ZZ Consultoria");
    Clicar(f, "btnPesquisar");
    ClicarLinha(f, 0);

    // A blank counts as a missing item, and the hint goes to the result label instead of an error
    // box.
    Digitar(f, "edtItemLista", " ");
    Clicar(f, "btnConsultarMunicipio");
    EXPECT_EQ(Rotulo(f, "lblMunicipioResultado"),
              "Informe o item da lista LC 116 (ex.: 01.07) antes de consultar o municipio.");

    Digitar(f, "edtItemLista", "17.01");
    Clicar(f, "btnConsultarMunicipio");
    ASSERT_TRUE(erros.empty()) << erros[0];
    // Dates are formatted with the same functions the application has, so the expected text
    // follows the values seeded above.
    const std::string esperado = "Municipio 3550308: aliquota publicada 2,00% para o cTribNac 170101 - vigencia "
                                 "desde " +
                                 DateToStr(EncodeDate(2024, 1, 1)) +
                                 " - incidencia: Local do estabelecimento (consulta de " +
                                 FormatDateTime("dd/mm/yyyy hh:nn", cache.ConsultadoEm) +
                                 ", em cache). Aliquota preenchida - clique em \"Salvar mapeamento\" para gravar.";
    EXPECT_EQ(Rotulo(f, "lblMunicipioResultado"), esperado);
    EXPECT_EQ(Log(f).back().toStdString(), esperado);
    EXPECT_EQ(Texto(f, "edtAliquota"), "2,00");
    EXPECT_TRUE(Achar<QPushButton>(f, "btnConsultarMunicipio")->isEnabled());
    EXPECT_EQ(Servico(9010).AliquotaISS, C("2.5"));  // nothing saved
    // The rate filled in by the query counts as an unsaved change. No answer was queued, so the
    // question is answered No and the form stays open.
    f.close();
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(FrmCatalogoServicosTest, OfficialTablePickWithATwoCharacterClassTribKeepsTheCST) {
    Preparar();
    // The class code "01" is shorter than a three-character CST, so the CST typed before the pick
    // has to remain.
    SemearCorrelacao({{"17.01", "Assessoria", "117019000", "Consultoria", "1", "0", "020101", "", "01",
                       "Tributacao integral"}});
    TFrmNFSeServicos f;
    f.show();
    Digitar(f, "edtFiltro", "ZZ Consultoria");
    Clicar(f, "btnPesquisar");
    ClicarLinha(f, 0);
    Digitar(f, "edtIBSCBSCST", "000");
    // Called before each click on the table button, since the choice must be in place when the
    // button's handler runs.
    EscolherNaTabelaOficial();
    Clicar(f, "btnBuscarTabelaOficial");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Texto(f, "edtIBSCBSClassTrib"), "01");
    EXPECT_EQ(Texto(f, "edtIBSCBSCST"), "000");
    EXPECT_EQ(Texto(f, "edtIBSCBSNBS"), "117019000");
    EXPECT_EQ(Log(f).back().toStdString(),
              "Selecionado da tabela oficial: NBS 117019000 - cClassTrib 01 (Tributacao integral).");
    EXPECT_EQ(Servico(9010).IBSCBSClassTrib, "");  // nothing saved

    // The pick is the user's change, asked about before a close loses it, and saved by the button.
    perguntas.clear();
    // Makes the current content the saved state. The next pick brings the same values the fields
    // already hold, so the question shows that the pick itself counts as a change, not a
    // difference in text.
    MarcarSemAlteracoes(&f);
    EscolherNaTabelaOficial();
    Clicar(f, "btnBuscarTabelaOficial");
    f.close();
    EXPECT_EQ(perguntas, std::vector<std::string>{"Ha alteracoes nao salvas nesta tela. Fechar e descartar as "
                                                  "alteracoes?"});
    EXPECT_TRUE(f.isVisible());
    Clicar(f, "btnSalvar");
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Servico(9010).IBSCBSClassTrib, "01");
    f.close();
    // Still one question in total: the save cleared the pending change, so this close went through
    // unasked.
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_FALSE(f.isVisible());
}

// What was typed for one service is not dropped by a click on another or by a new search without a
// question; refused, the form stays on the service and the text typed.
TEST_F(FrmCatalogoServicosTest, AnotherRowOrASearchAsksBeforeDroppingWhatWasTyped) {
    Preparar();
    TFrmNFSeServicos f;
    f.show();
    Digitar(f, "edtFiltro", "zz");
    Clicar(f, "btnPesquisar");
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    ClicarLinha(f, 0);
    ASSERT_EQ(Rotulo(f, "lblServicoSelecionado"), "9010 - ZZ Consultoria");
    Edit(f, "edtCodServico")->setFocus();
    // Sent as key presses so the field reports an edit by the user, which setting its text from
    // code would not do.
    QTest::keyClicks(Edit(f, "edtCodServico"), "0999");
    const std::string pergunta = "Ha alteracoes nao salvas nesta tela. Descartar as alteracoes?";

    ClicarLinha(f, 1);  // No
    // Lets whatever the refused click left queued run before the search button is pressed.
    QApplication::processEvents();
    Clicar(f, "btnPesquisar");  // No
    EXPECT_EQ(perguntas, (std::vector<std::string>{pergunta, pergunta}));
    EXPECT_EQ(Grade(f)->currentRow(), 0);
    // The row shown is the row highlighted, not the one clicked.
    EXPECT_TRUE(Grade(f)->selectionModel()->isRowSelected(0, {}));
    EXPECT_FALSE(Grade(f)->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(Rotulo(f, "lblServicoSelecionado"), "9010 - ZZ Consultoria");
    EXPECT_EQ(Texto(f, "edtCodServico"), "0999");

    // Queues a Yes for the next question; the two before had nothing queued and were answered No.
    respostas = {true};
    ClicarLinha(f, 1);
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_EQ(Grade(f)->currentRow(), 1);
    EXPECT_EQ(Rotulo(f, "lblServicoSelecionado"), "9011 - ZZ Suporte");
    EXPECT_EQ(Servico(9010).CodigoServico, "");  // nothing saved
    ClicarLinha(f, 0);  // nothing unsaved: no question
    f.close();
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_FALSE(f.isVisible());
}

}  // namespace
}  // namespace talvane
