/*
 * Opens, uses and closes attachments to Firebird, and keeps the transactions, queries and finished
 * statements that hang on each one. Queries and transactions register with their connection, so
 * that closing it can unprepare the queries, free the kept statements and roll back the
 * transactions before the attachment goes. Commits and rollbacks pass through a check that can
 * raise a programmed failure built as a Firebird status. Hooks, the process-wide failure and the
 * list of background detaches sit in one structure behind one mutex, and callbacks are copied out
 * so that they run with that mutex free.
 */
#include "app/data/db_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/db_query.h"
#include "app/data/fb_api.h"
#include "platform/main_thread.h"

namespace talvane {

namespace fbapi {

// The master interface is fetched on the first call and kept for the life of the process; the
// initialisation of a function's static is safe when several threads arrive together.
Firebird::IMaster* Master() {
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* Util() {
    static Firebird::IUtil* util = Master()->getUtilInterface();
    return util;
}

// Builds the exception from both halves of a status: the formatted text for people and the numeric
// codes for callers that decide by the kind of error. The cast is there because the interface's
// getters are not const; the status is only read.
EDatabaseError ToError(const Firebird::IStatus* status) {
    auto* st = const_cast<Firebird::IStatus*>(status);
    std::string text(4096, '\0');
    unsigned n = Util()->formatStatus(text.data(), static_cast<unsigned>(text.size()), st);
    // The buffer starts as 4096 zero bytes, so it is cut to the length reported, and never grown
    // beyond what was allocated.
    text.resize(std::min<size_t>(n, text.size()));
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    std::vector<std::intptr_t> codes;
    const intptr_t* v = st->getErrors();
    // The vector is a sequence of (kind, value) pairs ended by isc_arg_end.
    while (v && *v != isc_arg_end) {
        // Only error codes are collected; their arguments are stepped over. A vector of (gds, A),
        // (string, text), (gds, B), end gives the codes A and B.
        if (v[0] == isc_arg_gds) codes.push_back(v[1]);
        // A counted string takes three slots (kind, length, pointer). Stepping by two here would
        // read the pointer as the next kind and lose the rest of the vector.
        if (v[0] == isc_arg_cstring) v += 3;
        else v += 2;
    }
    if (text.empty()) text = "Erro do Firebird sem descricao.";
    return EDatabaseError(text, std::move(codes));
}

}  // namespace fbapi

using fbapi::Call;
using fbapi::Status;

namespace {

// The casts to unsigned char matter: toupper is undefined for a negative char, which a byte of a
// non-ASCII name can be.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Keeps '/', ':' and other separators out of a plain host, since BuildAttachmentString uses them
// to mark the port and the path. "srv/3050" is refused, as the port has to come through its own
// parameter.
bool ValidHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    if (host.front() == '[') {  // IPv6 literal
        // The shortest literal accepted has two characters between the brackets, such as "[::]".
        // The test of the last character also makes the range between the brackets valid for the
        // scan below.
        if (host.back() != ']' || host.size() < 4) return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// The whole text must be a number: "3050" gives 3050, while an empty text, "3050x", " 3050" or a
// value too large for an int gives the fallback.
int ToInt(const std::string& s, int fallback) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

// Builds the parameter block once as bytes, so that each later transaction only passes a buffer.
// Both variants write and read committed data, and differ only in what happens on a locked row.
std::string MontarParametrosTransacao(bool semEspera) {
    Status st;
    auto* b = fbapi::Util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::TPB, nullptr, 0);
    b->insertTag(st.get(), isc_tpb_write);
    b->insertTag(st.get(), isc_tpb_read_committed);
    b->insertTag(st.get(), isc_tpb_rec_version);
    if (semEspera) {
        b->insertTag(st.get(), isc_tpb_nowait);
    } else {
        b->insertTag(st.get(), isc_tpb_wait);
        // The time-out goes with the wait option only; without it a waiting transaction would have
        // no limit set here.
        b->insertInt(st.get(), isc_tpb_lock_timeout, kEsperaBloqueioSegundos);
    }
    // The bytes are copied with an explicit length, as the block is binary and may hold zeros, and
    // before dispose, which takes the builder's buffer with it.
    std::string out(reinterpret_cast<const char*>(b->getBuffer(st.get())), b->getBufferLength(st.get()));
    b->dispose();
    return out;
}

// Both blocks are built on the first call, whichever is asked for, and live until the process
// ends, so the reference returned can be held freely.
const std::string& TransactionParameters(bool semEspera) {
    static const std::string comEspera = MontarParametrosTransacao(false);
    static const std::string imediata = MontarParametrosTransacao(true);
    return semEspera ? imediata : comEspera;
}

}  // namespace

// ---- parameters ----

void DbConnectionParams::Set(std::string_view name, std::string value) {
    // Replacing in place keeps one entry per name, whatever the case it was written in; the
    // spelling of the first Set stays. Get and Has rely on no second entry hiding behind the
    // first.
    for (auto& [k, v] : items_)
        if (SameName(k, name)) {
            v = std::move(value);
            return;
        }
    items_.emplace_back(std::string(name), std::move(value));
}

void DbConnectionParams::Remove(std::string_view name) {
    std::erase_if(items_, [&](const auto& kv) { return SameName(kv.first, name); });
}

bool DbConnectionParams::Has(std::string_view name) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& kv) { return SameName(kv.first, name); });
}

