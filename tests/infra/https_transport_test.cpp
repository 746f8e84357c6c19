/*
 * Exercises THttpsTransporte with real TLS connections to a loopback server that asks for a client
 * certificate. A test usually starts a server, takes the baseline options, changes the one setting
 * under study and calls Executar. Any HTTP status comes back as a result, while a request that
 * cannot be completed raises EHttpsFalha, whose Comunicacao tells whether the request may have
 * reached the other side. The server's recorded requests confirm that from the outside. The last
 * test also relies on process-wide counters of opened roots and certificates, so it compares
 * differences and not totals.
 */
#include "infra/https_transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/tls_cache.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::LoopbackHttpsServer;
using testsupport::TestPki;
using Relogio = std::chrono::steady_clock;

class HttpsTransportTest : public ::testing::Test {
protected:
    static const TestPki& Pki() { return TestPki::Get(); }

    // The test CA is passed as the authority for client certificates, so a client without one is
    // turned away. The server is already started on return; a test that needs a route of its own
    // has to build the server itself.
    static std::unique_ptr<LoopbackHttpsServer> Servidor(const testsupport::PkiEntity& cert) {
        auto s = std::make_unique<LoopbackHttpsServer>(cert.certPem, cert.keyPem, Pki().Ca().certPem);
        s->Iniciar();
        return s;
    }

    // Baseline that works against the ordinary test server; tests change single fields of the copy
    // they receive. Without comCertificado the PFX fields keep their defaults and no client
    // certificate is configured.
    static THttpsOpcoes Opcoes(bool comCertificado = true) {
        THttpsOpcoes o;
        if (comCertificado) {
            o.CertificadoPFX = Pki().Company().PfxBytes();
            o.SenhaPFX = TestPki::kSenha;
        }
        // Under TLS 1.2 the server judges the client certificate inside the handshake. Under TLS
        // 1.3 the client can finish its side first and send the request before it learns of the
        // refusal, which would upset the tests that expect SemConexao.
        o.TLSMinima = o.TLSMaxima = TVersaoTLS::TLSv1_2;
        o.TimeOutMs = 60000;  // generous: the machine may be busy
        o.CABundle = Pki().Ca().certPem.string();
        o.UserAgent = "Agente/1.0";
        return o;
    }

    // The method is left at its default, which the server sees as GET.
    static THttpsRequisicao Get(const std::string& url) {
        THttpsRequisicao r;
        r.URL = url;
        return r;
    }
};

TEST_F(HttpsTransportTest, CompanyCertificateReachesTheServer) {
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    auto r = t.Executar(Get(s->Url("/json")), Opcoes());
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Corpo, "{\"ok\":true}");
    bool temContentType = false;
    // Headers arrive as whole "Name: value" lines. rfind with position 0 is a prefix test, so a
    // charset after the type does not matter.
    for (const auto& h : r.Cabecalhos) temContentType |= h.rfind("Content-Type: application/json", 0) == 0;
    EXPECT_TRUE(temContentType);
    auto vista = s->Ultima();
    // The subject's common name joins the company name and its CNPJ with a colon, and both must
    // survive the handshake.
    EXPECT_NE(vista.SubjectCliente.find(std::string("CN=") + TestPki::kRazaoEmpresa + ":" + TestPki::kCnpjEmpresa),
              std::string::npos)
        << vista.SubjectCliente;
    EXPECT_EQ(vista.Versao, "HTTP/1.1");
    EXPECT_EQ(vista.Cabecalho("User-Agent"), "Agente/1.0");
    EXPECT_EQ(vista.Metodo, "GET");
    EXPECT_TRUE(vista.Corpo.empty());
}

TEST_F(HttpsTransportTest, TheIpAddressInTheServerCertificateAlsoMatches) {
    // UrlIp addresses the same server by number instead of by name, so the match depends on the IP
    // address listed in the certificate.
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    EXPECT_EQ(t.Executar(Get(s->UrlIp("/json")), Opcoes()).Status, 200);
}

