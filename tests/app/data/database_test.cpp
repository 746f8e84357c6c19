#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/data/database.h"
#include "app/data/migrations.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "tests/app/data/db_fixture.h"

namespace talvane {
namespace {

// A loopback port that nothing listens on: taken from the system, then released.
int ClosedLoopbackPort() {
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

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        exe = tmp.File("exe");
        ForceDirectories(exe);
        DefinirPastaExecutavel(exe);
        SetDataProtectionFolder(tmp.File("key"));
    }
    void TearDown() override {
        DefinirPastaExecutavel("");
        SetDataProtectionFolder("");
    }

    std::string Text(DbConnection& c, const std::string& sql) {
        DbQuery q(c);
        q.SetSQL(sql);
        q.Open();
        return q.Field(0).AsString();
    }

    testing::TempFolder tmp;
    std::string exe;
};

TEST_F(BootstrapTest, FirstRunCreatesTheLocalDatabaseThenOpensIt) {
    TNFSeDBConnectionConfig used;
    EXPECT_EQ(InicializarBancoDeDados(used), 2);
    EXPECT_EQ(used.Database, exe + "/dados/dorvale.fdb");
    ASSERT_TRUE(FileExists(used.Database));
    std::string ini = ReadFileString(exe + "/database.ini");
    EXPECT_NE(ini.find("Password=DPAPI1:"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("quorbelat"), std::string::npos);
    EXPECT_NE(ini.find("Database=" + used.Database), std::string::npos);

    {
        TNFSeDatabase db;
        db.ConfigureFirebird(used.Database, used.UserName, used.Password, "", 0, "WIN1252");
        db.Connection().Open();
        auto& c = db.Connection();
        EXPECT_EQ(Text(c, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"), "16384");
        EXPECT_EQ(Text(c, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"), "3");
        EXPECT_EQ(Text(c, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "WIN1252");
        EXPECT_EQ(Text(c, "SELECT TRIM(RDB$DEFAULT_COLLATE_NAME) FROM RDB$CHARACTER_SETS "
                          "WHERE RDB$CHARACTER_SET_NAME = 'WIN1252'"),
                  "WIN_PTBR");
        EXPECT_EQ(Text(c, "SELECT COUNT(*) FROM KELD_DB_MIGRATION"), std::to_string(Migracoes().size()));
        // WIN_PTBR compares without regard to case and accents.
        EXPECT_EQ(Text(c, "SELECT COUNT(*) FROM OS_SERVICOS WHERE C_DESCRICAO = 'programação'"), "1");
    }

    // The settings file now names the database: it is used as it is and not rewritten.
    std::string before = ReadFileString(exe + "/database.ini");
    EXPECT_EQ(InicializarBancoDeDados(used), 0);
    EXPECT_EQ(ReadFileString(exe + "/database.ini"), before);

    // Without the settings file the existing local database is opened, and the file written again.
    std::filesystem::remove(exe + "/database.ini");
    EXPECT_EQ(InicializarBancoDeDados(used), 1);
    EXPECT_TRUE(FileExists(exe + "/database.ini"));
}

TEST_F(BootstrapTest, UnreachableServerFailsWithFirebirdsMessageAndTouchesNothing) {
    int port = ClosedLoopbackPort();
    const std::string ini = "[Database]\nDatabase=/srv/dorvale.fdb\nServer=127.0.0.1\nPort=" +
                            std::to_string(port) + "\nPassword=plain\n";
    WriteFileText(exe + "/database.ini", ini);
    TNFSeDBConnectionConfig used;
    try {
        InicializarBancoDeDados(used);
        FAIL();
    } catch (const std::exception& e) {
        std::string m = e.what();
        EXPECT_EQ(m.rfind("Nao foi possivel conectar ao banco de dados configurado:\r\n/srv/dorvale.fdb\r\n\r\n", 0), 0u) << m;
        // In plain words first; Firebird's text only as the detail.
        EXPECT_NE(m.find("\r\n\r\nO servidor do banco de dados nao respondeu: confira se o servidor 127.0.0.1 (porta " +
                         std::to_string(port) + ") esta ligado e se a rede desta estacao chega ate ele"),
                  std::string::npos)
            << m;
        const auto detalhe = m.find("\r\nDetalhe: ");
        ASSERT_NE(detalhe, std::string::npos) << m;
        const auto firebird = m.find("Unable to complete network request to host \"127.0.0.1\"");
        ASSERT_NE(firebird, std::string::npos) << m;
        EXPECT_GT(firebird, detalhe) << m;
    }
    EXPECT_EQ(ReadFileString(exe + "/database.ini"), ini);
    EXPECT_FALSE(DirectoryExists(exe + "/dados"));
}

TEST_F(BootstrapTest, AConfiguredFileThatIsGoneSaysSoBeforeFirebirdsText) {
    const std::string banco = tmp.File("sumiu/base.fdb");
    WriteFileText(exe + "/database.ini", "[Database]\nDatabase=" + banco + "\n");
    TNFSeDBConnectionConfig used;
    try {
        InicializarBancoDeDados(used);
        FAIL();
    } catch (const std::exception& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("Nao foi possivel conectar ao banco de dados configurado:\r\n" + banco +
                              "\r\n\r\nO banco de dados nao pode ser aberto no caminho configurado: confira se o "
                              "arquivo existe nesse caminho deste computador e se pode ser lido.\r\nDetalhe: ",
                          0),
                  0u)
            << m;
    }
}

TEST_F(BootstrapTest, EmptyDatabaseEntryShowsAnEmptyPathLine) {
    WriteFileText(exe + "/database.ini", "[Database]\nDatabase=\n");
    TNFSeDBConnectionConfig used;
    try {
        InicializarBancoDeDados(used);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Nao foi possivel conectar ao banco de dados configurado:\r\n\r\n\r\n", 0), 0u)
            << e.what();
    }
}

TEST_F(BootstrapTest, FolderThatCannotBeCreatedGivesTheCreationMessage) {
    WriteFileText(tmp.File("plain-file"), "x");
    DefinirPastaExecutavel(tmp.File("plain-file"));  // "dados" would have to live inside a file
    TNFSeDBConnectionConfig used;
    try {
        InicializarBancoDeDados(used);
        FAIL();
    } catch (const std::exception& e) {
        std::string expected = "Nao foi possivel criar o banco de dados local:\r\n" + tmp.File("plain-file") +
                               "/dados/dorvale.fdb\r\n\r\nVerifique se o Firebird esta instalado neste computador "
                               "(ou se as bibliotecas do Firebird embarcado acompanham o executavel).\r\n\r\n";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
}

TEST_F(BootstrapTest, FailedFirstRunLeavesNoHalfMadeDatabase) {
    TNFSeDBConnectionConfig used;
    {
        ScopedDdlObserver fail([](std::string_view sql) {
            if (sql.find("NFSE_EVENTO_BI") != std::string_view::npos) throw EDatabaseError("falha provocada");
        });
        try {
            InicializarBancoDeDados(used);
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Nao foi possivel criar o banco de dados local:", 0), 0u);
            EXPECT_NE(std::string(e.what()).find("falha provocada"), std::string::npos);
        }
    }
    EXPECT_FALSE(FileExists(exe + "/dados/dorvale.fdb"));
    EXPECT_FALSE(FileExists(exe + "/database.ini"));
    EXPECT_EQ(InicializarBancoDeDados(used), 2);  // the next start is a clean first run
}

// Not a test of its own: the first run in a folder that takes no file, run only in the child
// process below. It writes what the start-up said and, after a line "--", every file left there.
TEST(DISABLED_CriacaoSemGravar, Inicia) {
    const char* pasta = std::getenv("TALVANE_CRIACAO_PASTA");
    if (!pasta) GTEST_SKIP();
    const std::string exe = std::string(pasta) + "/exe";
    DefinirPastaExecutavel(exe);
    SetDataProtectionFolder(std::string(pasta) + "/key");
    std::string saida = "criado";
    try {
        TNFSeDBConnectionConfig used;
        InicializarBancoDeDados(used);
    } catch (const std::exception& e) {
        saida = e.what();
    }
    saida += "\n--\n";
    for (const auto& f : std::filesystem::recursive_directory_iterator(exe))
        if (!f.is_directory()) saida += f.path().string() + "\n";
    WriteFileText(std::string(pasta) + "/saida", saida);
}

// A first run whose folder the user may not write, or is read-only, or whose disk fills up at the
// creation or during the migrations: nothing is left there, and the message says what is wrong and
// what to do. The child runs as an unprivileged user where the test runs as root; the read-only and
// full folders are small file systems of the test's own, mounted in the child's namespace alone.
TEST_F(BootstrapTest, AFirstRunThatCannotWriteLeavesNothingAndSaysWhatToDo) {
    struct Caso {
        const char* nome;
        bool semPermissao;   // the folders are the test's, the child may not write them
        const char* opcoes;  // else: of the tmpfs mounted as the program's folder
        bool comDados;       // the "dados" folder is there already
        bool somenteLeitura;
        const char* causa;
    };
    const Caso casos[] = {
        {"sem permissao na pasta do programa", true, "", false, false, "nao tem permissao para gravar na pasta"},
        {"sem permissao na pasta dados", true, "", true, false, "nao tem permissao para gravar na pasta"},
        {"a pasta do programa somente leitura", false, "size=8m", false, true, "esta num disco somente leitura"},
        {"a pasta dados somente leitura", false, "size=8m", true, true, "esta num disco somente leitura"},
        {"disco cheio ao criar o arquivo", false, "size=48k", false, false, "Falta espaco livre no disco"},
        {"disco cheio durante as migracoes", false, "size=4m", false, false, "Falta espaco livre no disco"},
    };
    const std::string exeTeste = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string pulados;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        testing::TempFolder pasta;
        const std::string raiz = pasta.Path().string(), destino = pasta.File("exe"), dados = destino + "/dados";
        ForceDirectories(destino);
        constexpr uid_t kNinguem = 65534;
        const bool root = geteuid() == 0;
        if (c.semPermissao) {
            if (c.comDados) ForceDirectories(dados);
            chmod(dados.c_str(), 0555);
            chmod(destino.c_str(), 0555);
            // Root writes anywhere: the child becomes nobody, with its own key and engine lock folders.
            ForceDirectories(pasta.File("key"));
            ForceDirectories(pasta.File("lock"));
            for (const std::string& d : {raiz, pasta.File("key"), pasta.File("lock")})
                if (root && chown(d.c_str(), kNinguem, kNinguem) != 0) FAIL() << d;
            setenv("FIREBIRD_LOCK", pasta.File("lock").c_str(), 1);
        }
        std::string a1 = "--gtest_also_run_disabled_tests", a2 = "--gtest_filter=DISABLED_CriacaoSemGravar.Inicia";
        char* argv[] = {const_cast<char*>(exeTeste.c_str()), a1.data(), a2.data(), nullptr};
        setenv("TALVANE_CRIACAO_PASTA", raiz.c_str(), 1);
        const int nulo = open("/dev/null", O_WRONLY);
        const pid_t pid = fork();
        if (pid == 0) {
            if (c.semPermissao) {
                if (root && (setgroups(0, nullptr) != 0 || setgid(kNinguem) != 0 || setuid(kNinguem) != 0)) _exit(78);
            } else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       mount("tmpfs", destino.c_str(), "tmpfs", 0, c.opcoes) != 0) {
                _exit(77);  // the mount would stay in the child's namespace and go with it
            }
            if (!c.semPermissao && c.comDados && mkdir(dados.c_str(), 0755) != 0) _exit(78);
            if (c.somenteLeitura && mount("tmpfs", destino.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, c.opcoes) != 0)
                _exit(78);
            dup2(nulo, 1);
            execv(exeTeste.c_str(), argv);
            _exit(c.semPermissao ? 77 : 127);  // nobody may not reach the test program
        }
        close(nulo);
        unsetenv("TALVANE_CRIACAO_PASTA");
        unsetenv("FIREBIRD_LOCK");
        int status = 0;
        waitpid(pid, &status, 0);
        chmod(destino.c_str(), 0755);
        chmod(dados.c_str(), 0755);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            pulados += std::string(" \"") + c.nome + "\"";  // no mount namespace, or nobody cannot run the test
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string m = ReadFileString(pasta.File("saida"));
        const auto fim = m.find("\n--\n");
        ASSERT_NE(fim, std::string::npos) << m;
        EXPECT_EQ(m.substr(fim + 4), "") << "left behind:\n" << m;
        EXPECT_EQ(m.rfind("Nao foi possivel criar o banco de dados local:\r\n" + dados + "/dorvale.fdb\r\n\r\n", 0), 0u)
            << m;
        // The cause and the way out in plain words, before the engine's own text.
        const auto causa = m.find(c.causa), detalhe = m.find("\r\nDetalhe: ");
        EXPECT_NE(causa, std::string::npos) << m;
        EXPECT_LT(causa, detalhe) << m;
        EXPECT_NE(m.find("e abra o programa de novo."), std::string::npos) << m;
        EXPECT_EQ(m.find("Verifique se o Firebird esta instalado"), std::string::npos) << m;
    }
    if (!pulados.empty()) GTEST_SKIP() << "not tried on this machine:" << pulados;
}

TEST_F(BootstrapTest, DatabaseObjectParametersAndRepeatedConnects) {
    TNFSeDatabase db;
    db.ConfigureFirebird("/x.fdb", "SYSDBA", "pw", "", 0, "");
    auto& p = db.Connection().Params();
    EXPECT_EQ(p.Get("DriverID"), "FB");
    EXPECT_FALSE(p.Has("Server"));
    EXPECT_FALSE(p.Has("Port"));
    EXPECT_TRUE(p.Has("CharacterSet"));
    db.ConfigureFirebird("/x.fdb", "SYSDBA", "pw", "host", -5, "WIN1252");
    EXPECT_EQ(p.Get("Server"), "host");
    EXPECT_FALSE(p.Has("Port"));
    db.ConfigureFirebird("/x.fdb", "SYSDBA", "pw", "host", 3051, "WIN1252");
    EXPECT_EQ(p.Get("Port"), "3051");

    db.ConfigureFirebird(tmp.File("obj.fdb"), "SYSDBA", "", "", 0, "WIN1252");
    db.CreateDatabase(16384);
    EXPECT_FALSE(db.Connection().Connected());
    EXPECT_FALSE(p.Has("CreateDatabase"));
    EXPECT_FALSE(p.Has("PageSize"));
    EXPECT_EQ(p.Get("SQLDialect"), "3");
    db.Connect();
    int statements = 0;
    ScopedDdlObserver count([&](std::string_view) { ++statements; });
    db.Connect();  // migrates again: everything is recorded, nothing runs
    EXPECT_EQ(statements, 0);

    db.StartTransaction();
    db.StartTransaction();
    auto q = db.NewQuery();
    q->SetSQL("INSERT INTO BAIRROS (C_NOMEBAIRRO) VALUES (:N) RETURNING ID_BAIRRO");
    q->Param("N").SetString("Centro");
    q->ExecSQL();
    EXPECT_EQ(q->Field(0).AsInteger(), 1);
    db.Rollback();
    db.Rollback();
    db.Commit();
    q->SetSQL("SELECT COUNT(*) FROM BAIRROS");
    q->Open();
    EXPECT_EQ(q->Field(0).AsInteger(), 0);
}

// Not a test of its own: a second program starting on the folder the variable names, run only in
// the child process below. It writes what the start-up said.
TEST(DISABLED_SegundoPrograma, Inicia) {
    const char* pasta = std::getenv("TALVANE_SEGUNDO_PROGRAMA");
    if (!pasta) GTEST_SKIP();
    DefinirPastaExecutavel(std::string(pasta) + "/exe");
    SetDataProtectionFolder(std::string(pasta) + "/key");
    std::string saida = "aberto";
    try {
        TNFSeDBConnectionConfig used;
        InicializarBancoDeDados(used);
    } catch (const std::exception& e) {
        saida = e.what();
    }
    WriteFileText(std::string(pasta) + "/saida", saida);
}

TEST_F(BootstrapTest, ASecondProgramOnTheEmbeddedFileIsToldToUseTheServer) {
    TNFSeDBConnectionConfig used;
    ASSERT_EQ(InicializarBancoDeDados(used), 2);
    TNFSeDatabase aberto;
    aberto.ConfigureFirebird(used.Database, used.UserName, used.Password, "", 0, "WIN1252");
    aberto.Connect();

    // Another process: one process's engine shares the file with itself.
    std::string exeTeste = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string a1 = "--gtest_also_run_disabled_tests", a2 = "--gtest_filter=DISABLED_SegundoPrograma.Inicia";
    char* argv[] = {exeTeste.data(), a1.data(), a2.data(), nullptr};
    setenv("TALVANE_SEGUNDO_PROGRAMA", tmp.Path().c_str(), 1);
    const int nulo = open("/dev/null", O_WRONLY);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(nulo, 1);
        execv(exeTeste.c_str(), argv);
        _exit(127);
    }
    close(nulo);
    unsetenv("TALVANE_SEGUNDO_PROGRAMA");
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string m = ReadFileString(tmp.File("saida"));
    // A plain sentence that names the way out, first and alone (no hint at a missing file); Firebird's own
    // text only as the one detail at the end.
    EXPECT_EQ(m.rfind("Nao foi possivel conectar ao banco de dados configurado:\r\n" + used.Database +
                          "\r\n\r\nO banco de dados ja esta aberto por outro programa",
                      0),
              0u)
        << m;
    EXPECT_EQ(m.find("confira se o arquivo existe"), std::string::npos) << m;
    EXPECT_EQ(m.find("Detalhe: "), m.rfind("Detalhe: ")) << m;
    EXPECT_NE(m.find("servidor Firebird"), std::string::npos) << m;
    EXPECT_NE(m.find("\"Conexao com o Banco de Dados\" (menu Configuracoes)"), std::string::npos) << m;
    const auto detalhe = m.find("\r\nDetalhe: ");
    ASSERT_NE(detalhe, std::string::npos) << m;
    EXPECT_EQ(m.find("engine instance"), m.find("engine instance", detalhe)) << m;
}

}  // namespace
}  // namespace talvane
