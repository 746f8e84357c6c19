#include "ui/inicializacao.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTranslator>
#include <QWheelEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/services/conferencia_inicial.h"
#include "app/services/configuracao_service.h"
#include "app/services/ibge_municipios.h"
#include "app/services/param_municipal_service.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "platform/main_thread.h"
#include "ui/dialogos.h"
#include "ui/frm_config_conexao.h"
#include "ui/frm_menu_main.h"
#include "ui/schemas_publicados.h"
#include "ui/trabalho_fundo.h"

namespace talvane {

namespace {

// Runs what the workers queued. A call that raises is shown and dropped; the others still run.
void ProcessarFilaPrincipal() {
    for (;;) {
        try {
            ProcessQueuedCalls();
            return;
        } catch (...) {
            MostrarErroPadrao(QApplication::activeWindow(), std::current_exception());
        }
    }
}

std::atomic<bool> encerramentoSolicitado{false};
std::atomic<std::chrono::steady_clock::rep> instanteDoEncerramento{0};
int sinalFds[2] = {-1, -1};

extern "C" void AoReceberSinal(int) {
    // The first signal counts; clock_gettime, under the steady clock, may be called here.
    std::chrono::steady_clock::rep nenhum = 0;
    instanteDoEncerramento.compare_exchange_strong(nenhum,
                                                   std::chrono::steady_clock::now().time_since_epoch().count());
    encerramentoSolicitado = true;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(sinalFds[1], &c, 1);
}

void InstalarHandlers() {
    struct sigaction sa {};
    sa.sa_handler = &AoReceberSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) sigaction(sinal, &sa, nullptr);
}

sigset_t SinaisDeEncerramento() {
    sigset_t sinais;
    sigemptyset(&sinais);
    for (int sinal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sinais, sinal);
    return sinais;
}

// Threads started afterwards inherit the mask, the database engine's and Qt's included.
void BloquearSinaisDeEncerramento() {
    const sigset_t sinais = SinaisDeEncerramento();
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
}

// Takes the blocked signals for the whole process and hands them to the event loop. A signal is
// obeyed within kPrazoSinal whatever the program is waiting for (a database work under way, a
// server that does not answer): past it the process ends here. What was not committed by then is
// rolled back by the database, and an emission cut short is settled at the next start.
// The waiting thread reads the signals from a descriptor and its stop from another, so that the
// exit, when it ran in time, stops and joins it.
class TEsperaDeSinais {
public:
    TEsperaDeSinais() {
        const sigset_t sinais = SinaisDeEncerramento();
        FSinais = ::signalfd(-1, &sinais, SFD_CLOEXEC);
        FParada = ::eventfd(0, EFD_CLOEXEC);
        if (FSinais < 0 || FParada < 0) return;
        FThread = std::jthread([this](std::stop_token parar) {
            const std::stop_callback aoParar(parar, [this] {
                const std::uint64_t um = 1;
                [[maybe_unused]] auto n = ::write(FParada, &um, sizeof um);
            });
            Esperar();
        });
    }
    ~TEsperaDeSinais() {
        if (FThread.joinable()) {
            FThread.request_stop();
            FThread.join();
        }
        for (int fd : {FSinais, FParada})
            if (fd >= 0) ::close(fd);
    }
    TEsperaDeSinais(const TEsperaDeSinais&) = delete;
    TEsperaDeSinais& operator=(const TEsperaDeSinais&) = delete;

private:
    // Waits on the descriptors up to `limite` (none: for ever); true when a signal came.
    bool AguardarSinal(int limite, int& sinal) {
        pollfd fds[2] = {{FSinais, POLLIN, 0}, {FParada, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, limite);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || (fds[1].revents & POLLIN)) return false;
            signalfd_siginfo info{};
            if (::read(FSinais, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                sinal = static_cast<int>(info.ssi_signo);
                return true;
            }
        }
    }

