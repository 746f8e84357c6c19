// An office on a network, set up as the README's office section tells: the Firebird server listens
// on the address and port its firebird.conf names, the program has a database user of its own that
// owns its database, and the stations reach the server from another computer (here another network
// namespace) as that user, never as the server's administrator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data/database.h"
#include "app/data/db_error.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/migrations.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/app/data/db_fixture.h"
#include "tests/app/data/firebird_server.h"
#include "tests/support/estacoes_teste.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kIsql = "/usr/bin/isql-fb";
const char* const kGbak = "/usr/bin/gbak";
const char* const kUsuario = "TALVANE";
const char* const kSenhaUsuario = "Estacoes-do-escritorio-7";
const char* const kRazao = "OFICINA EM REDE LTDA";

std::string Env(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

std::vector<std::string> AmbienteAtual() {
    std::vector<std::string> vars;
    for (char** v = environ; *v; ++v) vars.emplace_back(*v);
    return vars;
}

// Runs a program to its end with this process's environment plus `extra`, its output (standard and
// error) into `saida`. Its exit code; -1 when it did not exit by itself within `limite`.
int Executar(const std::vector<std::string>& argv, const std::vector<std::string>& extra, const std::string& saida,
             std::chrono::seconds limite = std::chrono::seconds(120)) {
    std::vector<std::string> ambiente = AmbienteAtual();
    ambiente.insert(ambiente.end(), extra.begin(), extra.end());
    std::vector<char*> envp, args;
    for (auto& v : ambiente) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> copia = argv;
    for (auto& a : copia) args.push_back(a.data());
    args.push_back(nullptr);
    const int out = open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nulo = open("/dev/null", O_RDONLY);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(nulo, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(nulo);
    if (pid < 0) return -1;
    const auto ate = Clock::now() + limite;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > ate) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Aceita(const std::string& endereco, int porta) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    inet_pton(AF_INET, endereco.c_str(), &a.sin_addr);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The installed firebird.conf with the two lines the README has the administrator change: the
// address the server listens on and its port.
std::string ConfiguracaoDoEscritorio(const std::string& instalada, const std::string& endereco, int porta) {
    std::istringstream in(instalada);
    std::ostringstream out;
    bool endereco_posto = false, porta_posta = false;
    for (std::string linha; std::getline(in, linha);) {
        const std::string chave = linha.substr(0, linha.find('='));
        const auto e = chave.find_first_not_of(" \t#");
        const std::string nome = e == std::string::npos ? "" : chave.substr(e, chave.find_last_not_of(" \t") + 1 - e);
        const bool comentada = linha.find_first_not_of(" \t") != std::string::npos &&
                               linha[linha.find_first_not_of(" \t")] == '#';
        if (nome == "RemoteBindAddress" && !comentada) {
            if (!endereco_posto) out << "RemoteBindAddress = " << endereco << "\n";
            endereco_posto = true;
            continue;
        }
        if (nome == "RemoteServicePort" && (!comentada || linha.find("3050") != std::string::npos)) {
            if (!porta_posta) out << "RemoteServicePort = " << porta << "\n";
            porta_posta = true;
            continue;
        }
        out << linha << "\n";
    }
    if (!endereco_posto) out << "RemoteBindAddress = " << endereco << "\n";
    if (!porta_posta) out << "RemoteServicePort = " << porta << "\n";
    return out.str();
}

// The office's server, run from a private copy of the installation (its own firebird.conf and
// security database, never the machine's), alone in a network namespace of its own joined to this
// one by a veth pair: the stations (this process and its children) reach it at its address there,
// as they would reach another computer of the office. The namespace has no name and lives as long
// as the server: it goes, with its link, when the server ends, however the test ends (the server
// is killed with this process). Where no namespace can be made the server listens on the loopback
// address its configuration names instead, and `SemNamespace` says why.
class ServidorDoEscritorio {
public:
    explicit ServidorDoEscritorio(const fs::path& pasta) : root_(pasta / "fbroot") {
        erro_ = PrepareFirebirdRoot(root_, "");
        if (!erro_.empty()) return;
        instalada_ = ReadFileString((root_ / "firebird.conf").string());
        // One /30 of 10.231.0.0/16 per test process: two runs at once never share an address.
        const unsigned bloco = static_cast<unsigned>(getpid()) % 16384u;
        const std::string rede = "10.231." + std::to_string(bloco >> 6) + ".";
        const unsigned base = (bloco & 63u) * 4u;
        estacao_ = rede + std::to_string(base + 1);
        endereco_ = rede + std::to_string(base + 2);
        link_ = "tlv" + std::to_string(getpid());
        porta_ = FreeLoopbackPort();
        if (!Iniciar(true)) {
            endereco_ = "127.0.0.1";
            estacao_ = "127.0.0.1";
            Iniciar(false);
        }
    }
    ~ServidorDoEscritorio() { Parar(); }
    ServidorDoEscritorio(const ServidorDoEscritorio&) = delete;
    ServidorDoEscritorio& operator=(const ServidorDoEscritorio&) = delete;

    const std::string& Erro() const { return erro_; }
    const std::string& SemNamespace() const { return sem_namespace_; }
    bool Rodando() { return Vivo() && Aceita(endereco_, porta_); }
    const std::string& Endereco() const { return endereco_; }         // the server's, as the stations use it
    const std::string& EnderecoEstacao() const { return estacao_; }   // the stations' own
    int Porta() const { return porta_; }
    std::string Log() const { return FileExists(log_) ? ReadFileString(log_) : std::string(); }

private:
    bool Iniciar(bool emNamespace) {
        WriteFileText((root_ / "firebird.conf").string(), ConfiguracaoDoEscritorio(instalada_, endereco_, porta_));
        log_ = (root_.parent_path() / "servidor.log").string();
        // Everything the child needs is made before the fork: it only makes system calls.
        std::vector<std::string> ambiente = AmbienteAtual();
        ambiente.push_back("FIREBIRD=" + root_.string());
        ambiente.push_back("FIREBIRD_LOCK=" + (root_ / "lock").string());
        std::vector<char*> envp;
        for (auto& v : ambiente) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(kServer), nullptr};
        int pronto[2], siga[2];
        if (pipe(pronto) != 0) return false;
        if (pipe(siga) != 0) {
            close(pronto[0]);
            close(pronto[1]);
            return false;
        }
        const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const pid_t pai = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != pai) _exit(1);
            close(pronto[0]);
            close(siga[1]);
            const char estado = (!emNamespace || unshare(CLONE_NEWNET) == 0) ? 'R' : 'F';
            if (write(pronto[1], &estado, 1) != 1 || estado != 'R') _exit(1);
            char ordem = 0;
            if (read(siga[0], &ordem, 1) != 1 || ordem != 'G') _exit(1);
            dup2(log, 1);
            dup2(log, 2);
            execve(kServer, argv, envp.data());
            _exit(127);
        }
        close(log);
        close(pronto[1]);
        close(siga[0]);
        char estado = 0;
        const bool filho = pid_ > 0 && read(pronto[0], &estado, 1) == 1 && estado == 'R';
        close(pronto[0]);
        std::string motivo = filho ? "" : "unshare(CLONE_NEWNET) failed";
        if (filho && emNamespace) motivo = Ligar();
        if (!motivo.empty()) {
            sem_namespace_ = motivo;
            close(siga[1]);
            Parar();
            return false;
        }
        const char ordem = 'G';
        const bool seguiu = write(siga[1], &ordem, 1) == 1;
        close(siga[1]);
        if (!seguiu) {
            Parar();
            return false;
        }
        // Generous: the start-up competes with the rest of a parallel test run.
        const auto ate = Clock::now() + std::chrono::seconds(90);
        while (Vivo() && !Aceita(endereco_, porta_) && Clock::now() < ate)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }

    // The veth pair between this namespace and the server's, each end with its address. Why it
    // could not be made (empty when it was).
    std::string Ligar() {
        const std::string ns = "--net=/proc/" + std::to_string(pid_) + "/ns/net";
        const std::string par = link_ + "p";
        const std::string saida = (root_.parent_path() / "ip.log").string();
        const std::vector<std::vector<std::string>> passos = {
            {"/usr/bin/env", "ip", "link", "add", link_, "type", "veth", "peer", "name", par},
            {"/usr/bin/env", "ip", "link", "set", par, "netns", std::to_string(pid_)},
            {"/usr/bin/env", "ip", "addr", "add", estacao_ + "/30", "dev", link_},
            {"/usr/bin/env", "ip", "link", "set", link_, "up"},
            {"/usr/bin/env", "nsenter", ns, "ip", "link", "set", "lo", "up"},
            {"/usr/bin/env", "nsenter", ns, "ip", "addr", "add", endereco_ + "/30", "dev", par},
            {"/usr/bin/env", "nsenter", ns, "ip", "link", "set", par, "up"},
        };
        for (const auto& passo : passos) {
            if (Executar(passo, {}, saida, std::chrono::seconds(60)) != 0) {
                std::string comando;
                for (size_t i = 1; i < passo.size(); ++i) comando += (i > 1 ? " " : "") + passo[i];
                return comando + ": " + TrimRight(ReadFileString(saida));
            }
            if (passo.size() > 3 && passo[3] == "add" && passo[2] == "link") link_feito_ = true;
        }
        return {};
    }

    void Parar() {
        if (Vivo()) {
            kill(pid_, SIGTERM);
            const auto ate = Clock::now() + std::chrono::seconds(30);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > ate) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        pid_ = -1;
        // The pair goes with the server's namespace; this end is removed too, in case it outlived it.
        if (link_feito_) {
            Executar({"/usr/bin/env", "ip", "link", "del", link_}, {}, (root_.parent_path() / "ip.log").string(),
                     std::chrono::seconds(60));
            link_feito_ = false;
        }
    }

    bool Vivo() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

    fs::path root_;
    std::string erro_, instalada_, log_, sem_namespace_;
    std::string endereco_, estacao_, link_;
    bool link_feito_ = false;
    int porta_ = 0;
    pid_t pid_ = -1;
};