TEST_F(HttpsTransportTest, HandshakeFailuresNeverReachTheServer) {
    // Each case departs from a working set-up in one point only, so a failure can be put down to
    // that point.
    struct Caso {
        const char* nome;
        const testsupport::PkiEntity* servidor;
        bool comCertificado;
        bool caDeTeste;
    } casos[] = {
        {"sem certificado do cliente", &Pki().Server(), false, true},
        {"nome de host errado", &Pki().ServerWrongHost(), true, true},
        {"servidor de AC não confiável", &Pki().ServerUntrusted(), true, true},
        {"raízes do sistema não conhecem a AC de teste", &Pki().Server(), true, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new server for each case starts its request count at zero, which the check at the end
        // of the loop needs.
        auto s = Servidor(*c.servidor);
        THttpsTransporte t;
        auto o = Opcoes(c.comCertificado);
        // With no bundle given the transport falls back to the system's roots, which do not
        // include the test CA.
        if (!c.caDeTeste) o.CABundle.clear();
        try {
            t.Executar(Get(s->Url("/json")), o);
            ADD_FAILURE() << "a requisição deveria falhar";
        } catch (const EHttpsFalha& e) {
            EXPECT_NE(e.CodigoInterno(), 0);
            EXPECT_EQ(e.StatusHttp(), 0);
            EXPECT_STRNE(e.what(), "");
            EXPECT_EQ(e.Comunicacao(), TComunicacao::SemConexao) << "nothing of the request left";
        }
        EXPECT_EQ(s->Quantidade(), 0);
    }
}

TEST_F(HttpsTransportTest, AnyStatusAndBodyIsAnAnswer) {
    auto s = Servidor(Pki().Server());
    struct Caso {
        const char* caminho;
        int status;
        std::string corpo;
    } casos[] = {
        {"/erro500", 500, "{\"erro\":\"falha interna\"}"},
        {"/html-erro", 502, ""},
        {"/vazio", 200, ""},
        {"/pdf", 200, LoopbackHttpsServer::kPdf},
        {"/nao-existe", 404, ""},
    };
    THttpsTransporte t;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho);
        auto r = t.Executar(Get(s->Url(c.caminho)), Opcoes());
        EXPECT_EQ(r.Status, c.status);
        // The 502 page is only searched for its html tag, which is why its entry in the table has
        // an empty body.
        if (c.status == 502)
            EXPECT_NE(r.Corpo.find("<html>"), std::string::npos);
        else
            EXPECT_EQ(r.Corpo, c.corpo);
    }
    // Compressed bytes arrive untouched: the transport asks for no content encoding.
    auto gz = t.Executar(Get(s->Url("/gzip")), Opcoes());
    // An assertion and not an expectation, because the next lines index the first two bytes.
    ASSERT_GE(gz.Corpo.size(), 2u);
    // 0x1f 0x8b opens every gzip stream; a body that had been decompressed on the way would not
    // start with it.
    EXPECT_EQ(static_cast<unsigned char>(gz.Corpo[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz.Corpo[1]), 0x8b);
}

// The client certificate never follows a redirect to another address: the redirect is the answer.
TEST_F(HttpsTransportTest, ARedirectIsAnAnswerAndIsNotFollowed) {
    const auto& cert = Pki().Server();
    auto s = std::make_unique<LoopbackHttpsServer>(cert.certPem, cert.keyPem, Pki().Ca().certPem);
    // The server is built by hand because Servidor returns one that is already running, and this
    // route is added before the start.
    s->Rota("GET", "/volta", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/json");
    });
    s->Iniciar();
    THttpsTransporte t;
    auto r = t.Executar(Get(s->Url("/volta")), Opcoes());
    EXPECT_EQ(r.Status, 302);
    EXPECT_TRUE(r.Corpo.empty());
    // A followed redirect would leave two requests and /json as the last path.
    EXPECT_EQ(s->Quantidade(), 1);
    EXPECT_EQ(s->Ultima().Caminho, "/volta");
}

