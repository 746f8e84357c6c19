/*
 * Exercises the picker for the official correlation table: searching, taking a row, importing two
 * spreadsheets from disk and updating from the portal. Each test opens the real modal dialog
 * through Abrir, which runs a callback on it from a timer, so checks inside the callback see the
 * live dialog and checks after it see the returned row. The base fixture seeds a temporary
 * database and records the dialog messages. The derived fixture adds a fake portal on a loopback
 * port and its own temporary folder. Import and update replace the seeded rows, yet the grid
 * changes only at the next search.
 */
#include "ui/frm_correlacao.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "sheets/correlation_import.h"
#include "sheets/xlsx_io.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/sheets/anexos_mesclados.h"
#include "tests/ui/servico_publico_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/inicializacao.h"

namespace talvane {
namespace {

// The form's busy box on screen, if any.
const QProgressDialog* CaixaOcupadoVisivel(const QWidget& form) {
    // A box that exists but is hidden does not count, so a null result means that nothing busy is
    // on screen.
    for (const QProgressDialog* c : form.findChildren<QProgressDialog*>(QStringLiteral("dlgOcupado")))
        if (c->isVisible()) return c;
    return nullptr;
}


// Builds a row from the fields the searches tell apart; the others are the same in each row.
// DescItem keeps the item as spelled, so "01.07" gives "Item 01.07".
TNFSeClassTribRow Linha(const char* item, const char* nbs, const char* desc, const char* cclass, const char* nome) {
    TNFSeClassTribRow r;
    r.ItemLC116 = item;
    r.DescItem = "Item " + std::string(item);
    r.NBS = nbs;
    r.DescNBS = desc;
    r.PSOnerosa = "S";
    r.AdqExterior = "N";
    r.CIndOp = "100301";
    r.LocalIncidencia = "Prestador";
    r.CClassTrib = cclass;
    r.NomeCClassTrib = nome;
    return r;
}

class FrmCorrelacaoTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    // The base call comes first because the database copy goes into its folder. The rows are
    // written before the connection is put under the rule against waiting on this thread, since
    // the write itself happens here.
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        // The format settings are shared by the whole process, so the previous ones are kept for
        // TearDown before the Brazilian ones replace them.
        formatoAnterior_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());
        DefinirFormatoDatas();
        // Information and error texts go to the two vectors. Warnings need a handler of their own,
        // set before the whole set is installed.
        TDialogos d = testing_ui::DialogosGravados(informacoes, erros);
        d.Aviso = [this](QWidget*, const std::string& t) { avisos.push_back(t); };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);

        testing::OpenCopyOfTemplate(db_, Pasta() + "base.fdb");
        // The order is deliberately unsorted and one item has two spellings, "01.07" and "1.07".
        // This lets the tests see both the sorting and the matching of an item across spellings.
        std::vector<TNFSeClassTribRow> linhas = {
            Linha("17.01", "1.1701.00.00", "Assessoria", "000001", "Integral"),
            Linha("01.07", "1.0107.10.00", "Suporte B", "200028", "Reduzida"),
            Linha("01.01", "1.0101.00.00", "Desenvolvimento", "000001", "Integral"),
            Linha("1.07", "1.0107.20.00", "Suporte legado", "000001", "Integral"),
            Linha("01.07", "1.0107.00.00", "Suporte A", "410999", "Outros"),
        };
        // These 200 fillers bring the table to 205 rows, above the 200 a search lists. Their NBS
        // codes run from 9.1000 to 9.1199.
        for (int i = 0; i < 200; ++i) {
            const std::string nbs = "9." + std::to_string(1000 + i);
            linhas.push_back(Linha("99.99", nbs.c_str(), "Enchimento", "000001", "Integral"));
        }
        TNFSeTabelaCorrelacaoRepository(&db_).SubstituirClassTrib(linhas);
        // The picker works on its caller's connection, a form's: the user-interface thread never waits for it.
        db_.SetForaDaThreadPrincipal(true);
    }
    void TearDown() override {
        // The database file lies in the temporary folder, so the connection is closed before the
        // base class tears down. A test may have closed it already, hence the check.
        if (db_.Connected()) db_.Close();
        dialogos_.reset();
        SetFormatSettings(formatoAnterior_);
        PastaExecutavelTemporaria::TearDown();
    }

    // The test's own writes, on the user-interface thread, outside the forms' rule.
    template <typename F>
    void Semear(F&& escrever) {
        db_.SetForaDaThreadPrincipal(false);
        escrever();
        db_.SetForaDaThreadPrincipal(true);
    }

    // Opens the picker and runs `acao` on it once it shows; closes it afterwards if `acao` did not.
    bool Abrir(const std::string& item, const std::function<void(QDialog&)>& acao, TNFSeClassTribRow& escolhida,
               QWidget* owner = nullptr) {
        bool rodou = false;
        // The user acts once the picker waits for input in its own loop: not while a database work of
        // its opening still runs in a loop nested in it (timers run there too).
        const int nivel = QThread::currentThread()->loopLevel() + 1;
        QTimer sonda;
        QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
            // The cast gives null while there is no modal widget or while another kind of dialog
            // is on top, and the probe then tries again at the next tick.
            auto* dialogo = qobject_cast<TFrmNFSeTabelaCorrelacao*>(QApplication::activeModalWidget());
            if (!dialogo || QThread::currentThread()->loopLevel() != nivel) return;
            // Stopped before the callback runs, because the callback can start nested loops in
            // which this timer would fire again and run it a second time.
            sonda.stop();
            rodou = true;
            acao(*dialogo);
            // Without this, Selecionar would never return after a callback that leaves the picker
            // open. That includes one ended early by a failed ASSERT, which returns only from the
            // lambda.
            if (dialogo->isVisible()) dialogo->reject();
        });
        sonda.start(20);
        // Blocks until the picker closes, so the timer has to be running already.
        const bool r = TFrmNFSeTabelaCorrelacao::Selecionar(owner, &db_, escolhida, item);
        // Guards against a picker that closed or failed before the callback ran, in which case
        // none of its checks would have happened.
        EXPECT_TRUE(rodou);
        return r;
    }

    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridResultados"); }
    static QCheckBox* Caixa(QWidget& f) { return Achar<QCheckBox>(f, "chkSoItem"); }
    static std::string Meta(QWidget& f) { return Achar<QLabel>(f, "lblMeta")->text().toStdString(); }
    static void Clicar(QWidget& f, const char* nome) { Achar<QPushButton>(f, nome)->click(); }
    // Column `coluna` of every row of the grid, blank rows included.
    static std::vector<std::string> Coluna(QWidget& f, int coluna) {
        std::vector<std::string> r;
        QTableWidget* g = Grade(f);
        for (int i = 0; i < g->rowCount(); ++i) {
            const QTableWidgetItem* it = g->item(i, coluna);
            // A missing cell becomes an empty string instead of being skipped, so a stray blank
            // row shows up as an extra entry in the comparison.
            r.push_back(it ? it->text().toStdString() : "");
        }
        return r;
    }

    std::vector<std::string> informacoes, erros, avisos;
    DbConnection db_;