    void Esperar() {
        int sinal = 0;
        if (!AguardarSinal(-1, sinal)) return;
        AoReceberSinal(sinal);
        using namespace std::chrono;
        const auto prazo = InstanteDoEncerramentoSolicitado() + kPrazoSinal;
        for (;;) {
            const auto resta = duration_cast<milliseconds>(prazo - steady_clock::now()).count();
            if (resta <= 0) break;
            int outro = 0;
            // Another signal does not move the time limit; a stop means the exit ran in time.
            if (!AguardarSinal(static_cast<int>(resta) + 1, outro) && steady_clock::now() < prazo) return;
        }
        std::fflush(nullptr);
        std::quick_exit(0);
    }

    int FSinais = -1;
    int FParada = -1;
    std::jthread FThread;  // last: stopped and joined before the descriptors close
};

void IniciarEsperaDeSinais() {
    // Destroyed at the program's normal end, which stops and joins its thread.
    static TEsperaDeSinais espera;
}

// Hands the wheel over a value control to the scroll area that holds it.
class TFiltroRodaFormulario : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* alvo, QEvent* evento) override {
        if (evento->type() != QEvent::Wheel) return false;
        auto* controle = qobject_cast<QWidget*>(alvo);
        if (!controle || !(qobject_cast<QComboBox*>(controle) || qobject_cast<QAbstractSpinBox*>(controle)))
            return false;
        QScrollArea* area = nullptr;
        for (QWidget* w = controle->parentWidget(); w && !area; w = w->parentWidget())
            area = qobject_cast<QScrollArea*>(w);
        if (!area) return false;
        auto* roda = static_cast<QWheelEvent*>(evento);
        const bool horizontal = roda->angleDelta().y() == 0 && roda->angleDelta().x() != 0;
        QScrollBar* barra = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
        if (barra) QCoreApplication::sendEvent(barra, evento);
        return true;
    }
};

}  // namespace

bool CarregarTraducoesQt(QCoreApplication& app) {
    // Qt's own calendars: month and day names, the week from Sunday.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto* traducao = new QTranslator(&app);
    if (!traducao->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete traducao;
        return false;
    }
    QCoreApplication::installTranslator(traducao);
    return true;
}

void InstalarRodaRolaFormulario(QCoreApplication& app) {
    static QPointer<QObject> instalado;
    if (instalado && instalado->parent() == &app) return;
    instalado = new TFiltroRodaFormulario(&app);
    app.installEventFilter(instalado);
}

void InstalarTratamentoDeSinais() {
    if (sinalFds[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sinalFds) != 0) return;
        auto* notificador = new QSocketNotifier(sinalFds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notificador, &QSocketNotifier::activated, notificador, [] {
            char c;
            [[maybe_unused]] auto n = ::read(sinalFds[0], &c, 1);
            // Leaves every event loop, the modal ones included.
            QCoreApplication::exit(0);
        });
        BloquearSinaisDeEncerramento();
        IniciarEsperaDeSinais();
    }
    InstalarHandlers();
}

bool EncerramentoSolicitado() { return encerramentoSolicitado; }

std::chrono::steady_clock::time_point InstanteDoEncerramentoSolicitado() {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(instanteDoEncerramento.load()));
}

TAplicacaoTalvane::TAplicacaoTalvane(int& argc, char** argv) : QApplication(argc, argv) {}

bool TAplicacaoTalvane::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        MostrarErroPadrao(QApplication::activeWindow(), std::current_exception());
        return false;
    }
}

const std::string& CaminhoArquivoEstilo() {
    static const std::string caminho = ExecutableFolder() + "Styles/WindowsModern.vsf";
    return caminho;
}

void AplicarEstilo() {
    try {
        if (!FileExists(CaminhoArquivoEstilo())) return;
        if (QStyle* estilo = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(estilo);
    } catch (...) {
        // the default look stays
    }
}

void DefinirFormatoDatas() {
    // The screens speak Brazilian whatever the computer's own locale: dd/mm/aaaa.
    TFormatSettings fs = TFormatSettings::FromUserLocale();
    fs.DateSeparator = '/';
    fs.ShortDateFormat = "dd/mm/yyyy";
    SetFormatSettings(fs);
}

void VincularFilaPrincipal() {
    SetMainThread();
    SetMainThreadWakeup([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &ProcessarFilaPrincipal, Qt::QueuedConnection);
    });
    // Calls queued before the binding.
    if (PendingMainThreadCalls() > 0)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &ProcessarFilaPrincipal, Qt::QueuedConnection);
}

