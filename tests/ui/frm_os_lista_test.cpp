/*
 * Drives the order-list window TFrmNFSeOS as a user would, against a test database and an engine
 * object whose answers the tests set. Apart from the test without settings, each test fills the
 * database before building the window, because the constructor already connects and logs. An
 * emission runs from the grid's current row through btnEmitir and the modal review to modulo, then
 * back into the log, the message boxes and a refreshed grid. Tests read the outcome from the grid,
 * from Log(f), from the messages collected in erros and avisos, and from the calls recorded in
 * modulo->Chamadas.
 */
#include "ui/frm_os_lista.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/data/os_repository.h"
#include "app/services/test_seed.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/emissao_fixture.h"

namespace talvane {
namespace {

// Adds the grid readers and the review handling to the shared emission fixture. The helpers are
// given the window and look the grid up by object name on each call, so no pointer to it is kept
// between steps.
class FrmNFSeOSTest : public testing_ui::EmissaoTest {
protected:
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridOS"); }
    static std::vector<std::string> LinhaDaGrade(QWidget& f, int linha) {
        std::vector<std::string> r;
        for (int c = 0; c < Grade(f)->columnCount(); ++c) {
            const QTableWidgetItem* item = Grade(f)->item(linha, c);
            r.push_back(item ? item->text().toStdString() : "<none>");
        }
        return r;
    }
    // Finds an order by the text of column 0, its ID, because rows move whenever the list is
    // refreshed. It gives -1 when the order is not listed, which the emission test uses to see
    // that an order has left the list.
    static int LinhaDoId(QWidget& f, int id) {
        for (int l = 0; l < Grade(f)->rowCount(); ++l)
            if (Grade(f)->item(l, 0) && Grade(f)->item(l, 0)->text() == QString::number(id)) return l;
        return -1;
    }
    // Confirms the review of the selected order (the confirmation answers `resposta`).
    void Transmitir(QWidget& f) {
        // The handler must be in place before btnEmitir is clicked: the review is modal, so the
        // click returns only once the review has been answered. Callers read log, boxes and grid
        // straight after this method and rely on the whole attempt being over by then.
        testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([](QWidget* modal) {
            modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"))->click();
        });
        Botao(f, "btnEmitir")->click();
    }
    // Two more orders of the test order's catalogue service, so that each can be issued.
    std::vector<int> OrdensTransmissiveis() {
        const int teste = CriarOSTeste(&db);
        // The catalogue service is read back from the test order's own line instead of being
        // assumed, and is kept as text because it goes into the INSERT below.
        const std::string servico =
            Texto("SELECT ID_OS_SERVICO FROM OS_CP_SERVICOS WHERE ID_OS_CABECALHO = " + std::to_string(teste));
        std::vector<int> ids{teste};
        for (int id : {21, 22}) {
            // The INSERT ... SELECT copies customer, address and totals from the test order and
            // replaces just the ID and the order number: ID 21 gets number 2100, ID 22 gets 2200.
            // The test order must exist first, or the SELECT yields no row and nothing is
            // inserted.
            Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_DT_ABERTURA, C_TOTAL_SERVICOS, "
                 "C_LIQUIDO_SERVICOS, ID_PARTICIPANTE, C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_ENDERECO, C_NRO_ENDERECO, "
                 "C_BAIRRO, C_CIDADE, C_COD_CID_IBGE, C_ESTADO, C_CEP) SELECT " +
                 std::to_string(id) + ", " + std::to_string(id * 100) +
                 ", C_NOME_TIPO_OS, C_DT_ABERTURA, C_TOTAL_SERVICOS, C_LIQUIDO_SERVICOS, ID_PARTICIPANTE, "
                 "C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, C_CIDADE, C_COD_CID_IBGE, "
                 "C_ESTADO, C_CEP FROM OS_CABECALHO WHERE ID_OS_CABECALHO = " +
                 std::to_string(teste));
            // Line keys follow from the order ID, 210 and 220, so the two copies do not collide
            // with each other.
            Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_VALOR, "
                 "C_QUANTIDADE) VALUES (" +
                 std::to_string(id * 10) + ", " + std::to_string(id) + ", " + servico + ", 'SUPORTE', 250, 1)");
            ids.push_back(id);
        }
        // The test order comes first, so ids[0] is the test order, ids[1] is 21 and ids[2] is 22.
        // The emission tests choose orders by these positions.
        return ids;
    }
};

