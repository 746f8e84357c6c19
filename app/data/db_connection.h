#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/db_error.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IMessageMetadata;
}  // namespace Firebird

namespace talvane {

// How long a statement of the default transaction waits for a row that another transaction holds.
inline constexpr int kEsperaBloqueioSegundos = 10;

class DbConnection;
class DbQuery;

// What a programmed failure strikes: a statement run, a commit or a rollback (an explicit
// transaction's or a statement's own).
enum class TOperacaoBanco { Comando, Commit, Rollback };

// For tests: the database failing as Firebird fails, at the Nth operation of one kind counted from
// when it is bound, with Firebird's own status (a dropped connection unless told otherwise), so that
// the error takes the road of a real one. It counts every operation of every kind, so that a test
// learns first how many a road takes (N 0: counts only). Safe across threads.
class TFalhaProgramada {
public:
    // isc_* codes, each with its string argument when it takes one.
    struct TErro {
        std::vector<std::intptr_t> Codigos;
        std::vector<std::string> Argumentos;  // one per code; empty when the code takes none
    };
    static TErro ConexaoPerdida();
    static TErro ConflitoDeAtualizacao();

    enum class TModo {
        Uma,             // that operation fails, the next ones run
        Permanente,      // the connection stays down: every later operation fails too, rollbacks included
        CommitSemAviso,  // the Nth commit takes effect on the server and its answer is lost
    };

    explicit TFalhaProgramada(TOperacaoBanco AOperacao = TOperacaoBanco::Comando, int ANumero = 0,
                              TModo AModo = TModo::Uma, TErro AErro = ConexaoPerdida());

    int Contagem(TOperacaoBanco AOperacao) const;
    bool Disparou() const;
    // The statement's text, "COMMIT" or "ROLLBACK" of the first operation that failed; empty before.
    std::string Falhou() const;

    // Called by the access layer for each operation, before it reaches Firebird and, for commits and
    // rollbacks, once the server has ended the transaction (`depois`): true, with the error to raise,
    // when the operation is to fail there. A statement fails before it runs, a commit before it takes
    // effect (or after, CommitSemAviso), a rollback after it (a rollback fails when the connection
    // is gone, and the server then ends the transaction itself).
    bool Conferir(TOperacaoBanco AOperacao, const std::string& AOQue, bool ADepois, TErro& AErro);

private:
    mutable std::mutex FMutex;
    TOperacaoBanco FOperacao;
    int FNumero;
    TModo FModo;
    TErro FErro;
    int FContagem[3] = {0, 0, 0};
    std::string FFalhou;
};

// The driver parameters of a connection, by name (names compare without regard to case):
//   "Database"        file path (on the server when "Server" is set)
//   "User_Name", "Password"
//   "Server", "Port"  a server host and port; none means the embedded engine on a local file
//   "CharacterSet"    the database's character set, given to a database that is being created
//   "CreateDatabase"  "Yes" to create the file on Open
//   "PageSize", "SQLDialect"
// The connection itself always speaks UTF-8 with the engine, which transliterates to and from
// the database's character set, since every text of the program is UTF-8.
class DbConnectionParams {
public:
    void Set(std::string_view name, std::string value);
    void Remove(std::string_view name);
    void Clear() { items_.clear(); }
    bool Has(std::string_view name) const;
    std::string Get(std::string_view name) const;  // empty when absent
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// The text handed to Firebird to reach the database: the path itself for the embedded engine, or
// "host:path" / "host/port:path" for a server. A host that is not a plain host name or address is
// refused, so that a setting cannot smuggle another protocol or target into the string.
std::string BuildAttachmentString(std::string_view server, int port, std::string_view database);

// A transaction of a connection. The connection owns a default one; statements run outside any
// active transaction commit on their own.
class DbTransaction {
public:
    explicit DbTransaction(DbConnection& connection);
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // Without waiting, a statement that meets a row another transaction holds fails at once.
    void StartTransaction(bool semEspera = false);
    void Commit();
    void Rollback();
    bool Active() const { return handle_ != nullptr; }

    DbConnection& Connection() const { return connection_; }
    Firebird::ITransaction* Handle() const { return handle_; }

private:
    friend class DbConnection;
class DbQuery;
    void Forget();  // the attachment went away with the transaction

    DbConnection& connection_;
    Firebird::ITransaction* handle_ = nullptr;
};

class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    DbConnectionParams& Params() { return params_; }
    const DbConnectionParams& Params() const { return params_; }

    // Attaches (or creates, with "CreateDatabase" = "Yes") the database of the parameters.
    void Open();
    // Rolls back an active default transaction and detaches. Nothing happens when closed. A forms'
    // connection closed on the user-interface thread (a form going away) detaches on a thread of its
    // own: a server slow to answer does not hold the window.
    void Close();
    bool Connected() const { return attachment_ != nullptr; }

    // Detaches and deletes the database file (used to remove a half-created one).
    void DropDatabase();

