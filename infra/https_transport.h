// HTTPS exchange of the fiscal engine over libcurl: one request, any method, the company certificate
// as TLS client certificate (PKCS#12 bytes handed over from memory), a TLS version range, a time-out
// for the whole request, an optional proxy, HTTP/1.1 and no redirects. The server is always verified
// (chain against the trusted roots and host name); there is no switch to turn that off.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/comunicacao.h"

namespace talvane {

enum class TVersaoTLS { Padrao, TLSv1_0, TLSv1_1, TLSv1_2, TLSv1_3 };

struct THttpsOpcoes {
    // PKCS#12 of the client certificate and its key; empty offers no client certificate. The caller
    // loads OpenSSL's providers first when the file uses the legacy encryption.
    std::string CertificadoPFX;
    std::string SenhaPFX;
    // Padrao leaves the bound to the TLS library.
    TVersaoTLS TLSMinima = TVersaoTLS::Padrao;
    TVersaoTLS TLSMaxima = TVersaoTLS::Padrao;
    // Whole request, connection included, in milliseconds; 0 means no limit.
    long TimeOutMs = 0;
    // Empty host: no proxy, whatever the environment says.
    std::string ProxyHost;
    std::string ProxyPort;
    std::string ProxyUser;
    std::string ProxyPass;
    // PEM bundle file or a folder of hashed certificates; empty uses the system store.
    std::string CABundle;
    std::uint64_t TamanhoMaximoResposta = kTamanhoMaximoPadrao;
    std::string UserAgent;

    static constexpr std::uint64_t kTamanhoMaximoPadrao = 64ull * 1024 * 1024;
};

struct THttpsRequisicao {
    std::string Metodo = "GET";
    std::string URL;
    std::string ContentType;  // sent only with a body
    // "Name: value" lines.
    std::vector<std::string> Cabecalhos;
    std::string Corpo;  // empty: no body
};

struct THttpsResposta {
    int Status = 0;
    std::vector<std::string> Cabecalhos;  // "Name: value" lines of the final answer
    std::string Corpo;
};

// No HTTP answer: name lookup, connection, TLS (including a failed verification of either side),
// proxy, time-out, abort, or a body over the limit. what() is the description of the failure.
class EHttpsFalha : public std::runtime_error {
public:
    EHttpsFalha(int codigoInterno, int statusHttp, const std::string& descricao, TComunicacao comunicacao)
        : std::runtime_error(descricao),
          FCodigoInterno(codigoInterno),
          FStatusHttp(statusHttp),
          FComunicacao(comunicacao) {}
    // The system's socket error number when there is one, otherwise libcurl's result code.
    int CodigoInterno() const noexcept { return FCodigoInterno; }
    // Status of an answer whose reading failed (a body over the limit), otherwise 0.
    int StatusHttp() const noexcept { return FStatusHttp; }
    // Whether anything of the request left: NaoHouve, SemConexao or SemResposta.
    TComunicacao Comunicacao() const noexcept { return FComunicacao; }

private:
    int FCodigoInterno;
    int FStatusHttp;
    TComunicacao FComunicacao;
};

class THttpsTransporte {
public:
    THttpsTransporte();
    ~THttpsTransporte();
    THttpsTransporte(const THttpsTransporte&) = delete;
    THttpsTransporte& operator=(const THttpsTransporte&) = delete;

    // Any HTTP status is an answer; only a missing one raises EHttpsFalha. One request at a time.
    THttpsResposta Executar(const THttpsRequisicao& req, const THttpsOpcoes& opcoes);

    // From another thread: the running request fails at once (a later one runs normally).
    void Abortar();

private:
    std::mutex FMutex;       // guards FMultiAtual against Abortar
    void* FMultiAtual = nullptr;
    std::atomic<bool> FAbortado{false};
};

}  // namespace talvane
