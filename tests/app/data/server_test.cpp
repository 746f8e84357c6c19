// The same schema against a Firebird server that the test starts on a loopback port, as an office
// that shares one database runs it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/data/database.h"
#include "app/data/migrations.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/table_round_trip.h"

namespace talvane {
namespace {

const char* const kServer = "/usr/sbin/firebird";
const char* const kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";

// The administrator's password of the installed server, read where the package keeps it.
std::string SysdbaPassword() {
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

int FreeLoopbackPort() {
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

bool Accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A server process of our own, stopped (SIGTERM, by its id) when the test ends.
class FirebirdServer {
public:
    FirebirdServer() : port_(FreeLoopbackPort()) {
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string p = std::to_string(port_);
            execl(kServer, kServer, "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !Accepts(port_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FirebirdServer() {
        if (pid_ <= 0) return;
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
    }
    bool Running() const { return pid_ > 0 && Accepts(port_); }
    int Port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
};

TEST(FirebirdServerTest, MigrationsRoundTripAndSettingsOverLoopback) {
    if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
    std::string password = SysdbaPassword();
    if (password.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";

    testing::TempFolder tmp;
    ForceDirectories(tmp.File("exe"));
    DefinirPastaExecutavel(tmp.File("exe"));
    SetDataProtectionFolder(tmp.File("key"));
    std::string file = tmp.File("escritorio.fdb");
    {
        FirebirdServer server;
        ASSERT_TRUE(server.Running());

        TNFSeDatabase db;
        db.ConfigureFirebird(file, "SYSDBA", password, "localhost", server.Port(), "WIN1252");
        db.CreateDatabase(16384);
        db.Connect();
        {
            DbQuery q(db.Connection());
            q.SetSQL("SELECT COUNT(*), MAX(VERSION) FROM KELD_DB_MIGRATION");
            q.Open();
            EXPECT_EQ(q.Field(0).AsInteger(), static_cast<int>(Migracoes().size()));
            EXPECT_EQ(q.Field(1).AsInteger(), Migracoes().back().Versao);
            DbQuery att(db.Connection());
            att.SetSQL("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
            att.Open();
            EXPECT_NE(att.Field(0).AsString(), "") << "not a network attachment";
        }
        int statements = 0;
        {
            ScopedDdlObserver count([&](std::string_view) { ++statements; });
            db.Connect();
        }
        EXPECT_EQ(statements, 0);
        testing::RoundTripEveryTable(db.Connection());
        db.Disconnect();

        // Settings naming the server: used as they are, the password protected on disk.
        TNFSeDBConnectionConfig cfg = TNFSeDBConnectionConfig::Empty();
        cfg.Database = file;
        cfg.Password = password;
        cfg.Server = "localhost";
        cfg.Port = server.Port();
        SalvarConfigConexao(cfg);
        std::string ini = ReadFileString(CaminhoArquivoConexao());
        EXPECT_EQ(ini.find(password), std::string::npos);
        TNFSeDBConnectionConfig used;
        EXPECT_EQ(InicializarBancoDeDados(used), 0);
        EXPECT_EQ(used.Password, password);
        EXPECT_EQ(ReadFileString(CaminhoArquivoConexao()), ini);

        // A wrong password is refused by the server with its own message.
        TNFSeDatabase bad;
        bad.ConfigureFirebird(file, "SYSDBA", password + "x", "localhost", server.Port(), "WIN1252");
        try {
            bad.Connect();
            ADD_FAILURE() << "connected with a wrong password";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("user name and password"), std::string::npos) << e.what();
        }
    }
    // The server is gone: its port is closed now, and the same settings fail untouched.
    std::string ini = ReadFileString(CaminhoArquivoConexao());
    TNFSeDBConnectionConfig used;
    try {
        InicializarBancoDeDados(used);
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to complete network request"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileString(CaminhoArquivoConexao()), ini);
    DefinirPastaExecutavel("");
    SetDataProtectionFolder("");
}

TEST(EmbeddedRoundTripTest, EveryTableKeepsItsValues) {
    testing::TempFolder tmp;
    TNFSeDatabase db;
    db.ConfigureFirebird(tmp.File("local.fdb"), "SYSDBA", "", "", 0, "WIN1252");
    db.CreateDatabase(16384);
    db.Connect();
    testing::RoundTripEveryTable(db.Connection());
}

}  // namespace
}  // namespace talvane
