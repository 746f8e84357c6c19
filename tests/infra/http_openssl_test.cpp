/*
 * Drives the OpenSSL HTTP class through the TDFeSSL facade against a real HTTPS server on the
 * loopback interface. The fixture registers the class, selects it in the facade and loads the test
 * company's certificate; each test then starts its own server, sends requests and compares what
 * the client reports with what the server recorded. Failures are judged by their exception text,
 * and the server's request count shows whether anything got through the handshake.
 */
#include "infra/http_openssl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "infra/exceptions.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::LoopbackHttpsServer;
using testsupport::TestPki;

// Splits at each CRLF and keeps empty pieces, so "a\r\n" gives "a" and "". The result has at least
// one element, even for an empty text.
std::vector<std::string> Linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::size_t ini = 0;
    for (;;) {
        auto p = texto.find("\r\n", ini);
        r.push_back(texto.substr(ini, p == std::string::npos ? std::string::npos : p - ini));
        if (p == std::string::npos) return r;
        ini = p + 2;
    }
}

class HttpOpenSSLTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& pki = TestPki::Get();
        // Registration comes first, so that the OpenSSL class is available when the facade is told
        // to use it.
        RegistrarHttpOpenSSL();
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        ssl.SetDadosPFX(pki.Company().PfxBytes());
        ssl.SetSenha(TestPki::kSenha);
        ssl.SetCABundle(pki.Ca().certPem.string());
        ssl.SetTimeOut(60000);  // generous: the machine may be busy
        ssl.CarregarCertificado();
    }

    // With exigeCliente false the server gets an empty CA path and accepts clients that show no
    // certificate. The /204 route is added before Iniciar, so callers receive a server that is
    // already running with it.
    std::unique_ptr<LoopbackHttpsServer> Servidor(bool exigeCliente = true) {
        const auto& pki = TestPki::Get();
        auto s = std::make_unique<LoopbackHttpsServer>(pki.Server().certPem, pki.Server().keyPem,
                                                       exigeCliente ? pki.Ca().certPem : std::filesystem::path{});
        s->Rota("GET|POST", "/204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s->Iniciar();
        return s;
    }

    // The cast to a reference throws std::bad_cast if the facade holds another HTTP class, so a
    // wrong selection cannot go unnoticed.
    TDFeHttpOpenSSL& Http() { return dynamic_cast<TDFeHttpOpenSSL&>(ssl.SSLHttpClass()); }

    TDFeSSL ssl;
};

TEST_F(HttpOpenSSLTest, PresentsTheCompanyCertificateAndTheRequest) {
    auto s = Servidor();
    auto& http = Http();
    // Clear comes before the properties are filled in, so that it cannot wipe the request being
    // built; Execute then sends what they hold.
    http.Clear();
    http.SetURL(s->Url("/eco"));
    http.SetMethod("POST");
    http.SetMimeType("application/json");
    http.SetSoapAction("urn:x");
    http.AddHeader("X-Teste", "1");
    http.DataReq() = "{\"a\":1}";
    http.Execute();
    EXPECT_EQ(http.HTTPResultCode(), 200);
    EXPECT_EQ(http.InternalErrorCode(), 0);
    EXPECT_EQ(http.DataResp(), "{\"a\":1}");
    EXPECT_FALSE(http.HeaderResp().empty());
    auto vista = s->Ultima();
    EXPECT_NE(vista.SubjectCliente.find(TestPki::kCnpjEmpresa), std::string::npos) << vista.SubjectCliente;
    // The action is set as urn:x but travels between double quotes, as SOAP 1.1 writes it.
    EXPECT_EQ(vista.Cabecalho("SOAPAction"), "\"urn:x\"");
    EXPECT_EQ(vista.Cabecalho("X-Teste"), "1");
    EXPECT_EQ(vista.Cabecalho("Content-Type"), "application/json");
    EXPECT_EQ(vista.Cabecalho("User-Agent"), "Synapse OpenSSL Norq/1.0");
    EXPECT_EQ(vista.Versao, "HTTP/1.1");
}

TEST_F(HttpOpenSSLTest, AFileCertificateNotYetLoadedIsLoadedBeforeTheRequest) {
    TDFeSSL outro;
    outro.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    outro.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    outro.SetArquivoPFX(TestPki::Get().Company().pfx.string());
    outro.SetSenha(TestPki::kSenha);
    outro.SetCABundle(TestPki::Get().Ca().certPem.string());
    auto s = Servidor();
    // CarregarCertificado was not called on this facade: it knows only the file path and the
    // password, so the request itself has to trigger the loading.
    outro.HTTPMethod("GET", s->Url("/json"));
    EXPECT_EQ(outro.HTTPResultCode(), 200);
    EXPECT_NE(s->Ultima().SubjectCliente.find(TestPki::kCnpjEmpresa), std::string::npos);
}

TEST_F(HttpOpenSSLTest, WithoutUseCertificateHttpNoClientCertificateIsOffered) {
    ssl.SetUseCertificateHTTP(false);
    {
        auto s = Servidor(false);
        ssl.HTTPMethod("GET", s->Url("/json"));
        EXPECT_EQ(ssl.HTTPResultCode(), 200);
        EXPECT_EQ(s->Ultima().SubjectCliente, "");
    }
    // This server demands a certificate, so the same settings that worked above now fail in the
    // handshake and no request is counted.
    auto s = Servidor(true);
    EXPECT_THROW(ssl.HTTPMethod("GET", s->Url("/json")), ENorqDFeException);
    EXPECT_EQ(s->Quantidade(), 0);
}

