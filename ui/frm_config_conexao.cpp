/*
 * Builds the dialog for the Firebird connection settings and moves them between its fields, the
 * saved settings and a test connection. FormCreate fills the fields from what was saved and
 * LerTela turns them back into a config; both the test and the save start from LerTela, so they
 * act on what is typed at that moment. The test connects database_ in the background and saves
 * nothing, while the save writes the settings without connecting. The constructor creates the
 * widgets first, then fills them, and only then starts the watcher for unsaved changes.
 */
#include "ui/frm_config_conexao.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <stdexcept>

#include "app/services/configuracao_service.h"
#include "platform/text.h"
#include "ui/dialogos.h"
#include "ui/tela_utils.h"
#include "ui/trabalho_fundo.h"
#include "ui/widgets.h"

namespace talvane {

namespace {

// The port as typed; anything that is not a number leaves the client's default.
int LerPorta(const std::string& texto) {
    const std::string s = Trim(texto);
    int porta = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), porta);
    // The whole trimmed text has to be a number that fits an int: "3050" gives 3050, while "",
    // "30x" and "99999999999" all give 0.
    if (ec != std::errc() || fim != s.data() + s.size()) return 0;
    return porta;
}

}  // namespace

TFrmNFSeConfigConexao::TFrmNFSeConfigConexao(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FrmNFSeConfigConexao"));
    setWindowTitle(QStringLiteral("Conexao com o Banco de Dados"));

    auto* grupo = new QGroupBox(QStringLiteral(" Conexao com o banco de dados (Firebird) "), this);
    auto* formulario = new QFormLayout(grupo);

    edtDatabase = NovoEdit(grupo, "edtDatabase");
    btn_OpenFileDB = NovoBotao(grupo, "btn_OpenFileDB", "...");
    auto* linhaBanco = new QHBoxLayout();
    linhaBanco->addWidget(edtDatabase, 1);
    linhaBanco->addWidget(btn_OpenFileDB);
    formulario->addRow(QStringLiteral("Banco:"), linhaBanco);

    edtUserName = NovoEdit(grupo, "edtUserName");
    formulario->addRow(QStringLiteral("Usuario:"), edtUserName);

    edtPassword = NovoEdit(grupo, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    formulario->addRow(QStringLiteral("Senha:"), edtPassword);

    edtServer = NovoEdit(grupo, "edtServer");
    formulario->addRow(QStringLiteral("Servidor:"), edtServer);

    edtPort = NovoEdit(grupo, "edtPort");
    formulario->addRow(QStringLiteral("Porta:"), edtPort);

    btnConectar = NovoBotao(this, "btnConectar", "Testar conexao");
    btnSalvar = NovoBotao(this, "btnSalvar", "Salvar");
    auto* botoes = new QHBoxLayout();
    botoes->addStretch(1);
    botoes->addWidget(btnConectar);
    botoes->addWidget(btnSalvar);

    mmoLog = NovoLog(this);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* principal = new QVBoxLayout(this);
    principal->addWidget(grupo);
    principal->addLayout(botoes);
    principal->addWidget(mmoLog, 1);
    DimensionarNaTela(this, 520, 380);

    // Connected without ExecutarTratado because the slot catches a failed connection itself and
    // words its own message.
    connect(btnConectar, &QPushButton::clicked, this, &TFrmNFSeConfigConexao::btnConectarClick);
    // Errors of saving are not the handler's: they go to the default error display.
    connect(btnSalvar, &QPushButton::clicked, this, [this] { ExecutarTratado(this, [this] { btnSalvarClick(); }); });
    connect(btn_OpenFileDB, &QPushButton::clicked, this,
            [this] { ExecutarTratado(this, [this] { btn_OpenFileDBClick(); }); });

    FormCreate();
    // Created after FormCreate, so that filling the fields with the saved settings happens before
    // anything watches for changes.
    new TVigiaAlteracoes(this);
    if (!owner) CentralizarNaTela(this);
}

TFrmNFSeConfigConexao::~TFrmNFSeConfigConexao() = default;

// Creates the connection object that the test later uses, then fills the fields. With no saved
// settings it returns early and the fields stay blank.
void TFrmNFSeConfigConexao::FormCreate() {
    database_ = NovoBancoDaTela();
    TNFSeDBConnectionConfig config;
    if (!LerConexaoSalva(config)) return;
    edtDatabase->setText(QString::fromStdString(config.Database));
    edtUserName->setText(QString::fromStdString(config.UserName));
    edtPassword->setText(QString::fromStdString(config.Password));
    edtServer->setText(QString::fromStdString(config.Server));
    // A port that is not set stays blank instead of showing 0; LerPorta reads the blank back as 0,
    // so opening and saving does not alter it.
    if (config.Port > 0) edtPort->setText(QString::number(config.Port));
}

// The password is the one text taken as typed, since spaces at its ends may belong to it. The
// character set has no field here, so a caller that needs one sets it.
TNFSeDBConnectionConfig TFrmNFSeConfigConexao::LerTela() const {
    TNFSeDBConnectionConfig config;
    config.Database = Trim(edtDatabase->text().toStdString());
    config.UserName = Trim(edtUserName->text().toStdString());
    config.Password = edtPassword->text().toStdString();
    config.Server = Trim(edtServer->text().toStdString());
    config.Port = LerPorta(edtPort->text().toStdString());
    return config;
}

void TFrmNFSeConfigConexao::btnConectarClick() {
    TNFSeDBConnectionConfig config = LerTela();
    config.CharacterSet = "WIN1252";
    // An empty text means that the settings are acceptable; otherwise it is the message to show,
    // and no connection is tried.
    if (std::string problema = ValidarConexao(config); !problema.empty()) {
        MostrarErro(this, problema);
        return;
    }
    // A server that is slow to answer (or never does) must not freeze the window.
    const std::string onde =
        config.Server.empty()
            ? std::string("neste computador")
            : "no servidor " + config.Server + (config.Port > 0 ? ":" + std::to_string(config.Port) : std::string());
    try {
        // With server "srv" and port 3050 the text reads "no servidor srv:3050"; an empty server
        // reads "neste computador", whatever the port. The lambda borrows config by reference, so
        // this call has to last until the connection attempt ends.
        ExecutarEmFundo(this, "Conectando ao banco de dados " + onde + "...", [&] {
            ConectarBancoCom(*database_, config);
        });
    } catch (const std::exception& e) {
        MostrarErroDetalhado(this,
                             "Nao foi possivel conectar ao banco de dados \"" + config.Database + "\" " + onde +
                                 ". Confira o caminho do banco, o servidor, a porta, o usuario e a senha, e se o "
                                 "Firebird esta em funcionamento; depois teste de novo.",
                             e.what());
        return;
    }
    AdicionarLog(mmoLog, "Conectado com sucesso.");
}

void TFrmNFSeConfigConexao::btnSalvarClick() {
    // Starts from Empty() and copies only the five values that have a field, so the remaining
    // members are saved with the values of Empty() and not those of the test.
    TNFSeDBConnectionConfig config = TNFSeDBConnectionConfig::Empty();
    const TNFSeDBConnectionConfig tela = LerTela();
    config.Database = tela.Database;
    config.UserName = tela.UserName;
    config.Password = tela.Password;
    config.Server = tela.Server;
    config.Port = tela.Port;
    GravarConexao(config);
    // Reached only when GravarConexao did not throw; after a failure the edits still count as
    // unsaved.
    MarcarSemAlteracoes(this);
    AdicionarLog(mmoLog, "Configuracao de conexao salva.");
}

void TFrmNFSeConfigConexao::btn_OpenFileDBClick() {
    const std::string arquivo = Dialogos().AbrirArquivo(this, Trim(edtDatabase->text().toStdString()));
    // An empty name means that no file was chosen, and the typed path is kept.
    if (arquivo.empty()) return;
    edtDatabase->setText(QString::fromStdString(arquivo));
    // QLineEdit emits textEdited only for what the user types, not for setText, so the new path is
    // marked as a change explicitly.
    MarcarAlterado(this, edtDatabase);
}

void AbrirConfiguracaoConexao() {
    auto form = std::make_unique<TFrmNFSeConfigConexao>(nullptr);
    form->exec();
}

}  // namespace talvane