    DbTransaction& Transaction() { return transaction_; }

    // The transaction that statements without their own take: the default one when active.
    Firebird::ITransaction* ActiveTransaction() const { return transaction_.Handle(); }

    // Executes one statement without parameters (DDL, for example) in the default transaction
    // when it is active, otherwise in a transaction of its own that is committed at once.
    void ExecuteImmediate(std::string_view sql);

    Firebird::IAttachment* Attachment() const;

    // Starts a transaction with the program's settings (read committed, waits with a time-out, or
    // does not wait at all).
    Firebird::ITransaction* StartRawTransaction(bool semEspera = false);

    // Receives the text and the engine's access plan of every statement prepared from now on (an
    // empty observer stops it): what shows whether a query reads through a selective index. The
    // statements kept for reuse are let go, so that each is prepared (and observed) anew.
    using PlanObserver = std::function<void(const std::string& sql, const std::string& plan)>;
    void SetPlanObserver(PlanObserver observer);

    // A statement that a query has finished with is kept, by its text, for the next query of this
    // connection that runs the same text (at most kComandosGuardados of them, the least recently
    // used let go first), so that what runs again and again is prepared once per connection. They
    // are let go when the connection closes and before any schema statement runs.
    static constexpr std::size_t kComandosGuardados = 96;
    void LiberarComandosGuardados();
    // How many statements the engine has prepared for this connection since it was made.
    std::uint64_t ComandosPreparados() const { return preparados_; }

    // A connection of the user interface's forms: the user-interface thread must never wait for it
    // (a server on the network). Every round trip of it made on that thread is reported to the
    // process's observer, if any.
    void SetForaDaThreadPrincipal(bool fora) { foraDaThreadPrincipal_ = fora; }
    bool ForaDaThreadPrincipal() const { return foraDaThreadPrincipal_; }

    // Process-wide, any thread: receives what such a connection was doing on the user-interface
    // thread (the statement's text, or the step). Empty to unbind.
    using ObservadorThreadPrincipal = std::function<void(const std::string& oQue)>;
    static void SetObservadorThreadPrincipal(ObservadorThreadPrincipal observador);

    // Process-wide, any thread: called before every statement of every connection, on the thread
    // that runs it (a test holds a statement there to stand for a slow server). Empty to unbind.
    using AntesDoComando = std::function<void(const DbConnection& conexao, const std::string& sql)>;
    static void SetAntesDoComando(AntesDoComando gancho);
    // Process-wide, any thread: called on the detaching thread before a forms' connection closed on
    // the user-interface thread detaches (a test holds it there). Empty to unbind.
    static void SetAntesDeDesligarEmFundo(std::function<void()> gancho);

    // For tests: the failure programmed for this connection's operations, or, when it has none, for
    // every connection of the process. Empty to unbind; unbound, nothing is counted.
    void SetFalhaProgramada(std::shared_ptr<TFalhaProgramada> falha) { falha_ = std::move(falha); }
    static void SetFalhaProgramadaGlobal(std::shared_ptr<TFalhaProgramada> falha);

    // Waits at most `limite` for the detaches started in the background; true when none is left.
    static bool AguardarDesligamentos(std::chrono::milliseconds limite);

private:
    friend class DbQuery;
    friend class DbTransaction;
    struct ComandoGuardado {
        std::string sql;
        Firebird::IStatement* statement = nullptr;
        Firebird::IMessageMetadata* inMeta = nullptr;
        Firebird::IMessageMetadata* outMeta = nullptr;
        Firebird::IMessageMetadata* inMsg = nullptr;
        std::string inTypes;
        unsigned type = 0;
        std::uint64_t uso = 0;
    };
    bool TomarComando(const std::string& sql, ComandoGuardado& comando);
    void GuardarComando(ComandoGuardado comando);
    static void Liberar(ComandoGuardado& comando);
    void Register(DbQuery* q);
    void Unregister(DbQuery* q);
    void Register(DbTransaction* t);
    void Unregister(DbTransaction* t);
    void ReleaseAll();
    // Reports `oQue` when this is a forms' connection used on the user-interface thread.
    void ConferirThread(const std::string& oQue) const;
    void AntesDe(const std::string& sql) const;
    // Raises as Firebird does when a programmed failure strikes this operation (see
    // TFalhaProgramada::Conferir).
    void FalharSeProgramado(TOperacaoBanco operacao, const std::string& oQue, bool depois) const;

    DbConnectionParams params_;
    std::vector<DbQuery*> queries_;
    std::vector<DbTransaction*> transactions_;
    Firebird::IAttachment* attachment_ = nullptr;
    DbTransaction transaction_;
    PlanObserver planObserver_;
    bool foraDaThreadPrincipal_ = false;
    std::vector<ComandoGuardado> guardados_;
    std::uint64_t usos_ = 0;
    std::uint64_t preparados_ = 0;
    std::shared_ptr<TFalhaProgramada> falha_;
};

}  // namespace talvane