std::string DbConnectionParams::Get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (SameName(k, name)) return v;
    return {};
}

// With server "srv", port 3050 and database "/d/x.fdb" the result is "srv/3050:/d/x.fdb"; with
// port 0 it is "srv:/d/x.fdb". An empty server returns the path alone and the port is ignored.
std::string BuildAttachmentString(std::string_view server, int port, std::string_view database) {
    if (server.empty()) return std::string(database);
    if (!ValidHost(server))
        throw EDatabaseError("Nome de servidor invalido: " + std::string(server));
    std::string out(server);
    if (port > 0) out += "/" + std::to_string(port);
    out += ":";
    out += database;
    return out;
}

// ---- transaction ----

DbTransaction::DbTransaction(DbConnection& connection) : connection_(connection) {
    connection_.Register(this);
}

// Work not committed is rolled back, and an error there is swallowed because a destructor must not
// throw. The connection has to outlive the transaction, which unregisters through its reference.
DbTransaction::~DbTransaction() {
    if (handle_) {
        try {
            Rollback();
        } catch (...) {
        }
    }
    connection_.Unregister(this);
}

void DbTransaction::StartTransaction(bool semEspera) {
    // Starting over an active handle would lose the only pointer to the running transaction, so it
    // is refused.
    if (handle_) throw EDatabaseError("Transacao ja iniciada.");
    connection_.ConferirThread("(inicio de transacao)");
    handle_ = connection_.StartRawTransaction(semEspera);
}

void DbTransaction::Commit() {
    if (!handle_) return;
    connection_.ConferirThread("COMMIT");
    // The check comes before the commit, so a failure programmed there leaves the handle in place:
    // the transaction is still active and the caller can roll it back.
    Call([&] {
        connection_.FalharSeProgramado(TOperacaoBanco::Commit, "COMMIT", false);
        Status st;
        handle_->commit(st.get());  // releases the interface on success
    });
    handle_ = nullptr;
    // By now the handle is cleared, so an error raised here meets an inactive transaction whose
    // changes are already on the server, as when the answer to a commit is lost.
    Call([&] { connection_.FalharSeProgramado(TOperacaoBanco::Commit, "COMMIT", true); });
}

void DbTransaction::Rollback() {
    if (!handle_) return;
    connection_.ConferirThread("ROLLBACK");
    // The handle is cleared before the call, so that Active() is false even when the rollback
    // raises, and a second Rollback does nothing.
    auto* h = std::exchange(handle_, nullptr);
    try {
        Status st;
        h->rollback(st.get());
    } catch (const Firebird::FbException& e) {
        h->release();  // the transaction is gone for us either way
        throw fbapi::ToError(e.getStatus());
    }
    // A rollback fails when the connection is gone, and the server ends the transaction then: a
    // programmed one strikes after it.
    Call([&] { connection_.FalharSeProgramado(TOperacaoBanco::Rollback, "ROLLBACK", true); });
}

void DbTransaction::Forget() {
    if (handle_) {
        handle_->release();
        handle_ = nullptr;
    }
}

// ---- connection ----