TEST_F(FrmNFSeOSTest, OpensConnectedAndListsOnlyWhenAsked) {
    // Called without an argument, this leaves one order in the database, the one with ID 10
    // checked below. Called with false, it leaves the list empty.
    PrepararBanco();
    // The empty last argument is the opening date. It has to come out as an empty cell, not as
    // some default date.
    Ordem(11, 1235, "SEM DATA LTDA", "");
    Linha(110, 11, "Outra", "80");
    TFrmNFSeOS f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Emissao de NFS-e por OS");
    // Building the window connects and logs one line. The window is never shown in this test, so
    // no listing has run and the grid is still empty until the button is clicked.
    EXPECT_EQ(Log(f), (std::vector<std::string>{"[INFO] Conexao aberta e migrations verificados."}));
    std::vector<std::string> cabecalho;
    for (int c = 0; c < Grade(f)->columnCount(); ++c)
        cabecalho.push_back(Grade(f)->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(cabecalho, (std::vector<std::string>{"ID", "OS", "Abertura", "Cliente", "CPF/CNPJ", "Cidade", "UF",
                                                   "Valor Serv.", "Status"}));
    EXPECT_EQ(Grade(f)->rowCount(), 0);  // no blank row before any search

    Botao(f, "btnPesquisar")->click();
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(LinhaDaGrade(f, 0), (std::vector<std::string>{"10", "1234", "05/03/2026", "CLIENTE LTDA",
                                                            "11.222.333/0001-81", "SAO PAULO", "SP", "1.000,00", ""}));
    EXPECT_EQ(LinhaDaGrade(f, 1)[2], "");  // no opening date
    EXPECT_EQ(Log(f).back(), "[INFO] 2 OS encontrada(s).");

    // A search that finds nothing leaves the grid empty, without a blank row.
    Edit(f, "edtFiltro")->setText(QStringLiteral("nao existe"));
    Botao(f, "btnPesquisar")->click();
    EXPECT_EQ(Grade(f)->rowCount(), 0);
    EXPECT_EQ(Log(f).back(), "[INFO] 0 OS encontrada(s).");
    // Enter in the filter searches too.
    Edit(f, "edtFiltro")->setText(QStringLiteral("sem data"));
    // The filter matches the customer's name without regard to case: "sem data" finds "SEM DATA
    // LTDA". Return must start the same search as the button.
    QTest::keyClick(Edit(f, "edtFiltro"), Qt::Key_Return);
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(LinhaDaGrade(f, 0)[3], "SEM DATA LTDA");
    EXPECT_TRUE(erros.empty());
}

TEST_F(FrmNFSeOSTest, ShownItListsItsRowsAtOnceWithColumnsAsWideAsTheirContents) {
    PrepararBanco();
    Ordem(11, 1235, "CLIENTE DE RAZAO SOCIAL MAIS LONGA QUE A COLUNA");
    Linha(110, 11, "Outra", "80");
    TFrmNFSeOS f;
    // Showing the window lists the orders before show() returns: the row count is checked on the
    // next line without waiting for events.
    f.show();
    ASSERT_EQ(Grade(f)->rowCount(), 2);
    EXPECT_EQ(Log(f).back(), "[INFO] 2 OS encontrada(s).");
    // No text is cut next to empty space: each column is as wide as its widest text.
    const QFontMetrics medida(Grade(f)->font());
    // Both the headers' and the cells' widths matter to the user, but here the cells are measured,
    // in the grid's own font. The long customer name added above is what makes a fixed column
    // width fail.
    for (int c = 0; c < Grade(f)->columnCount(); ++c)
        for (int l = 0; l < Grade(f)->rowCount(); ++l)
            EXPECT_GE(Grade(f)->columnWidth(c), medida.horizontalAdvance(Grade(f)->item(l, c)->text())) << l << "," << c;
    EXPECT_TRUE(erros.empty());
}

// The list loads a page at a time: the next one as its end comes into view, by the scroll bar or
// the keyboard, until every order to issue is there, each once and in the list's order.
TEST_F(FrmNFSeOSTest, ScrolledToItsEndTheListLoadsTheNextPages) {
    PrepararBanco();
    // These 74 orders and the one from PrepararBanco make 75, which the window loads as 30, 60 and
    // then 75 rows. The last page is a partial one of 15.
    for (int i = 1; i <= 74; ++i) Ordem(1000 + i, 5000 + i, "CLIENTE " + std::to_string(i), "2026-02-01");
    std::vector<std::string> esperadas;
    // The expected sequence comes from a single read with a limit of 500, well above 75. Comparing
    // the paged grid with it shows an order repeated, skipped or moved at a page border.
    for (const auto& o : TOSRepository(&db).ListarElegiveis("", 500)) esperadas.push_back(std::to_string(o.IdOSCabecalho));
    ASSERT_EQ(esperadas.size(), 75u);
    TFrmNFSeOS f;
    f.show();
    ASSERT_EQ(Grade(f)->rowCount(), kOSPaginaLista);
    EXPECT_EQ(Log(f).back(), "[INFO] 30 OS listadas; as seguintes aparecem ao rolar a lista.");
    const auto linhas = [&] { return Grade(f)->rowCount(); };
    // Moving the scroll bar to its maximum brings the end of the list into view, which asks for
    // the second page. The rows are waited for, as they need not be there when setValue returns.
    Grade(f)->verticalScrollBar()->setValue(Grade(f)->verticalScrollBar()->maximum());
    // At least 60 rows, not exactly 60, so the wait also ends well if the third page is already in
    // when the condition is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() >= 2 * kOSPaginaLista; }, 60000));
    Grade(f)->setFocus();
    // Ctrl+End moves the current cell to the last row, so the grid scrolls there and the keyboard
    // triggers loading as the scroll bar did.
    QTest::keyClick(Grade(f), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return linhas() == 75; }, 60000));
    // A further Ctrl+End with all 75 rows present must not append anything. Pending events are
    // processed first, so that a wrongly requested page would show up in the comparison.
    QTest::keyClick(Grade(f), Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    std::vector<std::string> listadas;
    for (int l = 0; l < linhas(); ++l) listadas.push_back(Grade(f)->item(l, 0)->text().toStdString());
    EXPECT_EQ(listadas, esperadas);
    // The window's own item list must grow together with the grid's rows.
    EXPECT_EQ(f.Itens().size(), 75u);
    // A search starts from its own first page.
    Achar<QLineEdit>(f, "edtFiltro")->setText(QStringLiteral("cliente 1"));
    Botao(f, "btnPesquisar")->click();
    EXPECT_EQ(linhas(), 11);  // 1 and 10 to 19
    // Eleven orders fit in one page of 30, so the log gives the final count instead of saying that
    // more will appear on scrolling.
    EXPECT_EQ(Log(f).back(), "[INFO] 11 OS encontrada(s).");
    EXPECT_TRUE(erros.empty());
}

