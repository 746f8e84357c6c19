// One libcurl transfer: an easy handle driven by a multi loop, with what every request of the
// program needs: the server verified (peer and host name, against the system's roots or a CA file
// or folder), a cap on the body, a time-out on silence once the request went out, and a wake-up
// from another thread. The HTTP GET client and the fiscal HTTPS transport set their own request
// options on Easy() and read the outcome.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace talvane {

struct TPfxAberto;

struct TCurlOpcoes {
    // PEM file of trusted roots, or a folder of hashed certificates; empty uses the system store.
    // Either is loaded once per process (platform/tls_cache.h), not by every connection.
    std::string CaPath;
    // The client certificate, key and chain presented in the handshake; none when null.
    std::shared_ptr<const TPfxAberto> Cliente;
    // Largest body accepted, in bytes.
    std::uint64_t MaxBody = UINT64_MAX;
    // Longest wait for the next bytes of the answer once the request is about to go out on an
    // established connection; 0 means no limit (connection and whole-transfer limits are libcurl
    // options of the caller).
    long IdleTimeoutMs = 0;
};

struct TCurlResultado {
    enum class Fim { Concluida, SemResposta, AcimaDoLimite, FalhaNoDestino, Interrompida, FalhaMulti };
    Fim fim = Fim::Concluida;
    CURLcode codigo = CURLE_OK;  // libcurl's result of the transfer (CURLE_OK when it did not end)
    std::string erro;            // libcurl's error text of the transfer, or of the multi interface
    std::uint64_t recebidos = 0; // body bytes received
    long status = 0;             // HTTP status of the last answer, 0 without one
    // The connection was up and the request about to be written (libcurl's pre-request point):
    // while false, nothing of the request left.
    bool pedidoEnviado = false;
};

// While it lives, every transfer run on this thread also ends (Interrompida) once `flag` is true:
// background work (a sweep) makes its requests abortable without reaching into each layer between.
class TInterrupcaoDaThread {
public:
    explicit TInterrupcaoDaThread(const std::atomic<bool>& flag);
    ~TInterrupcaoDaThread();
    TInterrupcaoDaThread(const TInterrupcaoDaThread&) = delete;
    TInterrupcaoDaThread& operator=(const TInterrupcaoDaThread&) = delete;

private:
    const std::atomic<bool>* anterior_;
};

class TCurlTransferencia {
public:
    // Throws std::runtime_error when libcurl cannot make a handle; the options set here can be
    // changed through Easy() before Executar.
    explicit TCurlTransferencia(const TCurlOpcoes& opcoes);
    ~TCurlTransferencia();
    TCurlTransferencia(const TCurlTransferencia&) = delete;
    TCurlTransferencia& operator=(const TCurlTransferencia&) = delete;

    CURL* Easy() const { return easy_.get(); }

    // Where the body goes: appended to the text, or written to the stream (a failing stream ends the
    // transfer with FalhaNoDestino). Neither: the body is read and dropped.
    void CorpoPara(std::string* texto) { texto_ = texto; }
    void CorpoPara(std::ostream* destino) { destino_ = destino; }
    // Each header line of each answer as it arrives, without its line end (status lines included).
    void AoReceberCabecalho(std::function<void(std::string_view linha)> f) { cabecalho_ = std::move(f); }

    // Runs the transfer to its end. `interromper`, when given, is read before and after every wait;
    // true ends the transfer with Interrompida. Throws std::runtime_error only when the multi handle
    // cannot be made.
    TCurlResultado Executar(const std::atomic<bool>* interromper = nullptr);

    // From any thread while Executar runs: ends its current wait at once.
    void Acordar();

private:
    struct Estado;
    static std::size_t AoCorpo(char* dados, std::size_t tam, std::size_t n, void* user);
    static std::size_t AoCabecalho(char* dados, std::size_t tam, std::size_t n, void* user);
    static int AoEnviar(void* user, char*, char*, int, int);
    static CURLcode AoPrepararTls(CURL*, void* sslCtx, void* user);

    struct EasyFree {
        void operator()(CURL* e) const { curl_easy_cleanup(e); }
    };
    std::unique_ptr<CURL, EasyFree> easy_;
    TCurlOpcoes opcoes_;
    std::string caminhoCA_;  // the trusted roots the handshake verifies against
    char erro_[CURL_ERROR_SIZE] = {};
    std::string* texto_ = nullptr;
    std::ostream* destino_ = nullptr;
    std::function<void(std::string_view)> cabecalho_;
    std::unique_ptr<Estado> estado_;
};

}  // namespace talvane