private:
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    TFormatSettings formatoAnterior_;
};

TEST_F(FrmCorrelacaoTest, WithoutAnItemNothingIsListedUntilTheUserSearches) {
    QWidget owner;
    TNFSeClassTribRow escolhida;
    // An old value is planted to show that cancelling clears the caller's row instead of leaving
    // it as it was.
    escolhida.CClassTrib = "antiga";
    const bool ok = Abrir(
        "",
        [&](QDialog& f) {
            EXPECT_EQ(f.parentWidget(), &owner);
            EXPECT_EQ(f.windowTitle().toStdString(), "Tabela oficial de correlacao (Anexo VII/VIII - IBS/CBS)");
            EXPECT_EQ(Caixa(f)->text().toStdString(), "Somente do item LC116 (servico sem item informado)");
            EXPECT_FALSE(Caixa(f)->isChecked());
            EXPECT_FALSE(Caixa(f)->isEnabled());
            // The seeded rows alone do not count as an import: this line depends on the import
            // record, and SetUp writes none.
            EXPECT_EQ(Meta(f),
                      "Tabela oficial ainda nao foi importada neste banco. Clique em \"Atualizar tabela oficial\".");
            QTableWidget* g = Grade(f);
            ASSERT_EQ(g->columnCount(), 8);
            std::vector<std::string> cabecalhos;
            for (int c = 0; c < 8; ++c) cabecalhos.push_back(g->horizontalHeaderItem(c)->text().toStdString());
            EXPECT_EQ(cabecalhos, (std::vector<std::string>{"Item LC116", "NBS", "Descricao NBS", "Onerosa", "Ext.",
                                                            "indOp", "cClassTrib", "Nome cClassTrib"}));
            EXPECT_EQ(Coluna(f, 0), std::vector<std::string>{});  // no blank row

            // Nothing to take yet: a warning, and the picker stays open.
            Clicar(f, "btnUsar");
            EXPECT_EQ(avisos, std::vector<std::string>{"Selecione uma linha na lista de resultados."});
            EXPECT_TRUE(f.isVisible());

            // An empty filter lists the first 200 rows by item and NBS.
            Clicar(f, "btnPesquisar");
            const std::vector<std::string> itens = Coluna(f, 0);
            ASSERT_EQ(itens.size(), 200u);
            // The order is that of text, not of numbers: "01.07" comes before "1.07", and "1.07"
            // before "17.01" because the point sorts before the digit 7.
            EXPECT_EQ(std::vector<std::string>(itens.begin(), itens.begin() + 6),
                      (std::vector<std::string>{"01.01", "01.07", "01.07", "1.07", "17.01", "99.99"}));
            EXPECT_EQ(Coluna(f, 1)[1], "1.0107.00.00");
            // Five named rows come first, so position 199 holds the filler numbered 194, with NBS
            // 9.1194; the last five fillers are cut off.
            EXPECT_EQ(Coluna(f, 1)[199], "9.1194");
            // Row 1 is "Suporte A", seeded last of the named rows: within item 01.07 its NBS
            // 1.0107.00.00 sorts before 1.0107.10.00.
            EXPECT_EQ(Coluna(f, 6)[1], "410999");
            EXPECT_EQ(Coluna(f, 7)[1], "Outros");
            EXPECT_EQ(Coluna(f, 3)[1], "S");
            EXPECT_EQ(Coluna(f, 4)[1], "N");
            EXPECT_EQ(Coluna(f, 5)[1], "100301");

            QTest::keyClick(&f, Qt::Key_Escape);
            EXPECT_FALSE(f.isVisible());
        },
        escolhida, &owner);
    EXPECT_FALSE(ok);
    EXPECT_EQ(escolhida.CClassTrib, "");
    EXPECT_TRUE(erros.empty()) << erros[0];
}

