/*
 * Checks the steps around program start and end: finding or creating the database, fixing the date
 * format, running calls queued by worker threads, releasing modules and applying a style. The
 * database tests run in a temporary program folder with the dialogs replaced by recorders, so
 * messages can be compared and questions answered from a list. When the configured database cannot
 * be opened, VerificarBancoDeDados asks the user; a yes runs the callback that opens the
 * connection form and then tries again, and a no makes it return false.
 */
#include "ui/inicializacao.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <string>
#include <thread>
#include <vector>

#include "app/data/database.h"
#include "platform/datetime.h"
#include "platform/main_thread.h"
#include "ui/dialogos.h"
#include "ui/frm_config_conexao.h"
#include "tests/ui/banco_lento.h"
#include "tests/ui/ui_fixture.h"

namespace talvane {
namespace {

class InicializacaoTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        TDialogos d = testing_ui::DialogosGravados(informacoes, erros);
        d.ErroSimNao = [this](QWidget*, const std::string& t) {
            perguntas.push_back(t);
            // Answers are used front first, and an exhausted list counts as no, so an unexpected
            // extra question ends the retry loop instead of prolonging it.
            const bool sim = !respostas.empty() && respostas.front();
            if (!respostas.empty()) respostas.erase(respostas.begin());
            return sim;
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    // Undoes SetUp in reverse: the replaced dialogs go first, while the lists their callbacks
    // write to still exist.
    void TearDown() override {
        dialogos_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    // A settings file naming a database that cannot be opened.
    void ConfigurarBancoInacessivel() {
        TNFSeDBConnectionConfig c = TNFSeDBConnectionConfig::Empty();
        c.Database = Pasta() + "sumiu/base.fdb";
        // With a settings file present the check treats the database as configured, so it asks
        // about the failure and does not create a new one.
        SalvarConfigConexao(c);
    }

    std::vector<std::string> informacoes, erros, perguntas;
    std::vector<bool> respostas;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

TEST_F(InicializacaoTest, FirstRunCreatesTheDatabaseAndTellsWhereSecondRunIsSilent) {
    int aberturas = 0;
    // The callback stands where the connection form would open, so aberturas counts how often the
    // user would have been sent there.
    EXPECT_TRUE(VerificarBancoDeDados([&] { ++aberturas; }));
    const std::string banco = Pasta() + "dados/dorvale.fdb";
    EXPECT_TRUE(std::filesystem::exists(banco));
    ASSERT_EQ(informacoes.size(), 1u);
    EXPECT_EQ(informacoes[0], "Primeira execucao: o banco de dados foi criado em\r\n" + banco);
    EXPECT_TRUE(std::filesystem::exists(CaminhoArquivoConexao()));

    // Emptied so that a message from the second run cannot be confused with the one from the
    // first.
    informacoes.clear();
    EXPECT_TRUE(VerificarBancoDeDados([&] { ++aberturas; }));
    EXPECT_TRUE(informacoes.empty());
    EXPECT_TRUE(perguntas.empty());
    EXPECT_EQ(aberturas, 0);
}

// Before the menu there is no window: opening and migrating a slow database shows the busy box over
// the whole application, the event loop running meanwhile.
TEST_F(InicializacaoTest, ASlowDatabaseAtStartUpShowsTheBusyBoxThenTheCheckPasses) {
    testing_ui::TBancoLento lento;
    testing_ui::TSondaBancoLento sonda(lento, nullptr);
    lento.Armar();
    EXPECT_TRUE(VerificarBancoDeDados([] {}));
    // Stops the test here if no box was recorded, since the next lines index the first entry.
    ASSERT_EQ(sonda.Caixas().size(), 1u);
    EXPECT_EQ(sonda.Caixas()[0].Etapa, "Abrindo o banco de dados...");
    EXPECT_EQ(sonda.Caixas()[0].Sobre, nullptr);
    EXPECT_EQ(sonda.Caixas()[0].Modalidade, Qt::ApplicationModal);
    EXPECT_EQ(lento.Retidos(), 1);
    EXPECT_EQ(informacoes, std::vector<std::string>{"Primeira execucao: o banco de dados foi criado em\r\n" + Pasta() +
                                                    "dados/dorvale.fdb"});
}

TEST_F(InicializacaoTest, UnreachableDatabaseAnsweredNoEndsWithoutTheForm) {
    ConfigurarBancoInacessivel();
    int aberturas = 0;
    respostas = {false};
    EXPECT_FALSE(VerificarBancoDeDados([&] { ++aberturas; }));
    EXPECT_EQ(aberturas, 0);
    ASSERT_EQ(perguntas.size(), 1u);
    const std::string prefixo = "Nao foi possivel conectar ao banco de dados configurado:\r\n" + Pasta() + "sumiu/base.fdb";
    // Only the beginning and the end of the question are compared, leaving the text between them
    // free to vary.
    EXPECT_EQ(perguntas[0].rfind(prefixo, 0), 0u) << perguntas[0];
    const std::string sufixo = "\r\n\r\nDeseja abrir a configuracao de conexao com o banco de dados?";
    // Guards the unsigned subtraction below, which would wrap around if the question were shorter
    // than the suffix.
    ASSERT_GT(perguntas[0].size(), sufixo.size());
    EXPECT_EQ(perguntas[0].substr(perguntas[0].size() - sufixo.size()), sufixo);
    // Answering no must not fall back to creating the default database.
    EXPECT_FALSE(std::filesystem::exists(Pasta() + "dados"));
}

TEST_F(InicializacaoTest, YesRetriesAfterTheFormWhateverTheUserDidThere) {
    ConfigurarBancoInacessivel();
    int aberturas = 0;
    // Traced: the first failure gets yes and opens the form, the second gets yes and opens it
    // again, the third gets no and ends the check. That makes three questions and two openings.
    respostas = {true, true, false};
    EXPECT_FALSE(VerificarBancoDeDados([&] { ++aberturas; }));  // nothing fixed: asked again each time
    EXPECT_EQ(aberturas, 2);
    EXPECT_EQ(perguntas.size(), 3u);
    EXPECT_TRUE(informacoes.empty());
}

TEST_F(InicializacaoTest, TheRealConnectionFormFixesThePathAndTheCheckPasses) {
    // Receives the settings of the working database; its path is typed into the form later and
    // compared with what was saved.
    TNFSeDBConnectionConfig criado;
    ASSERT_EQ(InicializarBancoDeDados(criado), 2);  // a good database exists, but the settings point away
    ConfigurarBancoInacessivel();

    bool formVisto = false;
    respostas = {true};
    // Registered before the check starts, because that call does not return while the modal form
    // is open.
    testing_ui::QuandoModalAbrir<TFrmNFSeConfigConexao>([&](QWidget* modal) {
        auto* form = qobject_cast<TFrmNFSeConfigConexao*>(modal);
        formVisto = form != nullptr;
        // Closing a window of another type lets the check continue, so the test fails on formVisto
        // instead of hanging.
        if (!form) {
            modal->close();
            return;
        }
        EXPECT_EQ(form->parentWidget(), nullptr);
        form->findChild<QLineEdit*>(QStringLiteral("edtDatabase"))->setText(QString::fromStdString(criado.Database));
        form->findChild<QPushButton*>(QStringLiteral("btnSalvar"))->click();
        // Saving alone is not relied on to close the form; once it is closed, the check tries the
        // connection again.
        form->close();
    });
    // Called without a callback, so the default one opens the real form.
    EXPECT_TRUE(VerificarBancoDeDados());
    EXPECT_TRUE(formVisto);
    EXPECT_EQ(perguntas.size(), 1u);
    EXPECT_TRUE(erros.empty());
    TNFSeDBConnectionConfig lido;
    ASSERT_TRUE(CarregarConfigConexao(lido));
    EXPECT_EQ(lido.Database, criado.Database);
}

// Whatever the computer's own date order and separator, the program's dates read dd/mm/aaaa.
TEST(Inicializacao, ProgramDatesReadDayMonthYearWithSlashes) {
    // The format settings are shared by the whole program, so they are kept here and put back
    // after the loop.
    const TFormatSettings antes = FormatSettings();
    for (const char* separador : {"/", ".", "-"}) {
        TFormatSettings usuario = TFormatSettings::Brazilian();
        usuario.DateSeparator = separador[0];
        // Month first on purpose: if this setting survived, 5 January would not read "05/01/2024".
        usuario.ShortDateFormat = "mm/dd/yyyy";
        SetFormatSettings(usuario);
        DefinirFormatoDatas();
        // Day and month differ and are both at most 12, so swapping them would give another
        // valid-looking date, "01/05/2024", which the comparison catches.
        const TDateTime d = EncodeDateTime(2024, 1, 5, 8, 30, 0);
        EXPECT_EQ(DateToStr(d), "05/01/2024");
        EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", d), "05/01/2024 08:30");
    }
    SetFormatSettings(antes);
}

// Calls queued by a worker wait until the main thread processes events. One that throws is
// reported through the error dialog and does not stop those behind it.
TEST(Inicializacao, WorkersQueuedCallsRunInTheEventLoop) {
    testing_ui::App();
    VincularFilaPrincipal();
    int executadas = 0;
    std::thread t([&] {
        QueueToMainThread([&] { ++executadas; });
        QueueToMainThread([] { throw std::runtime_error("falhou na fila"); });
        QueueToMainThread([&] { ++executadas; });
    });
    // After the join all three calls are queued, and executadas is changed only by the event loop
    // below.
    t.join();
    std::vector<std::string> erros;
    TDialogos d = TDialogos::Padrao();
    d.Erro = [&](QWidget*, const std::string& t) { erros.push_back(t); };
    // Must be in place before events are processed, since the exception is reported when the
    // queued call runs, not when it is queued.
    TDialogosTemporarios temporarios(d);
    // Stops as soon as both counting calls have run, and gives up after 50 passes of at most 20
    // ms, about one second, so a lost call fails the test without hanging it.
    for (int i = 0; i < 50 && executadas < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Done before the checks, because a failing ASSERT returns at once and would leave the queue
    // bound for later tests.
    DesvincularFilaPrincipal();
    EXPECT_EQ(executadas, 2);
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "falhou na fila");
}

TEST(Inicializacao, ExitWithoutSweepsReleasesTheModules) {
    testing_ui::App();
    EXPECT_TRUE(FinalizarModulos());
}

TEST(Inicializacao, NoStyleFileKeepsTheDefaultLook) {
    testing_ui::App();
    // The default style differs between platforms, so its name is compared with itself before and
    // after, not with a fixed text.
    const QString antes = QApplication::style()->name();
    AplicarEstilo();  // nothing beside the test program
    EXPECT_EQ(QApplication::style()->name(), antes);
    EXPECT_NE(CaminhoArquivoEstilo().find("Styles/WindowsModern.vsf"), std::string::npos);
}

}  // namespace
}  // namespace talvane
