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
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/data/database.h"
#include "app/data/fb_api.h"
#include "app/data/migrations.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/firebird_server.h"
#include "tests/app/data/table_round_trip.h"

namespace talvane {
namespace {

// Skips rather than fails where no server is installed, its password cannot be read or it does not
// start. The order matters: create and migrate over the network, connect through saved settings,
// then try the same settings once the server has stopped.
TEST(FirebirdServerTest, MigrationsRoundTripAndSettingsOverLoopback) {
    if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
    std::string password = SysdbaPassword();
    if (password.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";

    testing::TempFolder tmp;
    ForceDirectories(tmp.File("exe"));
    // Both folders are settings of the whole process. They point into the temporary folder here,
    // so the connection file and the key are written there, and they are reset at the end.
    DefinirPastaExecutavel(tmp.File("exe"));
    SetDataProtectionFolder(tmp.File("key"));
    std::string file = tmp.File("escritorio.fdb");
    {
        // Lives only to the end of this block; the checks after it depend on the server having
        // stopped.
        FirebirdServer server(tmp.Path());
        if (!server.Error().empty()) GTEST_SKIP() << server.Error();
        ASSERT_TRUE(server.Running());

        TNFSeDatabase db;
        db.ConfigureFirebird(file, "SYSDBA", password, "localhost", server.Port(), "WIN1252");
        db.CreateDatabase(16384);
        db.Connect();
        {
            DbQuery q(db.Connection());
            q.SetSQL("SELECT COUNT(*), MAX(VERSION) FROM KELD_DB_MIGRATION");
            q.Open();
            // The number of recorded migrations matches the list and the highest version is that
            // of its last entry, so none was left out.
            EXPECT_EQ(q.Field(0).AsInteger(), static_cast<int>(Migracoes().size()));
            EXPECT_EQ(q.Field(1).AsInteger(), Migracoes().back().Versao);
            DbQuery att(db.Connection());
            // Firebird leaves this column null for an embedded attachment, so a value shows that
            // the connection really went over the network.
            att.SetSQL("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
            att.Open();
            EXPECT_NE(att.Field(0).AsString(), "") << "not a network attachment";
        }
        int statements = 0;
        {
            // Connecting again to a migrated database must not alter the schema. The observer
            // counts DDL statements only while this block lasts.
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
        // The password must not appear in the file as plain text, yet loading has to give it back,
        // as checked below. Comparing the whole file afterwards shows that loading did not rewrite
        // it.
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
            // Reached only if no exception came; it records the failure, since the catch block
            // with its check would then never run.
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
        // The error has to be the network one. A different failure, such as unreadable settings,
        // would also throw but would not show that the stopped server was tried.
        EXPECT_NE(std::string(e.what()).find("Unable to complete network request"), std::string::npos) << e.what();
    }
    // A failed connection must leave the saved settings byte for byte as they were, so that they
    // work again when the server returns.
    EXPECT_EQ(ReadFileString(CaminhoArquivoConexao()), ini);
    DefinirPastaExecutavel("");
    SetDataProtectionFolder("");
}

// The same round trip with no server name, port or password, so the engine opens the file within
// this process. It needs no installed server and covers the tables even where the test above is
// skipped.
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
