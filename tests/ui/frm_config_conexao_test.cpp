/*
 * Exercises the database connection form in a temporary executable folder, with its dialogs
 * replaced by recorders so that messages can be counted. Saving is judged by the settings file
 * read back as text and by a second form that loads it; testing the connection is judged by the
 * connection state, the log and the absence of that file. For a slow connection, a silent loopback
 * server holds the attempt open until a timer on the user-interface thread has seen the progress
 * box. That test can pass only if events are processed while the click on the test button is still
 * running.
 */
#include "ui/frm_config_conexao.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/database.h"
#include "platform/regex.h"
#include "ui/dialogos.h"
#include "tests/ui/ui_fixture.h"

namespace talvane {
namespace {

class FrmConfigConexaoTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    // The folder comes first because the settings path depends on it, and the dialogs are replaced
    // before a test builds its form.
    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        TDialogos d = testing_ui::DialogosGravados(informacoes, erros);
        // Records the path the form offers as the current one and returns arquivoEscolhido, which
        // is empty until a test sets it; empty stands for a cancelled picker.
        d.AbrirArquivo = [this](QWidget*, const std::string& atual) {
            arquivosAtuais.push_back(atual);
            return arquivoEscolhido;
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);
    }
    // Undoes SetUp in reverse: the replaced dialogs go before the folder does.
    void TearDown() override {
        dialogos_.reset();
        PastaExecutavelTemporaria::TearDown();
    }