TEST_F(FrmNFSeOSTest, WithoutSettingsEveryActionReportsTheConnectionMessage) {
    // PrepararBanco is not called here, so the window finds no connection settings and reports
    // that from its constructor.
    TFrmNFSeOS f;
    const std::string mensagem =
        "Configure a conexao do banco na tela \"Conexao com o Banco de Dados\" (menu Configuracoes) antes de "
        "continuar.";
    EXPECT_EQ(Log(f), (std::vector<std::string>{"[ERRO] " + mensagem}));
    Botao(f, "btnPesquisar")->click();
    Botao(f, "btnCriarTeste")->click();
    // Three messages: one from the constructor and one for each of the two clicks. Each attempt
    // reports again, and the log grows by the same three lines.
    EXPECT_EQ(erros, (std::vector<std::string>(3, mensagem)));
    EXPECT_EQ(Log(f).size(), 3u);
}

TEST_F(FrmNFSeOSTest, EmitWithNothingSelectedAsksForAnOrder) {
    PrepararBanco(false);
    TFrmNFSeOS f;
    // Two different empty states are covered: a grid that was never filled, and one that a search
    // left without rows. Both must end in the warning.
    Botao(f, "btnEmitir")->click();  // before any search
    Botao(f, "btnPesquisar")->click();
    Botao(f, "btnEmitir")->click();  // on the empty list
    EXPECT_EQ(avisos, (std::vector<std::string>(2, "Selecione uma OS para emitir.")));
    // No engine object may be created before an order has been chosen.
    EXPECT_EQ(modulosCriados, 0);
}

