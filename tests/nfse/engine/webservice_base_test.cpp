/*
 * Exercises the exchange base classes end to end: an exchange gets a stand-alone owner, sends to a
 * loopback HTTPS server or to a transmit handler, and the tests check what comes back, what the
 * server saw and which files were left on disk. Dono supplies certificate, configuration, events
 * and error handling, while Rest and Soap are thin exchanges that open up the base's REST and SOAP
 * paths. The fixture gives each test a fresh folder and a fresh Dono, and the exchanges work on
 * that Dono itself, so changing its configuration, events or certificate before a call steers the
 * call. Errors surface either as ENorqDFeException or, through ExecutarTrocaProtegida, as an entry
 * in the response.
 */
#include "nfse/engine/webservice_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "infra/configuracoes.h"
#include "infra/exceptions.h"
#include "infra/http_openssl.h"
#include "platform/files.h"
#include "tests/support/loopback_https_server.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::LoopbackHttpsServer;
using testsupport::TestPki;

// An engine component reduced to what the exchange uses.
class Dono : public INorqNFSeXWebserviceDono {
public:
    // Leaves a ready owner: company certificate, the test CA as trust bundle, and one folder used
    // both as the default save folder and as the root that ValidarPasta accepts. Tests then change
    // single settings on the public fields.
    explicit Dono(const fs::path& pasta) {
        const auto& pki = TestPki::Get();
        RegistrarHttpOpenSSL();
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        ssl.SetDadosPFX(pki.Company().PfxBytes());
        ssl.SetSenha(TestPki::kSenha);
        ssl.SetCABundle(pki.Ca().certPem.string());
        ssl.SetTimeOut(60000);  // generous: the machine may be busy
        config.PathSalvar = pasta.string();
        arquivos.Arquivos().SetPathSalvar(config.PathSalvar);
        // All four formats are JSON, so the trace files the tests look for end in ".json". The
        // SOAP fault test switches the two reply formats to XML.
        config.FormatoArqEnvio = config.FormatoArqRetorno = config.FormatoArqEnvioSoap =
            config.FormatoArqRetornoSoap = TFormatoArq::tfaJson;
        // With this on, an exchange leaves the "-soap" pair of files too, four in all; with it
        // off, two.
        config.WebServicesSalvar = true;
    }

    TDFeSSL& SSL() override { return ssl; }
    const TNFSeXWebserviceConfig& ConfigWebservice() const override { return config; }
    TtpRetorno RetornoConsultaNFSe() const override { return retorno; }
    const TNorqDFeOnTransmit& OnTransmit() const override { return onTransmit; }
    const TNorqDFeOnTransmitError& OnTransmitError() const override { return onTransmitError; }
    // The message is recorded first, then Tratado is overwritten with tratarLog, so that flag
    // alone decides whether GerarException throws.
    void FazerLog(const std::string& Msg, bool& Tratado) override {
        log.push_back(Msg);
        Tratado = tratarLog;
    }
    // Joins the context and the cause with a line break: Msg "A" and an exception saying "B" give
    // "A\r\nB", and an empty Msg gives just "B". The log entry carries the "ERRO: " prefix, the
    // thrown text does not. When the log marks the error as handled, this returns normally and the
    // caller has to cope with going on.
    void GerarException(const std::string& Msg, const std::exception* E) override {
        std::string texto = E ? (Msg.empty() ? E->what() : Msg + "\r\n" + E->what()) : Msg;
        bool tratado = false;
        FazerLog("ERRO: " + texto, tratado);
        if (!tratado) throw ENorqDFeException(texto);
    }
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath) override {
        // The folder is chosen in this order: the one inside NomeArquivo, then aPath, then the
        // configured save folder.
        std::string pasta = ExtractFilePath(NomeArquivo);
        if (pasta.empty()) pasta = aPath.empty() ? config.PathSalvar : aPath;
        std::string texto = ConteudoXML;
        // The declaration is added to whatever text does not already start with "<?xml", so a text
        // that has one does not get a second.
        if (texto.rfind("<?xml", 0) != 0) texto = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + texto;
        WriteFileBytes(IncludeTrailingPathDelimiter(pasta) + ExtractFileName(NomeArquivo), std::string_view(texto), true);
        return true;
    }
    // As the component answers: its file configuration's rule, the save folder as the one allowed.
    void ValidarPasta(const std::string& APasta) const override { arquivos.Arquivos().ValidarPasta(APasta); }

    TDFeSSL ssl;
    TNFSeXWebserviceConfig config;
    // Mutable so that the const ValidarPasta can go through Arquivos(), the same accessor the
    // constructor uses to set the save folder.
    mutable TConfiguracoes arquivos;
    TtpRetorno retorno = TtpRetorno::trXml;
    TNorqDFeOnTransmit onTransmit;
    TNorqDFeOnTransmitError onTransmitError;
    std::vector<std::string> log;
    // False lets GerarException throw. True turns errors into log entries, and a refused file save
    // then shows as a false return value.
    bool tratarLog = false;
};