namespace {

// Process-wide state shared by every connection. The mutex guards each member but the atomic flag,
// which is also read without it.
struct TGanchos {
    std::mutex mutex;
    std::shared_ptr<const DbConnection::ObservadorThreadPrincipal> observador;
    std::shared_ptr<const DbConnection::AntesDoComando> antesDoComando;
    std::shared_ptr<const std::function<void()>> antesDeDesligar;
    std::shared_ptr<TFalhaProgramada> falha;
    std::atomic<bool> comFalha{false};  // spares the lock on every operation when none is bound
    std::condition_variable desligou;
    int desligando = 0;  // detaches under way in the background
    // Their threads; joined once none is under way (a detach is one call of the engine, with
    // nothing to stop it early). Last, so that it is joined before the rest goes.
    std::vector<std::jthread> desligamentos;
};

TGanchos& Ganchos() {
    static TGanchos g;
    return g;
}

// The detach threads that all ended, taken out under the lock to be joined after it.
std::vector<std::jthread> TerminadosSobLock() {
    // A count of zero means that each thread has finished its detach, so joining them takes next
    // to no time. While even one is still detaching, none is handed out.
    if (Ganchos().desligando != 0) return {};
    return std::exchange(Ganchos().desligamentos, {});
}

// Takes the slot by reference and copies the pointer under the lock. The caller then runs the hook
// unlocked, so the hook may itself bind or unbind hooks, and it stays alive if another thread
// unbinds it meanwhile.
template <typename F>
std::shared_ptr<const F> Ler(const std::shared_ptr<const F>& gancho) {
    std::lock_guard<std::mutex> lock(Ganchos().mutex);
    return gancho;
}

}  // namespace

void DbConnection::SetObservadorThreadPrincipal(ObservadorThreadPrincipal observador) {
    // An empty function is stored as a null pointer, so that callers test only the pointer.
    auto novo = observador ? std::make_shared<const ObservadorThreadPrincipal>(std::move(observador)) : nullptr;
    std::lock_guard<std::mutex> lock(Ganchos().mutex);
    Ganchos().observador = std::move(novo);
}

void DbConnection::SetAntesDoComando(AntesDoComando gancho) {
    auto novo = gancho ? std::make_shared<const AntesDoComando>(std::move(gancho)) : nullptr;
    std::lock_guard<std::mutex> lock(Ganchos().mutex);
    Ganchos().antesDoComando = std::move(novo);
}

void DbConnection::SetFalhaProgramadaGlobal(std::shared_ptr<TFalhaProgramada> falha) {
    std::lock_guard<std::mutex> lock(Ganchos().mutex);
    // The flag is set before the move, which leaves `falha` empty.
    Ganchos().comFalha = falha != nullptr;
    Ganchos().falha = std::move(falha);
}

// The connection's own failure wins over the global one, which then does not count this operation.
// Returns quietly when nothing is to fail.
void DbConnection::FalharSeProgramado(TOperacaoBanco operacao, const std::string& oQue, bool depois) const {
    std::shared_ptr<TFalhaProgramada> falha = falha_;
    if (!falha && Ganchos().comFalha.load()) {
        std::lock_guard<std::mutex> lock(Ganchos().mutex);
        falha = Ganchos().falha;
    }
    TFalhaProgramada::TErro erro;
    if (!falha || !falha->Conferir(operacao, oQue, depois, erro)) return;
    // The status vector as Firebird fills it, so that the failure reads and converts as a real one.
    std::vector<ISC_STATUS> vetor;
    // Each code is followed by its argument when it has one. ConexaoPerdida becomes (gds,
    // isc_network_error), (string, "localhost"), (gds, isc_net_write_err), end. The vector points
    // into the texts of `erro`, which must live until the exception has been built.
    for (std::size_t i = 0; i < erro.Codigos.size(); ++i) {
        vetor.push_back(isc_arg_gds);
        vetor.push_back(erro.Codigos[i]);
        if (i < erro.Argumentos.size() && !erro.Argumentos[i].empty()) {
            vetor.push_back(isc_arg_string);
            vetor.push_back(reinterpret_cast<ISC_STATUS>(erro.Argumentos[i].c_str()));
        }
    }
    vetor.push_back(isc_arg_end);
    Firebird::IStatus* status = fbapi::Master()->getStatus();
    struct Descartar {
        Firebird::IStatus* s;
        ~Descartar() { s->dispose(); }
    } descartar{status};
    throw Firebird::FbException(status, vetor.data());  // keeps a copy of the status and its texts
}