TEST_F(FrmCorrelacaoTest, WithAnItemItsRowsShowAtOnceAndTheTickRestrictsTheSearch) {
    TNFSeClassTribRow escolhida;
    // The item is passed without its leading zero. The caption shows it as 01.07, and the search
    // finds the rows stored under either spelling.
    const bool ok = Abrir(
        "1.07",
        [&](QDialog& f) {
            EXPECT_EQ(Caixa(f)->text().toStdString(), "Somente do item LC116 01.07 (servico)");
            EXPECT_TRUE(Caixa(f)->isChecked());
            EXPECT_TRUE(Caixa(f)->isEnabled());
            EXPECT_EQ(Coluna(f, 0), (std::vector<std::string>{"01.07", "01.07", "1.07"}));
            EXPECT_EQ(f.focusWidget(), Achar<QLineEdit>(f, "edtFiltro"));

            // Enter in the filter searches; it does not press the default button.
            auto* filtro = Achar<QLineEdit>(f, "edtFiltro");
            // The lower case text finds "Suporte B", so the match ignores case.
            filtro->setText(QStringLiteral("suporte b"));
            QTest::keyClick(filtro, Qt::Key_Return);
            EXPECT_TRUE(f.isVisible());
            EXPECT_EQ(Coluna(f, 2), std::vector<std::string>{"Suporte B"});
            filtro->setText(QStringLiteral("Suporte"));
            QTest::keyClick(filtro, Qt::Key_Enter);
            EXPECT_EQ(Coluna(f, 2), (std::vector<std::string>{"Suporte A", "Suporte B", "Suporte legado"}));

            // Without the tick the whole table is searched with the current filter.
            filtro->setText(QStringLiteral("000001"));
            Caixa(f)->click();
            EXPECT_FALSE(Caixa(f)->isChecked());
            const std::vector<std::string> itens = Coluna(f, 0);
            // The code 000001 is on 203 rows, three named ones and the 200 fillers, so the limit
            // applies again. "Suporte A" and "Suporte B" carry other codes and drop out.
            ASSERT_EQ(itens.size(), 200u);
            EXPECT_EQ(std::vector<std::string>(itens.begin(), itens.begin() + 5),
                      (std::vector<std::string>{"01.01", "1.07", "17.01", "99.99", "99.99"}));
            // With the tick back, item and filter apply together, and of the three rows of 01.07
            // only the one spelled "1.07" has the code 000001.
            Caixa(f)->click();
            EXPECT_EQ(Coluna(f, 0), std::vector<std::string>{"1.07"});

            filtro->setText(QString());
            Clicar(f, "btnPesquisar");
            // Row 1 is "Suporte B" in NBS order. The current column does not matter, since the
            // button takes the whole row.
            Grade(f)->setCurrentCell(1, 3);
            Clicar(f, "btnUsar");
            EXPECT_FALSE(f.isVisible());
        },
        escolhida);
    EXPECT_TRUE(ok);
    EXPECT_EQ(escolhida.ItemLC116, "01.07");
    EXPECT_EQ(escolhida.NBS, "1.0107.10.00");
    EXPECT_EQ(escolhida.CClassTrib, "200028");
    EXPECT_EQ(escolhida.NomeCClassTrib, "Reduzida");
    EXPECT_EQ(escolhida.CIndOp, "100301");
    // DescItem is not a column of the grid, so the returned row carries more than the visible
    // cells.
    EXPECT_EQ(escolhida.DescItem, "Item 01.07");
    EXPECT_TRUE(avisos.empty());
    EXPECT_TRUE(erros.empty()) << erros[0];
}

