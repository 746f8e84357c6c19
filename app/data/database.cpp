#include "app/data/database.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/db_error.h"
#include "app/data/migrations.h"
#include "platform/files.h"

namespace talvane {

namespace {

// Firebird's "database already opened with engine instance, incompatible with current".
constexpr std::intptr_t kAbertoPorOutraInstancia = 335545107;
// Firebird's "no permission for ... access to ..." and "There is no privilege for this operation".
constexpr std::intptr_t kSemPermissao = 335544352;
constexpr std::intptr_t kSemPrivilegio = 335545094;

}  // namespace

TNFSeDatabase::TNFSeDatabase() = default;

TNFSeDatabase::~TNFSeDatabase() {
    try {
        Disconnect();
    } catch (...) {
    }
}

void TNFSeDatabase::ConfigureFirebird(const std::string& database, const std::string& userName,
                                      const std::string& password, const std::string& server, int port,
                                      const std::string& characterSet) {
    connection_.Close();
    auto& p = connection_.Params();
    p.Clear();
    p.Set("DriverID", "FB");
    p.Set("Database", database);
    p.Set("User_Name", userName);
    p.Set("Password", password);
    p.Set("CharacterSet", characterSet);
    if (!server.empty()) p.Set("Server", server);
    if (port > 0) p.Set("Port", std::to_string(port));
}

void TNFSeDatabase::Connect() {
    if (!connection_.Connected()) {
        try {
            connection_.Open();
        } catch (const EDatabaseError& e) {
            // The embedded engine keeps the file to one program; a second one (another station on
            // a shared folder, or the program started twice) needs the server mode.
            if (!connection_.Params().Get("Server").empty() || !e.HasCode(kAbertoPorOutraInstancia)) throw;
            throw EDatabaseError(
                "O banco de dados ja esta aberto por outro programa (neste computador ou em outra estacao). O "
                "banco local atende um programa por vez: para usar o mesmo banco em varias estacoes, instale o "
                "servidor Firebird no computador que guarda o banco e informe o servidor e a porta na tela "
                "\"Conexao com o Banco de Dados\" (menu Configuracoes) de cada estacao. Se o programa ja esta "
                "aberto neste computador, use a janela dele.\r\nDetalhe: " +
                    std::string(e.what()),
                e.Codes());
        }
    }
    try {
        ExecutarMigracoes(&connection_);
    } catch (const EDatabaseError& e) {
        // The login was accepted but the user has no rights on the program's tables: a database of
        // another owner, as a file copied to the server stays its first owner's.
        if (!e.HasCode(kSemPermissao) && !e.HasCode(kSemPrivilegio)) throw;
        throw EDatabaseError(
            "O usuario \"" + connection_.Params().Get("User_Name") +
                "\" entrou no banco de dados, mas nao tem direitos sobre as tabelas do programa nele. O banco "
                "precisa pertencer ao usuario com que as estacoes se conectam: crie-o com esse usuario, ou "
                "restaure com esse usuario uma copia de seguranca (gbak) do banco antigo, em vez de copiar o "
                "arquivo; o administrador do servidor faz isso uma vez (veja o README, \"An office with several "
                "stations\").\r\nDetalhe: " +
                std::string(e.what()),
            e.Codes());
    }
}

void TNFSeDatabase::CreateDatabase(int pageSize, bool manterConectado) {
    connection_.Close();
    auto& p = connection_.Params();
    p.Set("CreateDatabase", "Yes");
    p.Set("PageSize", std::to_string(pageSize));
    p.Set("SQLDialect", "3");
    bool created = false;
    try {
        connection_.Open();
        created = true;
        connection_.ExecuteImmediate("ALTER CHARACTER SET WIN1252 SET DEFAULT COLLATION WIN_PTBR");
        Commit();
        if (!manterConectado) connection_.Close();
    } catch (...) {
        p.Remove("CreateDatabase");
        p.Remove("PageSize");
        // A database without its collation would stay so for good: it holds nothing yet.
        if (created) {
            try {
                connection_.DropDatabase();
            } catch (...) {
                connection_.Close();
            }
        }
        throw;
    }
    p.Remove("CreateDatabase");
    p.Remove("PageSize");
}

void TNFSeDatabase::Disconnect() { connection_.Close(); }

std::unique_ptr<DbQuery> TNFSeDatabase::NewQuery() {
    return std::make_unique<DbQuery>(connection_, connection_.Transaction());
}

void TNFSeDatabase::StartTransaction() {
    if (!Transaction().Active()) Transaction().StartTransaction();
}

void TNFSeDatabase::Commit() { Transaction().Commit(); }

void TNFSeDatabase::Rollback() { Transaction().Rollback(); }

void ConectarBanco(const TNFSeDBConnectionConfig& config, bool criar, std::unique_ptr<TNFSeDatabase>* aberto) {
    auto db = std::make_unique<TNFSeDatabase>();
    db->ConfigureFirebird(config.Database, config.UserName, config.Password, config.Server, config.Port,
                          config.CharacterSet);
    if (criar) {
        // A local file the engine began and could not finish (a full disk) holds nothing yet.
        const bool local = config.Server.empty() && !FileExists(config.Database);
        try {
            // The creation's attachment is the one that migrates: the embedded engine opens the file once.
            db->CreateDatabase(16384, true);
        } catch (...) {
            if (local) ::unlink(config.Database.c_str());
            throw;
        }
    }
    try {
        db->Connect();
    } catch (...) {
        // A first run that fails while migrating leaves no half-made database behind.
        if (criar) {
            try {
                db->Connection().DropDatabase();
            } catch (...) {
            }
        }
        throw;
    }
    if (aberto) *aberto = std::move(db);
}

namespace {

// A local file another program holds: the connection's own message says so plainly, and what to do,
// with Firebird's text as its detail.
bool AbertoPorOutroPrograma(const std::exception& e, const TNFSeDBConnectionConfig& config) {
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    return db && config.Server.empty() && db->HasCode(kAbertoPorOutraInstancia);
}

// What a failed connection to the configured database means, in the user's words; Firebird's own
// text follows as the detail.
std::string CausaDaFalhaDeConexao(const std::exception& e, const TNFSeDBConnectionConfig& config) {
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    const auto tem = [db](std::initializer_list<std::intptr_t> codigos) {
        if (db)
            for (std::intptr_t c : codigos)
                if (db->HasCode(c)) return true;
        return false;
    };
    const std::string servidor = config.Server.empty() ? std::string("o servidor") : "o servidor " + config.Server;
    const std::string porta = config.Port > 0 ? " (porta " + std::to_string(config.Port) + ")" : std::string();
    // network_error, net_read_err, net_write_err, conn_lost, shutdown
    if (tem({335544721, 335544726, 335544727, 335544648, 335544528}))
        return "O servidor do banco de dados nao respondeu: confira se " + servidor + porta +
               " esta ligado e se a rede desta estacao chega ate ele, ou corrija o servidor e a porta na "
               "configuracao de conexao.";
    if (tem({335544472}))  // login
        return "O servidor do banco de dados nao aceitou o usuario e a senha: confira-os na configuracao de conexao.";
    if (tem({335544344, 335544734, 335544323}))  // io_error, io_open_err, bad_db_format
        return "O banco de dados nao pode ser aberto no caminho configurado: confira se o arquivo existe nesse caminho " +
               std::string(config.Server.empty() ? "deste computador" : "do servidor") + " e se pode ser lido.";
    return "Confira a configuracao de conexao com o banco de dados; se o erro continuar, chame o suporte com o detalhe "
           "abaixo.";
}

// The nearest folder of `caminho` that exists (the folder itself, or the first parent that does).
std::string PastaExistente(std::string caminho) {
    while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
    while (!caminho.empty() && !DirectoryExists(caminho)) {
        const auto barra = caminho.find_last_of('/');
        if (barra == std::string::npos) return ".";
        caminho.resize(barra == 0 ? 1 : barra);
    }
    return caminho.empty() ? "." : caminho;
}

// A new database of a few pages and its migrations fit in this; less free space is a full disk.
constexpr unsigned long long kEspacoMinimo = 16ull * 1024 * 1024;

// Why the local database could not be made in `pasta`, in the user's words, from what the system
// answers to a small file written there; empty when the folder takes it (the cause lies elsewhere).
std::string CausaDaFalhaDeCriacao(const std::string& pasta) {
    const std::string existente = PastaExistente(pasta);
    const std::string teste = existente + "/.talvane-gravacao-" + std::to_string(::getpid());
    int erro = 0;
    const int fd = ::open(teste.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        erro = errno;
    } else {
        const std::vector<char> bloco(64 * 1024, '\0');
        const ssize_t n = ::write(fd, bloco.data(), bloco.size());
        if (n < 0) erro = errno;
        else if (static_cast<std::size_t>(n) < bloco.size()) erro = ENOSPC;
        else if (::fsync(fd) != 0) erro = errno;
        ::close(fd);
        ::unlink(teste.c_str());
    }
    struct statvfs disco {};
    if (erro == 0 && ::statvfs(existente.c_str(), &disco) == 0 &&
        static_cast<unsigned long long>(disco.f_bavail) * disco.f_frsize < kEspacoMinimo)
        erro = ENOSPC;
    switch (erro) {
        case EACCES:
        case EPERM:
            return "O usuario deste computador nao tem permissao para gravar na pasta " + existente +
                   ": de a ele permissao de gravacao nessa pasta, ou instale o programa numa pasta em que ele possa "
                   "gravar, e abra o programa de novo.";
        case EROFS:
            return "A pasta " + existente +
                   " esta num disco somente leitura (protegido contra gravacao): instale o programa numa pasta "
                   "gravavel deste computador, ou libere a gravacao nesse disco, e abra o programa de novo.";
        case ENOSPC:
        case EDQUOT:
            return "Falta espaco livre no disco da pasta " + existente +
                   ": libere espaco nesse disco (o banco precisa de pelo menos 16 MB) e abra o programa de novo.";
        default:
            return {};
    }
}

}  // namespace

int InicializarBancoDeDados(TNFSeDBConnectionConfig& config, std::unique_ptr<TNFSeDatabase>* aberto) {
    const std::string crlf = "\r\n";
    if (CarregarConfigConexao(config)) {
        try {
            ConectarBanco(config, false, aberto);
        } catch (const std::exception& e) {
            const std::string causa = AbertoPorOutroPrograma(e, config)
                                          ? std::string(e.what())
                                          : CausaDaFalhaDeConexao(e, config) + crlf + "Detalhe: " + e.what();
            throw std::runtime_error("Nao foi possivel conectar ao banco de dados configurado:" + crlf +
                                     config.Database + crlf + crlf + causa);
        }
        return 0;
    }
    config = TNFSeDBConnectionConfig::Padrao();
    bool existia = FileExists(config.Database);
    try {
        if (!existia) {
            std::string pasta = ExtractFilePath(config.Database);
            if (!ForceDirectories(pasta))
                throw std::runtime_error("Nao foi possivel criar a pasta " + pasta);
        }
        ConectarBanco(config, !existia, aberto);
    } catch (const std::exception& e) {
        if (existia)
            throw std::runtime_error("Nao foi possivel abrir o banco de dados local:" + crlf + config.Database +
                                     crlf + crlf + (AbertoPorOutroPrograma(e, config) ? "" : "Detalhe: ") + e.what());
        // A folder that takes no file says so, with what to do, in place of the engine's hint.
        if (const std::string causa = CausaDaFalhaDeCriacao(ExtractFilePath(config.Database)); !causa.empty())
            throw std::runtime_error("Nao foi possivel criar o banco de dados local:" + crlf + config.Database + crlf +
                                     crlf + causa + crlf + crlf + "Detalhe: " + e.what());
        throw std::runtime_error("Nao foi possivel criar o banco de dados local:" + crlf + config.Database + crlf +
                                 crlf + "Verifique se o Firebird esta instalado neste computador (ou se as " +
                                 "bibliotecas do Firebird embarcado acompanham o executavel)." + crlf + crlf +
                                 "Detalhe: " + e.what());
    }
    SalvarConfigConexao(config);
    return existia ? 1 : 2;
}

}  // namespace talvane