// The national web service's shape: a REST exchange that serves emission, consultation and DANFSe.
class Rest : public TNorqNFSeXWebserviceRest {
public:
    using TNorqNFSeXWebserviceRest::TNorqNFSeXWebserviceRest;
    // The three overrides drop their first argument and share Executar. Operations not overridden
    // here, such as ConsultarParam and Recepcionar, keep the base's behaviour, which is to refuse.
    std::string GerarNFSe(const std::string&, const std::string& AMSG) override { return Executar(AMSG); }
    std::string ConsultarNFSePorChave(const std::string&, const std::string& AMSG) override { return Executar(AMSG); }
    std::string EnviarEvento(const std::string&, const std::string& AMSG) override { return Executar(AMSG); }
    std::string EnviarEventoPublico(const std::string& msg) { return EnviarEvento("", msg); }
    using TNorqNFSeXWebservice::GuardarArquivoTexto;

private:
    std::string Executar(const std::string& msg) {
        // The message is stored before the request runs as well as passed to it; the other
        // arguments stay empty.
        FPMsgOrig = msg;
        return ExecutarRequisicao("", msg, {}, {});
    }
};

// The folder is created lazily by the first write, so a test that saves nothing leaves none
// behind.
class WebserviceBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes running at the same time, and the test name
        // separates tests within one process.
        pasta = fs::temp_directory_path() /
                ("talvane-ws-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that stopped before TearDown may have left files under the same name, and they
        // would break the exact comparisons made on Arquivos().
        fs::remove_all(pasta);
        dono = std::make_unique<Dono>(pasta);
    }
    void TearDown() override { fs::remove_all(pasta); }

    // Starts a server with the given identity, handing it the test CA as well. Extra routes are
    // registered before Iniciar, so they exist when the first request arrives. The caller owns the
    // server and must keep it alive for as long as its URL is used.
    std::unique_ptr<LoopbackHttpsServer> Servidor(const testsupport::PkiEntity& cert,
                                                  const std::function<void(LoopbackHttpsServer&)>& rotas = {}) {
        auto s = std::make_unique<LoopbackHttpsServer>(cert.certPem, cert.keyPem, TestPki::Get().Ca().certPem);
        if (rotas) rotas(*s);
        s->Iniciar();
        return s;
    }

    // Lists the names directly inside the save folder; a sub-folder counts as one name and its
    // contents are not listed. The existence check is needed because directory_iterator throws on
    // a missing folder.
    std::set<std::string> Arquivos() const {
        std::set<std::string> r;
        if (fs::exists(pasta))
            for (const auto& e : fs::directory_iterator(pasta)) r.insert(e.path().filename().string());
        return r;
    }

    std::string Ler(const std::string& nome) const { return ReadFileString((pasta / nome).string()); }

    fs::path pasta;
    // Exchanges refer to this object rather than to a copy: TextFileSaveRules sets tratarLog after
    // building its exchange, and the next save obeys it. It must therefore outlive them, which
    // holds while they are locals of a test body.
    std::unique_ptr<Dono> dono;
};