// isql-fb, the server's own command line, with a script; its output after the exit code.
struct Resultado {
    int Codigo;
    std::string Saida;
};

Resultado Isql(const std::string& pasta, const std::string& script, const std::vector<std::string>& argumentos,
               const std::vector<std::string>& ambiente) {
    static int contador = 0;
    const std::string arquivo = pasta + "/script-" + std::to_string(++contador) + ".sql";
    const std::string saida = arquivo + ".saida";
    WriteFileText(arquivo, script);
    std::vector<std::string> argv = {kIsql, "-q", "-bail", "-i", arquivo};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    const int codigo = Executar(argv, ambiente, saida);
    return {codigo, FileExists(saida) ? ReadFileString(saida) : std::string()};
}

std::string Texto(DbConnection& c, const std::string& sql) {
    DbQuery q(c);
    q.SetSQL(sql);
    q.Open();
    return Trim(q.Field(0).AsString());
}

// The address the server sees this connection come from (without its port).
std::string EnderecoDaEstacao(DbConnection& c) {
    const std::string e =
        Texto(c, "SELECT MON$REMOTE_ADDRESS FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    return e.substr(0, e.find('/'));
}

// Not a test of its own: another station of the office, run in a child process. It connects with
// the settings its environment names and writes the company it finds.
TEST(DISABLED_EscritorioEmRedeEstacao, LeAEmpresa) {
    if (Env("TALVANE_REDE_SAIDA").empty()) GTEST_SKIP();
    SetDataProtectionFolder(Env("TALVANE_REDE_PASTA") + "/key");
    DefinirPastaExecutavel(Env("TALVANE_REDE_PASTA"));
    std::string saida;
    {
        TNFSeDatabase db;
        db.ConfigureFirebird(Env("TALVANE_REDE_BANCO"), Env("TALVANE_REDE_USUARIO"), Env("TALVANE_REDE_SENHA"),
                             Env("TALVANE_REDE_SERVIDOR"), std::stoi(Env("TALVANE_REDE_PORTA")), "WIN1252");
        db.Connect();
        TEmpresaDB empresa;
        if (TEmpresaRepository(&db.Connection()).Carregar(empresa)) saida = empresa.RazaoSocial;
        saida += "\n" + EnderecoDaEstacao(db.Connection());
    }
    WriteFileText(Env("TALVANE_REDE_SAIDA"), saida);
}

class PastasDaEstacao {
public:
    ~PastasDaEstacao() {
        DefinirPastaExecutavel("");
        SetDataProtectionFolder("");
    }
};

// How the program's database comes to the server: made empty by the program's user, or a station's
// local database moved there by a backup restored as that user (a copy of the file would stay the
// administrator's).
enum class Origem { Criado, Restaurado };
void PrintTo(Origem o, std::ostream* os) { *os << (o == Origem::Criado ? "criado" : "restaurado"); }

class EscritorioEmRedeTest : public ::testing::TestWithParam<Origem> {};

INSTANTIATE_TEST_SUITE_P(Banco, EscritorioEmRedeTest, ::testing::Values(Origem::Criado, Origem::Restaurado),
                         [](const auto& info) { return info.param == Origem::Criado ? "Criado" : "Restaurado"; });

TEST_P(EscritorioEmRedeTest, OProgramaUsaOSeuUsuarioPelaRede) {
    if (GetParam() == Origem::Restaurado && access(kGbak, X_OK) != 0) GTEST_SKIP() << "no gbak installed";
    if (access(kServer, X_OK) != 0) GTEST_SKIP() << "no Firebird server installed";
    if (access(kIsql, X_OK) != 0) GTEST_SKIP() << "no isql-fb installed";
    const std::string senhaSysdba = SysdbaPassword();
    if (senhaSysdba.empty()) GTEST_SKIP() << "the server's administrator password cannot be read";

    testing::TempFolder tmp;
    // The server may run as another user than the test's: the folder of its databases is open to it.
    chmod(tmp.Path().c_str(), 0755);
    ServidorDoEscritorio servidor(tmp.Path());
    if (!servidor.Erro().empty()) GTEST_SKIP() << servidor.Erro();
    ASSERT_TRUE(servidor.Rodando()) << servidor.Log();
    if (servidor.SemNamespace().empty())
        std::cout << "Servidor em um namespace de rede proprio, em " << servidor.Endereco() << ":" << servidor.Porta()
                  << "; as estacoes em " << servidor.EnderecoEstacao() << "." << std::endl;
    else
        std::cout << "Sem namespace de rede (" << servidor.SemNamespace()
                  << "): o servidor e as estacoes se falam pelo endereco configurado " << servidor.Endereco() << ":"
                  << servidor.Porta() << "." << std::endl;
    const std::string servidorPorta = servidor.Endereco() + "/" + std::to_string(servidor.Porta()) + ":";
    const std::string banco = tmp.File("talvane.fdb");
    const std::string pastaScripts = tmp.File("scripts");
    ForceDirectories(pastaScripts);

    // The administrator, once: the program's user, with the right to create a database (the
    // statements need a database to run in: a scratch one, dropped at once).
    const std::vector<std::string> comoSysdba = {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + senhaSysdba};
    Resultado r = Isql(pastaScripts,
                       "CREATE DATABASE '" + servidorPorta + tmp.File("ordens.fdb") + "';\n"
                       "CREATE USER " + kUsuario + " PASSWORD '" + kSenhaUsuario + "';\n"
                       "GRANT CREATE DATABASE TO USER " + kUsuario + ";\n"
                       "COMMIT;\n"
                       "DROP DATABASE;\n",
                       {}, comoSysdba);
    ASSERT_EQ(r.Codigo, 0) << r.Saida;
    EXPECT_FALSE(FileExists(tmp.File("ordens.fdb")));
    PastasDaEstacao restaurar;
    std::string bancoLocal;
    if (GetParam() == Origem::Criado) {
        // The program's user creates its database, which it owns.
        r = Isql(pastaScripts,
                 "CREATE DATABASE '" + servidorPorta + banco + "' USER '" + kUsuario + "' PASSWORD '" + kSenhaUsuario +
                     "' PAGE_SIZE 16384 DEFAULT CHARACTER SET WIN1252;\n"
                     "ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR;\n"
                     "COMMIT;\n",
                 {}, {});
        ASSERT_EQ(r.Codigo, 0) << r.Saida;
    } else {
        // A station's local database, made by the program on its own first start (the embedded
        // engine, as SYSDBA), with the company in it; backed up there, restored as the program's user.
        ForceDirectories(tmp.File("local"));
        DefinirPastaExecutavel(tmp.File("local"));
        SetDataProtectionFolder(tmp.File("local/key"));
        TNFSeDBConnectionConfig local;
        ASSERT_EQ(InicializarBancoDeDados(local), 2);
        bancoLocal = local.Database;
        {
            TNFSeDatabase db;
            db.ConfigureFirebird(local.Database, local.UserName, local.Password, local.Server, local.Port,
                                 local.CharacterSet);
            db.Connect();
            TEmpresaDB empresa;
            empresa.RazaoSocial = "OFICINA AINDA LOCAL LTDA";
            empresa.CNPJ = "11.222.333/0001-81";
            TEmpresaRepository(&db.Connection()).Salvar(empresa);
            db.Commit();
        }
        const std::string copia = tmp.File("dorvale.fbk");
        const std::string saida = tmp.File("gbak.saida");
        int codigo = Executar({kGbak, "-b", "-user", "SYSDBA", local.Database, copia}, {}, saida);
        ASSERT_EQ(codigo, 0) << ReadFileString(saida);
        codigo = Executar({kGbak, "-c", "-user", kUsuario, "-password", kSenhaUsuario, copia, servidorPorta + banco},
                          {}, saida);
        ASSERT_EQ(codigo, 0) << ReadFileString(saida);
    }
    // The administrator takes the right back: the user owns that one database and can make no other.
    r = Isql(pastaScripts, std::string("REVOKE CREATE DATABASE FROM USER ") + kUsuario + ";\nCOMMIT;\n",
             {servidorPorta + banco}, comoSysdba);
    ASSERT_EQ(r.Codigo, 0) << r.Saida;

    // A station, set up as its connection screen saves it: the program's start-up connects as the
    // program's user and brings the database to the program's schema.
    ForceDirectories(tmp.File("estacao1"));
    DefinirPastaExecutavel(tmp.File("estacao1"));
    SetDataProtectionFolder(tmp.File("estacao1/key"));
    TNFSeDBConnectionConfig cfg = TNFSeDBConnectionConfig::Empty();
    cfg.Database = banco;
    cfg.UserName = kUsuario;
    cfg.Password = kSenhaUsuario;
    cfg.Server = servidor.Endereco();
    cfg.Port = servidor.Porta();
    SalvarConfigConexao(cfg);
    TNFSeDBConnectionConfig usada;
    try {
        EXPECT_EQ(InicializarBancoDeDados(usada), 0);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    {
        TNFSeDatabase db;
        db.ConfigureFirebird(usada.Database, usada.UserName, usada.Password, usada.Server, usada.Port,
                             usada.CharacterSet);
        db.Connect();
        EXPECT_EQ(Texto(db.Connection(), "SELECT COUNT(*) FROM KELD_DB_MIGRATION"), std::to_string(Migracoes().size()));
        EXPECT_EQ(Texto(db.Connection(), "SELECT CURRENT_USER FROM RDB$DATABASE"), kUsuario);
        EXPECT_EQ(Texto(db.Connection(), "SELECT MON$OWNER FROM MON$DATABASE"), kUsuario);
        TEmpresaDB lida;
        if (GetParam() == Origem::Restaurado) {
            ASSERT_TRUE(TEmpresaRepository(&db.Connection()).Carregar(lida));
            EXPECT_EQ(lida.RazaoSocial, "OFICINA AINDA LOCAL LTDA");
        }
        EXPECT_EQ(EnderecoDaEstacao(db.Connection()), servidor.EnderecoEstacao());
        // The station's work: the company saved here...
        TEmpresaDB empresa;
        empresa.RazaoSocial = kRazao;
        empresa.CNPJ = "11.222.333/0001-81";
        empresa.UF = "PR";
        empresa.Cidade = "CURITIBA";
        TEmpresaRepository(&db.Connection()).Salvar(empresa);
        db.Commit();
    }
    // ...is what another station, a process of its own, reads.
    {
        testsupport::EstacoesDeTeste estacoes("DISABLED_EscritorioEmRedeEstacao.LeAEmpresa");
        auto vars = testsupport::EstacoesDeTeste::Ambiente();
        ForceDirectories(tmp.File("estacao2"));
        vars["TALVANE_REDE_PASTA"] = tmp.File("estacao2");
        vars["TALVANE_REDE_SAIDA"] = tmp.File("estacao2/saida.txt");
        vars["TALVANE_REDE_BANCO"] = banco;
        vars["TALVANE_REDE_USUARIO"] = kUsuario;
        vars["TALVANE_REDE_SENHA"] = kSenhaUsuario;
        vars["TALVANE_REDE_SERVIDOR"] = servidor.Endereco();
        vars["TALVANE_REDE_PORTA"] = std::to_string(servidor.Porta());
        const auto estacao = estacoes.Iniciar(vars, tmp.File("estacao2/saida.txt"));
        EXPECT_EQ(estacoes.Esperar(estacao), std::string(kRazao) + "\n" + servidor.EnderecoEstacao());
    }

    // Its rights end at its database. Another database of the server, the administrator's, with a
    // table in it: the program cannot open it as its user (it can make nothing there), nor can that
    // user read it...
    const std::string outro = tmp.File("outro.fdb");
    r = Isql(pastaScripts,
             "CREATE DATABASE '" + servidorPorta + outro + "';\n"
             "CREATE TABLE SEGREDO (X INTEGER);\n"
             "INSERT INTO SEGREDO VALUES (42);\n"
             "COMMIT;\n",
             {}, comoSysdba);
    ASSERT_EQ(r.Codigo, 0) << r.Saida;
    {
        TNFSeDatabase db;
        db.ConfigureFirebird(outro, kUsuario, kSenhaUsuario, servidor.Endereco(), servidor.Porta(), "WIN1252");
        try {
            db.Connect();
            ADD_FAILURE() << "the program's user opened a database of another owner";
        } catch (const EDatabaseError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(std::string("O usuario \"") + kUsuario + "\" entrou no banco de dados, mas nao tem "
                              "direitos sobre as tabelas do programa nele.", 0), 0u) << m;
            EXPECT_NE(m.find("no privilege"), std::string::npos) << m;
        }
    }
    // The station's local database copied to the server as a file, not restored: it stays the
    // administrator's, and the program says so.
    if (!bancoLocal.empty()) {
        const std::string copiado = tmp.File("copiado.fdb");
        fs::copy_file(bancoLocal, copiado);
        TNFSeDatabase db;
        db.ConfigureFirebird(copiado, kUsuario, kSenhaUsuario, servidor.Endereco(), servidor.Porta(), "WIN1252");
        try {
            db.Connect();
            ADD_FAILURE() << "the program's user opened a database of another owner";
        } catch (const EDatabaseError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("nao tem direitos sobre as tabelas do programa nele"), std::string::npos) << m;
            EXPECT_NE(m.find("no permission for SELECT access to TABLE KELD_DB_MIGRATION"), std::string::npos) << m;
        }
    }
    r = Isql(pastaScripts, "SELECT X FROM SEGREDO;\n",
             {"-user", kUsuario, "-password", kSenhaUsuario, servidorPorta + outro}, {});
    EXPECT_NE(r.Codigo, 0);
    EXPECT_NE(r.Saida.find("no permission for SELECT access to TABLE SEGREDO"), std::string::npos) << r.Saida;
    // ...nor make a database of its own any more.
    {
        TNFSeDatabase db;
        db.ConfigureFirebird(tmp.File("terceiro.fdb"), kUsuario, kSenhaUsuario, servidor.Endereco(), servidor.Porta(),
                             "WIN1252");
        try {
            db.CreateDatabase(16384);
            ADD_FAILURE() << "the program's user created a database";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("no permission for CREATE access"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(FileExists(tmp.File("terceiro.fdb")));
    }
}

}  // namespace
}  // namespace talvane
