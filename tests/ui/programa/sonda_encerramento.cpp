// The program itself, started by the exit tests in a folder of their own: once the main menu shows,
// it says "conexoes: <n>", the attaches made before it showed, presses the menu button named on the
// command line, says "aberto: <title>" on stdout when that form is up and, with "fechar", then
// closes the main menu. With "conferir" it first waits for the start-up settling to end and says
// "conexoes na conferencia: <n>", the attaches made until then, and then goes on as "fechar".
// Message boxes are written to stdout. As
// it ends after a signal it says "fim: <ms>", the program's own time from the signal to its end.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/data/connection_settings.h"
#include "app/services/conferencia_inicial.h"
#include "app/data/db_connection.h"
#include "platform/data_protection.h"
#include "ui/dialogos.h"
#include "ui/inicializacao.h"

namespace {

// Registered first, so it runs after everything the program ends at exit.
void DizerFim() {
    const auto sinal = talvane::InstanteDoEncerramentoSolicitado();
    if (sinal.time_since_epoch().count() == 0) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sinal);
    std::printf("fim: %lld\n", static_cast<long long>(ms.count()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvane;
    std::atexit(&DizerFim);
    std::at_quick_exit(&DizerFim);
    if (argc < 4) {
        std::fprintf(stderr, "uso: %s <pasta> <botao do menu> <sinal|fechar|conferir>\n", argv[0]);
        return 2;
    }
    const std::string pasta = argv[1];
    const std::string botao = argv[2];
    const bool conferir = std::string(argv[3]) == "conferir";
    const bool fechar = conferir || std::string(argv[3]) == "fechar";
    DefinirPastaExecutavel(pasta + "/");
    SetDataProtectionFolder(pasta + "/chaves");

    TDialogos d = TDialogos::Padrao();
    const auto escrever = [](const char* tipo, const std::string& t) {
        std::printf("%s: %s\n", tipo, t.c_str());
        std::fflush(stdout);
    };
    d.Informacao = [escrever](QWidget*, const std::string& t) { escrever("info", t); };
    d.Aviso = [escrever](QWidget*, const std::string& t) { escrever("aviso", t); };
    d.Erro = [escrever](QWidget*, const std::string& t) { escrever("erro", t); };
    d.ErroDetalhado = [escrever](QWidget*, const std::string& t, const std::string&) { escrever("erro", t); };
    d.ErroSimNao = [escrever](QWidget*, const std::string& t) {
        escrever("erro", t);
        return false;
    };
    d.SimNao = [escrever](QWidget*, const std::string& t, TBotaoPadrao) {
        escrever("pergunta", t);
        return false;
    };
    Dialogos() = d;

    static std::atomic<int> conexoes{0};
    DbConnection::SetAntesDoComando([](const DbConnection&, const std::string& oQue) {
        if (oQue == "(conexao com o banco de dados)") ++conexoes;
    });
    int argcPrograma = 1;
    return ExecutarPrograma(argcPrograma, argv, [botao, fechar, conferir](QWidget& menu) {
        std::printf("conexoes: %d\n", conexoes.load());
        std::fflush(stdout);
        const auto abrir = [&menu, botao, fechar] {
            auto* espera = new QTimer(&menu);
            QObject::connect(espera, &QTimer::timeout, espera, [espera, &menu, fechar] {
                QWidget* form = QApplication::activeModalWidget();
                if (!form || form == &menu) return;
                espera->stop();
                std::printf("aberto: %s\n", form->windowTitle().toStdString().c_str());
                std::fflush(stdout);
                if (fechar) menu.close();
            });
            espera->start(20);
            if (auto* b = menu.findChild<QPushButton*>(QString::fromStdString(botao))) b->click();
        };
        if (!conferir) {
            QTimer::singleShot(0, &menu, abrir);
            return;
        }
        // The settling starts once the menu is up, after this call.
        auto* conferencia = new QTimer(&menu);
        QObject::connect(conferencia, &QTimer::timeout, conferencia, [conferencia, abrir] {
            if (TNFSeConferenciaInicial::EmExecucao()) return;
            conferencia->stop();
            std::printf("conexoes na conferencia: %d\n", conexoes.load());
            std::fflush(stdout);
            abrir();
        });
        conferencia->start(20);
    });
}