void DesvincularFilaPrincipal() { SetMainThreadWakeup({}); }

bool VerificarBancoDeDados() { return VerificarBancoDeDados(&AbrirConfiguracaoConexao); }

bool VerificarBancoDeDados(const std::function<void()>& abrirConfiguracao, bool manterConexao) {
    for (;;) {
        if (EncerramentoSolicitado()) return false;
        std::string pergunta;
        try {
            TNFSeDBConnectionConfig config;
            // Opening a database on a server and migrating it take a while: the busy box shows over
            // every window meanwhile.
            const int situacao = ExecutarNoBanco(nullptr, "Abrindo o banco de dados...",
                                                 [&config, manterConexao] { return AbrirBancoNaPartida(config, manterConexao); });
            if (situacao == 2)
                MostrarInformacao(nullptr, "Primeira execucao: o banco de dados foi criado em\r\n" + config.Database);
            return true;
        } catch (const std::exception& e) {
            pergunta = std::string(e.what()) + "\r\n\r\nDeseja abrir a configuracao de conexao com o banco de dados?";
        }
        if (!PerguntarErroSimNao(nullptr, pergunta)) return false;
        try {
            abrirConfiguracao();
        } catch (...) {
            MostrarErroPadrao(nullptr, std::current_exception());
        }
    }
}

void InstalarSchemasNaPasta(DbConnection& conexao) {
    try {
        InstalarSchemasPublicados(PastaSchemasDoPrograma(conexao));
    } catch (const std::exception& e) {
        // The program still starts; the emission names the missing schema file later.
        std::fprintf(stderr, "Talvane: schemas nao instalados: %s\n", e.what());
    }
}

bool FinalizarModulos(std::chrono::milliseconds prazo) { return FinalizarServicos(prazo); }

int ExecutarPrograma(int argc, char** argv, const std::function<void(QWidget& menu)>& aoMostrarMenu) {
    // Before Qt and the database engine start threads of their own.
    BloquearSinaisDeEncerramento();
    TAplicacaoTalvane app(argc, argv);
    // Qt sets the C locale from the environment; numbers in files and exchanges stay invariant.
    std::setlocale(LC_NUMERIC, "C");
    // The start-up connection form is a window of its own; only the main menu ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    VincularFilaPrincipal();
    InstalarTratamentoDeSinais();
    QTimer::singleShot(0, &app, &InstalarTratamentoDeSinais);
    AplicarEstilo();
    CarregarTraducoesQt(app);
    InstalarRodaRolaFormulario(app);
    DefinirFormatoDatas();
    // New takers' municipalities are registered under the public directory's official names.
    DefinirConsultaMunicipioPadrao(ConsultaMunicipioIBGE());

    // The start attaches once: the check's connection stays open until the start-up settling takes
    // it. The menu is gone before the exit waits for what still runs.
    if (VerificarBancoDeDados(&AbrirConfiguracaoConexao, true) && !EncerramentoSolicitado()) {
        TFrmMenuMain menu;
        QObject::connect(&menu, &QDialog::finished, &app, &QCoreApplication::quit);
        menu.show();
        if (aoMostrarMenu) aoMostrarMenu(menu);
        // The settling carries on beside the window with the start's connection; it installs the
        // schemas first (nothing before the first emission needs them).
        menu.IniciarConferencia(&InstalarSchemasNaPasta);
        // A signal that came before the loop: the loop would not see the exit asked for.
        if (!EncerramentoSolicitado()) QApplication::exec();
    }

    const bool liberado = FinalizarModulos();
    DesvincularFilaPrincipal();
    // A sweep thread that outlived the wait still uses the shared state: the process ends without
    // running the static destructors under it.
    if (!liberado) std::quick_exit(0);
    return 0;
}

}  // namespace talvane
