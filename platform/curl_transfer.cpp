/*
 * Runs one HTTP transfer at a time on a libcurl easy handle, driven through a multi handle so that
 * the wait can be cut short. The constructor sets the options that hold for each run and registers
 * static callbacks that receive the object itself; Executar then loops over perform and poll. The
 * callbacks record in Estado the bytes received, the last activity and why they stopped, and
 * Executar reads these to enforce the idle limit and to choose the outcome. Another thread may
 * interrupt by setting the flag given to Executar and then calling Acordar.
 */
#include "platform/curl_transfer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <openssl/ssl.h>

#include "platform/curl_global.h"
#include "platform/tls_cache.h"

namespace talvane {

namespace {

using Relogio = std::chrono::steady_clock;

struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The value travels through C varargs, where nothing converts it, so T must be the exact type
// libcurl expects: 1L and not 1, and a typed null pointer. A refused option throws instead of
// leaving a weaker setting in place.
template <typename T>
void Definir(CURL* e, CURLoption opcao, T valor) {
    const CURLcode rc = curl_easy_setopt(e, opcao, valor);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

// Not owned: the flag must outlive the TInterrupcaoDaThread that put it here.
thread_local const std::atomic<bool>* tl_interrupcao = nullptr;

}  // namespace

// Keeps the previous flag and puts it back on destruction, so guards may nest. They must end in
// reverse order, on the thread that made them.
TInterrupcaoDaThread::TInterrupcaoDaThread(const std::atomic<bool>& flag) : anterior_(tl_interrupcao) {
    tl_interrupcao = &flag;
}

TInterrupcaoDaThread::~TInterrupcaoDaThread() { tl_interrupcao = anterior_; }

// State of the current run, written by the callbacks on the thread inside Executar.
// ultimaAtividade has meaning only once pedidoEnviado is true, and multi is non-null only while a
// run is under way.
struct TCurlTransferencia::Estado {
    std::uint64_t recebidos = 0;
    bool acimaDoLimite = false;
    bool falhaNoDestino = false;
    bool pedidoEnviado = false;
    Relogio::time_point ultimaAtividade{};
    std::mutex mutex;  // guards multi against Acordar
    CURLM* multi = nullptr;
};

TCurlTransferencia::TCurlTransferencia(const TCurlOpcoes& opcoes) : opcoes_(opcoes), estado_(new Estado) {
    // Must come before curl_easy_init, which would otherwise do the global initialisation itself,
    // without protection between threads.
    EnsureCurlGlobalInit();
    easy_.reset(curl_easy_init());
    if (!easy_) throw std::runtime_error("Falha ao criar a requisição HTTP");
    CURL* e = easy_.get();
    // libcurl keeps this pointer and the this given below, so the object must stay at the same
    // address.
    Definir(e, CURLOPT_ERRORBUFFER, erro_);
    Definir(e, CURLOPT_NOSIGNAL, 1L);  // signals cannot serve time-outs in a threaded program
    Definir(e, CURLOPT_SSL_VERIFYPEER, 1L);
    Definir(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The roots are handed to each connection from the process-wide store instead of libcurl
    // reading the file again for every handshake. The system store is libcurl's own default.
    caminhoCA_ = opcoes_.CaPath;
    if (caminhoCA_.empty()) {
        const char* padrao = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_CAINFO, &padrao) == CURLE_OK && padrao) caminhoCA_ = padrao;
        std::error_code ec;
        if (caminhoCA_.empty() || !std::filesystem::exists(caminhoCA_, ec)) {
            padrao = nullptr;
            caminhoCA_.clear();
            if (curl_easy_getinfo(e, CURLINFO_CAPATH, &padrao) == CURLE_OK && padrao) caminhoCA_ = padrao;
        }
    }
    if (!caminhoCA_.empty()) {
        // Cleared so that libcurl loads no roots itself; AoPrepararTls installs the shared store
        // instead.
        Definir(e, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        Definir(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    Definir(e, CURLOPT_SSL_CTX_FUNCTION, &TCurlTransferencia::AoPrepararTls);
    Definir(e, CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    Definir(e, CURLOPT_WRITEFUNCTION, &TCurlTransferencia::AoCorpo);
    Definir(e, CURLOPT_WRITEDATA, static_cast<void*>(this));
    Definir(e, CURLOPT_HEADERFUNCTION, &TCurlTransferencia::AoCabecalho);
    Definir(e, CURLOPT_HEADERDATA, static_cast<void*>(this));
    Definir(e, CURLOPT_PREREQFUNCTION, &TCurlTransferencia::AoEnviar);
    Definir(e, CURLOPT_PREREQDATA, static_cast<void*>(this));
}

TCurlTransferencia::~TCurlTransferencia() = default;

std::size_t TCurlTransferencia::AoCorpo(char* dados, std::size_t tam, std::size_t n, void* user) {
    auto& t = *static_cast<TCurlTransferencia*>(user);
    Estado& s = *t.estado_;
    const std::size_t total = tam * n;
    s.ultimaAtividade = Relogio::now();
    // Written as a subtraction so that it cannot overflow: with MaxBody 1000 and 900 received, a
    // block of 100 passes and one of 101 stops the transfer.
    if (total > t.opcoes_.MaxBody - std::min(s.recebidos, t.opcoes_.MaxBody)) {
        s.acimaDoLimite = true;
        return 0;  // makes libcurl stop with a write error
    }
    s.recebidos += total;
    // A stream takes precedence over the text; with neither, the body is counted and dropped.
    if (t.destino_ != nullptr) {
        t.destino_->write(dados, static_cast<std::streamsize>(total));
        if (!*t.destino_) {
            s.falhaNoDestino = true;
            return 0;
        }
    } else if (t.texto_ != nullptr) {
        t.texto_->append(dados, total);
    }
    return total;
}

std::size_t TCurlTransferencia::AoCabecalho(char* dados, std::size_t tam, std::size_t n, void* user) {
    auto& t = *static_cast<TCurlTransferencia*>(user);
    const std::size_t total = tam * n;
    t.estado_->ultimaAtividade = Relogio::now();
    // libcurl's data has no terminating zero, so the length bounds the view, which holds only
    // during this call. The blank line that closes the headers arrives as an empty text.
    std::string_view linha(dados, total);
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.remove_suffix(1);
    if (t.cabecalho_) t.cabecalho_(linha);
    return total;
}

// libcurl calls this when the connection is ready, TLS included, and just before it sends the
// request. While pedidoEnviado is false, nothing of the request has left; this moment also starts
// the idle clock.
int TCurlTransferencia::AoEnviar(void* user, char*, char*, int, int) {
    auto& t = *static_cast<TCurlTransferencia*>(user);
    t.estado_->pedidoEnviado = true;
    t.estado_->ultimaAtividade = Relogio::now();
    return CURL_PREREQFUNC_OK;
}

CURLcode TCurlTransferencia::AoPrepararTls(CURL*, void* sslCtx, void* user) {
    auto& t = *static_cast<TCurlTransferencia*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    if (!t.caminhoCA_.empty()) {
        // With no roots the handshake fails verification, as libcurl's own reading would.
        if (X509_STORE* store = RepositorioCACompartilhado(t.caminhoCA_)) {
            // set1 takes a reference of its own, so the one received here is released;
            // set_cert_store below takes over the new store, which must not be freed.
            SSL_CTX_set1_cert_store(ctx, store);
            X509_STORE_free(store);
        } else {
            SSL_CTX_set_cert_store(ctx, X509_STORE_new());
        }
    }
    if (const auto& c = t.opcoes_.Cliente) {
        // A key that does not match the certificate fails here, before the handshake. The context
        // takes its own references, so Cliente keeps what it holds.
        if (SSL_CTX_use_certificate(ctx, c->Certificado) != 1 || SSL_CTX_use_PrivateKey(ctx, c->Chave) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1)
            return CURLE_SSL_CERTPROBLEM;
        // sk_X509_num gives -1 for a null stack, so a missing chain adds nothing.
        for (int i = 0; i < sk_X509_num(c->Cadeia); ++i)
            if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(c->Cadeia, i)) != 1) return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// The lock keeps Executar from destroying the multi handle during the wake-up. This only ends the
// wait: the run stops if a flag reads true, so the flag must be set first. With no run under way
// it does nothing.
void TCurlTransferencia::Acordar() {
    std::lock_guard lock(estado_->mutex);
    if (estado_->multi) curl_multi_wakeup(estado_->multi);
}

TCurlResultado TCurlTransferencia::Executar(const std::atomic<bool>* interromper) {
    Estado& s = *estado_;
    s.recebidos = 0;
    s.acimaDoLimite = s.falhaNoDestino = s.pedidoEnviado = false;
    erro_[0] = '\0';
    CURL* e = easy_.get();
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        throw std::runtime_error("Falha ao criar a requisição HTTP");
    {
        std::lock_guard lock(s.mutex);
        s.multi = multi.get();
    }
    // Declared after multi and so destroyed before it, on exceptions too: Acordar loses the
    // pointer and the easy handle is detached before the multi handle is cleaned up.
    struct Desligar {
        Estado& s;
        CURLM* m;
        CURL* e;
        ~Desligar() {
            {
                std::lock_guard lock(s.mutex);
                s.multi = nullptr;
            }
            curl_multi_remove_handle(m, e);
        }
    } desligar{s, multi.get(), e};

    TCurlResultado r;
    const std::atomic<bool>* daThread = tl_interrupcao;
    const auto interrompida = [interromper, daThread] {
        return (interromper != nullptr && interromper->load()) || (daThread != nullptr && daThread->load());
    };
    const long limite = opcoes_.IdleTimeoutMs;
    for (;;) {
        int ativos = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &ativos);
        if (mc != CURLM_OK) {
            r.fim = TCurlResultado::Fim::FalhaMulti;
            r.erro = curl_multi_strerror(mc);
            break;
        }
        // Tested before the flags, so a transfer that has just finished is not reported as
        // interrupted.
        if (ativos == 0) break;
        if (interrompida()) {
            r.fim = TCurlResultado::Fim::Interrompida;
            break;
        }
        // A thread's flag is set by nobody who could wake this wait: it is looked at often.
        int esperaMs = daThread != nullptr ? 50 : 1000;
        // Idle time counts from the request onwards and restarts with each header or body block,
        // so a slow but steady answer is not cut off. With a limit of 30000 ms and 29800 idle, the
        // wait is at most 200 ms.
        if (limite > 0 && s.pedidoEnviado) {
            const auto parado =
                std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - s.ultimaAtividade).count();
            if (parado >= limite) {
                r.fim = TCurlResultado::Fim::SemResposta;
                break;
            }
            esperaMs = static_cast<int>(std::min<long>(esperaMs, limite - parado));
        } else if (limite > 0) {
            esperaMs = 50;  // to notice soon when the connection is up
        }
        const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, std::max(esperaMs, 1), nullptr);
        if (pc != CURLM_OK) {
            r.fim = TCurlResultado::Fim::FalhaMulti;
            r.erro = curl_multi_strerror(pc);
            break;
        }
        if (interrompida()) {
            r.fim = TCurlResultado::Fim::Interrompida;
            break;
        }
    }
    // The other exits from the loop set another fim, so only a transfer that libcurl ended itself
    // is examined here.
    if (r.fim == TCurlResultado::Fim::Concluida) {
        int restantes = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &restantes))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) r.codigo = msg->data.result;
        // A callback that returns 0 shows up in codigo as a plain write error; the marks in Estado
        // tell the size limit from a failing stream.
        if (s.acimaDoLimite || r.codigo == CURLE_FILESIZE_EXCEEDED)
            r.fim = TCurlResultado::Fim::AcimaDoLimite;
        else if (s.falhaNoDestino)
            r.fim = TCurlResultado::Fim::FalhaNoDestino;
        // The error buffer usually says more than the general text for the code, but libcurl may
        // leave it empty.
        if (r.codigo != CURLE_OK) r.erro = erro_[0] != '\0' ? std::string(erro_) : curl_easy_strerror(r.codigo);
    }
    r.recebidos = s.recebidos;
    r.pedidoEnviado = s.pedidoEnviado;
    // Read for interrupted and failed runs too; the status is 0 when no answer arrived.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

}  // namespace talvane
