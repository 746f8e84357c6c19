// A Firebird server of the test's own on a loopback port, and private copies of the installation's
// root folder (for the server, or for embedded engines of several processes sharing one file).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/data/fb_api.h"
#include "platform/files.h"

namespace talvane {

const char* const kServer = "/usr/sbin/firebird";
const char* const kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";

// The administrator's password of the installed server, read where the package keeps it.
inline std::string SysdbaPassword() {
    std::ifstream in(kPasswordFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
        std::string v = line.substr(13);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

inline int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A private copy of the installation's root folder in `root`: its own firebird.conf (the installed
// one plus `extraConf`), its own copy of the security database and its own lock folder. Returns
// why it could not be made (empty when it was).
inline std::string PrepareFirebirdRoot(const std::filesystem::path& root_, const std::string& extraConf) {
    namespace fs = std::filesystem;
    Firebird::IConfigManager* config = fbapi::Master()->getConfigManager();
    const fs::path installed = config->getRootDirectory();
    const fs::path security = fs::path(config->getDirectory(Firebird::IConfigManager::DIR_SECDB)) / "security3.fdb";
    std::error_code ec;
    fs::create_directories(root_ / "lock", ec);
    fs::permissions(root_.parent_path(), fs::perms::owner_all, ec);
    for (const auto& entry : fs::directory_iterator(installed, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "firebird.conf" || name == "databases.conf") continue;
        if (name != "intl") {
            fs::create_symlink(entry.path(), root_ / name, ec);
            continue;
        }
        // The character-set module is loaded from the root and refused when it is reached
        // through a link to another folder: copied.
        fs::create_directory(root_ / name, ec);
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
            if (file.is_symlink())
                fs::create_symlink(fs::read_symlink(file.path()), root_ / name / file.path().filename(), ec);
            else
                fs::copy_file(file.path(), root_ / name / file.path().filename(), ec);
        }
    }
    if (!fs::copy_file(security, root_ / "security3.fdb", ec)) {
        return "the installed security database cannot be copied: " + security.string();
    }
    const std::string conf = ReadFileString((installed / "firebird.conf").string());
    const std::string securityCopy = (root_ / "security3.fdb").string();
    WriteFileText((root_ / "firebird.conf").string(), conf + "\nSecurityDatabase = " + securityCopy + "\n" + extraConf + "\n");
    WriteFileText((root_ / "databases.conf").string(),
                  "security.db = " + securityCopy + "\n{\n\tRemoteAccess = false\n}\n");
    return {};
}

// A server process of our own, stopped (SIGTERM, by its id) when the test ends. It runs from a
// private copy of the installation's root folder: its own firebird.conf, its own copy of the
// security database and its own lock folder. A SuperServer opens its security database
// exclusively, so two servers (two test runs at once, as ctest -j does) or an engine of another
// process sharing the installed one would refuse each other's logins.
class FirebirdServer {
public:
    explicit FirebirdServer(const std::filesystem::path& folder) : root_(folder / "fbroot") {
        Prepare();
        if (!error_.empty()) return;
        // A port taken between our probe and the server's bind makes the server leave at once:
        // try another one instead of talking to whoever holds it.
        for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) Start();
    }
    ~FirebirdServer() { Stop(); }
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    bool Running() { return Alive() && Accepts(port_); }
    int Port() const { return port_; }
    // Why the private installation could not be prepared (then the test is skipped).
    const std::string& Error() const { return error_; }

    // Ends the server as its administrator would (its clients lose their connections).
    void Stop() {
        if (!Alive()) return;
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = -1;
    }
    // Starts it again on the same port; false when it does not come up.
    bool Restart() {
        Stop();
        Start(port_);
        return Running();
    }

private:
    void Prepare() { error_ = PrepareFirebirdRoot(root_, ""); }

    void Start(int port = 0) {
        port_ = port > 0 ? port : FreeLoopbackPort();
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("FIREBIRD", root_.c_str(), 1);
            setenv("FIREBIRD_LOCK", (root_ / "lock").c_str(), 1);
            std::string p = std::to_string(port_);
            execl(kServer, kServer, "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Generous: the start-up competes with the rest of a parallel test run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Alive() && !Accepts(port_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!Alive()) pid_ = -1;
    }

    // The child has not exited (reaped here when it has).
    bool Alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

    std::filesystem::path root_;
    std::string error_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace talvane
