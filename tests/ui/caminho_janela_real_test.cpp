// A new user's road to a first NFS-e on a real window: the program's own executable on an X server
// of the test's own (Xvfb, the xcb platform, a window manager), driven only by input events that
// X delivers as a keyboard and a mouse would (XTest, through xdotool), from the empty database the
// program creates at its first start: the company and its certificate, the emission settings, the
// catalogue, an ISS rule, an order with a description of three lines and last month as its
// competence, the review and the emission against the loopback national environment, and the
// documents screen. Every form is left open a few seconds before it is typed into, as a person
// reads it first, so that whatever Qt's own timers show meanwhile shows; then what was typed is
// looked for in the database, read by a program of its own while the program runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/app/data/firebird_server.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace talvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestPki;
using Relogio = std::chrono::steady_clock;

using Ambiente = std::map<std::string, std::string>;

Ambiente AmbienteAtual() {
    Ambiente a;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const auto igual = v.find('=');
        if (igual != std::string::npos) a[v.substr(0, igual)] = v.substr(igual + 1);
    }
    return a;
}

// Starts `args` with `ambiente` in `pasta`, its output into `saida` (a file) or a pipe whose
// reading end is returned in `leitura`, its errors into `saida`. Descriptors opened without
// O_CLOEXEC are inherited.
pid_t Iniciar(const std::vector<std::string>& args, const Ambiente& ambiente, const std::string& pasta,
              const std::string& saida, int* leitura = nullptr) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    int tubo[2] = {-1, -1};
    if (leitura) {
        if (pipe2(tubo, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
        *leitura = tubo[0];
    } else {
        posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    if (!saida.empty())
        posix_spawn_file_actions_addopen(&acoes, 2, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> textos;
    for (const auto& [k, v] : ambiente) textos.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : textos) envp.push_back(t.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&acoes);
    if (leitura) close(tubo[1]);
    return pid;
}

// Reads `fd` to its end, or until `prazo`.
std::string LerAteOFim(int fd, Relogio::time_point prazo) {
    std::string r;
    char buf[4096];
    while (Relogio::now() < prazo) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, 100);
        if (n <= 0) continue;
        const ssize_t lidos = read(fd, buf, sizeof buf);
        if (lidos <= 0) break;
        r.append(buf, static_cast<std::size_t>(lidos));
    }
    close(fd);
    return r;
}

// Ends a child of ours by its id: SIGTERM, then SIGKILL after `prazo`.
void Encerrar(pid_t& pid, std::chrono::milliseconds prazo = 10s) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto ate = Relogio::now() + prazo;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Relogio::now() > ate) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid = -1;
}

struct Resultado {
    int Codigo = -1;
    std::string Saida;
};