TEST_F(WebserviceBaseTest, EmissionSucceedsWithTheCompanyCertificateAndLeavesFourTraceFiles) {
    auto s = Servidor(TestPki::Get().Server());
    Rest ws(*dono, TMetodo::tmGerar, s->Url("/eco"), "POST", "application/json");
    // Only letters and digits survive in file names: "12.345-6/7 (A)" becomes "1234567A".
    ws.SetPrefixo("12.345-6/7 (A)");
    const std::string corpo = "{\"dps\":\"H4sI\"}";
    EXPECT_EQ(ws.GerarNFSe("", corpo), corpo);
    EXPECT_EQ(ws.Envio(), corpo);
    EXPECT_EQ(ws.Retorno(), corpo);
    auto vista = s->Ultima();
    // The company's number in the client subject proves that the certificate was presented in the
    // TLS handshake, not merely loaded.
    EXPECT_NE(vista.SubjectCliente.find(TestPki::kCnpjEmpresa), std::string::npos) << vista.SubjectCliente;
    EXPECT_EQ(vista.Metodo, "POST");
    EXPECT_EQ(vista.Corpo, corpo);
    EXPECT_EQ(vista.Cabecalho("Content-Type"), "application/json");
    EXPECT_FALSE(vista.TemCabecalho("SOAPAction"));
    // The request is saved as "ger-nfse" and the reply as "lista-nfse-ger", each once plain and
    // once with "-soap".
    EXPECT_EQ(Arquivos(), (std::set<std::string>{"1234567A-ger-nfse.json", "1234567A-ger-nfse-soap.json",
                                                 "1234567A-lista-nfse-ger-soap.json", "1234567A-lista-nfse-ger.json"}));
    EXPECT_EQ(Ler("1234567A-lista-nfse-ger.json"), corpo);
}

TEST_F(WebserviceBaseTest, DefaultsSaveTwoFilesAndAnEmptyPrefixIsOneTimestamp) {
    dono->config.WebServicesSalvar = false;
    auto s = Servidor(TestPki::Get().Server());
    Rest ws(*dono, TMetodo::tmGerar, s->Url("/eco"), "POST", "application/json");
    ws.GerarNFSe("", "{}");
    auto nomes = Arquivos();
    ASSERT_EQ(nomes.size(), 2u);
    // The prefix is read back from the exchange instead of being computed from the clock, so the
    // test does not depend on the second in which it runs. Both names must carry this same value,
    // which shows that it is made once per exchange.
    const std::string prefixo = ws.Prefixo();
    ASSERT_EQ(prefixo.size(), 14u);
    EXPECT_EQ(prefixo.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(nomes, (std::set<std::string>{prefixo + "-ger-nfse.json", prefixo + "-lista-nfse-ger.json"}));

    // An exchange given its own folder (the event folder, for one) writes there.
    const fs::path eventos = pasta / "Eventos";
    Rest evento(*dono, TMetodo::tmEnviarEvento, s->Url("/eco"), "POST", "application/json");
    evento.SetPath(eventos.string());
    evento.SetPrefixo("PRE1");
    evento.EnviarEventoPublico("{}");
    EXPECT_TRUE(fs::exists(eventos / "PRE1-env-eve.json"));
    EXPECT_TRUE(fs::exists(eventos / "PRE1-eve.json"));
}

TEST_F(WebserviceBaseTest, RepliesAreSavedWithoutDeclarationButPdfWhole) {
    // Declared before the server because the route handler holds a reference to it; locals are
    // destroyed in reverse order, so the server goes first.
    const std::string comDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>1</a>";
    auto s = Servidor(TestPki::Get().Server(), [&](LoopbackHttpsServer& srv) {
        srv.Rota("GET", "/decl", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(comDeclaracao, "application/xml");
        });
    });
    // The caller gets the reply untouched, in retorno, while the file holds salvo. The two differ
    // only for "/decl", whose XML declaration is cut on saving.
    struct Caso {
        const char* caminho;
        std::string retorno;
        std::string salvo;
    } casos[] = {{"/pdf", LoopbackHttpsServer::kPdf, LoopbackHttpsServer::kPdf}, {"/decl", comDeclaracao, "<a>1</a>"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho);
        Rest ws(*dono, TMetodo::tmObterDANFSE, s->Url(c.caminho), "GET", "application/json");
        // Both rounds use the same prefix, so the second one also shows that saving replaces the
        // earlier file instead of appending to it.
        ws.SetPrefixo("p");
        EXPECT_EQ(ws.ConsultarNFSePorChave("", "/danfse/1"), c.retorno);
        EXPECT_EQ(Ler("p-lista-nfse-chv.json"), c.salvo);
        EXPECT_EQ(Ler("p-lista-nfse-chv-soap.json"), c.salvo);
        // On this GET the message is the path "/danfse/1"; it is saved as the request although it
        // is not sent as a body.
        EXPECT_EQ(Ler("p-con-nfse-chv.json"), "/danfse/1");
        // A GET carries no body even with a message.
        EXPECT_TRUE(s->Ultima().Corpo.empty());
        EXPECT_EQ(s->Ultima().Metodo, "GET");
    }
}