    static QLineEdit* Edit(QWidget& f, const char* nome) { return f.findChild<QLineEdit*>(QString::fromLatin1(nome)); }
    static QPushButton* Botao(QWidget& f, const char* nome) {
        return f.findChild<QPushButton*>(QString::fromLatin1(nome));
    }
    // Skipping empty parts makes an empty log an empty list; a plain split would give one empty
    // string and spoil the size checks.
    static QStringList Log(QWidget& f) {
        return f.findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"))->toPlainText().split(QLatin1Char('\n'),
                                                                                          Qt::SkipEmptyParts);
    }
    // Read in binary so line endings arrive untouched, which is why the patterns in the tests
    // allow an optional carriage return. A file that does not exist gives an empty string.
    std::string Ini() const {
        std::ifstream in(CaminhoArquivoConexao(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Declared before dialogos_, so they are destroyed after it: the installed dialogs write into
    // these members.
    std::vector<std::string> informacoes, erros, arquivosAtuais;
    std::string arquivoEscolhido;
    std::unique_ptr<TDialogosTemporarios> dialogos_;
};

TEST_F(FrmConfigConexaoTest, ControlsByNameAndEmptyWithoutSettings) {
    TFrmNFSeConfigConexao f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Conexao com o Banco de Dados");
    for (const char* nome : {"edtDatabase", "edtUserName", "edtPassword", "edtServer", "edtPort"}) {
        // findChild gives null for an unknown name, so this stops the test before the next line
        // dereferences it.
        ASSERT_NE(Edit(f, nome), nullptr) << nome;
        EXPECT_TRUE(Edit(f, nome)->text().isEmpty()) << nome;
    }
    EXPECT_EQ(Edit(f, "edtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Botao(f, "btnConectar")->text().toStdString(), "Testar conexao");
    EXPECT_EQ(Botao(f, "btnSalvar")->text().toStdString(), "Salvar");
    EXPECT_EQ(Botao(f, "btn_OpenFileDB")->text().toStdString(), "...");
    EXPECT_TRUE(f.findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"))->isReadOnly());
}

TEST_F(FrmConfigConexaoTest, SaveAndLoadRoundTripNeverKeepsThePasswordInClear) {
    // The blanks at both ends matter: the other fields are trimmed on saving, but a password must
    // come back exactly as typed.
    const std::string senha = " s3gr3d0 com espaco ";
    {
        // This form lives in its own scope, so the one built later takes its values from the file
        // alone.
        TFrmNFSeConfigConexao f;
        Edit(f, "edtDatabase")->setText(QStringLiteral("  /srv/dados/base.fdb  "));
        Edit(f, "edtUserName")->setText(QStringLiteral(" OPERADOR "));
        Edit(f, "edtPassword")->setText(QString::fromStdString(senha));
        Edit(f, "edtServer")->setText(QStringLiteral(" servidor.local "));
        Edit(f, "edtPort")->setText(QStringLiteral(" 3051 "));
        Botao(f, "btnSalvar")->click();
        EXPECT_TRUE(erros.empty());
        ASSERT_EQ(Log(f).size(), 1);
        EXPECT_TRUE(Regex::IsMatch(Log(f)[0].toStdString(), R"(^\d\d:\d\d:\d\d Configuracao de conexao salva\.$)"));
    }
    const std::string ini = Ini();
    EXPECT_EQ(ini.find("s3gr3d0"), std::string::npos) << ini;
    // With (?m) the anchors match at each line. The stored password must be the prefix followed by
    // base64 text and nothing else on the line.
    EXPECT_TRUE(Regex::IsMatch(ini, R"((?m)^Password=DPAPI1:[A-Za-z0-9+/]+={0,2}\r?$)")) << ini;
    EXPECT_NE(ini.find("Database=/srv/dados/base.fdb"), std::string::npos);
    // Written to the file although no field filled in above supplies it.
    EXPECT_NE(ini.find("CharacterSet=WIN1252"), std::string::npos);

    TFrmNFSeConfigConexao f;
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/srv/dados/base.fdb");
    EXPECT_EQ(Edit(f, "edtUserName")->text().toStdString(), "OPERADOR");
    EXPECT_EQ(Edit(f, "edtPassword")->text().toStdString(), senha);
    EXPECT_EQ(Edit(f, "edtServer")->text().toStdString(), "servidor.local");
    EXPECT_EQ(Edit(f, "edtPort")->text().toStdString(), "3051");
}

// Follows one value both ways: "abc" is saved as Port=0, and a stored 0 is loaded as an empty
// field, not as "0".
TEST_F(FrmConfigConexaoTest, NonNumericPortSavesZeroAndLoadsEmpty) {
    {
        TFrmNFSeConfigConexao f;
        Edit(f, "edtPort")->setText(QStringLiteral("abc"));
        Botao(f, "btnSalvar")->click();  // an empty path is saved as typed
    }
    EXPECT_NE(Ini().find("Port=0"), std::string::npos);
    EXPECT_TRUE(Regex::IsMatch(Ini(), R"((?m)^Database=\r?$)")) << Ini();
    TFrmNFSeConfigConexao f;
    EXPECT_TRUE(Edit(f, "edtPort")->text().isEmpty());
}

TEST_F(FrmConfigConexaoTest, SaveFailureGoesToTheErrorDisplayWithoutLogLine) {
    // A directory at that path makes opening the file for writing fail whatever permissions the
    // test runs with.
    std::filesystem::create_directories(CaminhoArquivoConexao());  // a folder where the file should be
    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QStringLiteral("/x.fdb"));
    Botao(f, "btnSalvar")->click();
    EXPECT_EQ(erros.size(), 1u);
    EXPECT_TRUE(Log(f).isEmpty());
}

TEST_F(FrmConfigConexaoTest, TestWithBlankPathAsksForItWithoutConnecting) {
    TFrmNFSeConfigConexao f;
    // Blanks alone count as no path, so the form stops before it tries to connect.
    Edit(f, "edtDatabase")->setText(QStringLiteral("   "));
    Botao(f, "btnConectar")->click();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Informe o caminho do banco de dados.");
    EXPECT_FALSE(f.Database().Connection().Connected());
    EXPECT_TRUE(Log(f).isEmpty());
    EXPECT_FALSE(std::filesystem::exists(CaminhoArquivoConexao()));  // testing saves nothing
}

TEST_F(FrmConfigConexaoTest, TestConnectsTwiceAndReportsFailuresInABox) {
    TNFSeDBConnectionConfig criado;
    ASSERT_EQ(InicializarBancoDeDados(criado), 2);
    // Clears any settings file left by creating the database. The form then starts empty, and the
    // last check can show that testing wrote none.
    std::filesystem::remove(CaminhoArquivoConexao());

    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QString::fromStdString(criado.Database));
    Edit(f, "edtUserName")->setText(QStringLiteral("SYSDBA"));
    Botao(f, "btnConectar")->click();
    // The second click finds the connection already open; it must succeed again and add its own
    // log line.
    Botao(f, "btnConectar")->click();
    EXPECT_TRUE(erros.empty()) << erros.front();
    EXPECT_TRUE(f.Database().Connection().Connected());
    ASSERT_EQ(Log(f).size(), 2);
    EXPECT_TRUE(Log(f)[1].endsWith(QStringLiteral(" Conectado com sucesso.")));

    // The folder does not exist either, so the attempt fails after two successes on the same form.
    Edit(f, "edtDatabase")->setText(QString::fromStdString(Pasta() + "nao/existe.fdb"));
    Botao(f, "btnConectar")->click();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_FALSE(erros[0].empty());
    EXPECT_EQ(Log(f).size(), 2);  // nothing logged for a failure
    EXPECT_FALSE(std::filesystem::exists(CaminhoArquivoConexao()));
}

// A database server on a loopback port that takes the connection and answers nothing until the test
// lets it go; then it hangs up.
class ServidorMudo {
public:
    ServidorMudo() {
        escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port passed to bind is 0 and the system picks a free one;
        // getsockname then tells which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(escuta_, 4) != 0 || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("loopback listener");
        porta_ = ntohs(a.sin_port);
        // Started last in the constructor, when the socket is listening and the members the thread
        // reads are ready.
        fio_ = std::thread([this] {
            std::vector<int> aceitas;
            // Upper bound for the thread: if nobody releases it, it hangs up after a minute
            // instead of blocking the run.
            const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            // A wait of zero milliseconds only asks whether the release has happened, without
            // blocking.
            while (liberado_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < limite) {
                pollfd p{escuta_, POLLIN, 0};
                // The 20 ms timeout limits how long a release goes unnoticed while no client
                // arrives.
                if (::poll(&p, 1, 20) == 1) {
                    const int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
                    // The connection is kept open and unanswered. Closing it after the loop is
                    // what makes the waiting client fail.
                    if (c >= 0) aceitas.push_back(c), aceitou_ = true;
                }
            }
            for (int c : aceitas) ::close(c);
        });
    }
    // The order matters: without the release, join could wait out the minute, and the listening
    // socket must stay open until the thread that polls it has ended.
    ~ServidorMudo() {
        Liberar();
        fio_.join();
        ::close(escuta_);
    }
    int Porta() const { return porta_; }
    bool Aceitou() const { return aceitou_; }
    void Liberar() {
        // Both the test and the destructor call this. The exchange lets only the first through,
        // because setting a promise twice throws.
        if (!liberou_.exchange(true)) liberar_.set_value();
    }

private:
    int escuta_ = -1, porta_ = 0;
    // Must be declared before liberado_, whose initialiser takes the future from it.
    std::promise<void> liberar_;
    std::shared_future<void> liberado_ = liberar_.get_future().share();
    std::atomic<bool> aceitou_{false}, liberou_{false};
    std::thread fio_;
};

// The test connects off the user-interface thread: while the server keeps silent the window runs and
// shows where it is connecting; the failure then comes in a plain sentence, the server's text apart.
TEST_F(FrmConfigConexaoTest, WhileTheServerDelaysTheWindowRunsAndTheFailureIsSaidPlainly) {
    ServidorMudo servidor;
    std::vector<std::pair<std::string, std::string>> detalhados;
    // Starts from the dialogs installed by SetUp and replaces just the detailed error, so a plain
    // error would still land in erros.
    TDialogos d = Dialogos();
    d.ErroDetalhado = [&](QWidget*, const std::string& texto, const std::string& detalhe) {
        detalhados.emplace_back(texto, detalhe);
    };
    TDialogosTemporarios comDetalhe(d);

    TFrmNFSeConfigConexao f;
    f.show();
    Edit(f, "edtDatabase")->setText(QStringLiteral("/dados/talvane.fdb"));
    Edit(f, "edtUserName")->setText(QStringLiteral("SYSDBA"));
    Edit(f, "edtServer")->setText(QStringLiteral("127.0.0.1"));
    Edit(f, "edtPort")->setText(QString::number(servidor.Porta()));
    const std::string onde = "no servidor 127.0.0.1:" + std::to_string(servidor.Porta());
    bool viuEtapa = false;
    // Only the user-interface thread's timer lets the server hang up: were that thread blocked, the
    // connection would wait the server's minute and the step would never be seen.
    QTimer sonda;
    QObject::connect(&sonda, &QTimer::timeout, &sonda, [&] {
        const auto* caixa = f.findChild<QProgressDialog*>(QStringLiteral("dlgOcupado"));
        // All conditions must hold in the same tick: connection accepted, box visible and exact
        // text. Only then is the server released, so viuEtapa proves that the window was live
        // during the wait.
        if (servidor.Aceitou() && caixa && caixa->isVisible() &&
            caixa->labelText().toStdString() == "Conectando ao banco de dados " + onde + "...") {
            viuEtapa = true;
            sonda.stop();
            servidor.Liberar();
        }
    });
    sonda.start(10);
    // Returns only when the attempt is over, with events processed meanwhile; the outcome can
    // therefore be checked right after it.
    Botao(f, "btnConectar")->click();
    sonda.stop();
    EXPECT_TRUE(viuEtapa);
    EXPECT_TRUE(erros.empty()) << erros.front();
    ASSERT_EQ(detalhados.size(), 1u);
    EXPECT_EQ(detalhados[0].first,
              "Nao foi possivel conectar ao banco de dados \"/dados/talvane.fdb\" " + onde +
                  ". Confira o caminho do banco, o servidor, a porta, o usuario e a senha, e se o Firebird esta em "
                  "funcionamento; depois teste de novo.");
    // The server's own text varies, so it is only required to be present, apart from the plain
    // sentence.
    EXPECT_FALSE(detalhados[0].second.empty());
    EXPECT_FALSE(f.Database().Connection().Connected());
    EXPECT_TRUE(Log(f).isEmpty());
}

TEST_F(FrmConfigConexaoTest, FilePickerReplacesThePathOnlyWhenConfirmed) {
    TFrmNFSeConfigConexao f;
    Edit(f, "edtDatabase")->setText(QStringLiteral("/antes.fdb"));
    // arquivoEscolhido is still empty here, so this click acts as a cancelled picker and the path
    // must stay.
    Botao(f, "btn_OpenFileDB")->click();
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/antes.fdb");
    arquivoEscolhido = "/escolhido/banco.fdb";
    Botao(f, "btn_OpenFileDB")->click();
    EXPECT_EQ(Edit(f, "edtDatabase")->text().toStdString(), "/escolhido/banco.fdb");
    ASSERT_EQ(arquivosAtuais.size(), 2u);
    // The picker is given the path already in the field.
    EXPECT_EQ(arquivosAtuais[0], "/antes.fdb");
}

}  // namespace
}  // namespace talvane