TEST_F(FrmNFSeOSTest, TestOrderIsCreatedOnceAndListed) {
    PrepararBanco(false);
    TFrmNFSeOS f;
    Botao(f, "btnCriarTeste")->click();
    Botao(f, "btnCriarTeste")->click();
    // The streamed erros[0] is evaluated only when the assertion fails, and then the vector has an
    // element. The same pattern is used in other tests here.
    ASSERT_TRUE(erros.empty()) << erros[0];
    const auto log = Log(f);
    // One line for the connection, then two for each click: the test order is ready, and the list
    // was searched. That puts the "ready" lines at 1 and 3 and the last count at 4.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].rfind("[INFO] OS de teste pronta. ID: ", 0), 0u);
    // The expected ending is 18 characters long, which is why substr starts 18 from the end. The
    // ID before it varies and is skipped.
    EXPECT_EQ(log[1].substr(log[1].size() - 18), " / Numero: 900001.");
    // Equal lines mean that the second click came back with the same ID instead of creating
    // another order.
    EXPECT_EQ(log[1], log[3]);
    EXPECT_EQ(log[4], "[INFO] 1 OS encontrada(s).");
    EXPECT_EQ(LinhaDaGrade(f, 0)[1], "900001");
}

TEST_F(FrmNFSeOSTest, FailedReviewAndCancelledReviewIssueNothing) {
    PrepararBanco();
    TFrmNFSeOS f;
    f.show();
    Botao(f, "btnPesquisar")->click();
    // The log is copied after the search, so any line added by the cancelled or the failed review
    // would break the comparisons with it.
    const auto antes = Log(f);
    testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([](QWidget* modal) {
        modal->findChild<QPushButton*>(QStringLiteral("btnCancelar"))->click();
    });
    Botao(f, "btnEmitir")->click();
    EXPECT_EQ(Log(f), antes);
    EXPECT_TRUE(erros.empty());
    // No warning also proves that the search left a row current: without one, btnEmitir would have
    // asked for an order and the review would not have opened.
    EXPECT_TRUE(avisos.empty());

    // The replaced service throws while the review is being put together, so no review window
    // appears. That is why no modal handler is set up for the next click.
    ServicosConferencia().SugerirParaOS = [](DbConnection*, int, const TNFSeNotaDecisoes&, bool) -> TNFSeSugestaoResultado {
        throw std::runtime_error("Servico do catalogo nao encontrado.");
    };
    Botao(f, "btnEmitir")->click();
    EXPECT_EQ(erros, (std::vector<std::string>{
                         "Nao foi possivel montar a conferencia da NFS-e: Servico do catalogo nao encontrado."}));
    EXPECT_EQ(Log(f), antes);
    EXPECT_EQ(std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Emitir"), 0);
}

TEST_F(FrmNFSeOSTest, EmissionOutcomesWithTheServiceLogAndTheButtonsOffMeanwhile) {
    PrepararBanco(false);
    // PrepararBanco(false) adds no orders of its own, so the three made here are the whole list,
    // one for each case below.
    const std::vector<int> ids = OrdensTransmissiveis();
    TFrmNFSeOS f;
    f.show();
    Botao(f, "btnPesquisar")->click();
    ASSERT_EQ(Grade(f)->rowCount(), 3);

    // One attempt and what it must leave behind. Either informacao or erro is set and the other is
    // null, which says which kind of box is expected. A null detalhe means that no detailed error
    // box may open.
    struct Caso {
        TNFSeResultadoEmissao resposta;
        const char* informacao;  // or
        const char* erro;
        const char* ultimaLinha;
        bool saiDaLista;
        const char* detalhe;  // the technical text, once, in the box's detail area
    };
    const TNFSeResultadoEmissao recusada =
        TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Recusada, "E0001", "Rejeitada: CNPJ nao habilitado.");
    // Received but not confirmed: an unknown outcome, settled with the environment before any new DPS.
    TNFSeResultadoEmissao aguardando = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "emissao_aguardando_consulta", "DPS recebida.");
    // AguardaNota is what marks the attempt as received and still waiting for its note. With it
    // the order leaves the list, unlike the refused one.
    aguardando.AguardaNota = true;
    aguardando.Protocolo = "P9";
    const char* const desconhecido =
        "Nao foi possivel confirmar se a NFS-e foi emitida; o programa confere com o ambiente antes de qualquer novo "
        "envio. Emita de novo (ou use \"Consultar status\") quando a conexao voltar: a mesma NFS-e nunca e emitida "
        "duas vezes.";
    // Caso keeps plain pointers, so this string must be a named local that outlives the table. A
    // temporary would leave ultimaLinha dangling.
    const std::string desconhecidoLog = std::string("[SEM CONFIRMACAO] ") + desconhecido;
    TNFSeResultadoEmissao ok = TNFSeResultadoEmissao::Ok();
    ok.NumeroNFSe = "77";
    ok.ChaveNFSe = "35503082211222333000181000000000000126010000000001";
    // The order of the cases matters, since case i uses ids[i]. The grid goes from 3 rows to 3
    // after the refusal, to 2 after the unconfirmed one and to 1 after the success.
    const Caso casos[] = {
        {recusada, nullptr,
         "O ambiente nacional recusou a NFS-e, e nada foi emitido. Corrija o que o detalhe indica e emita de novo.",
         "[ERRO] O ambiente nacional recusou a NFS-e, e nada foi emitido. Corrija o que o detalhe indica e emita de "
         "novo.",
         false, "Rejeitada: CNPJ nao habilitado.\n\nCodigo: E0001"},
        {aguardando, nullptr, desconhecido, desconhecidoLog.c_str(), true,
         "DPS recebida.\n\nCodigo: emissao_aguardando_consulta"},
        {ok, "NFS-e emitida com sucesso: 77", nullptr, "[INFO] NFS-e emitida. Numero: 77", true, nullptr},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const Caso& c = casos[i];
        SCOPED_TRACE(i);
        avisos.clear();
        erros.clear();
        modulo->RespostaEmissao = c.resposta;
        bool desligados = false;
        // A default thread ID stands for no thread. If the engine were never called, fio would
        // keep this value and the first of the two thread checks would fail.
        std::thread::id fio;
        QPushButton* emitir = Botao(f, "btnEmitir");
        QPushButton* pesquisar = Botao(f, "btnPesquisar");
        // Runs inside the engine call and notes the thread and the buttons' state at that moment,
        // which cannot be seen after Transmitir returns. It refers to this round's locals, so it
        // has to be set again in each round.
        modulo->AoEmitir = [&] {
            fio = std::this_thread::get_id();
            desligados = !emitir->isEnabled() && !pesquisar->isEnabled();
        };
        std::vector<std::string> detalhes;
        // Replaces the detailed error box so that sentence and detail can be checked apart. It
        // still adds the sentence to erros, where the common check below looks for it.
        Dialogos().ErroDetalhado = [&](QWidget*, const std::string& texto, const std::string& detalhe) {
            erros.push_back(texto);
            detalhes.push_back(detalhe);
        };
        // The row is remembered before the attempt, because the refresh may remove the order and
        // the place check below needs its old position.
        const int linha = LinhaDoId(f, ids[i]);
        Grade(f)->setCurrentCell(linha, 0);
        // Index of the first log line that this attempt will write, used to leave out the lines of
        // earlier rounds.
        const std::size_t linhasAntes = Log(f).size();
        Transmitir(f);
        // The engine ran off the user-interface thread.
        EXPECT_NE(fio, std::thread::id());
        EXPECT_NE(fio, std::this_thread::get_id());
        EXPECT_TRUE(desligados);
        // The technical text once, in the detail area; the log has the plain sentence only.
        EXPECT_EQ(detalhes, c.detalhe ? std::vector<std::string>{c.detalhe} : std::vector<std::string>{});
        EXPECT_TRUE(Botao(f, "btnEmitir")->isEnabled());
        EXPECT_TRUE(Botao(f, "btnPesquisar")->isEnabled());
        EXPECT_EQ(avisos, c.informacao ? std::vector<std::string>{c.informacao} : std::vector<std::string>{});
        EXPECT_EQ(erros, c.erro ? std::vector<std::string>{c.erro} : std::vector<std::string>{});
        const auto log = Log(f);
        // More than three new lines are required before the log is indexed, so the first new line
        // and the second-last one both belong to this attempt.
        ASSERT_GT(log.size(), linhasAntes + 3);
        EXPECT_EQ(log[linhasAntes], "[INFO] Carregando dados da OS");
        EXPECT_NE(std::find(log.begin(), log.end(), "[INFO] engine"), log.end());  // the engine's stage
        // The outcome is the second-last line, because one more line is logged after it once the
        // attempt is over.
        EXPECT_EQ(log[log.size() - 2], c.ultimaLinha);
        if (c.erro) {
            // The search starts at this attempt's lines. The technical text must not be in the
            // log, and a failed attempt must log the saving of its result, not the saving of a
            // returned note.
            EXPECT_EQ(std::count_if(log.begin() + static_cast<long>(linhasAntes), log.end(),
                                    [](const std::string& l) { return l.find("CNPJ nao habilitado") != std::string::npos; }),
                      0);
            EXPECT_EQ(std::find(log.begin() + static_cast<long>(linhasAntes), log.end(), "[INFO] Gravando retorno da NFS-e"),
                      log.end());
            EXPECT_NE(std::find(log.begin() + static_cast<long>(linhasAntes), log.end(),
                                "[INFO] Gravando o resultado da tentativa"),
                      log.end());
        }
        EXPECT_EQ(LinhaDoId(f, ids[i]) < 0, c.saiDaLista);
        // The refreshed list keeps the place: the order, or the one that took its place.
        EXPECT_EQ(Grade(f)->currentRow(), std::min(linha, Grade(f)->rowCount() - 1));
    }
}

