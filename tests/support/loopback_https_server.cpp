#include "tests/support/loopback_https_server.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "platform/compression.h"

namespace talvane::testsupport {

namespace {

// The request a worker thread is answering (index into the records), between routing and logging.
thread_local std::size_t tIndiceAtual = static_cast<std::size_t>(-1);

// A plain connection (null ssl) and a client without a certificate both give an empty text.
// SSL_get1_peer_certificate hands over a reference of its own, so it is freed here on the way out.
std::string SubjectDoCliente(const SSL* ssl) {
    if (!ssl) return {};
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return {};
    std::string texto;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        // RFC 2253 form without the escaping of high bytes, so that accented letters come out as
        // UTF-8 instead of backslash codes.
        if (X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
            char* dados = nullptr;
            // The bytes belong to the BIO and are copied before it is freed.
            const long n = BIO_get_mem_data(bio, &dados);
            if (n > 0) texto.assign(dados, static_cast<std::size_t>(n));
        }
        BIO_free(bio);
    }
    X509_free(cert);
    return texto;
}

}  // namespace

// An absent header and an empty one both give ""; TemCabecalho tells them apart.
std::string LoopbackRequisicao::Cabecalho(const std::string& nome) const {
    auto it = Cabecalhos.find(nome);
    return it == Cabecalhos.end() ? std::string{} : it->second;
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& certPem, const std::filesystem::path& keyPem,
                                         const std::filesystem::path& clientCaPem) {
    const std::string cert = certPem.string(), key = keyPem.string(), ca = clientCaPem.string();
    // httplib takes a null pointer, not an empty path, to mean that no client certificate is
    // demanded.
    FServidor = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str(), ca.empty() ? nullptr : ca.c_str());
    if (!FServidor->is_valid()) throw std::runtime_error("Servidor HTTPS de teste: certificado ou chave inválidos");
    // Generous: a loaded machine may take seconds between a client's connection and its request.
    FServidor->set_read_timeout(60, 0);
    FServidor->set_write_timeout(60, 0);
    // One request per connection: each comes with a handshake of its own, and Parar finds no idle
    // kept-alive connection to wait for.
    FServidor->set_keep_alive_max_count(1);
    // Recorded before routing, so that a stalled request is seen at once; the body is read later and
    // completed once the answer is written (same worker thread).
    FServidor->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        Registrar(req);
        // Unhandled lets httplib go on to the routes registered with Rota.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    FServidor->set_logger([this](const httplib::Request& req, const httplib::Response&) { CompletarCorpo(req); });

    Rota("GET|POST", "/json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"ok\":true}", "application/json");
    });
    Rota("GET|POST", "/gzip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(GZipCompress(std::string_view(kTextoGzip)), "application/gzip");
    });
    Rota("GET|POST", "/pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kPdf, "application/pdf");
    });
    Rota("GET|POST", "/html-erro", [](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content("<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>",
                        "text/html");
    });
    Rota("GET|POST", "/vazio", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    Rota("GET|POST", "/erro500", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("{\"erro\":\"falha interna\"}", "application/json");
    });
    Rota("GET|POST", "/demora", [this](const httplib::Request&, httplib::Response& res) {
        Demorar();
        res.set_content("{\"tarde\":true}", "application/json");
    });
    Rota("GET|POST|PUT|DELETE", "/eco", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
}

LoopbackHttpsServer::~LoopbackHttpsServer() { Parar(); }

void LoopbackHttpsServer::Rota(const std::string& metodo, const std::string& padrao, Manipulador manipulador) {
    // Compares whole names between the bars: "GET|POST" is read as characters 0 to 2 and 4 to 7.
    // After the last name ini becomes size + 1, which ends the loop.
    auto tem = [&metodo](const char* m) {
        std::string_view ms(metodo), alvo(m);
        for (std::size_t ini = 0; ini <= ms.size();) {
            std::size_t fim = ms.find('|', ini);
            if (fim == std::string_view::npos) fim = ms.size();
            if (ms.substr(ini, fim - ini) == alvo) return true;
            ini = fim + 1;
        }
        return false;
    };
    if (tem("GET")) FServidor->Get(padrao, manipulador);
    if (tem("POST")) FServidor->Post(padrao, manipulador);
    if (tem("PUT")) FServidor->Put(padrao, manipulador);
    if (tem("DELETE")) FServidor->Delete(padrao, manipulador);
}

