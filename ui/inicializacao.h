// Start-up of the program: the application object, the look, the process-wide date format, the
// first-run database check, the main-thread queue bound to the event loop, and what runs at exit.
#pragma once

#include <QApplication>

#include <chrono>

#include <functional>
#include <string>

namespace talvane {

class DbConnection;

// The application object: an error that escapes a handler ends in the default error display
// instead of crossing the event loop.
class TAplicacaoTalvane : public QApplication {
public:
    TAplicacaoTalvane(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// "Styles/WindowsModern.vsf" beside the executable, computed once.
const std::string& CaminhoArquivoEstilo();
inline constexpr const char* kNomeEstilo = "Windows Modern";
// When the style file exists the program takes Qt's own modern style (the file itself is in a
// format Qt cannot read); any failure leaves the default look.
void AplicarEstilo();

// Qt's own texts (the standard buttons and dialogs) and calendars in Brazilian
// Portuguese; false when the translations are not installed.
bool CarregarTraducoesQt(QCoreApplication& app);
// The mouse wheel over a combo box or a spin box inside a scrolled form scrolls the form and leaves
// the value alone. Installed once on the application.
void InstalarRodaRolaFormulario(QCoreApplication& app);

// The user's number and time conventions with the Brazilian date: separator "/" and short date
// format "dd/mm/yyyy".
void DefinirFormatoDatas();

// Makes the event loop run the calls queued to the user-interface thread; the caller is that thread.
void VincularFilaPrincipal();
void DesvincularFilaPrincipal();

// SIGTERM, SIGINT and SIGHUP close the program as its "Sair" does, whatever form is open, and end it
// within kPrazoSinal. They are blocked in every thread and taken by a thread of their own, so that
// the handlers the database client installs when it loads never see them; the handler is installed
// too, for a thread that unblocks them. Installed at start-up and once more when the first event
// loop runs.
void InstalarTratamentoDeSinais();
bool EncerramentoSolicitado();

// The start-up database check: true when a database is usable, false when the user gave up.
// `abrirConfiguracao` is what "Yes" opens (the connection form).
bool VerificarBancoDeDados();
// With `manterConexao` the check's connection stays open for the rest of the start (see
// AbrirBancoNaPartida).
bool VerificarBancoDeDados(const std::function<void()>& abrirConfiguracao, bool manterConexao = false);

// The published schema package the program carries, written into its schema folder (read through
// `conexao`) where a version is missing (see InstalarSchemasPublicados). A failure leaves the program
// usable. Any thread: the start runs it on the settling's.
void InstalarSchemasNaPasta(DbConnection& conexao);

// What the exit waits for, in all: the start-up settling (stopped after the order under way), the
// municipal-parameter sweeps (cancelled) and the detaches of the forms' connections.
inline constexpr std::chrono::milliseconds kPrazoEncerramento{400};
// After SIGTERM, SIGINT or SIGHUP the process ends within this time, whatever it still waits for.
inline constexpr std::chrono::milliseconds kPrazoSinal{750};
// At exit, within `prazo`: stops the start-up settling, cancels the sweeps and waits for the
// detaches. False when any of them still runs; it is then let go (its shared state stays in place)
// and the process ends without its static destructors: work cut there was never committed, as when
// the computer is switched off, and the next start settles it.
bool FinalizarModulos(std::chrono::milliseconds prazo = kPrazoEncerramento);
// When a signal asked the program to end; the clock's epoch while none has.
std::chrono::steady_clock::time_point InstanteDoEncerramentoSolicitado();

// The whole program: start-up, check, main menu, message loop, exit. `aoMostrarMenu` runs once the
// main menu is shown (tests drive the program through it).
int ExecutarPrograma(int argc, char** argv, const std::function<void(QWidget& menu)>& aoMostrarMenu = {});

}  // namespace talvane