// A refused attempt is sent again under its own RPS: the review announces that number, not the
// next free one, which another order took meanwhile.
TEST_F(FrmNFSeOSTest, TheReviewOfARetryAnnouncesTheRpsThatWillBeSent) {
    PrepararBanco(false);
    const std::vector<int> ids = OrdensTransmissiveis();
    TFrmNFSeOS f;
    f.show();
    Botao(f, "btnPesquisar")->click();
    std::string resumo;
    // Sends one order and keeps the review's summary. The label is read before btnTransmitir is
    // clicked, as the review ends with that click.
    const auto transmitirLendoResumo = [&](int id) {
        Grade(f)->setCurrentCell(LinhaDoId(f, id), 0);
        testing_ui::QuandoModalAbrir<TFrmNFSeEmissaoConferencia>([&resumo](QWidget* modal) {
            resumo = modal->findChild<QLabel*>(QStringLiteral("lblResumo"))->text().toStdString();
            modal->findChild<QPushButton*>(QStringLiteral("btnTransmitir"))->click();
        });
        Botao(f, "btnEmitir")->click();
    };
    const auto rpsAnunciado = [&] {
        // The label searched for is 14 characters long, so the number starts at i + 14 and ends at
        // the next space: "RPS previsto: 1/1 (..." gives "1/1". If no space follows, substr simply
        // takes the rest of the text.
        const std::size_t i = resumo.find("RPS previsto: ");
        return i == std::string::npos ? std::string("<none>") : resumo.substr(i + 14, resumo.find(' ', i + 14) - i - 14);
    };

    // The first attempt ends with an unknown outcome, so RPS 1 stays tied to ids[0]. AguardaNota
    // is not set this time, and the order is picked from the list again further down.
    modulo->RespostaEmissao =
        TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "E0001", "Rejeitada: CNPJ nao habilitado.");
    transmitirLendoResumo(ids[0]);
    EXPECT_EQ(rpsAnunciado(), "1/1") << resumo;
    EXPECT_EQ(modulo->UltimaNota.NumeroRPS, "1");

    TNFSeResultadoEmissao ok = TNFSeResultadoEmissao::Ok();
    ok.NumeroNFSe = "77";
    ok.ChaveNFSe = "35503082211222333000181000000000000126010000000001";
    modulo->RespostaEmissao = ok;
    transmitirLendoResumo(ids[1]);
    // RPS 1 is taken by the unsettled order, so the second order is announced and sent as 2.
    EXPECT_EQ(rpsAnunciado(), "1/2") << resumo;
    EXPECT_EQ(modulo->UltimaNota.NumeroRPS, "2");

    // The refused order again: the environment has no note for its DPS, so the same DPS, RPS 1, is
    // what goes out, and what the review says.
    modulo->RespostaConsulta = TNFSeResultadoConsulta::Inexistente("DPS nao encontrada.");
    // The third answer carries its own number and key, so that the retried order's note is not the
    // same as the one already given to the second order.
    ok.NumeroNFSe = "78";
    ok.ChaveNFSe = "35503082211222333000181000000000000126010000000002";
    modulo->RespostaEmissao = ok;
    transmitirLendoResumo(ids[0]);
    EXPECT_EQ(rpsAnunciado(), "1/1") << resumo;
    // Before sending again, the program asks the environment about RPS 1. The third "Emitir" call
    // then shows that the order was really sent and not just looked up.
    EXPECT_EQ(modulo->UltimaConsulta.NumeroRPS, "1");
    EXPECT_EQ(std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Emitir"), 3);
    EXPECT_EQ(modulo->UltimaNota.NumeroRPS, "1");
}