TEST_F(WebserviceBaseTest, TransportFailuresRaiseTheConnectionTextAndBecomeX999) {
    const auto& pki = TestPki::Get();
    struct Caso {
        const char* nome;
        const testsupport::PkiEntity* servidor;
        const char* caminho;
        // Copied into UseCertificateHTTP; false makes the exchange connect without a client
        // certificate.
        bool certificado;
        std::string ultimaLinha;  // empty: not checked
    } casos[] = {
        {"sem certificado do cliente", &pki.Server(), "/json", false, ""},
        {"nome de host errado", &pki.ServerWrongHost(), "/json", true, ""},
        {"servidor não confiável", &pki.ServerUntrusted(), "/json", true, ""},
        {"tempo esgotado", &pki.Server(), "/demora", true, ""},
        {"resposta vazia", &pki.Server(), "/vazio", true, "WebService retornou um XML vazio."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case needs its own server because the server's identity is part of what varies.
        auto s = Servidor(*c.servidor);
        dono->config.UseCertificateHTTP = c.certificado;
        // Only the stall runs under a short time-out; the others fail on their own.
        const bool parado = std::string(c.caminho) == "/demora";
        // Set in every round because the owner is shared by all cases; otherwise the 1000 ms of
        // the stall would carry over to the next one.
        dono->ssl.SetTimeOut(parado ? 1000 : 60000);
        const std::string url = s->Url(c.caminho);
        TNFSeEmiteResponse R;
        R.Clear();
        const auto inicio = std::chrono::steady_clock::now();
        // The first function builds the exchange and the second runs it. An exception from the
        // exchange does not escape: it becomes an error in R, and the returned optional is empty.
        auto retorno = ExecutarTrocaProtegida(
            R, [&] { return std::make_unique<Rest>(*dono, TMetodo::tmGerar, url, "POST", "application/json"); },
            [](TNorqNFSeXWebservice& ws) { return ws.GerarNFSe("", "{\"a\":1}"); });
        const auto decorrido = std::chrono::steady_clock::now() - inicio;
        EXPECT_LT(decorrido, LoopbackHttpsServer::kDemoraMs);  // the stall is cut by the time-out
        if (parado) {
            // Proves that the exchange waited for its time-out instead of failing at once; 900
            // against 1000 ms leaves room for timer precision.
            EXPECT_GE(decorrido, std::chrono::milliseconds(900));
        }
        EXPECT_FALSE(retorno.has_value());
        EXPECT_FALSE(R.Sucesso);
        // An assertion that stops the test, since the lines below read entry 0.
        ASSERT_EQ(R.Erros.Count(), 1);
        EXPECT_EQ(R.Erros[0].Codigo, "X999");
        const std::string& d = R.Erros[0].Descricao;
        const std::string inicioEsperado = "Erro de Conexão: Erro Interno: ";
        EXPECT_EQ(d.rfind(inicioEsperado, 0), 0u) << d;
        // The transport's failure is said once.
        EXPECT_EQ(d.find("Erro Interno: ", inicioEsperado.size()), std::string::npos) << d;
        EXPECT_NE(d.find("\r\nURL: " + url + "\r\n"), std::string::npos) << d;
        if (!c.ultimaLinha.empty()) {
            // Takes what follows the last line break, so a text ending in "\r\nabc" yields "abc".
            EXPECT_EQ(d.substr(d.rfind("\r\n") + 2), c.ultimaLinha);
        }
        // The message is available in the response even though the exchange failed.
        EXPECT_EQ(R.EnvelopeEnvio, "{\"a\":1}");
    }
}

TEST_F(WebserviceBaseTest, ExpiredCertificateIsRefusedBeforeSending) {
    auto s = Servidor(TestPki::Get().Server());
    dono->ssl.SetDadosPFX(TestPki::Get().Expired().PfxBytes());
    dono->ssl.SetSenha(TestPki::kSenha);
    Rest ws(*dono, TMetodo::tmGerar, s->Url("/eco"), "POST", "application/json");
    try {
        ws.GerarNFSe("", "{}");
        ADD_FAILURE() << "deveria recusar";
    } catch (const ENorqDFeException& e) {
        const std::string msg = e.what();
        const std::string prefixo = "Data de Validade do Certificado já expirou: ";
        // Stops here on a mismatch, because the substr below relies on the prefix being there.
        ASSERT_EQ(msg.rfind(prefixo, 0), 0u) << msg;
        const std::string data = msg.substr(prefixo.size());
        // Checks the date's form only, ten characters with slashes after the second and the fifth,
        // since the value depends on the generated certificate.
        EXPECT_EQ(data.size(), 10u);
        EXPECT_EQ(data[2], '/');
        EXPECT_EQ(data[5], '/');
    }
    EXPECT_EQ(s->Quantidade(), 0);
    // Not checked when the configuration says so: the request goes out, and the server's
    // handshake refuses the expired client certificate.
    dono->config.VerificarValidade = false;
    Rest ws2(*dono, TMetodo::tmGerar, s->Url("/eco"), "POST", "application/json");
    try {
        ws2.GerarNFSe("", "{}");
        ADD_FAILURE() << "o servidor deveria recusar";
    } catch (const ENorqDFeException& e) {
        // Called directly, the exchange raises the bare transport text; the "Erro de Conexão: " in
        // front of it appears when the call goes through ExecutarTrocaProtegida.
        EXPECT_EQ(std::string(e.what()).rfind("Erro Interno: ", 0), 0u) << e.what();
    }
}

// An expired certificate stops the service before anything is sent, and is not reported as a
// failed connection.
TEST_F(WebserviceBaseTest, AnExpiredCertificateIsNoConnectionFailure) {
    auto s = Servidor(TestPki::Get().Server());
    dono->ssl.SetDadosPFX(TestPki::Get().Expired().PfxBytes());
    dono->ssl.SetSenha(TestPki::kSenha);
    const std::string url = s->Url("/eco");
    TNFSeEmiteResponse R;
    R.Clear();
    auto retorno = ExecutarTrocaProtegida(
        R, [&] { return std::make_unique<Rest>(*dono, TMetodo::tmGerar, url, "POST", "application/json"); },
        [](TNorqNFSeXWebservice& ws) { return ws.GerarNFSe("", "{}"); });
    EXPECT_FALSE(retorno.has_value());
    ASSERT_EQ(R.Erros.Count(), 1);
    EXPECT_EQ(R.Erros[0].Codigo, "X999");
    EXPECT_EQ(R.Erros[0].Descricao.rfind("Data de Validade do Certificado já expirou: ", 0), 0u)
        << R.Erros[0].Descricao;
    EXPECT_EQ(s->Quantidade(), 0);
}

TEST_F(WebserviceBaseTest, TransmitEventsReplaceTheTransportAndDecideRetries) {
    // No server is started: the handler takes the place of the connection, so the address only has
    // to reach it unchanged.
    Rest ws(*dono, TMetodo::tmGerar, "https://localhost:1/x", "POST", "application/json");
    int chamadas = 0;
    dono->onTransmit = [&](const std::string& dados, const std::string& url, const std::string&, const std::string& mime,
                           std::string& resposta, int& http, int& interno) {
        ++chamadas;
        EXPECT_EQ(dados, "{}");
        EXPECT_EQ(url, "https://localhost:1/x");
        EXPECT_EQ(mime, "application/json");
        http = 200;
        // A non-zero internal code marks a failure even with HTTP status 200. Calls 1 and 2 report
        // 10060 and are retried, call 3 reports 0, hence three calls, two errors and the reply
        // "{\"ok\":3}".
        interno = chamadas < 3 ? 10060 : 0;
        resposta = "{\"ok\":" + std::to_string(chamadas) + "}";
    };
    int erros = 0;
    dono->onTransmitError = [&](int http, int interno, const std::string&, const std::string&, const std::string&,
                                bool& retentar, bool&) {
        ++erros;
        EXPECT_EQ(http, 200);
        EXPECT_EQ(interno, 10060);
        // The limit keeps a regression from looping forever: the fifth error would no longer ask
        // for a retry.
        retentar = erros < 5;  // bounded
    };
    EXPECT_EQ(ws.GerarNFSe("", "{}"), "{\"ok\":3}");
    EXPECT_EQ(chamadas, 3);
    EXPECT_EQ(erros, 2);

    // Handled only: the pipeline goes on with what the reply holds.
    chamadas = 0;
    dono->onTransmit = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                           std::string& resposta, int&, int& interno) {
        ++chamadas;
        resposta = "parcial";
        interno = 1;
    };
    dono->onTransmitError = [](int, int, const std::string&, const std::string&, const std::string&, bool&,
                               bool& tratado) { tratado = true; };
    Rest ws2(*dono, TMetodo::tmGerar, "https://localhost:1/x", "POST", "application/json");
    EXPECT_EQ(ws2.GerarNFSe("", "{}"), "parcial");
    // Neither: "Erro ao Transmitir" reaches the caller.
    dono->onTransmitError = nullptr;
    // The handler set above is still in place and still reports internal code 1; only the error
    // event is gone, so nobody retries or accepts the failure.
    Rest ws3(*dono, TMetodo::tmGerar, "https://localhost:1/x", "POST", "application/json");
    try {
        ws3.GerarNFSe("", "{}");
        ADD_FAILURE();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Erro ao Transmitir");
    }
}

