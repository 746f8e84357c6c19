// Stations of an office in tests: this test program started again in child processes, each running
// one disabled test with an environment of its own, so that what stations share is shared between
// processes, not threads of one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace talvane::testsupport {

struct Estacao {
    pid_t Pid = -1;
    std::string Saida;  // the file the station writes what it has to say to
};

class EstacoesDeTeste {
public:
    // `teste`: the disabled test each station runs ("DISABLED_Suite.Nome").
    explicit EstacoesDeTeste(std::string teste) : teste_(std::move(teste)) {}
    ~EstacoesDeTeste() { MatarTodas(); }
    EstacoesDeTeste(const EstacoesDeTeste&) = delete;
    EstacoesDeTeste& operator=(const EstacoesDeTeste&) = delete;

    // The environment of this process, to be changed for a station.
    static std::map<std::string, std::string> Ambiente() {
        std::map<std::string, std::string> vars;
        for (char** v = environ; *v; ++v) {
            const std::string t = *v;
            const auto igual = t.find('=');
            if (igual != std::string::npos) vars[t.substr(0, igual)] = t.substr(igual + 1);
        }
        return vars;
    }

    // Starts a station with `vars` as its whole environment; its own test report is discarded.
    Estacao Iniciar(const std::map<std::string, std::string>& vars, const std::string& saida) {
        // Everything the child needs is made before the fork: only execve runs in it.
        std::vector<std::string> textos;
        for (const auto& [k, v] : vars) textos.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& t : textos) envp.push_back(t.data());
        envp.push_back(nullptr);
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string a1 = "--gtest_also_run_disabled_tests", a2 = "--gtest_filter=" + teste_;
        char* argv[] = {exe.data(), a1.data(), a2.data(), nullptr};
        const int nulo = open("/dev/null", O_WRONLY);
        Estacao e;
        e.Saida = saida;
        e.Pid = fork();
        if (e.Pid == 0) {
            dup2(nulo, 1);
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
        close(nulo);
        vivas_.push_back(e.Pid);
        return e;
    }

    // Waits for the station's end; its output ("" when it wrote none).
    std::string Esperar(const Estacao& e) {
        int status = 0;
        waitpid(e.Pid, &status, 0);
        Esquecer(e.Pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station " << e.Pid << " status " << status;
        return FileExists(e.Saida) ? ReadFileString(e.Saida) : std::string();
    }

    void Matar(const Estacao& e) {
        kill(e.Pid, SIGKILL);
        waitpid(e.Pid, nullptr, 0);
        Esquecer(e.Pid);
    }

    void MatarTodas() {
        for (const pid_t pid : vivas_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        vivas_.clear();
    }

private:
    void Esquecer(pid_t pid) { vivas_.erase(std::remove(vivas_.begin(), vivas_.end(), pid), vivas_.end()); }

    std::string teste_;
    std::vector<pid_t> vivas_;
};

}  // namespace talvane::testsupport