// ---- programmed failures ----

TFalhaProgramada::TErro TFalhaProgramada::ConexaoPerdida() {
    // The second argument is empty, so that code goes into the vector without a string.
    return {{isc_network_error, isc_net_write_err}, {"localhost", ""}};
}

TFalhaProgramada::TErro TFalhaProgramada::ConflitoDeAtualizacao() {
    return {{isc_update_conflict}, {}};
}

TFalhaProgramada::TFalhaProgramada(TOperacaoBanco AOperacao, int ANumero, TModo AModo, TErro AErro)
    : FOperacao(AOperacao), FNumero(ANumero), FModo(AModo), FErro(std::move(AErro)) {}

int TFalhaProgramada::Contagem(TOperacaoBanco AOperacao) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FContagem[static_cast<int>(AOperacao)];
}

bool TFalhaProgramada::Disparou() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return !FFalhou.empty();
}

std::string TFalhaProgramada::Falhou() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFalhou;
}

// Called once before a statement, twice around a commit and once after a rollback. Counting,
// testing and recording happen under one lock, so two threads cannot both take the Nth operation.
bool TFalhaProgramada::Conferir(TOperacaoBanco AOperacao, const std::string& AOQue, bool ADepois, TErro& AErro) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Where each operation fails of itself: a rollback once the server has ended the transaction.
    const bool propria = ADepois == (AOperacao == TOperacaoBanco::Rollback);
    const int i = static_cast<int>(AOperacao);
    // Only the operation's own point counts, so a commit, checked before and after, counts once.
    if (propria) ++FContagem[i];
    bool falha = false;
    // A recorded name means that the failure has already struck. From then on only Permanente
    // fails again, for operations of any kind; the other modes let everything through. Before
    // that, with FNumero 2 on Commit and CommitSemAviso, the second commit's first check raises
    // the count to 2 and passes, and its second check finds 2 still there and fails.
    if (!FFalhou.empty())
        falha = FModo == TModo::Permanente && propria;
    else if (AOperacao == FOperacao && FContagem[i] == FNumero && FNumero > 0)
        falha = FModo == TModo::CommitSemAviso && AOperacao == TOperacaoBanco::Commit ? ADepois : propria;
    if (!falha) return false;
    // The placeholder keeps FFalhou from staying empty, which would read as not having failed yet.
    if (FFalhou.empty()) FFalhou = AOQue.empty() ? "?" : AOQue;
    AErro = FErro;
    return true;
}

void DbConnection::SetAntesDeDesligarEmFundo(std::function<void()> gancho) {
    auto novo = gancho ? std::make_shared<const std::function<void()>>(std::move(gancho)) : nullptr;
    std::lock_guard<std::mutex> lock(Ganchos().mutex);
    Ganchos().antesDeDesligar = std::move(novo);
}

// On a time-out the threads stay in the list, to be joined by a later call. The joins come after
// the block so that the mutex is free by then.
bool DbConnection::AguardarDesligamentos(std::chrono::milliseconds limite) {
    std::vector<std::jthread> terminados;
    {
        std::unique_lock<std::mutex> lock(Ganchos().mutex);
        if (!Ganchos().desligou.wait_for(lock, limite, [] { return Ganchos().desligando == 0; })) return false;
        terminados = TerminadosSobLock();
    }
    for (auto& t : terminados) t.join();
    return true;
}

// Reports only when both hold: the connection is marked as kept off the main thread, and the
// caller is on it. The call goes ahead either way.
void DbConnection::ConferirThread(const std::string& oQue) const {
    if (!foraDaThreadPrincipal_ || !IsMainThread()) return;
    if (auto observador = Ler(Ganchos().observador)) (*observador)(oQue);
}

void DbConnection::AntesDe(const std::string& sql) const {
    ConferirThread(sql);
    if (auto gancho = Ler(Ganchos().antesDoComando)) (*gancho)(*this, sql);
}

// The transaction registers itself during this construction, which works because transactions_ is
// declared before transaction_ and so already exists. The same order keeps the list alive until
// the transaction has unregistered.
DbConnection::DbConnection() : transaction_(*this) {}

DbConnection::~DbConnection() {
    try {
        Close();
    } catch (...) {
    }
    // Queries may outlive the connection, so each one left is told that it is gone. The loop walks
    // a copy, which stays valid if a query leaves the list on the way.
    for (auto* q : std::vector<DbQuery*>(queries_)) q->Orphan();
}