TEST_F(WebserviceBaseTest, OperationsNotServedAreRefusedWithTheirLabel) {
    // The label in the message matches the operation given here, tmConsultarParam.
    Rest ws(*dono, TMetodo::tmConsultarParam, "https://localhost:1/", "GET", "application/json");
    try {
        ws.ConsultarParam("", "");
        ADD_FAILURE();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Serviço Consultar Parâmetro não implementado para este provedor.");
    }
    EXPECT_THROW(ws.Recepcionar("", ""), ENorqDFeException);
}

TEST_F(WebserviceBaseTest, SoapFaultOnlyForUtf8XmlWithAnErrorStatus) {
    // Both reply texts are declared before the server, whose handlers refer to them. This one has
    // the UTF-8 declaration that the other lacks.
    const std::string falha =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<s:Fault><faultcode>s:Server</faultcode><faultstring>quebrou</faultstring></s:Fault></s:Envelope>";
    const std::string semDeclaracao = "<Fault><faultcode>1</faultcode></Fault>";
    auto s2 = Servidor(TestPki::Get().Server(), [&](LoopbackHttpsServer& srv) {
        srv.Rota("POST", "/falha500", [&](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(falha, "text/xml");
        });
        srv.Rota("POST", "/falha200", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(falha, "text/xml");
        });
        srv.Rota("POST", "/falhasemdecl", [&](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(semDeclaracao, "text/xml");
        });
    });
    dono->config.FormatoArqRetorno = dono->config.FormatoArqRetornoSoap = TFormatoArq::tfaXml;
    {
        Rest ws(*dono, TMetodo::tmGerar, s2->Url("/falha500"), "POST", "text/xml");
        try {
            ws.GerarNFSe("", "<a/>");
            ADD_FAILURE();
        } catch (const ENorqDFeException& e) {
            const std::string msg = e.what();
            // The last line joins the fault's code and text with " - ": "s:Server" and "quebrou"
            // give "s:Server - quebrou".
            EXPECT_EQ(msg.substr(msg.rfind("\r\n") + 2), "s:Server - quebrou") << msg;
            EXPECT_NE(msg.find("Erro HTTP: 500"), std::string::npos);
        }
    }
    {
        Rest ws(*dono, TMetodo::tmGerar, s2->Url("/falha200"), "POST", "text/xml");
        // The same fault under status 200 is returned to the caller untouched.
        EXPECT_EQ(ws.GerarNFSe("", "<a/>"), falha);
    }
    {
        Rest ws(*dono, TMetodo::tmGerar, s2->Url("/falhasemdecl"), "POST", "text/xml");
        // Status 500 alone is not enough either: without the declaration the fault is returned as
        // an ordinary reply.
        EXPECT_EQ(ws.GerarNFSe("", "<a/>"), semDeclaracao);
    }
    // A JSON error body is an answer like any other.
    Rest ws(*dono, TMetodo::tmGerar, s2->Url("/erro500"), "POST", "application/json");
    EXPECT_EQ(ws.GerarNFSe("", "{}"), "{\"erro\":\"falha interna\"}");
}