TEST_F(FrmCorrelacaoTest, DoubleClickTakesTheRowAndAFilterWithoutMatchesLeavesNothingToTake) {
    TNFSeClassTribRow escolhida;
    // "0107", without the point, is accepted as item 01.07 as well.
    EXPECT_TRUE(Abrir(
        "0107",
        [&](QDialog& f) {
            QTableWidget* g = Grade(f);
            // Row 2 is the one stored as "1.07". The rectangle is in viewport coordinates, and the
            // viewport is also the widget that receives a table's mouse events.
            const QRect r = g->visualItemRect(g->item(2, 1));
            // A press on the row, then the double click itself.
            QTest::mousePress(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            QTest::mouseRelease(g->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            const QPointF p(r.center());
            QMouseEvent duplo(QEvent::MouseButtonDblClick, p, g->viewport()->mapToGlobal(p), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(g->viewport(), &duplo);
        },
        escolhida));
    EXPECT_EQ(escolhida.ItemLC116, "1.07");
    EXPECT_EQ(escolhida.DescNBS, "Suporte legado");

    EXPECT_FALSE(Abrir(
        "01.07",
        [&](QDialog& f) {
            Achar<QLineEdit>(f, "edtFiltro")->setText(QStringLiteral("nada disso"));
            Clicar(f, "btnPesquisar");
            // A search that succeeds with no match empties the grid, whereas a failed search
            // leaves the earlier rows in place.
            EXPECT_EQ(Coluna(f, 0), std::vector<std::string>{});
            Clicar(f, "btnUsar");
            EXPECT_TRUE(f.isVisible());
            Clicar(f, "btnCancelar");
            EXPECT_FALSE(f.isVisible());
        },
        escolhida));
    // The single warning comes from the second opening; the double click took its row without one.
    EXPECT_EQ(avisos, std::vector<std::string>{"Selecione uma linha na lista de resultados."});
    // The row filled by the double click is reused here, and cancelling the second picker has
    // emptied it.
    EXPECT_EQ(escolhida.CClassTrib, "");
}

TEST_F(FrmCorrelacaoTest, ImportLineAndErrors) {
    TNFSeCorrelacaoMeta meta;
    meta.DataImportacao = EncodeDateTime(2025, 3, 4, 10, 20, 30);
    meta.QtdIndOp = 12;
    meta.QtdClassTrib = 345;
    // The write goes through Semear because SetUp has already put the connection under the rule
    // for forms.
    Semear([&] { TNFSeTabelaCorrelacaoRepository(&db_).SalvarMeta(meta); });
    TNFSeClassTribRow escolhida;
    Abrir(
        "01.07",
        [&](QDialog& f) {
            EXPECT_EQ(Meta(f), "Tabela oficial importada em 04/03/2025 10:20:30 (12 cod. indOp, 345 combinacoes "
                               "cClassTrib).");
            // A search that fails shows the error and keeps the grid as it was.
            db_.Close();
            // The filter differs from the one behind the current rows: a search that worked would
            // have left "Suporte A" alone, so three rows prove that the grid was not touched.
            Achar<QLineEdit>(f, "edtFiltro")->setText(QStringLiteral("Suporte A"));
            Clicar(f, "btnPesquisar");
            EXPECT_EQ(erros.size(), 1u);
            EXPECT_EQ(Coluna(f, 0), (std::vector<std::string>{"01.07", "01.07", "1.07"}));
            EXPECT_TRUE(f.isVisible());
        },
        escolhida);

    // Before the picker shows, a failure reaches the caller.
    std::string erro;
    try {
        TFrmNFSeTabelaCorrelacao::Selecionar(nullptr, nullptr, escolhida, "01.07");
    } catch (const std::exception& e) {
        erro = e.what();
    }
    // With no connection there is an exception instead of a dialog, and the next check makes sure
    // that no modal window was left behind.
    EXPECT_EQ(erro, "Conexao FireDAC nao informada.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Where the portal is out of reach the user imports the two spreadsheets downloaded elsewhere: each
// file dialog names its annex, a cancelled choice stores nothing, the files may come in either
// order, and the import says what it stored and refreshes the import line.
TEST_F(FrmCorrelacaoTest, TheSpreadsheetsDownloadedElsewhereImportThroughTheirFileDialogs) {
    const std::string pasta = std::string(TALVANE_SOURCE_DIR) + "/tests/samples/correlacao/";
    const std::string vii = pasta + "AnexoVII-IndOp_IBSCBS_V1.00.00.xlsx";
    const std::string viii = pasta + "AnexoVIII-CorrelacaoItemNBSIndOpCClassTrib_IBSCBS_V1.00.00.xlsx";
    const std::string kTituloVii = "Anexo VII (indOp): escolha a planilha baixada do portal";
    const std::string kTituloViii = "Anexo VIII (correlacao cClassTrib): escolha a planilha baixada do portal";
    std::vector<std::string> titulos, respostas;
    // Starts from a copy of the handlers already installed by the fixture, so messages keep
    // reaching its vectors while only the file dialog is replaced.
    TDialogos d = Dialogos();
    d.ExecutarDialogoArquivo = [&](QFileDialog* dialogo) {
        titulos.push_back(dialogo->windowTitle().toStdString());
        EXPECT_EQ(dialogo->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(dialogo->nameFilters().contains(QStringLiteral("Planilhas do Excel (*.xlsx)")));
        // An empty path stands for a cancelled dialog. Otherwise the answers are used up in order,
        // one for each dialog.
        if (respostas.empty()) return std::string();
        const std::string r = respostas.front();
        respostas.erase(respostas.begin());
        return r;
    };
    TDialogosTemporarios arquivos(d);
    TNFSeClassTribRow escolhida;
    Abrir(
        "01.01",
        [&](QDialog& f) {
            const std::string semImportacao =
                "Tabela oficial ainda nao foi importada neste banco. Clique em \"Atualizar tabela oficial\".";
            // No answers are queued, so the first dialog is cancelled and the second never opens.
            // The next click answers the first and cancels the second, which gives the three
            // titles VII, VII, VIII.
            Clicar(f, "btnImportar");
            respostas = {vii};
            Clicar(f, "btnImportar");
            EXPECT_EQ(titulos, (std::vector<std::string>{kTituloVii, kTituloVii, kTituloViii}));
            EXPECT_TRUE(informacoes.empty());
            EXPECT_TRUE(erros.empty());
            EXPECT_EQ(Meta(f), semImportacao);
            EXPECT_EQ(Coluna(f, 2), std::vector<std::string>{"Desenvolvimento"});

            // The same file for both annexes is refused with a message, and the unchanged import
            // line shows that no import was recorded.
            respostas = {viii, viii};
            Clicar(f, "btnImportar");
            ASSERT_EQ(erros.size(), 1u);
            EXPECT_EQ(erros[0], "A mesma planilha foi escolhida duas vezes. Escolha as duas publicadas no portal: o "
                                "Anexo VII (indOp) e o Anexo VIII (correlacao). Nada foi alterado.");
            EXPECT_EQ(Meta(f), semImportacao);

            // The files are given in the opposite order to the dialog titles and still import, so
            // each annex is recognised by its content rather than by the dialog that chose it.
            respostas = {viii, vii};
            Clicar(f, "btnImportar");
            EXPECT_EQ(erros.size(), 1u);
            ASSERT_EQ(informacoes.size(), 1u);
            // Only the first line of the message is compared; what follows the line break is left
            // out.
            EXPECT_EQ(informacoes[0].substr(0, informacoes[0].find('\n')),
                      "Tabela oficial atualizada: 26 codigos indOp e 1718 combinacoes cClassTrib importadas.");
            // The date and time of the import vary from run to run, so the line is checked by its
            // beginning and by its counts.
            EXPECT_EQ(Meta(f).rfind("Tabela oficial importada em ", 0), 0u) << Meta(f);
            EXPECT_NE(Meta(f).find(" (26 cod. indOp, 1718 combinacoes cClassTrib)."), std::string::npos) << Meta(f);
            Clicar(f, "btnPesquisar");
            const std::vector<std::string> itens = Coluna(f, 0);
            EXPECT_GT(itens.size(), 1u);
            // The tick is still on, so after the import each row listed must belong to item 01.01;
            // comparing the count with the size checks them all.
            EXPECT_EQ(std::count(itens.begin(), itens.end(), "01.01"), static_cast<long>(itens.size()));
        },
        escolhida);
}

// The national portal on a loopback port and the user's temporary folder in the test's folder.
class FrmCorrelacaoAtualizacaoTest : public FrmCorrelacaoTest {
protected:
    void SetUp() override {
        FrmCorrelacaoTest::SetUp();
        const char* tmp = std::getenv("TMPDIR");
        // The text is copied before setenv, which may invalidate the pointer returned by getenv.
        // The flag keeps an unset variable apart from one that was set but empty.
        if (tmp) tmpAnterior_ = tmp, tinhaTmp_ = true;
        std::filesystem::create_directories(raiz_ / "tmp");
        ::setenv("TMPDIR", (raiz_ / "tmp").c_str(), 1);
        // The portal's origin and the permission for plain HTTP are global settings: they have to
        // be in place before an update starts and are undone in TearDown.
        DefinirOrigemPortalNFSe(portal.Origem());
        DefinirPermitirHttpLocalPortalNFSe(true);
    }
    void TearDown() override {
        DefinirOrigemPortalNFSe("");
        DefinirPermitirHttpLocalPortalNFSe(false);
        // A variable that did not exist before is removed again, not set to an empty text.
        if (tinhaTmp_)
            ::setenv("TMPDIR", tmpAnterior_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        FrmCorrelacaoTest::TearDown();
    }
    // Builds a workbook with one sheet and returns the bytes of the file, ready to be served by
    // the portal. Each call overwrites the same planilha.xlsx, so only the returned content should
    // be kept.
    std::string Planilha(const std::string& aba, const std::vector<std::vector<TExcelCell>>& linhas) {
        TExcelDocument doc;
        TExcelSheet* s = doc.AddSheet(aba);
        // The vectors count from 0 and the cells from 1, and SetCell takes the column first:
        // linhas[1][2] goes to column 3, row 2.
        for (std::size_t r = 0; r < linhas.size(); ++r)
            for (std::size_t c = 0; c < linhas[r].size(); ++c)
                s->SetCell(static_cast<int>(c) + 1, static_cast<int>(r) + 1, linhas[r][c]);
        const std::string arquivo = (raiz_ / "planilha.xlsx").string();
        TXlsxIO::SaveToFile(&doc, arquivo);
        return ReadFileString(arquivo);
    }

    testing_ui::ServicoPublicoFalso portal;

private:
    std::string tmpAnterior_;
    bool tinhaTmp_ = false;
};

TEST_F(FrmCorrelacaoAtualizacaoTest, UpdateShowsItsMessageAndRefreshesOnlyTheImportLine) {
    const auto S = [](const char* s) { return TExcelCell::Str(s); };
    const auto B = TExcelCell::Blank();
    // Annex VII defines only the code 10101 while annex VIII uses 100301, which is why the update
    // ends with a notice about 100301.
    portal.Responder("/f/AnexoVII-IndOp_v1-0-0.xlsx", 200,
                     Planilha("IndOp", {{B, S("Tipo"), S("Local"), S("Car"), B, B, S("cIndOp")},
                                        {B, S("Fornecimento"), S("Sim"), S("Bens"), B, B, TExcelCell::Num(10101)}}));
    // The second data row leaves the item blank and belongs to the item above, so both rows are
    // later listed under 25.01.
    portal.Responder("/f/AnexoVIII-Correlacao_v1-0-0.xlsx", 200,
                     Planilha("tabela geral", {{S("Item"), B, B, B, B, B, B, B, S("cClassTrib")},
                                               {S("25.01"), S("Funeral"), S("1.2501.00.00"), S("Funerais"), S("S"),
                                                S("N"), S("100301"), S("Prestador"), S("000001"), S("Integral")},
                                               {B, B, S("1.2501.10.00"), B, B, B, B, B, S("200028"), S("Reduzida")}}));
    const std::string pagina = std::string(kCaminhoDocumentacaoRTC);
    // The first answer has no links, which makes the first update fail. The same path gets a page
    // with links later, while the picker is still open.
    portal.Responder(pagina, 200, "<p>nenhum anexo</p>");

    TNFSeClassTribRow escolhida;
    Abrir(
        "01.07",
        [&](QDialog& f) {
            Clicar(f, "btnAtualizar");
            ASSERT_EQ(erros.size(), 1u);
            EXPECT_EQ(erros[0], "Nao foi possivel localizar os links dos Anexos VII/VIII na pagina oficial (o portal "
                                "pode ter mudado de layout). Consulte manualmente: " +
                                    portal.Origem() + pagina +
                                    "\n\nSe este computador nao alcanca o portal, baixe em outro as planilhas dos "
                                    "Anexos VII e VIII (" + portal.Origem() + pagina + ") e use \"Importar "
                                    "planilhas...\".");
            // The wait cursor must be gone after a failure too, not only after a success.
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_TRUE(informacoes.empty());
            EXPECT_EQ(Meta(f),
                      "Tabela oficial ainda nao foi importada neste banco. Clique em \"Atualizar tabela oficial\".");

            portal.Responder(pagina, 200,
                             "<a href=\"/f/AnexoVII-IndOp_v1-0-0.xlsx\">VII</a>"
                             "<a href=\"/f/AnexoVIII-Correlacao_v1-0-0.xlsx\">VIII</a>");
            Clicar(f, "btnAtualizar");
            EXPECT_EQ(erros.size(), 1u);
            EXPECT_EQ(informacoes,
                      std::vector<std::string>{
                          "Tabela oficial atualizada: 1 codigos indOp e 2 combinacoes cClassTrib importadas.\n"
                          "Anexo VII: 1 linhas lidas, 1 gravadas. Anexo VIII: 2 linhas lidas, 2 gravadas.\n"
                          "Aviso: cIndOp do Anexo VIII ausentes do Anexo VII (gravados assim mesmo): 100301."});
            EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
            const std::string meta = Meta(f);
            EXPECT_EQ(meta.rfind("Tabela oficial importada em ", 0), 0u) << meta;
            EXPECT_NE(meta.find(" (1 cod. indOp, 2 combinacoes cClassTrib)."), std::string::npos) << meta;
            // The grid keeps the rows of the last search.
            EXPECT_EQ(Coluna(f, 0), (std::vector<std::string>{"01.07", "01.07", "1.07"}));
            // The update replaced the whole table, so item 01.07 no longer has rows. Clearing the
            // tick searches without the item and finds the two rows of 25.01.
            Clicar(f, "btnPesquisar");
            EXPECT_EQ(Coluna(f, 0), std::vector<std::string>{});
            Caixa(f)->click();
            EXPECT_EQ(Coluna(f, 0), (std::vector<std::string>{"25.01", "25.01"}));
        },
        escolhida);
}

// The update runs off the user-interface thread: while the portal holds its page back, the window
// keeps running and shows the step; the answer then arrives as the message of the update.
TEST_F(FrmCorrelacaoAtualizacaoTest, WhileThePortalDelaysItsAnswerTheWindowRunsAndShowsTheStep) {
    portal.Responder("/f/AnexoVII-IndOp_v1-0-0.xlsx", 200, anexos_teste::AnexoVII((raiz_ / "vii.xlsx").string()));
    portal.Responder("/f/AnexoVIII-Correlacao_v1-0-0.xlsx", 200,
                     anexos_teste::AnexoVIII((raiz_ / "viii.xlsx").string()));
    const std::string pagina = std::string(kCaminhoDocumentacaoRTC);
    portal.Responder(pagina, 200,
                     "<a href=\"/f/AnexoVII-IndOp_v1-0-0.xlsx\">VII</a>"
                     "<a href=\"/f/AnexoVIII-Correlacao_v1-0-0.xlsx\">VIII</a>");
    // The promise is fulfilled on the user-interface thread and awaited where the portal answers.
    // The handler keeps its own copy of the shared future, so it does not refer to a local
    // variable.
    std::promise<void> liberar;
    std::shared_future<void> liberado = liberar.get_future().share();
    // Only the documentation page is held back; requests for the two spreadsheets are answered at
    // once.
    portal.AntesDeResponder([liberado, pagina](const std::string& caminho) {
        // Only the user-interface thread's timer lets the page go: were it blocked, the update would
        // wait here its minute and the step would never be seen.
        if (caminho == pagina) liberado.wait_for(std::chrono::minutes(1));
    });
    TNFSeClassTribRow escolhida;
    Abrir(
        "01.07",
        [&](QDialog& f) {
            bool viuEtapa = false;
            QTimer sonda;
            // This timer fires during the click below, in the loop that keeps the window alive
            // while the update runs.
            QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
                const QProgressDialog* caixa = CaixaOcupadoVisivel(f);
                if (caixa &&
                    caixa->labelText() == QStringLiteral("Localizando as planilhas na pagina oficial...")) {
                    viuEtapa = true;
                    // Stopped before the promise is fulfilled: a second tick would call set_value
                    // again, and that throws.
                    sonda.stop();
                    liberar.set_value();
                }
            });
            sonda.start(10);
            // The click returns only once the update has ended, so the checks after it can look at
            // the final message and at the box being gone.
            Clicar(f, "btnAtualizar");
            sonda.stop();
            EXPECT_TRUE(viuEtapa);
            EXPECT_TRUE(erros.empty()) << erros[0];
            ASSERT_EQ(informacoes.size(), 1u);
            EXPECT_EQ(informacoes[0].rfind("Tabela oficial atualizada: ", 0), 0u) << informacoes[0];
            EXPECT_EQ(Meta(f).rfind("Tabela oficial importada em ", 0), 0u) << Meta(f);
            EXPECT_EQ(CaixaOcupadoVisivel(f), nullptr);
        },
        escolhida);
    portal.AntesDeResponder({});
}

// The annexes as the portal lays them out, with merged ranges: item 17.01 has no cClassTrib of its own
// on any row (its classification is merged from the item above), and the picker still finds it.
TEST_F(FrmCorrelacaoAtualizacaoTest, ThePickerFindsTheRowsOfAnItemUnderMergedRanges) {
    portal.Responder("/f/AnexoVII-IndOp_v1-0-0.xlsx", 200, anexos_teste::AnexoVII((raiz_ / "vii.xlsx").string()));
    portal.Responder("/f/AnexoVIII-Correlacao_v1-0-0.xlsx", 200,
                     anexos_teste::AnexoVIII((raiz_ / "viii.xlsx").string()));
    portal.Responder(std::string(kCaminhoDocumentacaoRTC), 200,
                     "<a href=\"/f/AnexoVII-IndOp_v1-0-0.xlsx\">VII</a>"
                     "<a href=\"/f/AnexoVIII-Correlacao_v1-0-0.xlsx\">VIII</a>");
    TNFSeClassTribRow escolhida;
    const bool ok = Abrir(
        "17.01",
        [&](QDialog& f) {
            Clicar(f, "btnAtualizar");
            ASSERT_TRUE(erros.empty()) << erros[0];
            ASSERT_EQ(informacoes.size(), 1u);
            // The counts must add up: 8 rows read are 7 stored plus 1 left out.
            EXPECT_NE(informacoes[0].find("Anexo VIII: 8 linhas lidas, 7 gravadas, 1 deixadas de fora"), std::string::npos)
                << informacoes[0];
            // Codes missing from annex VII are reported but do not keep their rows out: the row
            // chosen below carries 050100.
            EXPECT_NE(informacoes[0].find("(gravados assim mesmo): 070100, 050100."), std::string::npos)
                << informacoes[0];
            EXPECT_TRUE(Caixa(f)->isChecked());
            // The grid still holds the seeded row of 17.01 until this search reads the imported
            // table.
            Clicar(f, "btnPesquisar");
            EXPECT_EQ(Coluna(f, 0), (std::vector<std::string>{"17.01", "17.01"}));
            EXPECT_EQ(Coluna(f, 2), (std::vector<std::string>{"Consultoria empresarial", "Assessoria técnica"}));
            // Row 1 is "Assessoria técnica", whose classification came from a merged range, so
            // taking it shows that the inherited values reach the caller.
            Grade(f)->setCurrentCell(1, 0);
            Clicar(f, "btnUsar");
        },
        escolhida);
    EXPECT_TRUE(ok);
    EXPECT_EQ(escolhida.NBS, "1.1701.20.00");
    EXPECT_EQ(escolhida.CClassTrib, "000001");
    EXPECT_EQ(escolhida.NomeCClassTrib, "Tributação integral");
    EXPECT_EQ(escolhida.CIndOp, "050100");
    EXPECT_EQ(escolhida.PSOnerosa, "");
}

}  // namespace
}  // namespace talvane