void LoopbackHttpsServer::Iniciar() { Iniciar(0); }

void LoopbackHttpsServer::Iniciar(int porta) {
    // A failed bind on a given port is turned into -1, so that one test below covers both ways of
    // binding.
    if (porta > 0)
        FPorta = FServidor->bind_to_port("127.0.0.1", porta) ? porta : -1;
    else
        FPorta = FServidor->bind_to_any_port("127.0.0.1");
    if (FPorta <= 0) throw std::runtime_error("Servidor HTTPS de teste: porta não obtida");
    FThread = std::thread([this] { FServidor->listen_after_bind(); });
    // Bounded wait for the accept loop (the socket already listens: clients queue meanwhile).
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FServidor->is_running() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!FServidor->is_running()) {
        // Joins the thread before the throw, so that the exception leaves nothing running behind
        // it.
        Parar();
        throw std::runtime_error("Servidor HTTPS de teste não iniciou");
    }
}

void LoopbackHttpsServer::Parar() {
    {
        // Set under the mutex, so that a Demorar between its test of the flag and its sleep can't
        // miss the wake-up.
        std::lock_guard lock(FMutex);
        FParado = true;
    }
    FParando.notify_all();
    // Stop and join come after the wake-up: the accept loop waits for its workers, and one still
    // stalled in Demorar would hold the join for up to 120 s.
    if (FServidor) FServidor->stop();
    if (FThread.joinable()) FThread.join();
}

std::string LoopbackHttpsServer::Url(const std::string& caminho) const {
    return "https://localhost:" + std::to_string(FPorta) + caminho;
}

std::string LoopbackHttpsServer::UrlIp(const std::string& caminho) const {
    return "https://127.0.0.1:" + std::to_string(FPorta) + caminho;
}

void LoopbackHttpsServer::Registrar(const httplib::Request& req) {
    LoopbackRequisicao r;
    r.Metodo = req.method;
    r.Caminho = req.path;
    r.Versao = req.version;
    for (const auto& [k, v] : req.headers) r.Cabecalhos.emplace(k, v);
    r.Corpo = req.body;
    r.SubjectCliente = SubjectDoCliente(req.ssl);
    std::lock_guard lock(FMutex);
    // The index is the place the record is about to take. Reading the size and appending happen
    // under one lock, or two workers could get the same index.
    tIndiceAtual = FRequisicoes.size();
    FRequisicoes.push_back(std::move(r));
}

void LoopbackHttpsServer::CompletarCorpo(const httplib::Request& req) {
    std::lock_guard lock(FMutex);
    // Records are only appended, so an index stays good. The reset value is the largest size_t and
    // fails this test, so a call without a record changes nothing.
    if (tIndiceAtual < FRequisicoes.size()) FRequisicoes[tIndiceAtual].Corpo = req.body;
    tIndiceAtual = static_cast<std::size_t>(-1);
}

void LoopbackHttpsServer::Demorar() {
    std::unique_lock lock(FMutex);
    // The wait gives up the mutex, so other requests are recorded while this one stalls.
    FParando.wait_for(lock, kDemoraMs, [this] { return FParado; });
}

std::vector<LoopbackRequisicao> LoopbackHttpsServer::Requisicoes() const {
    std::lock_guard lock(FMutex);
    return FRequisicoes;
}

LoopbackRequisicao LoopbackHttpsServer::Ultima() const {
    std::lock_guard lock(FMutex);
    return FRequisicoes.empty() ? LoopbackRequisicao{} : FRequisicoes.back();
}

int LoopbackHttpsServer::Quantidade() const {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FRequisicoes.size());
}

}  // namespace talvane::testsupport