TEST_F(WebserviceBaseTest, TextHelpers) {
    Rest ws(*dono, TMetodo::tmGerar, "https://sefin.exemplo.gov.br/SefinNacional/nfse", "POST", "application/json");
    EXPECT_EQ(ws.BaseURL(), "https://sefin.exemplo.gov.br/");
    struct Caso {
        const char* url;
        const char* base;
    } urls[] = {{"semBarra", "semBarra"}, {"", ""}, {"https://h", "https://h"}, {"a/b/c", "a/"}};
    for (const auto& c : urls) {
        Rest w(*dono, TMetodo::tmGerar, c.url, "GET", "");
        EXPECT_EQ(w.BaseURL(), c.base) << c.url;
    }
    // Keeps the element with its tags, drops the text around it and turns the entities inside into
    // characters.
    EXPECT_EQ(TNorqNFSeXWebservice::ExtrairCodigoHtml("x<codigo_html>&lt;b&gt;&quot;</codigo_html>y"),
              "<codigo_html><b>\"</codigo_html>");
    EXPECT_EQ(TNorqNFSeXWebservice::ExtrairCodigoHtml("x<codigo_html>aberto"), "</codigo_html>");
    EXPECT_EQ(TNorqNFSeXWebservice::ExtrairCodigoHtml("nada"), "");
    // With true, entities become characters, except that "&amp;" stays as it is; with false, the
    // five markup characters become entities.
    EXPECT_EQ(TNorqNFSeXWebservice::EscaparTexto("a&lt;b&ccedil;&amp;", true), "a<bç&amp;");
    EXPECT_EQ(TNorqNFSeXWebservice::EscaparTexto("<a href=\"x\">'&'</a>", false),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// A SOAP-style exchange: the base's body extraction and answer walk.
class Soap : public TNorqNFSeXWebservice {
public:
    using TNorqNFSeXWebservice::TNorqNFSeXWebservice;
    using TNorqNFSeXWebservice::ExtrairCorpo;
    using TNorqNFSeXWebservice::ExtrairResposta;
    // True returns the element found with its own tags, false only what is inside it.
    void SetOuter(bool v) { FUseOuterXml = v; }

protected:
    std::string DefinirMsgEnvio(const std::string& m, const std::string&, const std::string&,
                                const std::vector<std::string>&) override {
        return m;
    }
};

TEST_F(WebserviceBaseTest, SoapBodyAndAnswerWalk) {
    Soap ws(*dono, TMetodo::tmGerar, "https://localhost:1/", "POST");
    // The body is found whatever its prefix, letter case or attributes, but the name must match in
    // full: "Bodyx" is no body, and a text without one comes back whole.
    EXPECT_EQ(ws.ExtrairCorpo("<s:Envelope><s:Body><r>1</r></s:Body></s:Envelope>"), "<r>1</r>");
    EXPECT_EQ(ws.ExtrairCorpo("<ENV><BODY a=\"1\"><r/></BODY></ENV>"), "<r/>");
    EXPECT_EQ(ws.ExtrairCorpo("<Envelope><Bodyx/></Envelope>"), "<Envelope><Bodyx/></Envelope>");
    EXPECT_EQ(ws.ExtrairCorpo("{\"json\":1}"), "{\"json\":1}");

    const std::string env =
        "<s:Envelope xmlns:s=\"urn:s\"><s:Body><Resp xmlns=\"urn:r\"><Result>ok</Result></Resp></s:Body>"
        "</s:Envelope>";
    // The body's element is the root; the names walk below it.
    EXPECT_EQ(ws.ExtrairResposta(env, {"Result"}), "<Result>ok</Result>");
    // Stays off for the rest of the test, so the expectations below are inner contents without
    // tags.
    ws.SetOuter(false);
    EXPECT_EQ(ws.ExtrairResposta(env, {"Result"}), "ok");
    // A missing step falls back to the root's child named like the first entry, then the root.
    EXPECT_EQ(ws.ExtrairResposta("<x><y><z>1</z></y><w>2</w></x>", {"y", "nada"}), "1");
    EXPECT_EQ(ws.ExtrairResposta("<x><y><z>1</z></y><w>2</w></x>", {"w", "nada"}), "2");
    EXPECT_EQ(ws.ExtrairResposta("<x><y>t</y></x>", {"Nada"}), "t");
    EXPECT_EQ(ws.ExtrairResposta("<a><Resp>t</Resp></a>", {"Resp"}), "t");  // root "a": the root itself
    EXPECT_EQ(ws.ExtrairResposta("sem xml", {"Resp"}), "sem xml");
    EXPECT_EQ(ws.ExtrairResposta("", {"Resp"}), "");
    // A fault inside the answer raises even with status 200.
    EXPECT_THROW(ws.ExtrairResposta("<s:Envelope xmlns:s=\"urn:s\"><s:Body><s:Fault><faultstring>x</faultstring>"
                                    "</s:Fault></s:Body></s:Envelope>",
                                    {"Resp"}),
                 ENorqDFeException);
}

TEST_F(WebserviceBaseTest, TextFileSaveRules) {
    Rest ws(*dono, TMetodo::tmGerar, "https://localhost:1/", "POST", "application/json");
    // The "<->" marks are removed before writing, and with no folder given the file lands in the
    // save folder.
    EXPECT_TRUE(ws.GuardarArquivoTexto("a.txt", "x<-><->y", ""));
    EXPECT_EQ(Ler("a.txt"), "xy");
    const fs::path outra = pasta / "sub" / "b.txt";
    // A folder inside the name wins over the folder argument, and the missing "sub" is created.
    EXPECT_TRUE(ws.GuardarArquivoTexto(outra.string(), "z", "/nao/usada"));
    EXPECT_EQ(ReadFileString(outra.string()), "z");
    try {
        // Joining with an empty name leaves a trailing separator, so there is a folder but no file
        // name.
        ws.GuardarArquivoTexto((pasta / "").string(), "z", "");
        ADD_FAILURE();
    } catch (const ENorqDFeException& e) {
        EXPECT_STREQ(e.what(), "Erro ao salvar.\r\nNome de arquivo não informado");
    }
    dono->tratarLog = true;
    EXPECT_FALSE(ws.GuardarArquivoTexto("", "z", ""));
    EXPECT_EQ(dono->log.back(), "ERRO: Erro ao salvar.\r\nNome de arquivo não informado");
}

TEST_F(WebserviceBaseTest, TextFileSaveStaysInsideTheConfiguredFolders) {
    Rest ws(*dono, TMetodo::tmGerar, "https://localhost:1/", "POST", "application/json");
    // A sibling whose name starts with the save folder's own name, so comparing the paths as plain
    // text prefixes would wrongly accept it.
    const fs::path fora = pasta.parent_path() / (pasta.filename().string() + "-fora");
    fs::remove_all(fora);
    // Refusals then return false instead of throwing, and the reason is read from the log.
    dono->tratarLog = true;
    struct Caso {
        std::string nome, pasta, erro;
    };
    // A folder taken from the file name keeps its final slash in the message, while one passed
    // separately is shown as given. The third row climbs out through "..": the message repeats the
    // path as written, but the check follows where it leads.
    const Caso casos[] = {
        {(fora / "a.json").string(), "", "Pasta fora das pastas configuradas: " + fora.string() + "/"},
        {"a.json", fora.string(), "Pasta fora das pastas configuradas: " + fora.string()},
        {(pasta / ".." / (fora.filename().string()) / "a.json").string(), "",
         "Pasta fora das pastas configuradas: " + (pasta / ".." / fora.filename()).string() + "/"},
        {"a:b.json", "", "Nome de arquivo inválido: a:b.json"},
        {"a b.json", "", "Nome de arquivo inválido: a b.json"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome + " | " + c.pasta);
        // Emptied each round so that the last entry belongs to the current case.
        dono->log.clear();
        EXPECT_FALSE(ws.GuardarArquivoTexto(c.nome, "{}", c.pasta));
        ASSERT_FALSE(dono->log.empty());
        EXPECT_EQ(dono->log.back(), "ERRO: Erro ao salvar.\r\n" + c.erro);
    }
    // The refusal comes before any folder is created, not just before the file is written.
    EXPECT_FALSE(fs::exists(fora));
    EXPECT_FALSE(fs::exists(pasta / "a:b.json"));
    // Inside the save folder, a sub-folder of it included, writing goes on.
    EXPECT_TRUE(ws.GuardarArquivoTexto((pasta / "sub" / "c.json").string(), "{}", ""));
    EXPECT_TRUE(ws.GuardarArquivoTexto("d.json", "{}", (pasta / "outra").string()));
}

}  // namespace
}  // namespace talvane
