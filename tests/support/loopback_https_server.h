// Loopback HTTPS peer for tests: cpp-httplib's SSL server on 127.0.0.1, on a port the system assigns.
// With a client CA it demands a client certificate issued by that CA (the handshake fails without
// one) and records the subject of the certificate it saw. It serves canned answers:
//   /json        200 application/json {"ok":true}
//   /gzip        200 application/gzip, the gzip of kTextoGzip
//   /pdf         200 application/pdf, kPdf
//   /html-erro   502 text/html, an error page
//   /vazio       200 with an empty body
//   /erro500     500 application/json {"erro":"falha interna"}
//   /demora      answers only after kDemoraMs (or when the server stops): past any client time-out of
//                the tests, the generous ones of the happy paths included
//   /eco         200 text/plain: the request's body; every request is recorded (see Ultima)
// Further routes are added with Rota before Iniciar; the national-environment fake builds on this.
// Which certificate the server presents is the caller's choice (a wrong host, an untrusted CA ...).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvane::testsupport {

struct LoopbackRequisicao {
    std::string Metodo;
    std::string Caminho;
    std::string Versao;  // "HTTP/1.1"
    httplib::Headers Cabecalhos;  // names compared without letter case
    std::string Corpo;
    std::string SubjectCliente;  // RFC 2253 subject of the client certificate; empty without one

    std::string Cabecalho(const std::string& nome) const;
    bool TemCabecalho(const std::string& nome) const { return Cabecalhos.count(nome) > 0; }
};

class LoopbackHttpsServer {
public:
    using Manipulador = std::function<void(const httplib::Request&, httplib::Response&)>;

    static constexpr const char* kTextoGzip = "{\"conteudo\":\"compactado\"}";
    static constexpr const char* kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
    static constexpr std::chrono::milliseconds kDemoraMs{120000};

    // An empty client CA serves without asking for a client certificate.
    LoopbackHttpsServer(const std::filesystem::path& certPem, const std::filesystem::path& keyPem,
                        const std::filesystem::path& clientCaPem);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // Before Iniciar. The pattern is httplib's (a regular expression over the path).
    void Rota(const std::string& metodo, const std::string& padrao, Manipulador manipulador);

    // Binds and starts serving; throws std::runtime_error when it cannot within a few seconds.
    void Iniciar();
    // The same on a given port of 127.0.0.1 (0: one the system assigns).
    void Iniciar(int porta);
    // Wakes up stalled answers and stops; idempotent (the destructor calls it).
    void Parar();

    int Porta() const { return FPorta; }
    // "https://localhost:<port>" (the name in the test server certificate) and the same on 127.0.0.1.
    std::string Url(const std::string& caminho = "/") const;
    std::string UrlIp(const std::string& caminho = "/") const;

    // Requests seen so far, in arrival order.
    std::vector<LoopbackRequisicao> Requisicoes() const;
    // The last request; an empty one when none came.
    LoopbackRequisicao Ultima() const;
    int Quantidade() const;

private:
    void Registrar(const httplib::Request& req);
    void CompletarCorpo(const httplib::Request& req);
    void Demorar();

    std::unique_ptr<httplib::SSLServer> FServidor;
    std::thread FThread;
    int FPorta = 0;
    mutable std::mutex FMutex;
    std::condition_variable FParando;
    bool FParado = false;
    std::vector<LoopbackRequisicao> FRequisicoes;
};

}  // namespace talvane::testsupport
