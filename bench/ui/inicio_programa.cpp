// What the program's start costs, in the CPU time of its process, against its floor: a bare Qt
// dialog shown and one attach to the same embedded database. Each round starts both as processes
// of their own (this program, in the role named on its command line) on a database the program
// made before the rounds, and takes each one's CPU time from the system as it ends; each ends as
// soon as its window shows. The figures are medians of the rounds (TALVANE_BENCH_RODADAS sets how
// many), with the wall time from the start to the window.
//
//   talvane_inicio_bench                 the rounds and their table
//   talvane_inicio_bench --programa DIR  the program's start in DIR, closed once its menu shows
//   talvane_inicio_bench --piso DIR      the floor in DIR
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/rodadas.h"
#include "app/data/connection_settings.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/db_connection.h"
#include "platform/data_protection.h"
#include "ui/dialogos.h"
#include "ui/inicializacao.h"

extern char** environ;

namespace {

using namespace talvane;
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// The wall time from the process's start to its window, on stdout, as "janela: <ms>".
Relogio::time_point gInicio;
void DizerJanela() {
    const auto ms = std::chrono::duration<double, std::milli>(Relogio::now() - gInicio).count();
    std::printf("janela: %.3f\n", ms);
    std::fflush(stdout);
}

void PrepararPasta(const std::string& pasta) {
    DefinirPastaExecutavel(pasta + "/");
    SetDataProtectionFolder(pasta + "/chaves");
}

int Programa(const std::string& pasta, char* argv0) {
    PrepararPasta(pasta);
    TDialogos d = TDialogos::Padrao();
    d.Informacao = [](QWidget*, const std::string&) {};  // the first run's "database created"
    d.Aviso = [](QWidget*, const std::string& t) { std::fprintf(stderr, "aviso: %s\n", t.c_str()); };
    d.Erro = [](QWidget*, const std::string& t) { std::fprintf(stderr, "erro: %s\n", t.c_str()); };
    d.ErroDetalhado = [](QWidget*, const std::string& t, const std::string&) { std::fprintf(stderr, "erro: %s\n", t.c_str()); };
    d.ErroSimNao = [](QWidget*, const std::string& t) {
        std::fprintf(stderr, "erro: %s\n", t.c_str());
        return false;
    };
    Dialogos() = d;
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    return ExecutarPrograma(argc, argv, [](QWidget& menu) {
        QTimer::singleShot(0, &menu, [&menu] {
            DizerJanela();
            menu.close();
        });
    });
}

int Piso(const std::string& pasta, char* argv0) {
    PrepararPasta(pasta);
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    QApplication app(argc, argv);
    TNFSeDBConnectionConfig config;
    if (!LerConfigBanco(config)) {
        std::fprintf(stderr, "piso: sem banco em %s\n", pasta.c_str());
        return 1;
    }
    DbConnection c;
    c.Params().Set("Database", config.Database);
    c.Params().Set("User_Name", config.UserName);
    c.Params().Set("Password", config.Password);
    c.Params().Set("CharacterSet", config.CharacterSet);
    c.Open();
    QDialog janela;
    janela.setWindowTitle(QStringLiteral("Talvane"));
    janela.resize(640, 480);
    janela.show();
    QTimer::singleShot(0, &janela, [&janela] {
        DizerJanela();
        janela.close();
        QCoreApplication::quit();
    });
    const int r = QApplication::exec();
    c.Close();
    return r;
}

struct Medida {
    double cpu = 0, janela = 0;
};

// One start of this program in the role given; its CPU time as the system counts it at its end.
Medida Rodar(const std::string& programa, const char* papel, const std::string& pasta) {
    int saida[2];
    if (::pipe(saida) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, saida[0]);
    // What the children say on stderr (Qt's notices of the offscreen platform) goes to a file.
    const std::string avisos = pasta + "/stderr.txt";
    posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, avisos.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> args = {programa, papel, pasta};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int erro = posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(saida[1]);
    if (erro != 0) throw std::runtime_error("posix_spawn");
    std::string texto;
    char buf[512];
    for (ssize_t n; (n = ::read(saida[0], buf, sizeof buf)) > 0;) texto.append(buf, static_cast<std::size_t>(n));
    ::close(saida[0]);
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    const auto marca = texto.find("janela: ");
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0 || marca == std::string::npos)
        throw std::runtime_error(std::string(papel) + " nao mostrou a janela: " + texto + " (veja " + avisos + ")");
    const auto seg = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {seg(uso.ru_utime) + seg(uso.ru_stime), std::stod(texto.substr(marca + 8)) / 1000};
}

}  // namespace

int main(int argc, char** argv) {
    gInicio = Relogio::now();
    if (argc == 3 && std::string(argv[1]) == "--programa") return Programa(argv[2], argv[0]);
    if (argc == 3 && std::string(argv[1]) == "--piso") return Piso(argv[2], argv[0]);
    if (argc != 1) {
        std::fprintf(stderr, "uso: %s [--programa|--piso PASTA]\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path pasta = fs::temp_directory_path() / ("talvane-bench-inicio-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    const std::string programa = fs::canonical("/proc/self/exe").string();
    int codigo = 0;
    try {
        // The first start makes the database; the next ones open it, as every day.
        Rodar(programa, "--programa", pasta.string());
        Rodar(programa, "--piso", pasta.string());
        std::vector<double> cpuPrograma, cpuPiso, janelaPrograma, janelaPiso;
        const int rodadas = Rodadas(21);
        for (int i = 0; i < rodadas; ++i) {
            const Medida p = Rodar(programa, "--piso", pasta.string());
            const Medida g = Rodar(programa, "--programa", pasta.string());
            cpuPiso.push_back(p.cpu);
            janelaPiso.push_back(p.janela);
            cpuPrograma.push_back(g.cpu);
            janelaPrograma.push_back(g.janela);
        }
        const double cp = Mediana(cpuPiso), cg = Mediana(cpuPrograma);
        const double jp = Mediana(janelaPiso), jg = Mediana(janelaPrograma);
        std::printf("inicio (mediana de %d rodadas)   CPU do processo   ate a janela (parede)\n", rodadas);
        std::printf("  piso (dialogo Qt + 1 conexao)  %8.1f ms        %8.1f ms\n", cp * 1000, jp * 1000);
        std::printf("  programa                       %8.1f ms        %8.1f ms\n", cg * 1000, jg * 1000);
        std::printf("  programa / piso                %8.2fx          %8.2fx\n", cg / cp, jg / jp);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvane_inicio_bench: %s\n", e.what());
        codigo = 1;
    }
    // A failed run leaves its folder for a look.
    std::error_code ec;
    if (codigo == 0) fs::remove_all(pasta, ec);
    return codigo;
}