Resultado Rodar(const std::vector<std::string>& args, const Ambiente& ambiente, const std::string& erros,
                std::chrono::seconds prazo = 60s) {
    Resultado r;
    int leitura = -1;
    pid_t pid = Iniciar(args, ambiente, "", erros, &leitura);
    if (pid <= 0) return r;
    const auto ate = Relogio::now() + prazo;
    r.Saida = LerAteOFim(leitura, ate);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Relogio::now() > ate) {
            Encerrar(pid);
            return r;
        }
        std::this_thread::sleep_for(5ms);
    }
    r.Codigo = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool Aguardar(const std::function<bool()>& condicao, std::chrono::seconds prazo) {
    const auto ate = Relogio::now() + prazo;
    for (;;) {
        if (condicao()) return true;
        if (Relogio::now() > ate) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// A temporary folder, kept when the test fails (its screenshot and the program's output).
class PastaTemporaria {
public:
    PastaTemporaria() {
        std::string modelo = (fs::temp_directory_path() / "talvane-janela-XXXXXX").string();
        if (mkdtemp(modelo.data())) caminho_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        if (!manter_ && !caminho_.empty()) fs::remove_all(caminho_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::string& Path() const { return caminho_; }
    void Keep() { manter_ = true; }

private:
    std::string caminho_;
    bool manter_ = false;
};

// The month before this one, "MM/yyyy".
std::string MesAnterior() {
    const std::time_t agora = std::time(nullptr);
    std::tm t{};
    localtime_r(&agora, &t);
    int mes = t.tm_mon;  // 0-11: this month's number minus one
    int ano = t.tm_year + 1900;
    if (mes == 0) {
        mes = 12;
        --ano;
    }
    char texto[16];
    std::snprintf(texto, sizeof texto, "%02d/%04d", mes, ano);
    return texto;
}

// Coordinates of a control in its window's client area, for a 1366x768 screen.
struct Ponto {
    int X, Y;
};

class JanelaReal : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* ferramenta : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (Rodar({"sh", "-c", std::string("command -v ") + ferramenta}, AmbienteAtual(), "").Codigo != 0)
                FAIL() << ferramenta << " is missing: scripts/install-deps.sh installs it";
        pasta_ = fs::path(tmp_.Path());
        programa_ = pasta_ / "programa";
        fs::create_directories(programa_);
        fs::create_directories(pasta_ / "config");
        fs::create_directories(pasta_ / "run");
        fs::permissions(pasta_ / "run", fs::perms::owner_all);
        log_ = (pasta_ / "x.log").string();

        IniciarX();
        if (HasFatalFailure()) return;

        // The embedded engines of the program and of the reader share the file only in the classic
        // mode, from one root and lock folder.
        const std::string erro = PrepareFirebirdRoot(pasta_ / "fbroot", "ServerMode = Classic");
        ASSERT_TRUE(erro.empty()) << erro;

        peer_.Iniciar();
        WriteFileText((programa_ / "NorqNFSeXServicos.ini").string(), peer_.ListaMunicipiosIni());
        fs::copy_file(TALVANE_PROGRAMA, programa_ / "talvane");
        fs::permissions(programa_ / "talvane", fs::perms::owner_all);
    }

    void TearDown() override {
        if (HasFailure() && x11_.count("DISPLAY")) Retrato("falha");
        Encerrar(programa_pid_);
        Encerrar(wm_);
        Encerrar(x_);
        peer_.Parar();
        if (HasFailure()) {
            std::ifstream in(pasta_ / "programa.log");
            std::string linha, log;
            while (std::getline(in, linha)) log += linha + "\n";
            std::cerr << "program's output:\n" << log << "\nscreenshots in " << pasta_ << "\n";
            tmp_.Keep();
        }
    }

    void IniciarX() {
        int tubo[2];
        ASSERT_EQ(pipe(tubo), 0);
        fcntl(tubo[0], F_SETFD, FD_CLOEXEC);
        x_ = Iniciar({"Xvfb", "-displayfd", std::to_string(tubo[1]), "-screen", "0", "1366x768x24", "-nolisten",
                      "tcp", "-noreset"},
                     AmbienteAtual(), "", log_);
        close(tubo[1]);
        ASSERT_GT(x_, 0);
        std::string numero;
        const auto ate = Relogio::now() + 60s;
        while (numero.find('\n') == std::string::npos && Relogio::now() < ate) {
            pollfd p{tubo[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            if (read(tubo[0], &c, 1) != 1) break;
            numero += c;
        }
        close(tubo[0]);
        ASSERT_NE(numero.find('\n'), std::string::npos) << "Xvfb did not start: " << ReadFileText(log_);
        numero.pop_back();
        x11_ = AmbienteAtual();
        x11_["DISPLAY"] = ":" + numero;
        x11_.erase("QT_QPA_PLATFORM");
        x11_["XDG_RUNTIME_DIR"] = (pasta_ / "run").string();
        wm_ = Iniciar({"openbox", "--sm-disable"}, x11_, pasta_.string(), log_);
        ASSERT_GT(wm_, 0);
        ASSERT_TRUE(Aguardar(
            [this] {
                return Rodar({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, x11_, log_, 10s).Saida.find("window id") !=
                       std::string::npos;
            },
            60s))
            << "the window manager did not start: " << ReadFileText(log_);
    }

    void IniciarPrograma() {
        Ambiente a = x11_;
        a["QT_QPA_PLATFORM"] = "xcb";
        a["XDG_CONFIG_HOME"] = (pasta_ / "config").string();
        a["FIREBIRD"] = (pasta_ / "fbroot").string();
        a["FIREBIRD_LOCK"] = (pasta_ / "fbroot" / "lock").string();
        a["ASAN_OPTIONS"] = "detect_leaks=0";
        a["LC_ALL"] = "C.UTF-8";
        programa_pid_ =
            Iniciar({(programa_ / "talvane").string()}, a, pasta_.string(), (pasta_ / "programa.log").string());
        ASSERT_GT(programa_pid_, 0);
    }

    // The first row of a query on the program's database, its fields joined by '|'.
    std::string Banco(const std::string& sql) {
        Ambiente a = AmbienteAtual();
        a["FIREBIRD"] = (pasta_ / "fbroot").string();
        a["FIREBIRD_LOCK"] = (pasta_ / "fbroot" / "lock").string();
        const Resultado r =
            Rodar({TALVANE_LEITOR_BANCO, (programa_ / "dados" / "dorvale.fdb").string(), sql}, a, log_, 60s);
        if (r.Codigo != 0) return "<erro>";
        const auto fim = r.Saida.find('\n');
        return fim == std::string::npos ? "<nenhuma linha>" : r.Saida.substr(0, fim);
    }
    // Waits until the query gives `esperado` (what a save writes may still be on its way).
    ::testing::AssertionResult NoBanco(const std::string& sql, const std::string& esperado) {
        std::string ultimo;
        if (Aguardar(
                [&] {
                    ultimo = Banco(sql);
                    return ultimo == esperado;
                },
                30s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << sql << "\n  expected: " << esperado << "\n  last read: " << ultimo;
    }

    std::string Xdo(const std::vector<std::string>& args) {
        std::vector<std::string> todos{"xdotool"};
        todos.insert(todos.end(), args.begin(), args.end());
        return Rodar(todos, x11_, log_, 60s).Saida;
    }
    // The visible windows whose title matches `titulo` (an extended regular expression).
    std::vector<std::string> Janelas(const std::string& titulo) {
        std::vector<std::string> ids;
        const std::string s = Xdo({"search", "--onlyvisible", "--name", titulo});
        std::size_t de = 0;
        for (std::size_t ate; (ate = s.find('\n', de)) != std::string::npos; de = ate + 1)
            if (ate > de) ids.push_back(s.substr(de, ate - de));
        return ids;
    }
    // Waits for a window of that title other than those in `exceto`.
    std::string EsperarJanela(const std::string& titulo, const std::set<std::string>& exceto = {}) {
        std::string achada;
        Aguardar(
            [&] {
                for (const auto& id : Janelas(titulo))
                    if (!exceto.count(id)) achada = id;
                return !achada.empty();
            },
            90s);
        EXPECT_FALSE(achada.empty()) << "no window \"" << titulo << "\"";
        return achada;
    }
    // The program's windows that the window manager does not frame: the lists that drop over a
    // form.
    std::vector<std::string> Listas() {
        std::vector<std::string> r;
        const std::string s = Xdo({"search", "--onlyvisible", "--classname", "^talvane$"});
        std::size_t de = 0;
        for (std::size_t ate; (ate = s.find('\n', de)) != std::string::npos; de = ate + 1) {
            if (ate == de) continue;
            const std::string id = s.substr(de, ate - de);
            if (Rodar({"xwininfo", "-id", id}, x11_, log_, 30s).Saida.find("Override Redirect State: yes") !=
                std::string::npos)
                r.push_back(id);
        }
        return r;
    }
    bool Visivel(const std::string& id, const std::string& titulo) {
        for (const auto& j : Janelas(titulo))
            if (j == id) return true;
        return false;
    }
    void EsperarFechar(const std::string& id, const std::string& titulo) {
        EXPECT_TRUE(Aguardar([&] { return !Visivel(id, titulo); }, 60s)) << "\"" << titulo << "\" stays open";
    }
    // A form the user opens: up, in front, and read for a while before the first key.
    std::string AbrirForm(const std::string& titulo) {
        const std::string id = EsperarJanela("^" + titulo + "$");
        if (id.empty()) return id;
        Xdo({"windowactivate", "--sync", id});
        // Real time on purpose: the form's own timers (Qt's included) fire meanwhile, as they do
        // while a person reads the form.
        std::this_thread::sleep_for(5s);
        return id;
    }

    void Teclas(const std::vector<std::string>& teclas) {
        std::vector<std::string> args{"key", "--delay", "60"};
        args.insert(args.end(), teclas.begin(), teclas.end());
        Xdo(args);
    }
    void Tab(int vezes = 1) { Teclas(std::vector<std::string>(static_cast<std::size_t>(vezes), "Tab")); }
    void TabAtras(int vezes) { Teclas(std::vector<std::string>(static_cast<std::size_t>(vezes), "shift+Tab")); }
    void Escrever(const std::string& texto) { Xdo({"type", "--delay", "30", "--", texto}); }
    // Replaces the text of the control that has the focus.
    void Trocar(const std::string& texto) {
        Teclas({"ctrl+a"});
        Escrever(texto);
    }
    void Clicar(const std::string& janela, Ponto p) {
        Xdo({"mousemove", "--window", janela, std::to_string(p.X), std::to_string(p.Y)});
        Xdo({"click", "1"});
    }
    void ClicarEEscrever(const std::string& janela, Ponto p, const std::string& texto) {
        Clicar(janela, p);
        Trocar(texto);
    }
    // The message box over the program's windows; `resposta` is the key that answers it.
    void ResponderCaixa(const std::string& resposta) {
        const std::string caixa = EsperarJanela("^Modulo Talvane$", {menu_});
        if (caixa.empty()) return;
        Xdo({"windowactivate", "--sync", caixa});
        Teclas({resposta});
        EsperarFechar(caixa, "^Modulo Talvane$");
    }
    // Closes the form as a user does (Esc) and comes back to the menu.
    void Fechar(const std::string& id, const std::string& titulo) {
        Teclas({"Escape"});
        EsperarFechar(id, "^" + titulo + "$");
    }

    struct Retangulo {
        int X, Y, L, A;
        int CentroX() const { return X + L / 2; }
        int CentroY() const { return Y + A / 2; }
    };
    // Where the window manager shows a window: its inside, on the screen.
    Retangulo Geometria(const std::string& id) {
        const std::string s = Xdo({"getwindowgeometry", id});
        int x = 0, y = 0, l = 0, a = 0;
        const auto pos = s.find("Position: "), tam = s.find("Geometry: ");
        if (pos == std::string::npos || tam == std::string::npos ||
            std::sscanf(s.c_str() + pos, "Position: %d,%d", &x, &y) != 2 ||
            std::sscanf(s.c_str() + tam, "Geometry: %dx%d", &l, &a) != 2)
            ADD_FAILURE() << s;
        return {x, y, l, a};
    }
    // A form that fits the screen opens centred over the window it was opened from (Qt's own centring
    // of a dialog counts its title bar, so within one).
    void ConferirCentrada(const std::string& form, const std::string& dono) {
        const Retangulo f = Geometria(form), d = Geometria(dono);
        EXPECT_LE(std::abs(f.CentroX() - d.CentroX()), 30) << f.X << "+" << f.L << " over " << d.X << "+" << d.L;
        EXPECT_LE(std::abs(f.CentroY() - d.CentroY()), 30) << f.Y << "+" << f.A << " over " << d.Y << "+" << d.A;
    }

    void Retrato(const std::string& nome) {
        Rodar({"sh", "-c", "xwd -root -silent > '" + (pasta_ / (nome + ".xwd")).string() + "'"}, x11_, log_, 30s);
    }

    PastaTemporaria tmp_;
    fs::path pasta_, programa_;
    std::string log_;
    Ambiente x11_;
    pid_t x_ = -1, wm_ = -1, programa_pid_ = -1;
    std::string menu_;
    testsupport::NationalEnvPeer peer_;
};


// Field positions on the forms as they open on a 1366x768 screen, relative to each form's window.
constexpr Ponto kCatalogoCodServico{285, 284};
constexpr Ponto kRegraServico{852, 394};
constexpr Ponto kRegraAliquota{299, 498};
constexpr Ponto kRegraCadastrar{963, 699};
constexpr Ponto kOSNumero{219, 262}, kOSTomador{659, 262}, kOSCnpjCpf{219, 290}, kOSFone{788, 290},
    kOSEndereco{375, 318}, kOSNumeroEnd{788, 318}, kOSBairro{219, 346}, kOSCidade{532, 346}, kOSUF{788, 346},
    kOSCodMun{219, 374}, kOSCEP{788, 374};
// With the form scrolled to its end.
constexpr Ponto kOSServico{472, 362}, kOSDescricao{539, 406}, kOSValor{304, 451}, kOSCompetencia{592, 451};
// In the form's foot, below its scrolled part.
constexpr Ponto kOSCriar{870, 613};
constexpr Ponto kRevisaoTransmitir{1020, 689};

TEST_F(JanelaReal, FromAnEmptyDatabaseToTheDocumentsScreen) {
    if (HasFatalFailure()) return;
    const auto& pki = TestPki::Get();
    const std::string titMenu = "^Modulo Talvane$";

    // First start: the program creates its database and says so.
    IniciarPrograma();
    ASSERT_FALSE(HasFatalFailure());
    const std::string primeira = EsperarJanela(titMenu);
    ASSERT_FALSE(primeira.empty());
    Xdo({"windowactivate", "--sync", primeira});
    Teclas({"Return"});
    EsperarFechar(primeira, titMenu);
    menu_ = EsperarJanela(titMenu, {primeira});
    ASSERT_FALSE(menu_.empty());
    Xdo({"windowactivate", "--sync", menu_});
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM EMPRESA"), "0");
    EXPECT_EQ(Banco("SELECT COUNT(*) FROM NFSE_CONFIG"), "0");
    // The menu starts on "Emitir NFS-e por Ordem de Servico"; its buttons, in order: Conexao,
    // Empresa, Configuracoes, Catalogo, Regras de ISS, Retencao, Servicos do municipio, Gestao de
    // OS, Emitir, Consultar, Sair.

    // ---- Company, then its certificate. ----
    {
        const std::string t = "Dados da Empresa";
        TabAtras(7);
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        Tab();  // the scrolled area first
        Escrever(TestPki::kRazaoEmpresa);
        Tab(2);
        Escrever("11.222.333/0001-81");
        Tab(3);
        Escrever("1234567");
        Tab();
        Escrever("(11) 3333-4444");
        Tab();
        Escrever("fiscal@empresa.com.br");
        Tab();
        Escrever("3");  // 3 - Regime Normal
        Tab();
        Escrever("Rua das Flores");
        Tab();
        Escrever("100");
        Tab(2);
        Escrever("Centro");
        Tab();
        Escrever("01001-000");
        Tab(2);
        Escrever("Sao Paulo");
        Tab();
        Escrever("3550308");
        Tab(2);
        Escrever("SP");
        Tab(5);  // "Salvar"
        Teclas({"space"});
        ASSERT_TRUE(NoBanco("SELECT C_RAZAOSOCIAL, C_CNPJ, C_INSC_MUNICIPAL, C_CID_IBGE, C_UF, C_REGIME_TRIBUTARIO "
                            "FROM EMPRESA",
                            std::string(TestPki::kRazaoEmpresa) + "|11.222.333/0001-81|1234567|3550308|SP|3"));

        TabAtras(4);  // "Selecionar certificado (.pfx)"
        Teclas({"space"});
        const std::string abrir = EsperarJanela("^Abrir$");
        ASSERT_FALSE(abrir.empty());
        Escrever(pki.Company().pfx.string());
        // Enter at once, as the name is typed: the file name's completer may open its list over the
        // dialog then, or only once the folder has loaded; it closes with the dialog.
        Teclas({"Return"});
        EsperarFechar(abrir, "^Abrir$");
        EXPECT_TRUE(Aguardar([&] { return Listas().empty(); }, 30s)) << "the completer's list stays over the form";
                Tab();
        Escrever(TestPki::kSenha);
        Tab();  // "Salvar certificado"
        Teclas({"space"});
        // The certificate kept in the database, its password protected.
        ASSERT_TRUE(NoBanco("SELECT CASE WHEN C_ARQUIVO_CERTIFICADO IS NULL THEN 'sem' ELSE 'com' END, "
                            "SUBSTRING(C_SENHA_CERTIFICADO FROM 1 FOR 7) FROM EMPRESA",
                            "com|DPAPI1:"));
        EXPECT_EQ(Listas(), std::vector<std::string>{}) << "a list opened over the form after the dialog closed";
        Fechar(f, t);
    }

    // ---- Emission settings: the company's certificate, the environment's CA. ----
    {
        const std::string t = "Configuracao de Emissao NFS-e - Ambiente e Certificado";
        Tab();
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        Tab(3);  // from the scrolled area: Ambiente (Homologacao), Serie RPS, Timeout
        Trocar("60000");
        Tab();
        Trocar(pki.Ca().certPem.string());
        Tab(2);  // "Usar certificado da Empresa"
        Teclas({"space"});
        Tab();
        Trocar((programa_ / "Docs" / "xml").string());
        Tab();
        Trocar((programa_ / "Docs" / "pdf").string());
        Tab(8);  // "Salvar"
        Teclas({"space"});
        ASSERT_TRUE(NoBanco("SELECT C_AMBIENTE, C_TIMEOUT, C_ARQUIVO_CA, C_DIRETORIO_XML, C_DIRETORIO_PDF, "
                            "C_CERTIFICADO_CAMINHO FROM NFSE_CONFIG",
                            "2|60000|" + pki.Ca().certPem.string() + "|" + (programa_ / "Docs" / "xml").string() +
                                "|" + (programa_ / "Docs" / "pdf").string() + "|" +
                                (programa_ / "Certificados" / "certificado_empresa.pfx").string()));
        Fechar(f, t);
    }

    // ---- The service's fiscal mapping, with the approximate taxes a company outside the Simples
    // states. ----
    {
        const std::string t = "Catalogo fiscal de servicos";
        Tab();
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        Tab();
        Escrever("SUPORTE TECNICO");
        Tab();  // "Pesquisar"
        Teclas({"space"});
        Tab();  // the grid: its first row, the one found, becomes the current one
        // Tab moves between the grid's cells: the mouse leaves it.
        Clicar(f, kCatalogoCodServico);
        Trocar("010701");
        Tab();
        Trocar("01.07");
        Tab(3);
        Trocar("2");
        Tab(12);
        Trocar("13,45");
        Tab(2);
        Trocar("2");
        Tab(6);  // "Salvar mapeamento"
        Teclas({"space"});
        ASSERT_TRUE(NoBanco("SELECT C_NFSE_CODIGO_SERVICO, C_NFSE_ITEM_LISTA_SERVICO, CAST(C_NFSE_TRIB_APROX_FED * 100 "
                            "AS INTEGER), CAST(C_NFSE_TRIB_APROX_MUN * 100 AS INTEGER) FROM OS_SERVICOS WHERE "
                            "C_DESCRICAO = 'SUPORTE TECNICO EM INFORMATICA'",
                            "010701|01.07|1345|200"));
        Fechar(f, t);
    }
    const std::string idServico =
        Banco("SELECT ID_OS_SERVICOS FROM OS_SERVICOS WHERE C_DESCRICAO = 'SUPORTE TECNICO EM INFORMATICA'");

    // ---- An ISS rule for the service. ----
    {
        const std::string t = "Regras de ISS";
        Tab();
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        Clicar(f, kRegraServico);
        Escrever(idServico);  // the list's item "<id> - <service>"
        Teclas({"Return"});
        Clicar(f, kRegraAliquota);
        Trocar("2");
        Clicar(f, kRegraCadastrar);
        ASSERT_TRUE(NoBanco("SELECT ID_OS_SERVICOS, C_MUNICIPIO_EMISSOR, CAST(C_ALIQUOTA_ISS * 100 AS INTEGER) FROM "
                            "NFSE_REGRA_ISS",
                            idServico + "|3550308|200"));
        Fechar(f, t);
    }

    // ---- A new order, its description on three lines. ----
    const std::string competencia = MesAnterior();
    const std::vector<std::string> linhas = {"Instalacao do sistema de gestao no servidor do cliente",
                                             "Treinamento de dois usuarios do financeiro",
                                             "Suporte por telefone durante trinta dias"};
    {
        const std::string t = "Gestao de OS para emissao de NFS-e";
        Tab(3);
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        ClicarEEscrever(f, kOSNumero, "1001");
        ClicarEEscrever(f, kOSTomador, "CLIENTE EXEMPLO LTDA");
        ClicarEEscrever(f, kOSCnpjCpf, "11.444.777/0001-61");
        ClicarEEscrever(f, kOSFone, "(11) 5555-6666");
        ClicarEEscrever(f, kOSEndereco, "Avenida Paulista");
        ClicarEEscrever(f, kOSNumeroEnd, "1578");
        ClicarEEscrever(f, kOSBairro, "Bela Vista");
        ClicarEEscrever(f, kOSCidade, "Sao Paulo");
        ClicarEEscrever(f, kOSUF, "SP");
        ClicarEEscrever(f, kOSCodMun, "3550308");
        ClicarEEscrever(f, kOSCEP, "01310-200");
        // To the form's end, where the service is.
        Xdo({"mousemove", "--window", f, "300", "110"});
        Xdo({"click", "--repeat", "40", "--delay", "20", "5"});
        Clicar(f, kOSServico);
        Escrever(idServico);
        Teclas({"Return"});
        Clicar(f, kOSDescricao);
        Teclas({"ctrl+a"});
        for (std::size_t i = 0; i < linhas.size(); ++i) {
            if (i > 0) Teclas({"Return"});
            Escrever(linhas[i]);
        }
        ClicarEEscrever(f, kOSValor, "1500,00");
        // Last month's service, billed now: the month's digits, then the year's (the field moves on by
        // itself).
        Clicar(f, kOSCompetencia);
        Escrever(competencia.substr(0, 2));
        Escrever(competencia.substr(3));
        Clicar(f, kOSCriar);
        ResponderCaixa("Return");  // "OS criada com sucesso."
        ASSERT_TRUE(NoBanco("SELECT O.C_NRO_OS, CAST(O.C_TOTAL * 100 AS INTEGER), S.C_DESCRICAO FROM OS_CABECALHO O "
                            "JOIN OS_CP_SERVICOS S ON S.ID_OS_CABECALHO = O.ID_OS_CABECALHO",
                            "1001|150000|" + linhas[0] + "\\n" + linhas[1] + "\\n" + linhas[2]));
        EXPECT_EQ(Banco("SELECT EXTRACT(MONTH FROM C_NFSE_COMPETENCIA), EXTRACT(YEAR FROM C_NFSE_COMPETENCIA) FROM "
                        "OS_CABECALHO"),
                  std::to_string(std::stoi(competencia.substr(0, 2))) + "|" + competencia.substr(3));
        EXPECT_EQ(Banco("SELECT C_NOMEPARTICIPANTE, C_CEP FROM PARTICIPANTE WHERE C_CNPJ_CPF = '11.444.777/0001-61'"),
                  "CLIENTE EXEMPLO LTDA|01310-200");
        Fechar(f, t);
    }

    // ---- The emission, through the review. ----
    {
        const std::string t = "Emissao de NFS-e por OS";
        Tab();
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        Tab(3);  // the filter, "Pesquisar", "Criar OS teste", "Emitir NFS-e"; the order is selected
        Teclas({"space"});
        const std::string revisao = AbrirForm("Conferencia da NFS-e antes de transmitir - OS 1001");
        ASSERT_FALSE(revisao.empty());
        Clicar(revisao, kRevisaoTransmitir);
        ResponderCaixa("alt+s");  // "Transmitir a NFS-e da OS 1001 ao Sistema Nacional?": Sim
        EsperarFechar(revisao, "^Conferencia da NFS-e");
        ResponderCaixa("Return");  // "NFS-e emitida com sucesso: ..."
        ASSERT_EQ(peer_.Emitidas().size(), 1u);
        const std::string dps = peer_.Emitidas()[0].DpsXml;
        EXPECT_NE(dps.find("<CNPJ>11222333000181</CNPJ>"), std::string::npos) << dps;
        EXPECT_NE(dps.find("Ordem de Servico: 1001&#10;" + linhas[0] + "&#10;" + linhas[1] + "&#10;" + linhas[2] +
                           " - Qtde: 1 - Valor: 1500,00"),
                  std::string::npos)
            << dps;
        EXPECT_NE(dps.find("<dCompet>" + competencia.substr(3) + "-" + competencia.substr(0, 2) + "-01</dCompet>"),
                  std::string::npos)
            << dps;
        ASSERT_TRUE(
            NoBanco("SELECT C_STATUS, C_CHAVE_NFSE FROM NFSE_DOCUMENTO", "AUTORIZADA|" + peer_.Emitidas()[0].Chave));
        Fechar(f, t);
    }

    // ---- The documents: the note is listed, and its status asked of the environment. ----
    {
        const std::string t = "NFS-e emitidas";
        Tab();
        Teclas({"space"});
        const std::string f = AbrirForm(t);
        ASSERT_FALSE(f.empty());
        ConferirCentrada(f, menu_);
        const std::size_t antes = peer_.Recebidas().size();
        Escrever("CLIENTE EXEMPLO");
        Tab();  // "Pesquisar"
        Teclas({"space"});
        Tab(3);  // "Abrir XML", "Abrir PDF", "Consultar status"
        Teclas({"space"});
        ResponderCaixa("Return");
        const auto recebidas = peer_.Recebidas();
        bool consultada = false;
        const std::string chave = peer_.Emitidas()[0].Chave;
        for (std::size_t i = antes; i < recebidas.size(); ++i)
            if (recebidas[i].Metodo == "GET" && recebidas[i].Caminho.find(chave) != std::string::npos) consultada = true;
        EXPECT_TRUE(consultada);

        // Cancelled with the first code and a motive, past the irreversible confirmation.
        Tab();  // "Cancelar NFS-e"
        Teclas({"space"});
        const std::string cancelar = AbrirForm("Cancelar NFS-e");
        ASSERT_FALSE(cancelar.empty());
        ConferirCentrada(cancelar, f);
        Tab();  // the motive
        Escrever("Servico nao prestado: emitida por engano");
        Tab();  // "Cancelar NFS-e..."
        Teclas({"space"});
        ResponderCaixa("alt+s");  // "Confirma o cancelamento desta NFS-e ...?": Sim
        EsperarFechar(cancelar, "^Cancelar NFS-e$");
        ResponderCaixa("Return");  // "NFS-e cancelada com sucesso."
        EXPECT_TRUE(NoBanco("SELECT C_STATUS FROM NFSE_DOCUMENTO", "CANCELADA"));

        // The cancellation event, asked of the environment through the picker.
        const std::size_t antesEvento = peer_.Recebidas().size();
        Tab();  // "Consultar Evento..."
        Teclas({"space"});
        const std::string evento = AbrirForm("Consultar Evento");
        ASSERT_FALSE(evento.empty());
        ConferirCentrada(evento, f);
        Tab(2);  // the sequence, "Consultar"
        Teclas({"space"});
        EsperarFechar(evento, "^Consultar Evento$");
        ResponderCaixa("Return");  // "Evento encontrado: Cancelamento de NFS-e ..."
        bool eventoConsultado = false;
        const auto depois = peer_.Recebidas();
        for (std::size_t i = antesEvento; i < depois.size(); ++i)
            if (depois[i].Metodo == "GET" && depois[i].Caminho.find(chave) != std::string::npos &&
                depois[i].Caminho.find("101101") != std::string::npos)
                eventoConsultado = true;
        EXPECT_TRUE(eventoConsultado);
        Fechar(f, t);
    }

    // Esc on the menu ends the program.
    Teclas({"Escape"});
    int status = 0;
    if (Aguardar([&] { return waitpid(programa_pid_, &status, WNOHANG) == programa_pid_; }, 60s))
        programa_pid_ = -1;
    else
        ADD_FAILURE() << "the program did not end";
}

}  // namespace
}  // namespace talvane
