// What the program's start costs, in the CPU time of its process, against its floor, on the first
// run (an empty folder: the database is made) and on every later one. The floors: a bare Qt dialog
// shown with one attach to the same embedded database, and on the first run the dialog with the
// database created and migrated on one attachment. Each round starts the program and its floor as
// processes of their own (this program, in the role named on its command line) and takes each one's
// CPU time from the system as it ends; each ends as soon as its window shows. The figures are
// medians of the rounds (21, the first run 7; TALVANE_BENCH_RODADAS sets both), with the wall time from the start to
// the window and the machine's load around the rounds.
//
//   talvane_inicio_bench                        the rounds and their table
//   talvane_inicio_bench --programa DIR         the program's start in DIR, closed once its menu shows
//   talvane_inicio_bench --piso DIR             the later starts' floor in DIR
//   talvane_inicio_bench --piso-criacao DIR     the first run's floor in the empty DIR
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
#include <fstream>
#include <string>
#include <vector>

#include "bench/rodadas.h"
#include "app/data/connection_settings.h"
#include "app/data/nfse_config_repository.h"
#include "app/data/db_connection.h"
#include "app/data/migrations.h"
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

int Piso(const std::string& pasta, char* argv0, bool criar) {
    PrepararPasta(pasta);
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    QApplication app(argc, argv);
    TNFSeDBConnectionConfig config = TNFSeDBConnectionConfig::Padrao();
    if (!criar && !LerConfigBanco(config)) {
        std::fprintf(stderr, "piso: sem banco em %s\n", pasta.c_str());
        return 1;
    }
    DbConnection c;
    c.Params().Set("Database", config.Database);
    c.Params().Set("User_Name", config.UserName);
    c.Params().Set("Password", config.Password);
    c.Params().Set("CharacterSet", config.CharacterSet);
    if (criar) {
        // What a first run cannot do without: the file made and migrated, on the one attachment.
        fs::create_directories(fs::path(config.Database).parent_path());
        c.Params().Set("CreateDatabase", "Yes");
        c.Params().Set("PageSize", "16384");
        c.Params().Set("SQLDialect", "3");
    }
    c.Open();
    if (criar) {
        c.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
        ExecutarMigracoes(&c);
    }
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

// What the children say on stderr (Qt's notices of the offscreen platform) goes to this file.
std::string gAvisos;

// One start of this program in the role given; its CPU time as the system counts it at its end.
Medida Rodar(const std::string& programa, const char* papel, const std::string& pasta) {
    int saida[2];
    if (::pipe(saida) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, saida[0]);
    const std::string& avisos = gAvisos;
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

// The machine's load averages, as the system gives them.
std::string Carga() {
    std::ifstream f("/proc/loadavg");
    std::string um, cinco, quinze;
    f >> um >> cinco >> quinze;
    return um + " " + cinco + " " + quinze;
}

}  // namespace

int main(int argc, char** argv) {
    gInicio = Relogio::now();
    if (argc == 3 && std::string(argv[1]) == "--programa") return Programa(argv[2], argv[0]);
    if (argc == 3 && std::string(argv[1]) == "--piso") return Piso(argv[2], argv[0], false);
    if (argc == 3 && std::string(argv[1]) == "--piso-criacao") return Piso(argv[2], argv[0], true);
    if (argc != 1) {
        std::fprintf(stderr, "uso: %s [--programa|--piso|--piso-criacao PASTA]\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path pasta = fs::temp_directory_path() / ("talvane-bench-inicio-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    const std::string programa = fs::canonical("/proc/self/exe").string();
    gAvisos = (pasta / "stderr.txt").string();
    int codigo = 0;
    try {
        const std::string carga = Carga();
        // The first start makes the database; the next ones open it, as every day.
        Rodar(programa, "--programa", pasta.string());
        Rodar(programa, "--piso", pasta.string());
        std::vector<double> cpuPrograma, cpuPiso, janelaPrograma, janelaPiso;
        std::vector<double> cpuPrimeira, cpuPisoPrimeira, janelaPrimeira, janelaPisoPrimeira;
        const int rodadas = Rodadas(21), rodadasPrimeira = std::min(rodadas, Rodadas(7));
        for (int i = 0; i < rodadas; ++i) {
            const Medida p = Rodar(programa, "--piso", pasta.string());
            const Medida g = Rodar(programa, "--programa", pasta.string());
            cpuPiso.push_back(p.cpu);
            janelaPiso.push_back(p.janela);
            cpuPrograma.push_back(g.cpu);
            janelaPrograma.push_back(g.janela);
        }
        // The first run, each on an empty folder of its own; fewer rounds (each makes two databases).
        // After the later starts, so that the writing back of the databases made and removed does not
        // land in their rounds.
        for (int i = 0; i < rodadasPrimeira; ++i) {
            const fs::path vazia = pasta / ("primeira-" + std::to_string(i)), vaziaPiso = pasta / ("piso-" + std::to_string(i));
            fs::create_directories(vazia);
            fs::create_directories(vaziaPiso);
            const Medida pp = Rodar(programa, "--piso-criacao", vaziaPiso.string());
            const Medida gp = Rodar(programa, "--programa", vazia.string());
            cpuPisoPrimeira.push_back(pp.cpu);
            janelaPisoPrimeira.push_back(pp.janela);
            cpuPrimeira.push_back(gp.cpu);
            janelaPrimeira.push_back(gp.janela);
            fs::remove_all(vazia);
            fs::remove_all(vaziaPiso);
        }
        const auto linha = [](const char* nome, double cpu, double janela) {
            std::printf("  %-38s %8.1f ms        %8.1f ms\n", nome, cpu * 1000, janela * 1000);
        };
        const auto razao = [](double cpu, double janela) {
            std::printf("  %-38s %8.2fx          %8.2fx\n", "programa / piso", cpu, janela);
        };
        std::printf("inicio (medianas)                        CPU do processo   ate a janela (parede)\n");
        std::printf("primeira execucao (pasta vazia), %d rodadas\n", rodadasPrimeira);
        const double cpp = Mediana(cpuPisoPrimeira), cgp = Mediana(cpuPrimeira);
        const double jpp = Mediana(janelaPisoPrimeira), jgp = Mediana(janelaPrimeira);
        linha("piso (dialogo Qt + criacao e migracoes)", cpp, jpp);
        linha("programa", cgp, jgp);
        razao(cgp / cpp, jgp / jpp);
        std::printf("execucoes seguintes, %d rodadas\n", rodadas);
        const double cp = Mediana(cpuPiso), cg = Mediana(cpuPrograma);
        const double jp = Mediana(janelaPiso), jg = Mediana(janelaPrograma);
        linha("piso (dialogo Qt + 1 conexao)", cp, jp);
        linha("programa", cg, jg);
        razao(cg / cp, jg / jp);
        // Each round's program against the floor run just before it: how far the machine moves them.
        std::vector<double> porRodada;
        for (std::size_t i = 0; i < cpuPrograma.size(); ++i) porRodada.push_back(cpuPrograma[i] / cpuPiso[i]);
        std::sort(porRodada.begin(), porRodada.end());
        const auto quantil = [&porRodada](double q) {
            return porRodada[static_cast<std::size_t>(q * static_cast<double>(porRodada.size() - 1) + 0.5)];
        };
        std::printf("  %-38s %5.2fx / %.2fx / %.2fx\n", "CPU por rodada (quartis)", quantil(0.25), quantil(0.5),
                    quantil(0.75));
        std::printf("carga da maquina (1, 5, 15 min): antes %s, depois %s\n", carga.c_str(), Carga().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvane_inicio_bench: %s\n", e.what());
        codigo = 1;
    }
    // A failed run leaves its folder for a look.
    std::error_code ec;
    if (codigo == 0) fs::remove_all(pasta, ec);
    return codigo;
}