void DbConnection::Register(DbQuery* q) { queries_.push_back(q); }
void DbConnection::Unregister(DbQuery* q) { std::erase(queries_, q); }
void DbConnection::Register(DbTransaction* t) { transactions_.push_back(t); }
void DbConnection::Unregister(DbTransaction* t) { std::erase(transactions_, t); }

Firebird::IAttachment* DbConnection::Attachment() const {
    if (!attachment_) throw EDatabaseError("Conexao com o banco de dados nao esta aberta.");
    return attachment_;
}

// Does nothing when already attached, so parameters changed meanwhile take effect only after a
// Close.
void DbConnection::Open() {
    if (attachment_) return;
    AntesDe("(conexao com o banco de dados)");
    std::string target = BuildAttachmentString(params_.Get("Server"), ToInt(params_.Get("Port"), 0),
                                               params_.Get("Database"));
    bool create = SameName(params_.Get("CreateDatabase"), "Yes");
    Call([&] {
        Status st;
        auto* dpb = fbapi::Util()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0);
        // Disposes of the builder on each way out, errors included. It must stay alive until the
        // attach call returns, since `buf` points into it.
        struct Guard {
            Firebird::IXpbBuilder* b;
            ~Guard() { b->dispose(); }
        } guard{dpb};
        if (auto user = params_.Get("User_Name"); !user.empty())
            dpb->insertString(st.get(), isc_dpb_user_name, user.c_str());
        if (auto pw = params_.Get("Password"); !pw.empty())
            dpb->insertString(st.get(), isc_dpb_password, pw.c_str());
        dpb->insertString(st.get(), isc_dpb_lc_ctype, "UTF8");
        dpb->insertInt(st.get(), isc_dpb_sql_dialect, ToInt(params_.Get("SQLDialect"), 3));
        // The embedded engine cleans old record versions in the transaction that reaches them: a
        // background collector would write each page it cleans again, in a forced write of its own,
        // where the transaction's own write of that page carries the cleaning for nothing. A server
        // keeps its own policy.
        if (params_.Get("Server").empty()) dpb->insertString(st.get(), isc_dpb_config, "GCPolicy = cooperative");
        // Page size and character set belong to the file, so they are sent only when it is
        // created. A page size that is missing, not a number or not above 0 is left to the engine.
        if (create) {
            if (int page = ToInt(params_.Get("PageSize"), 0); page > 0)
                dpb->insertInt(st.get(), isc_dpb_page_size, page);
            if (auto cs = params_.Get("CharacterSet"); !cs.empty())
                dpb->insertString(st.get(), isc_dpb_set_db_charset, cs.c_str());
        }
        auto* provider = fbapi::Master()->getDispatcher();
        struct ProviderGuard {
            Firebird::IProvider* p;
            ~ProviderGuard() { p->release(); }
        } pguard{provider};
        const auto* buf = dpb->getBuffer(st.get());
        unsigned len = dpb->getBufferLength(st.get());
        attachment_ = create ? provider->createDatabase(st.get(), target.c_str(), len, buf)
                             : provider->attachDatabase(st.get(), target.c_str(), len, buf);
    });
}

void DbConnection::SetPlanObserver(PlanObserver observer) {
    LiberarComandosGuardados();
    planObserver_ = std::move(observer);
}

// Matches the exact text and moves the statement out of the list, so that two queries never share
// one. The caller now owns the interfaces; erasing the entry releases nothing, as the struct has
// no destructor.
bool DbConnection::TomarComando(const std::string& sql, ComandoGuardado& comando) {
    for (auto it = guardados_.begin(); it != guardados_.end(); ++it)
        if (it->sql == sql) {
            comando = std::move(*it);
            guardados_.erase(it);
            return true;
        }
    return false;
}

void DbConnection::GuardarComando(ComandoGuardado comando) {
    // Stamped each time a statement comes back, so the lowest stamp is the one unused for longest.
    // With 96 kept under stamps 1 to 96, the next gets 97 and pushes out number 1.
    comando.uso = ++usos_;
    if (guardados_.size() >= kComandosGuardados) {
        auto velho = std::min_element(guardados_.begin(), guardados_.end(),
                                      [](const auto& a, const auto& b) { return a.uso < b.uso; });
        Liberar(*velho);
        guardados_.erase(velho);
    }
    guardados_.push_back(std::move(comando));
}