TEST_F(HttpsTransportTest, PostCarriesBodyTypeAndHeadersWithoutExpect) {
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    THttpsRequisicao r;
    r.Metodo = "POST";
    r.URL = s->Url("/eco");
    r.ContentType = "application/json";
    r.Cabecalhos = {"SOAPAction: \"urn:x\"", "X-Teste: 1"};
    // The length 2 is given explicitly because the zero byte would otherwise end the literal. The
    // body is 4098 bytes long and has to come back from /eco unchanged.
    r.Corpo = std::string(4096, 'a') + std::string("\0\xff", 2);  // over curl's Expect threshold, binary
    auto resp = t.Executar(r, Opcoes());
    EXPECT_EQ(resp.Status, 200);
    EXPECT_EQ(resp.Corpo, r.Corpo);
    auto vista = s->Ultima();
    EXPECT_EQ(vista.Metodo, "POST");
    EXPECT_EQ(vista.Cabecalho("Content-Type"), "application/json");
    EXPECT_EQ(vista.Cabecalho("SOAPAction"), "\"urn:x\"");
    EXPECT_EQ(vista.Cabecalho("X-Teste"), "1");
    EXPECT_FALSE(vista.TemCabecalho("Expect"));

    // Other methods with a body, and an empty POST without libcurl's form type.
    r.Metodo = "PUT";
    // Only the method and the body change; the content type and the extra headers of the first
    // request stay in place.
    r.Corpo = "x";
    EXPECT_EQ(t.Executar(r, Opcoes()).Corpo, "x");
    EXPECT_EQ(s->Ultima().Metodo, "PUT");
    r.Metodo = "POST";
    r.Corpo.clear();
    r.ContentType.clear();
    EXPECT_EQ(t.Executar(r, Opcoes()).Status, 200);
    EXPECT_EQ(s->Ultima().Cabecalho("Content-Type"), "");
}

TEST_F(HttpsTransportTest, RefusesHeaderAndMethodInjection) {
    THttpsTransporte t;
    THttpsRequisicao r = Get("https://localhost:1/");
    r.Cabecalhos = {"X: a\r\nY: b"};
    EXPECT_THROW(t.Executar(r, Opcoes()), EHttpsFalha);
    r.Cabecalhos.clear();
    r.Metodo = "GET / HTTP/1.0\r\n";
    EXPECT_THROW(t.Executar(r, Opcoes()), EHttpsFalha);
}