TEST_F(HttpOpenSSLTest, NoAnswerRaisesTheFourLineText) {
    int porta = 0;
    {
        // The server lives only inside this block. Its port is kept, and once the server is gone a
        // connection to that port is refused.
        auto s = Servidor();
        porta = s->Porta();
    }
    auto& http = Http();
    const std::string url = "https://localhost:" + std::to_string(porta) + "/x";
    try {
        http.HTTPMethod("GET", url);
        ADD_FAILURE() << "deveria falhar";
    } catch (const ENorqDFeException& e) {
        auto l = Linhas(e.what());
        ASSERT_EQ(l.size(), 4u) << e.what();
        // The socket error is reported here, and the HTTP line stays 0 because no status was ever
        // received.
        EXPECT_EQ(l[0], "Erro Interno: " + std::to_string(ECONNREFUSED));
        EXPECT_EQ(l[1], "Erro HTTP: 0");
        EXPECT_EQ(l[2], "URL: " + url);
        EXPECT_FALSE(l[3].empty());
        EXPECT_EQ(l[3], http.LastErrorDesc());
        EXPECT_EQ(http.LastErrorMsg(), e.what());
    }
    EXPECT_EQ(http.InternalErrorCode(), ECONNREFUSED);
}

TEST_F(HttpOpenSSLTest, ErrorStatusIsAnAnswerAndEnviarJudgesIt) {
    auto s = Servidor();
    ssl.HTTPMethod("GET", s->Url("/erro500"));
    EXPECT_EQ(ssl.HTTPResultCode(), 500);
    EXPECT_EQ(ssl.SSLHttpClass().DataResp(), "{\"erro\":\"falha interna\"}");

    auto& http = Http();
    // An empty body makes Enviar use GET, and a body, as in the /eco call below, makes it use
    // POST. The last argument decides whether an answer without content, such as the 204, is an
    // error.
    EXPECT_EQ(http.Enviar("", s->Url("/json"), "", "", "", true), "{\"ok\":true}");
    EXPECT_EQ(s->Ultima().Metodo, "GET");
    EXPECT_TRUE(s->Ultima().Corpo.empty());
    EXPECT_THROW(http.Enviar("", s->Url("/204"), "", "", "", true), ENorqDFeException);
    EXPECT_NO_THROW(http.Enviar("", s->Url("/204"), "", "", "", false));
    EXPECT_EQ(http.Enviar("<a/>", s->Url("/eco"), "", "text/xml", "Bearer x", true), "<a/>");
    EXPECT_EQ(s->Ultima().Metodo, "POST");
    EXPECT_EQ(s->Ultima().Cabecalho("Authorization"), "Bearer x");
}

TEST_F(HttpOpenSSLTest, FacadeTimeOutEndsAStall) {
    auto s = Servidor();
    ssl.SetTimeOut(1000);
    const auto inicio = std::chrono::steady_clock::now();
    try {
        ssl.HTTPMethod("GET", s->Url("/demora"));
        ADD_FAILURE() << "deveria expirar";
    } catch (const ENorqDFeException& e) {
        EXPECT_EQ(Linhas(e.what())[1], "Erro HTTP: 0");
    }
    // Ended by the time-out: not before it, and long before the server would have answered.
    const auto decorrido = std::chrono::steady_clock::now() - inicio;
    // The lower bound is 100 ms under the 1000 ms time-out, to tolerate differences between the
    // clocks and timers involved.
    EXPECT_GE(decorrido, std::chrono::milliseconds(900));
    EXPECT_LT(decorrido, LoopbackHttpsServer::kDemoraMs);
}

TEST_F(HttpOpenSSLTest, RefusesProtocolsWithoutAMethod) {
    auto s = Servidor();
    for (TSSLType t : {TSSLType::LT_SSLv2, TSSLType::LT_SSLv3}) {
        ssl.SetSSLType(t);
        try {
            ssl.HTTPMethod("GET", s->Url("/json"));
            ADD_FAILURE() << "deveria recusar";
        } catch (const ENorqDFeException& e) {
            const std::string esperado = ", não suporta " + EnumeradoParaTexto(t, kTSSLTypeNomes);
            const std::string msg = e.what();
            // Only the start and the end of the message are compared; the text between them is
            // left free because it may vary with the installed library.
            EXPECT_EQ(msg.rfind("OpenSSL ", 0), 0u) << msg;
            EXPECT_EQ(msg.substr(msg.size() - esperado.size()), esperado);
            EXPECT_EQ(Http().LastErrorMsg(), msg);
        }
    }
    // Both refusals happen before any request reaches the server.
    EXPECT_EQ(s->Quantidade(), 0);
    // The same facade is used again after the refusals, so a rejected protocol must not leave it
    // unusable.
    for (TSSLType t : {TSSLType::LT_TLSv1_2, TSSLType::LT_TLSv1_3, TSSLType::LT_all}) {
        ssl.SetSSLType(t);
        ssl.HTTPMethod("GET", s->Url("/json"));
        EXPECT_EQ(ssl.HTTPResultCode(), 200);
    }
}

}  // namespace
}  // namespace talvane
