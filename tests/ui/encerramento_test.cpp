// The program ends, with nothing left running, on SIGTERM and when its main menu closes, whatever
// form is open: each case starts the program as a process of its own in an empty folder (its first
// start creates the database) and opens a form from the menu.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Generous: a sanitizer build starting Qt and creating a database on a busy machine.
constexpr auto kLimite = std::chrono::seconds(120);

class Programa {
public:
    Programa(const fs::path& pasta, const std::string& botao, const std::string& modo) {
        int canal[2];
        if (::pipe(canal) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
        posix_spawn_file_actions_addclose(&acoes, canal[0]);
        const std::string exe = TALVANE_SONDA_ENCERRAMENTO;
        const std::string p = pasta.string();
        std::vector<char*> args{const_cast<char*>(exe.c_str()), const_cast<char*>(p.c_str()),
                                const_cast<char*>(botao.c_str()), const_cast<char*>(modo.c_str()), nullptr};
        const int r = posix_spawn(&pid_, exe.c_str(), &acoes, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        ::close(canal[1]);
        leitura_ = canal[0];
        if (r != 0) throw std::runtime_error("posix_spawn: " + std::to_string(r));
    }
    ~Programa() {
        if (pid_ > 0 && !terminou_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(leitura_);
    }

    // Reads stdout until a line starts with `inicio` (true) or the program ends or the time is up.
    bool EsperarLinha(const std::string& inicio) {
        const auto fim = Relogio::now() + kLimite;
        for (;;) {
            for (std::size_t p; (p = pendente_.find('\n')) != std::string::npos;) {
                const std::string linha = pendente_.substr(0, p);
                pendente_.erase(0, p + 1);
                saida_ += linha + "\n";
                if (linha.rfind(inicio, 0) == 0) return true;
            }
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
            if (resta <= 0) return false;
            pollfd pfd{leitura_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(resta)) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(leitura_, buf, sizeof buf);
            if (n <= 0) return false;
            pendente_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void Sinal(int s) { ::kill(pid_, s); }
    // The exit status, or -1 when the program still runs at the limit: its standard output closes
    // only when the process has ended.
    int EsperarFim() {
        const auto fim = Relogio::now() + kLimite;
        for (;;) {
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
            if (resta <= 0) return -1;
            pollfd pfd{leitura_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(resta)) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(leitura_, buf, sizeof buf);
            if (n > 0) {
                saida_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        terminou_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Saida() const { return saida_; }

private:
    pid_t pid_ = -1;
    int leitura_ = -1;
    bool terminou_ = false;
    std::string pendente_, saida_;
};

class EncerramentoTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::random_device rd;
        pasta_ = fs::temp_directory_path() / ("talvane_fim_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(pasta_ / "chaves");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(pasta_, ec);
    }
    fs::path pasta_;
};

// Right after the form opens, while the start-up's own work may still run: the program waits only
// for bounded work, and ends within a second of the signal by its own clock (the test's clock would
// count the machine's load and the kernel's teardown of the process).
TEST_P(EncerramentoTest, SigtermEndsTheProgramWithAFormOpenWithinASecond) {
    Programa p(pasta_, GetParam(), "sinal");
    ASSERT_TRUE(p.EsperarLinha("aberto: ")) << p.Saida();
    p.Sinal(SIGTERM);
    ASSERT_TRUE(p.EsperarLinha("fim: ")) << p.Saida();
    const long long ms = std::stoll(p.Saida().substr(p.Saida().rfind("fim: ") + 5));
    EXPECT_LT(ms, 1000) << p.Saida();
    EXPECT_EQ(p.EsperarFim(), 0) << p.Saida();
}

TEST_P(EncerramentoTest, ClosingTheMainMenuEndsTheProgramWithAFormOpen) {
    Programa p(pasta_, GetParam(), "fechar");
    ASSERT_TRUE(p.EsperarLinha("aberto: ")) << p.Saida();
    EXPECT_EQ(p.EsperarFim(), 0) << p.Saida();
}

// The start attaches to the database once, the first run on an empty folder too: the database is
// created and migrated on the attachment that stays the start's connection, the start-up settling
// carries on with it once the menu shows, and the embedded engine does not close the file and open
// it again. The first run's box naming the new database shows before the menu, and on that run only.
class InicioTest : public EncerramentoTest {};

TEST_F(InicioTest, TheStartAttachesOnceBeforeTheMenuShowsAndTheSettlingAttachesNoMore) {
    const std::string caixa =
        "info: Primeira execucao: o banco de dados foi criado em\r\n" + (pasta_ / "dados" / "dorvale.fdb").string() + "\n";
    const auto conexoes = [](const std::string& s, const std::string& rotulo) {
        return std::stoi(s.substr(s.rfind(rotulo) + rotulo.size()));
    };
    for (const bool primeira : {true, false}) {
        SCOPED_TRACE(primeira ? "first run" : "next run");
        Programa p(pasta_, "btnEmpresa", "conferir");
        ASSERT_TRUE(p.EsperarLinha("conexoes: ")) << p.Saida();
        EXPECT_EQ(conexoes(p.Saida(), "conexoes: "), 1) << p.Saida();
        EXPECT_EQ(p.Saida().find(caixa) != std::string::npos, primeira) << p.Saida();
        ASSERT_TRUE(p.EsperarLinha("conexoes na conferencia: ")) << p.Saida();
        EXPECT_EQ(conexoes(p.Saida(), "conexoes na conferencia: "), 1) << p.Saida();
        ASSERT_TRUE(p.EsperarLinha("aberto: ")) << p.Saida();
        EXPECT_EQ(p.EsperarFim(), 0) << p.Saida();
    }
}

INSTANTIATE_TEST_SUITE_P(Formularios, EncerramentoTest,
                         ::testing::Values("btnCriarOS", "btnEmpresa", "btnNFSeOS", "btnDocumentos"));

}  // namespace
}  // namespace talvane