TEST_F(FrmNFSeOSTest, EmissionErrorIsLoggedAndShownAndTheButtonsComeBack) {
    PrepararBanco(false);
    const int id = CriarOSTeste(&db);
    TFrmNFSeOS f;
    f.show();
    Botao(f, "btnPesquisar")->click();
    // The configuration goes away between the confirmation and the emission.
    Dialogos().SimNao = [this](QWidget*, const std::string&, TBotaoPadrao) {
        // The update switches off every row of NFSE_CONFIG while the question is being answered,
        // after the review has already been shown. Returning true answers Yes, so the attempt goes
        // on and meets the missing configuration by itself.
        Exec("UPDATE NFSE_CONFIG SET C_ATIVO = 'N'");
        return true;
    };
    std::vector<std::string> detalhes;
    Dialogos().ErroDetalhado = [&](QWidget*, const std::string& texto, const std::string& detalhe) {
        erros.push_back(texto);
        detalhes.push_back(detalhe);
    };
    Grade(f)->setCurrentCell(LinhaDoId(f, id), 0);
    Transmitir(f);
    // Stopped before anything was signed: not sent, with the reason as the detail.
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "A NFS-e nao pode ser enviada, e nada foi enviado. Corrija o que o detalhe indica e emita de novo.");
    // The detail is built as in the outcome test: the reason, a blank line and then the code.
    EXPECT_EQ(detalhes, std::vector<std::string>{"Configuracao de NFS-e ativa nao encontrada.\n\nCodigo: VALIDACAO"});
    const auto log = Log(f);
    // Searched in the whole log instead of at a fixed place, since other lines may follow the
    // error.
    EXPECT_NE(std::find(log.begin(), log.end(), "[ERRO] " + erros[0]), log.end());
    EXPECT_TRUE(Botao(f, "btnEmitir")->isEnabled());
    EXPECT_TRUE(Botao(f, "btnPesquisar")->isEnabled());
    // No "Emitir" call: the check stopped the attempt before the engine was asked to send
    // anything.
    EXPECT_EQ(std::count(modulo->Chamadas.begin(), modulo->Chamadas.end(), "Emitir"), 0);
}

