/*
 * Performs one HTTP request with libcurl and reports a failed exchange as EHttpsFalha, with a
 * code, the HTTP status, a text and whether the request may have left. Executar prepares a
 * TCurlTransferencia, sets the options on its handle, publishes it in FMultiAtual and runs it.
 * Abortar uses that pointer to wake the run, and FMutex guards the pointer between the two. As
 * there is one pointer and one abort flag, a transport object serves one request at a time. An
 * HTTP error status counts as a reply and is returned normally.
 */
#include "infra/https_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "infra/openssl.h"
#include "platform/curl_global.h"
#include "platform/curl_transfer.h"
#include "platform/tls_cache.h"

namespace talvane {

namespace {

struct SlistCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_easy_setopt is variadic and reads its argument by the option's type, so T must match
// exactly: a long, a curl_off_t or a pointer. That is why callers write 1L or cast. Options are
// set before the run, hence NaoHouve on failure.
template <typename T>
void Definir(CURL* e, CURLoption opcao, T valor) {
    const CURLcode rc = curl_easy_setopt(e, opcao, valor);
    if (rc != CURLE_OK) throw EHttpsFalha(rc, 0, curl_easy_strerror(rc), TComunicacao::NaoHouve);
}

long VersaoCurl(TVersaoTLS v, bool maxima) {
    // The lowest and the highest bound are two different enumerations of libcurl.
    long minima = CURL_SSLVERSION_DEFAULT, teto = CURL_SSLVERSION_MAX_DEFAULT;
    switch (v) {
        case TVersaoTLS::TLSv1_0: minima = CURL_SSLVERSION_TLSv1_0; teto = CURL_SSLVERSION_MAX_TLSv1_0; break;
        case TVersaoTLS::TLSv1_1: minima = CURL_SSLVERSION_TLSv1_1; teto = CURL_SSLVERSION_MAX_TLSv1_1; break;
        case TVersaoTLS::TLSv1_2: minima = CURL_SSLVERSION_TLSv1_2; teto = CURL_SSLVERSION_MAX_TLSv1_2; break;
        case TVersaoTLS::TLSv1_3: minima = CURL_SSLVERSION_TLSv1_3; teto = CURL_SSLVERSION_MAX_TLSv1_3; break;
        case TVersaoTLS::Padrao: break;
    }
    return maxima ? teto : minima;
}

bool ContemQuebra(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

THttpsTransporte::THttpsTransporte() { EnsureCurlGlobalInit(); }

THttpsTransporte::~THttpsTransporte() = default;

void THttpsTransporte::Abortar() {
    // The lock is held through Acordar so that the transfer cannot be destroyed meanwhile:
    // Executar needs the same mutex to withdraw the pointer. The flag is set first so that the
    // woken run finds it. With no run in progress the request has no lasting effect, because the
    // next run clears the flag.
    std::lock_guard lock(FMutex);
    FAbortado = true;
    if (FMultiAtual) static_cast<TCurlTransferencia*>(FMultiAtual)->Acordar();
}

THttpsResposta THttpsTransporte::Executar(const THttpsRequisicao& req, const THttpsOpcoes& opcoes) {
    // Declared before the transfer, which writes into it through a pointer and a captured
    // reference, so it is destroyed after the transfer.
    THttpsResposta resposta;
    // Verification, the size cap and the multi loop are the runner's; the client certificate, the
    // proxy and the abort are this transport's.
    TCurlOpcoes base;
    base.CaPath = opcoes.CABundle;
    base.MaxBody = opcoes.TamanhoMaximoResposta;
    // Opened once per process and certificate, as the signer opens it (platform/tls_cache.h).
    if (!opcoes.CertificadoPFX.empty()) {
        InicializarOpenSSL();  // old PKCS#12 algorithms
        base.Cliente = PfxCompartilhado(opcoes.CertificadoPFX, opcoes.SenhaPFX);
        // Stops here rather than connect without the certificate the caller asked for.
        if (!base.Cliente)
            throw EHttpsFalha(CURLE_SSL_CERTPROBLEM, 0,
                              "Não foi possível abrir o certificado do cliente (PKCS#12); a senha pode estar errada",
                              TComunicacao::NaoHouve);
    }
    std::unique_ptr<TCurlTransferencia> transferencia;
    try {
        transferencia = std::make_unique<TCurlTransferencia>(base);
    } catch (const std::runtime_error& falha) {
        throw EHttpsFalha(CURLE_FAILED_INIT, 0, falha.what(), TComunicacao::NaoHouve);
    }
    transferencia->CorpoPara(&resposta.Corpo);
    // The lines left at the end belong to the last answer. Its status line is not kept among them;
    // the code comes from the run's result.
    transferencia->AoReceberCabecalho([&resposta](std::string_view linha) {
        // Every status line opens the header block of a new answer (100 Continue, a proxy's CONNECT).
        if (linha.starts_with("HTTP/"))
            resposta.Cabecalhos.clear();
        else if (!linha.empty())
            resposta.Cabecalhos.emplace_back(linha);
    });
    CURL* e = transferencia->Easy();
    Definir(e, CURLOPT_URL, req.URL.c_str());
    // Restricts the URL schemes, so that file or ftp addresses are refused by libcurl.
    Definir(e, CURLOPT_PROTOCOLS_STR, "https,http");
    Definir(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A redirect would present the client certificate to another host.
    Definir(e, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl expects both bounds in one number, the minimum in the low bits and the maximum
    // shifted by 16. TLS 1.2 for both gives 6 | (6 << 16) = 393222.
    Definir(e, CURLOPT_SSLVERSION, VersaoCurl(opcoes.TLSMinima, false) | VersaoCurl(opcoes.TLSMaxima, true));

    if (opcoes.TimeOutMs > 0) {
        // This limit covers the whole exchange, connecting included: 30000 ends it after 30
        // seconds at any stage. The connect limit below replaces libcurl's own default for that
        // stage.
        Definir(e, CURLOPT_TIMEOUT_MS, opcoes.TimeOutMs);
        Definir(e, CURLOPT_CONNECTTIMEOUT_MS, opcoes.TimeOutMs);
    }

    // An empty proxy text keeps libcurl from taking one from the environment.
    std::string proxy;
    // Host "proxy" and port "3128" give "proxy:3128"; a port without a host is ignored.
    if (!opcoes.ProxyHost.empty())
        proxy = opcoes.ProxyPort.empty() ? opcoes.ProxyHost : opcoes.ProxyHost + ":" + opcoes.ProxyPort;
    Definir(e, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty() && !opcoes.ProxyUser.empty()) {
        Definir(e, CURLOPT_PROXYUSERNAME, opcoes.ProxyUser.c_str());
        Definir(e, CURLOPT_PROXYPASSWORD, opcoes.ProxyPass.c_str());
    }
    if (!opcoes.UserAgent.empty()) Definir(e, CURLOPT_USERAGENT, opcoes.UserAgent.c_str());

    const bool temCorpo = !req.Corpo.empty();
    // The comparison is case-sensitive. GET or HEAD with a body takes the last branch, where the
    // body is attached and the method name set apart.
    if (req.Metodo == "GET" && !temCorpo) {
        Definir(e, CURLOPT_HTTPGET, 1L);
    } else if (req.Metodo == "HEAD" && !temCorpo) {
        Definir(e, CURLOPT_NOBODY, 1L);
    } else {
        // The method is written into the request line, where a space or line break would change
        // its structure.
        if (req.Metodo.empty() || ContemQuebra(req.Metodo) || req.Metodo.find(' ') != std::string::npos)
            throw EHttpsFalha(CURLE_BAD_FUNCTION_ARGUMENT, 0, "Método HTTP inválido: " + req.Metodo,
                              TComunicacao::NaoHouve);
        if (req.Metodo == "POST" || temCorpo) {
            // The explicit size lets the body contain zero bytes and makes an empty POST send a
            // length of 0. libcurl does not copy the data given below, so req.Corpo must stay
            // unchanged until the run ends.
            Definir(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Corpo.size()));
            Definir(e, CURLOPT_POSTFIELDS, req.Corpo.data());
        }
        // This replaces just the method word: a PUT with a body is still sent by libcurl's POST
        // machinery.
        if (req.Metodo != "POST") Definir(e, CURLOPT_CUSTOMREQUEST, req.Metodo.c_str());
    }

    std::unique_ptr<curl_slist, SlistCleanup> lista;
    auto acrescentar = [&lista](const std::string& linha) {
        // On failure the old list is untouched and still owned by lista, which frees it. On
        // success the head is usually the same pointer as before, so ownership is released before
        // the reset; resetting to the same pointer would free the list in use.
        curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
        if (!nova) throw std::bad_alloc();
        (void)lista.release();
        lista.reset(nova);
    };
    for (const std::string& linha : req.Cabecalhos) {
        // A line break would smuggle further headers into the request.
        if (ContemQuebra(linha))
            throw EHttpsFalha(CURLE_BAD_FUNCTION_ARGUMENT, 0, "Cabeçalho HTTP inválido", TComunicacao::NaoHouve);
        acrescentar(linha);
    }
    if (temCorpo || req.Metodo == "POST") {
        // "Content-Type:" with nothing after it removes libcurl's form default.
        if (ContemQuebra(req.ContentType))
            throw EHttpsFalha(CURLE_BAD_FUNCTION_ARGUMENT, 0, "Cabeçalho HTTP inválido", TComunicacao::NaoHouve);
        acrescentar("Content-Type: " + req.ContentType);
        if (req.ContentType.empty()) acrescentar("Content-Type:");
    }
    acrescentar("Expect:");  // no 100-continue round trip before larger bodies
    // libcurl stores the pointer, not a copy, so lista has to outlive the run.
    Definir(e, CURLOPT_HTTPHEADER, lista.get());

    {
        // Clearing the flag and publishing the transfer under one lock means that an abort
        // arriving later reaches this run, while an earlier one is forgotten.
        std::lock_guard lock(FMutex);
        FAbortado = false;
        FMultiAtual = transferencia.get();
    }
    // Being declared after the transfer, it is destroyed first on every way out, exceptions
    // included, so Abortar never sees a pointer to a destroyed transfer.
    struct Desligar {
        THttpsTransporte* t;
        ~Desligar() {
            std::lock_guard lock(t->FMutex);
            t->FMultiAtual = nullptr;
        }
    } desligar{this};

    TCurlResultado r;
    try {
        r = transferencia->Executar(&FAbortado);
    } catch (const std::runtime_error& falha) {
        throw EHttpsFalha(CURLE_FAILED_INIT, 0, falha.what(), TComunicacao::NaoHouve);
    }
    // Until the connection is up (TLS included) and the request about to be written, nothing of it
    // left; after that the server may have it, whatever ends the transfer.
    const TComunicacao semResposta = r.pedidoEnviado ? TComunicacao::SemResposta : TComunicacao::SemConexao;
    if (r.fim == TCurlResultado::Fim::FalhaMulti) throw EHttpsFalha(CURLE_FAILED_INIT, 0, r.erro, semResposta);
    // Stored before the error checks so that a transfer broken after the status arrived still
    // reports it; an aborted one reports 0.
    resposta.Status = static_cast<int>(r.status);
    if (r.fim == TCurlResultado::Fim::Interrompida)
        throw EHttpsFalha(CURLE_ABORTED_BY_CALLBACK, 0, "Requisição abortada", semResposta);
    const CURLcode rc = r.codigo;
    if (rc != CURLE_OK) {
        long errno_ = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &errno_);
        // The system's error number wins when there is one, so the code may come from either
        // numbering: a refused connection on Linux gives 111 rather than libcurl's 7, while an
        // error without a system number keeps libcurl's code.
        const int codigo = errno_ != 0 ? static_cast<int>(errno_) : static_cast<int>(rc);
        std::string descricao;
        if (r.fim == TCurlResultado::Fim::AcimaDoLimite)
            descricao = fmt::format("Resposta maior que o limite de {} bytes", opcoes.TamanhoMaximoResposta);
        else
            descricao = r.erro;
        throw EHttpsFalha(codigo, resposta.Status, descricao, semResposta);
    }
    return resposta;
}

}  // namespace talvane