TEST_F(HttpsTransportTest, StallFailsAfterTheTimeOut) {
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    auto o = Opcoes();
    o.TimeOutMs = 1000;
    const auto inicio = Relogio::now();
    try {
        t.Executar(Get(s->Url("/demora")), o);
        ADD_FAILURE() << "a requisição deveria expirar";
    } catch (const EHttpsFalha& e) {
        // A time-out is reported with libcurl's own code, whereas a refused connection carries the
        // errno value of the socket.
        EXPECT_EQ(e.CodigoInterno(), CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(e.StatusHttp(), 0);
        EXPECT_EQ(e.Comunicacao(), TComunicacao::SemResposta) << "the server holds the request";
    }
    // Not before the time-out, and well before the server would have answered.
    const auto decorrido = Relogio::now() - inicio;
    // 1000 * 9 / 10 gives 900 ms, a small allowance for timer differences.
    EXPECT_GE(decorrido, std::chrono::milliseconds(o.TimeOutMs * 9 / 10));
    EXPECT_LT(decorrido, LoopbackHttpsServer::kDemoraMs);
}

TEST_F(HttpsTransportTest, AbortFromAnotherThreadEndsTheRequestAtOnce) {
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    // Aborted once the server holds the request: only the abort can end it before the time-out.
    std::thread abortador([&t, &s] {
        // The wait is bounded, so the thread still ends if the request never arrives.
        const auto limite = Relogio::now() + std::chrono::seconds(60);
        while (s->Quantidade() == 0 && Relogio::now() < limite) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Called while Executar is blocked in the main thread on the same transport object.
        t.Abortar();
    });
    const auto o = Opcoes();
    const auto inicio = Relogio::now();
    try {
        t.Executar(Get(s->Url("/demora")), o);
        ADD_FAILURE() << "a requisição deveria ser abortada";
    } catch (const EHttpsFalha& e) {
        EXPECT_EQ(e.Comunicacao(), TComunicacao::SemResposta) << "aborted once the server held it";
    }
    // Joined before the next request, so the abort cannot fall on that one.
    abortador.join();
    EXPECT_EQ(s->Quantidade(), 1);
    // The time-out is 60 seconds, so anything shorter was ended by the abort.
    EXPECT_LT(Relogio::now() - inicio, std::chrono::milliseconds(o.TimeOutMs));
    // The next request runs normally.
    EXPECT_EQ(t.Executar(Get(s->Url("/json")), Opcoes()).Status, 200);
}

TEST_F(HttpsTransportTest, ClosedPortGivesTheSocketError) {
    int porta = 0;
    {
        // The server is destroyed at the end of the block and leaves a port number where nobody
        // listens.
        auto s = Servidor(Pki().Server());
        porta = s->Porta();
    }
    THttpsTransporte t;
    try {
        t.Executar(Get("https://localhost:" + std::to_string(porta) + "/"), Opcoes());
        ADD_FAILURE() << "a conexão deveria ser recusada";
    } catch (const EHttpsFalha& e) {
        EXPECT_EQ(e.CodigoInterno(), ECONNREFUSED);
        EXPECT_EQ(e.StatusHttp(), 0);
        EXPECT_EQ(e.Comunicacao(), TComunicacao::SemConexao);
    }
}

TEST_F(HttpsTransportTest, BodyOverTheLimitFailsClearly) {
    auto s = Servidor(Pki().Server());
    THttpsTransporte t;
    auto o = Opcoes();
    // The body {"ok":true} has 11 bytes, so a limit of 4 is exceeded and a limit of 11, tried
    // below, is just met.
    o.TamanhoMaximoResposta = 4;
    try {
        t.Executar(Get(s->Url("/json")), o);
        ADD_FAILURE() << "o corpo excede o limite";
    } catch (const EHttpsFalha& e) {
        EXPECT_STREQ(e.what(), "Resposta maior que o limite de 4 bytes");
        // The status had already arrived when the body went over the limit, so it is kept in the
        // exception, although the exchange counts as SemResposta.
        EXPECT_EQ(e.StatusHttp(), 200);
        EXPECT_EQ(e.Comunicacao(), TComunicacao::SemResposta);
    }
    o.TamanhoMaximoResposta = 11;  // exactly the body
    EXPECT_EQ(t.Executar(Get(s->Url("/json")), o).Corpo, "{\"ok\":true}");
}

TEST_F(HttpsTransportTest, TlsRangeAndProxyFromTheEnvironmentIgnored) {
    auto s = Servidor(Pki().Server());
    ::setenv("https_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    THttpsTransporte t;
    // Padrao on both ends leaves the choice of version to the defaults. In all three rounds the
    // environment names a proxy on port 1, so a transport that obeyed it would fail.
    for (auto [min, max] : {std::pair{TVersaoTLS::TLSv1_2, TVersaoTLS::TLSv1_2},
                            std::pair{TVersaoTLS::TLSv1_3, TVersaoTLS::TLSv1_3},
                            std::pair{TVersaoTLS::Padrao, TVersaoTLS::Padrao}}) {
        auto o = Opcoes();
        o.TLSMinima = min;
        o.TLSMaxima = max;
        EXPECT_EQ(t.Executar(Get(s->Url("/json")), o).Status, 200);
    }
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    // A configured proxy is used: one that is not there fails the request.
    auto o = Opcoes();
    // The variables are unset by now, so only this explicit setting can send the request to the
    // missing proxy.
    o.ProxyHost = "127.0.0.1";
    o.ProxyPort = "1";
    o.TimeOutMs = 2000;
    EXPECT_THROW(t.Executar(Get(s->Url("/json")), o), EHttpsFalha);
}

// The roots and the company's certificate are opened once per process, however many transports and
// requests use them; a trust file that changes is read again at the next handshake.
TEST_F(HttpsTransportTest, RootsAndCertificateOpenedOnceAndTheRootsAgainWhenTheirFileChanges) {
    auto s = Servidor(Pki().Server());
    // The process number in the name keeps test processes that run at the same time out of each
    // other's folder.
    const auto pasta = std::filesystem::temp_directory_path() / ("talvane-raizes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    const std::string raizes = (pasta / "raizes.pem").string();
    // The test rewrites its root file, so it works on a copy and leaves the CA file used by other
    // tests alone.
    std::filesystem::copy_file(Pki().Ca().certPem, raizes, std::filesystem::copy_options::overwrite_existing);
    auto o = Opcoes();
    o.CABundle = raizes;

    // The counters cover the whole process and include earlier tests, so only their growth from
    // here on is meaningful.
    const std::size_t cargas = CargasRepositorioCA();
    const std::size_t aberturas = AberturasPfx();
    for (int i = 0; i < 3; ++i) {
        // A new transport each round shows that the opened roots are shared and not kept inside
        // one object.
        THttpsTransporte t;
        EXPECT_EQ(t.Executar(Get(s->Url("/json")), o).Status, 200);
    }
    EXPECT_EQ(CargasRepositorioCA() - cargas, 1u);
    EXPECT_LE(AberturasPfx() - aberturas, 1u);  // an earlier test may have opened this certificate already
    const std::size_t aberturasDepois = AberturasPfx();

    struct Caso {
        const char* nome;
        std::vector<const testsupport::PkiEntity*> raizes;
        bool aceito;
    } casos[] = {
        {"outra raiz acrescentada", {&Pki().Ca(), &Pki().OtherCa()}, true},
        {"só a outra raiz", {&Pki().OtherCa()}, false},
        {"a raiz de volta", {&Pki().Ca()}, true},
    };
    // Starts at the one load made above. Each rewrite of the file adds one more, so the three
    // cases expect 2, 3 and 4.
    std::size_t esperadas = 1;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string texto;
        for (const auto* r : c.raizes) texto += r->CertPemText();
        {
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the next handshake reads it.
            std::ofstream(raizes, std::ios::binary | std::ios::trunc) << texto;
        }
        THttpsTransporte t;
        if (c.aceito) {
            EXPECT_EQ(t.Executar(Get(s->Url("/json")), o).Status, 200);
        } else {
            EXPECT_THROW(t.Executar(Get(s->Url("/json")), o), EHttpsFalha);
        }
        // The load is counted even when the new roots make the handshake fail.
        EXPECT_EQ(CargasRepositorioCA() - cargas, ++esperadas);
    }
    EXPECT_EQ(AberturasPfx(), aberturasDepois);  // the certificate did not change

    // A password that does not open the certificate fails before anything is sent.
    o.SenhaPFX = "errada";
    const int antes = s->Quantidade();
    try {
        THttpsTransporte().Executar(Get(s->Url("/json")), o);
        ADD_FAILURE() << "a senha errada deveria falhar";
    } catch (const EHttpsFalha& e) {
        EXPECT_EQ(e.CodigoInterno(), CURLE_SSL_CERTPROBLEM);
    }
    EXPECT_EQ(s->Quantidade(), antes);
    // With an error_code, a failed clean-up does not throw and so does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
}

}  // namespace
}  // namespace talvane