// The database server answers slowly at each step of the user's road: the window keeps running and
// repainting, the busy box over it says what the program waits for, then the result arrives.
TEST_F(FrmNFSeOSTest, WhileTheDatabaseIsSlowTheWindowRepaintsAndSaysWhatItWaitsFor) {
    PrepararBanco(false);
    TFrmNFSeOS f;
    f.show();
    // Declared before the probe, which takes a reference to it, so that the probe is destroyed
    // first.
    testing_ui::TBancoLento lento;
    testing_ui::TSondaBancoLento sonda(lento, &f);
    // Gives the steps of all busy boxes seen so far, which is why each expected list below is the
    // previous one plus one entry. On the way it checks that each box lies over the list window
    // and is modal to that window.
    const auto caixas = [&] {
        std::vector<std::string> r;
        for (const auto& c : sonda.Caixas()) {
            r.push_back(c.Etapa);
            EXPECT_EQ(c.Sobre, &f) << c.Etapa;
            EXPECT_EQ(c.Modalidade, Qt::WindowModal) << c.Etapa;
        }
        return r;
    };

    // The slowdown is armed again before each step. The three calls in this test match the three
    // held answers counted at the end.
    lento.Armar();
    Botao(f, "btnCriarTeste")->click();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(caixas(), std::vector<std::string>{"Criando a OS de teste..."});
    // The click also refreshed the list, as the log shows, yet it produced a single busy box.
    EXPECT_EQ(Log(f).back(), "[INFO] 1 OS encontrada(s).");

    lento.Armar();
    // The filter accepts an order number as well as a customer's name.
    Edit(f, "edtFiltro")->setText(QString::number(kNumeroOSTeste));
    Botao(f, "btnPesquisar")->click();
    EXPECT_EQ(caixas(), (std::vector<std::string>{"Criando a OS de teste...", "Buscando as ordens de servico..."}));
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(LinhaDaGrade(f, 0)[1], std::to_string(kNumeroOSTeste));

    // The review's first calculation runs before the review shows: its box, the modal window
    // meanwhile, is over the list.
    lento.Armar();
    Transmitir(f);
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(caixas(), (std::vector<std::string>{"Criando a OS de teste...", "Buscando as ordens de servico...",
                                                  "Calculando a NFS-e..."}));
    EXPECT_EQ(avisos, std::vector<std::string>{"NFS-e emitida com sucesso: 77"});
    EXPECT_EQ(lento.Retidos(), 3);
    // Each wait repainted the window at least once.
    EXPECT_GE(sonda.Pinturas(), 3);
    // No busy box may remain as a child of the window. One that was only hidden would still be
    // found here.
    EXPECT_TRUE(f.findChildren<QProgressDialog*>(QStringLiteral("dlgOcupado")).isEmpty());
}

}  // namespace
}  // namespace talvane