// Each pointer is cleared as it is let go, so a second call on the same entry does nothing.
void DbConnection::Liberar(ComandoGuardado& c) {
    if (c.inMsg) std::exchange(c.inMsg, nullptr)->release();
    if (c.inMeta) std::exchange(c.inMeta, nullptr)->release();
    if (c.outMeta) std::exchange(c.outMeta, nullptr)->release();
    if (auto* s = std::exchange(c.statement, nullptr)) {
        try {
            Status st;
            // A successful free also gives up the interface. When it fails, for instance on a lost
            // connection, the reference is still ours and is released in the handler.
            s->free(st.get());
        } catch (const Firebird::FbException&) {
            s->release();
        }
    }
}

void DbConnection::LiberarComandosGuardados() {
    for (auto& c : guardados_) Liberar(c);
    guardados_.clear();
}

// The order matters: queries first, so that any statement they give back for reuse is freed by the
// next step, and then the transactions. The loops walk copies, in case an entry leaves its list on
// the way. A failed rollback does not stop the others, and its handle is already cleared.
void DbConnection::ReleaseAll() {
    for (auto* q : std::vector<DbQuery*>(queries_)) q->Unprepare();
    LiberarComandosGuardados();
    for (auto* t : std::vector<DbTransaction*>(transactions_)) {
        try {
            t->Rollback();
        } catch (const EDatabaseError&) {
        }
    }
}

void DbConnection::Close() {
    if (!attachment_) return;
    ReleaseAll();
    // Cleared before the detach, so the connection counts as closed at once and can be opened
    // again or destroyed while the old attachment is still going away.
    auto* a = std::exchange(attachment_, nullptr);
    if (foraDaThreadPrincipal_ && IsMainThread()) {
        // Declared before the lock so that it is destroyed after it: the finished threads are
        // joined with the mutex free.
        std::vector<std::jthread> terminados;
        std::lock_guard<std::mutex> lock(Ganchos().mutex);
        terminados = TerminadosSobLock();
        // Counted before the thread exists, so that AguardarDesligamentos cannot see zero between
        // the two.
        ++Ganchos().desligando;
        // The thread captures only the attachment, never the connection, which may be gone by the
        // time it runs. Its first lock waits until Close lets go of the mutex. The hook runs
        // outside the try, so it must not throw: an exception leaving a thread ends the process.
        Ganchos().desligamentos.emplace_back([a] {
            if (auto gancho = Ler(Ganchos().antesDeDesligar)) (*gancho)();
            try {
                Status st;
                a->detach(st.get());
            } catch (const Firebird::FbException&) {
                a->release();
            }
            std::lock_guard<std::mutex> lock(Ganchos().mutex);
            --Ganchos().desligando;
            Ganchos().desligou.notify_all();
        });
        return;
    }
    try {
        Status st;
        a->detach(st.get());
    } catch (const Firebird::FbException&) {
        a->release();  // a lost connection cannot detach cleanly; drop our reference
    }
}

// A drop needs an attachment, so a closed connection is opened first. The statements and
// transactions go before it, as they belong to that attachment.
void DbConnection::DropDatabase() {
    if (!attachment_) Open();
    ReleaseAll();
    Call([&] {
        Status st;
        attachment_->dropDatabase(st.get());
    });
    // Reached only when the drop succeeded, which also releases the interface. After an error the
    // connection stays open, and Close still has something to detach.
    attachment_ = nullptr;
}

// The caller owns the transaction returned and must end it; it is not in transactions_, so Close
// does not roll it back unless a DbTransaction holds it. Raises when the connection is closed.
Firebird::ITransaction* DbConnection::StartRawTransaction(bool semEspera) {
    auto* att = Attachment();
    const auto& tpb = TransactionParameters(semEspera);
    return Call([&] {
        Status st;
        return att->startTransaction(st.get(), static_cast<unsigned>(tpb.size()),
                                     reinterpret_cast<const unsigned char*>(tpb.data()));
    });
}

void DbConnection::ExecuteImmediate(std::string_view sql) {
    DbQuery q(*this);
    q.SetSQL(sql, false);
    q.ExecSQL();
}

}  // namespace talvane
