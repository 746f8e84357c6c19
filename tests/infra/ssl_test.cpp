// The security facade: strategy choices, certificate sources and their precedence, messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

#include "infra/exceptions.h"
#include "infra/openssl.h"
#include "infra/ssl.h"
#include "infra/xml_signature.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::TestPki;

// Runs f and gives back the text of the ENorqDFeException it throws. When nothing is thrown it
// returns a marker that no expected message equals, so one EXPECT_EQ checks both that the call
// raised and the exact wording. An exception of another type passes through and fails the test.
std::string Mensagem(const std::function<void()>& f) {
    try {
        f();
    } catch (const ENorqDFeException& e) {
        return e.what();
    }
    return "<no exception>";
}

// Nothing is set here, so these are the constructor's own values. Library choices start at none,
// which is why the later tests pick OpenSSL or a transport before they use one. The time-out
// counts milliseconds: the worker test below sets 1000 and expects at least 900 ms to pass.
TEST(TDFeSSLTest, DefaultsAfterConstruction) {
    TDFeSSL ssl;
    EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryNone);
    EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpNone);
    EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsNone);
    EXPECT_EQ(ssl.SSLType(), TSSLType::LT_TLSv1_2);
    EXPECT_EQ(ssl.SSLDgst(), TSSLDgst::dgstSHA1);
    EXPECT_EQ(ssl.SSLC14NMode(), TSSLC14NMode::cmC14N_1_0);
    EXPECT_EQ(ssl.StoreLocation(), TSSLStoreLocation::slCurrentUser);
    EXPECT_EQ(ssl.StoreName(), "My");
    EXPECT_EQ(ssl.TimeOut(), 5000);
    EXPECT_FALSE(ssl.TimeOutPorThread());
    EXPECT_TRUE(ssl.UseCertificateHTTP());
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.CABundle(), "");
}

TEST(TDFeSSLTest, BaseStrategiesRefuseWithTheirClassName) {
    TDFeSSL ssl;
    std::string erro;
    // The comma operator keeps both calls in one expression. PFX data is set first so that the
    // load takes the data route and reaches the strategy, whose refusal names the method of that
    // route.
    EXPECT_EQ(Mensagem([&] { ssl.SetDadosPFX("x"), ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeDadosPFX\" não implementado em: TDFeSSLCryptClass");
    EXPECT_EQ(Mensagem([&] { ssl.CalcHash(std::string("abc"), TSSLDgst::dgstSHA1); }),
              "\"CalcHash\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(Mensagem([&] { ssl.ValidarHash(std::string("abc"), TSSLDgst::dgstSHA1, "h"); }),
              "\"ValidarHash\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(Mensagem([&] { ssl.SelecionarCertificado(); }), "\"SelecionarCertificado\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(Mensagem([&] { ssl.LerCertificadosStore(); }), "\"LerCertificadosStore\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificadoPublico("QUJD"); }),
              "\"CarregarCertificadoPublico\" não suportado em: TDFeSSLCryptClass");
    // Assinar refuses in a wording of its own, with class and method joined by a dot, while the
    // other refusals here quote the method and name the class after "em:".
    EXPECT_EQ(Mensagem([&] { ssl.Assinar("<a/>", "a", "a"); }), "TDFeSSLXmlSignClass.Assinar, não implementado");
    // Validar is called on the strategy itself, which SSLXmlSignClass() hands out by reference
    // even when no signature library was chosen.
    EXPECT_EQ(Mensagem([&] { ssl.SSLXmlSignClass().Validar("<a/>", "x.xsd", erro); }),
              "\"Validar\" não suportado em: TDFeSSLXmlSignClass");
    // The facade's VerificarAssinatura ends in the strategy's ValidarAssinatura, so the message
    // carries the strategy's method name and not the one called here.
    EXPECT_EQ(Mensagem([&] { ssl.VerificarAssinatura("<a/>", erro); }),
              "\"ValidarAssinatura\" não suportado em: TDFeSSLXmlSignClass");
}

// One facade runs through the whole test, so the steps depend on their order: the OpenSSL strategy
// chosen first must still be in place when a certificate is loaded near the end.
TEST(TDFeSSLTest, LibraryChoices) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(ssl.SSLCryptClass().ClassName(), "TDFeOpenSSL");
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    // The address stands for the identity of the strategy object. Comparing it after a refused
    // choice shows that the object was not rebuilt, which an equal class name alone would not.
    TDFeSSLXmlSignClass* antes = &ssl.SSLXmlSignClass();
    EXPECT_EQ(antes->ClassName(), "TDFeSSLXmlSignLibXml2");
    // Refused choices leave the value and the strategy in place.
    for (TSSLXmlSignLib v : {TSSLXmlSignLib::xsMsXml, TSSLXmlSignLib::xsMsXmlCapicom, TSSLXmlSignLib::xsXmlSec}) {
        EXPECT_THROW(ssl.SetSSLXmlSignLib(v), ENorqDFeException);
        EXPECT_EQ(ssl.SSLXmlSignLib(), TSSLXmlSignLib::xsLibXml2);
        EXPECT_EQ(&ssl.SSLXmlSignClass(), antes);
    }
    // The same rule for cryptography: a refused value raises before the current choice changes, so
    // cryOpenSSL stays selected through all three attempts.
    for (TSSLCryptLib v : {TSSLCryptLib::cryCapicom, TSSLCryptLib::cryWinCrypt, TSSLCryptLib::cryCNGCrypt}) {
        EXPECT_THROW(ssl.SetSSLCryptLib(v), ENorqDFeException);
        EXPECT_EQ(ssl.SSLCryptLib(), TSSLCryptLib::cryOpenSSL);
    }
    // No transport was chosen yet, so here the value that must survive the refusals is httpNone.
    for (TSSLHttpLib v : {TSSLHttpLib::httpWinINet, TSSLHttpLib::httpWinHttp, TSSLHttpLib::httpIndy}) {
        EXPECT_THROW(ssl.SetSSLHttpLib(v), ENorqDFeException);
        EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpNone);
    }
    // The OpenSSL transport may be chosen before its module registers; using it unregistered raises.
    // A transport test run earlier in the same process may have registered it: start unregistered.
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, nullptr);
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(ssl.SSLHttpLib(), TSSLHttpLib::httpOpenSSL);
    // Reading the result code needs no transport and gives 0, whereas asking for the transport
    // object itself raises, as the next line shows.
    EXPECT_EQ(ssl.HTTPResultCode(), 0);
    EXPECT_EQ(Mensagem([&] { ssl.SSLHttpClass(); }), "Transporte HTTP httpOpenSSL não registrado");
    // Going back to none first makes the next choice of httpOpenSSL a change of value, made while
    // a factory is registered.
    ssl.SetSSLHttpLib(TSSLHttpLib::httpNone);
    // A registered transport is created by its choice.
    struct Transporte : TDFeSSLHttpClass {
        using TDFeSSLHttpClass::TDFeSSLHttpClass;
        std::string ClassName() const override { return "TransporteDeTeste"; }
    };
    // The registry is shared by the process and keeps a factory, not an object: each facade gets a
    // transport built for it from the reference passed in.
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, [](TDFeSSL& s) { return std::make_unique<Transporte>(s); });
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_EQ(ssl.SSLHttpClass().ClassName(), "TransporteDeTeste");
    // A null factory takes the registration away, so that later tests do not receive this test's
    // local transport type.
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, nullptr);
    // Replacing the cryptography strategy unloads its certificate.
    ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
    ssl.SetSenha(TestPki::kSenha);
    // This load works because the refused cryptography choices above left the OpenSSL strategy
    // selected; the base strategy would have raised.
    ssl.CarregarCertificado();
    EXPECT_TRUE(ssl.CertificadoLido());
    ssl.SetSSLCryptLib(TSSLCryptLib::cryNone);
    EXPECT_FALSE(ssl.CertificadoLido());
}

// Each case starts from a facade with a certificate already loaded from PFX data, applies one
// adjustment, then checks which sources are still set and whether the certificate is still loaded.
// A new non-empty source replaces the others, except that a URL leaves the file in place, because
// the file is where the download is kept. Setting the same data again, or emptying a source, does
// not unload.
TEST(TDFeSSLTest, CertificateSourcesKeepOneAtATime) {
    const std::string pfx = TestPki::Get().Company().PfxBytes();
    const std::string outro = TestPki::Get().Company().PfxLegacyBytes();
    struct Caso {
        const char* nome;
        // The change under test, applied after the certificate was loaded from the data source.
        std::function<void(TDFeSSL&)> ajuste;
        const char* restam;  // URL, file, data, serial still set (1) or empty (0)
        // Whether the certificate loaded before the adjustment must still be loaded after it. In
        // the "emptied data" case no source is left, yet this stays true.
        bool lido;
    } casos[] = {
        {"file", [](TDFeSSL& s) { s.SetArquivoPFX("/tmp/a.pfx"); }, "0100", false},
        {"serial after file", [](TDFeSSL& s) { s.SetArquivoPFX("/tmp/a.pfx"), s.SetNumeroSerie(" ab cd 12 "); },
         "0001", false},
        {"URL keeps the file", [](TDFeSSL& s) { s.SetArquivoPFX("/tmp/a.pfx"), s.SetURLPFX("https://h/c.pfx"); },
         "1100", false},
        {"data clears URL and file",
         [&](TDFeSSL& s) { s.SetArquivoPFX("/tmp/a.pfx"), s.SetURLPFX("https://h/c.pfx"), s.SetDadosPFX(outro); },
         "0010", false},
        {"same data", [&](TDFeSSL& s) { s.SetDadosPFX(pfx); }, "0010", true},
        {"emptied data", [](TDFeSSL& s) { s.SetDadosPFX(""); }, "0000", true},
        {"emptied serial", [](TDFeSSL& s) { s.SetNumeroSerie("   "); }, "0010", true},
    };
    // A new facade for each case, so that no source or loaded certificate passes from one case to
    // the next.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSenha(TestPki::kSenha);
        ssl.SetDadosPFX(pfx);
        ssl.CarregarCertificado();
        c.ajuste(ssl);
        // Builds four digits in the order of the table. For "URL keeps the file" the URL and the
        // file are set and data and serial are empty, which gives "1100".
        std::string restam = std::string(ssl.URLPFX().empty() ? "0" : "1") + (ssl.ArquivoPFX().empty() ? "0" : "1") +
                             (ssl.DadosPFX().empty() ? "0" : "1") + (ssl.NumeroSerie().empty() ? "0" : "1");
        EXPECT_EQ(restam, c.restam);
        EXPECT_EQ(ssl.CertificadoLido(), c.lido);
        // Serial numbers are stored without blanks and in upper case: " ab cd 12 " is read back as
        // "ABCD12". A serial of blanks alone counts as empty and leaves the other sources as they
        // were.
        if (!ssl.NumeroSerie().empty()) {
            EXPECT_EQ(ssl.NumeroSerie(), "ABCD12");
        }
    }
}

TEST(TDFeSSLTest, SerialAfterFileFailsWithOpenSSL) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // A valid file, so the failure below can come only from the serial number that replaces it:
    // the load does not fall back on the file set before.
    ssl.SetArquivoPFX(TestPki::Get().Company().pfx.string());
    ssl.SetNumeroSerie("0A1B");
    EXPECT_EQ(ssl.ArquivoPFX(), "");
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeNumeroSerie\" não suportado em: TDFeOpenSSL");
    TDFeSSL vazio;
    vazio.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // Asking for the expiry date loads the certificate by itself, so with no source the getter
    // raises the load's message.
    EXPECT_EQ(Mensagem([&] { vazio.CertDataVenc(); }),
              "DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
}

TEST(TDFeSSLTest, PasswordIsScrambledAndOnlyAChangeUnloads) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
    ssl.SetSenha(TestPki::kSenha);
    // The password is kept scrambled, but the getter gives it back in clear.
    EXPECT_EQ(ssl.Senha(), TestPki::kSenha);
    ssl.CarregarCertificado();
    // The same password again is not a change, so the loaded certificate stays. Only the different
    // one below drops it.
    ssl.SetSenha(TestPki::kSenha);
    EXPECT_TRUE(ssl.CertificadoLido());
    ssl.SetSenha("outra");
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.Senha(), "outra");
}

TEST(TDFeSSLTest, PasswordsAreNotInTheFacadesMemoryInClear) {
    // Short enough to sit inside the object itself, and free of the digits the key is made of.
    const std::string pfx = "pfx-secreta", proxy = "proxy-secreta";
    TDFeSSL ssl;
    ssl.SetSenha(pfx);
    ssl.SetProxyPass(proxy);
    EXPECT_EQ(ssl.Senha(), pfx);
    EXPECT_EQ(ssl.ProxyPass(), proxy);
    // Views the object's own bytes as text, so that find would come upon a password lying there in
    // clear. Memory the object merely points to is outside this view.
    const std::string_view imagem(reinterpret_cast<const char*>(&ssl), sizeof ssl);
    EXPECT_EQ(imagem.find(pfx), std::string_view::npos);
    EXPECT_EQ(imagem.find(proxy), std::string_view::npos);
    // An empty password must come back empty too, after a longer one was stored.
    ssl.SetProxyPass("");
    EXPECT_EQ(ssl.ProxyPass(), "");
}

TEST(TDFeSSLTest, HashArgumentsAndOutputs) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // Empty content is refused instead of giving the digest of zero bytes.
    EXPECT_EQ(Mensagem([&] { ssl.CalcHash(std::string(), TSSLDgst::dgstSHA1); }), "Stream vazio");
    // The cast picks the stream overload. A null stream gets a message different from the one for
    // an empty stream.
    EXPECT_EQ(Mensagem([&] { ssl.CalcHash(static_cast<std::istream*>(nullptr), TSSLDgst::dgstSHA1); }),
              "Stream inválido");
    // The content is valid here, so the refusal comes from the empty hash alone; the next line
    // does the reverse.
    EXPECT_EQ(Mensagem([&] { ssl.ValidarHash(std::string("abc"), TSSLDgst::dgstSHA1, ""); }), "Hash vazio");
    EXPECT_EQ(Mensagem([&] { ssl.ValidarHash(std::string(), TSSLDgst::dgstSHA1, "x"); }), "Stream vazio");
    const std::string arquivo = TestPki::Get().Company().certDer.string();
    // Hashing by path and hashing the same certificate from memory must agree, so the file has to
    // be read as raw bytes.
    EXPECT_EQ(ssl.CalcHashArquivo(arquivo, TSSLDgst::dgstSHA1),
              ssl.CalcHash(TestPki::Get().Company().CertDerBytes(), TSSLDgst::dgstSHA1));
}

// The subject's CN is split at its colon: the text before it becomes RazaoSocial and the number
// after it CNPJ. The number is kept only when its check digits hold, so 11222333000181 stays and
// 11222333000182 gives an empty field while the name is still filled. A CN may end at a comma or
// at the end of the text, and letters in the number are raised to upper case.
TEST(TDadosCertificadoTest, SubjectAndIssuerDeriveTheirFields) {
    struct Caso {
        std::string subject, razao, cnpj;
    } casos[] = {
        {"C=BR, O=ICP-Brasil, CN=EMPRESA X LTDA:11222333000181", "EMPRESA X LTDA", "11222333000181"},
        {"C=BR, OU=x, CN=FULANO:52998224725", "FULANO", "52998224725"},     // a CPF is kept as well
        {"C=BR, CN=EMPRESA Y:11222333000182", "EMPRESA Y", ""},             // wrong check digit
        {"C=BR, CN=EMPRESA Z, OU=RFB", "EMPRESA Z", ""},                    // no colon
        {"C=BR, CN=SEM VIRGULA", "SEM VIRGULA", ""},
        {"C=BR, CN=ALFA:12abc34501de35", "ALFA", "12ABC34501DE35"},       // alphanumeric CNPJ
        {"C=BR, O=Sem nome comum", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.subject);
        // A new object for each case, so that a field left empty was not filled by an earlier
        // subject.
        TDadosCertificado d;
        d.SetSubjectName(c.subject);
        EXPECT_EQ(d.RazaoSocial(), c.razao);
        EXPECT_EQ(d.CNPJ(), c.cnpj);
    }
    TDadosCertificado d;
    // Certificadora comes from the issuer's CN without its "RFB v5" ending. The second issuer
    // shows a CN without that ending, trimmed of the blank before the comma.
    d.SetIssuerName("C=BR, O=ICP-Brasil, CN=AC SAFE RFB v5, OU=x");
    EXPECT_EQ(d.Certificadora(), "AC SAFE");
    d.SetIssuerName("C=BR, CN=Autoridade Teste , O=x");
    EXPECT_EQ(d.Certificadora(), "Autoridade Teste");
    d.SetTipo(TSSLTipoCertificado::tpcA1);
    // Any value other than zero will do: it lets the check after Clear tell a reset from a field
    // that was never set.
    d.SetDataVenc(1.5);
    d.Clear();
    EXPECT_EQ(d.Certificadora(), "");
    EXPECT_EQ(d.DataVenc(), 0);
    EXPECT_EQ(d.Tipo(), TSSLTipoCertificado::tpcDesconhecido);
}

TEST(TDFeSSLTest, CnpjOfTheDocumentAgainstTheCertificate) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
    ssl.SetSenha(TestPki::kSenha);
    // Nothing loads the certificate beforehand; the check does so itself. The number may come with
    // punctuation.
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("11.222.333/0001-81"));
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("11.222.333/0002-62"));  // same company root
    // A valid CNPJ whose first eight digits, 11444777, differ from the certificate's 11222333, so
    // it belongs to another company.
    EXPECT_EQ(Mensagem([&] { ssl.ValidarCNPJCertificado("11444777000161"); }),
              "O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
    // rfind with position 0 tests for a prefix. The document's own check digits are verified as
    // well: 82 is wrong where 81 is right, and that error differs from the mismatch above.
    EXPECT_EQ(Mensagem([&] { ssl.ValidarCNPJCertificado("11222333000182"); }).rfind("Erro CNPJ Documento: ", 0), 0u);
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("52998224725"));  // shorter: not compared

    // An e-CPF holds no CNPJ: it may not sign for a company.
    TDFeSSL pessoa;
    pessoa.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    pessoa.SetDadosPFX(TestPki::Get().Person().PfxBytes());
    pessoa.SetSenha(TestPki::kSenha);
    EXPECT_EQ(Mensagem([&] { pessoa.ValidarCNPJCertificado(TestPki::kCnpjEmpresa); }),
              "O Certificado Digital não traz CNPJ (é um e-CPF ou de outro tipo) e não pode assinar pelo CNPJ do "
              "Documento");
    // Eleven digits are not compared, so the person's certificate that was refused for a company
    // passes here.
    EXPECT_NO_THROW(pessoa.ValidarCNPJCertificado("52998224725"));
}

TEST(TDFeSSLTest, BaseTransportSendAndThreadArguments) {
    // A transport that sends nothing: its answer spells out the fields Enviar prepared, so the
    // tests can compare method, URL, content type, body and headers as one text.
    struct Eco : TDFeSSLHttpClass {
        using TDFeSSLHttpClass::TDFeSSLHttpClass;
        int status = 200;
        void Execute() override {
            ConfigurarConexao();
            FDataResp = FMethod + " " + FURL + " " + FMimeType + " [" + FDataReq + "]";
            for (const auto& h : FHeaderReq) FDataResp += " " + h;
            FHTTPResultCode = status;
        }
    };
    TDFeSSL ssl;
    Eco eco(ssl);
    // A body makes the request a POST, and the authorization argument becomes a header of its own.
    EXPECT_EQ(eco.Enviar("<a/>", "https://h/x", "", "text/xml", "Bearer t"),
              "POST https://h/x text/xml [<a/>] Authorization: Bearer t");
    // An empty body makes it a GET. The same object is used again, and the Authorization header of
    // the call before must not show up.
    EXPECT_EQ(eco.Enviar("", "https://h/y", "", "text/xml"), "GET https://h/y text/xml []");
    // Even 204 counts as a failure. The error text gathers the internal code, the HTTP status, the
    // URL and the answer received.
    eco.status = 204;
    std::string m = Mensagem([&] { eco.Enviar("", "https://h/z", "", "text/xml"); });
    EXPECT_EQ(m, "Erro Interno: 0\r\nErro HTTP: 204\r\nURL: https://h/z\r\n\r\nGET https://h/z text/xml []");
    // The constructor itself refuses the null arguments, so no worker is started.
    EXPECT_EQ(Mensagem([&] { TDFeSendThread t(nullptr, nullptr, "x", "u", "", ""); }),
              "TDFeSendThread, parâmetros inválidos");

    // The worker path of Enviar: a transport that answers, and the time-out message when it never does.
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, [](TDFeSSL& s) { return std::make_unique<Eco>(s); });
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, nullptr);
    // This facade was given no certificate source, so the request has to go out without one.
    ssl.SetUseCertificateHTTP(false);
    ssl.SetTimeOutPorThread(true);
    // A minute, so that a slow machine does not turn this successful send into a time-out.
    ssl.SetTimeOut(60000);
    std::string xml = "<b/>";
    // The transport goes on working after its factory was unregistered above. The content type is
    // the default one, as the call passes none.
    EXPECT_EQ(ssl.Enviar(xml, "https://h/w", ""), "POST https://h/w application/soap+xml; charset=utf-8 [<b/>]");
}

// The lookup works on text, so the samples need not be closed XML. It starts at the named element
// and takes the first matching attribute from there on, which may sit on a child such as infDPS.
// An empty attribute name means "Id". A missing element or attribute gives an empty string, while
// an attribute without its quotes raises.
TEST(NorqDFeUtilTest, SignatureIdLookup) {
    EXPECT_EQ(LocalizarIdReferencia("<DPS><infDPS Id=\"DPS1\">", "DPS", ""), "DPS1");
    // The Id "x" lies before the DPS tag and is passed over; the one on infDPS after it is taken.
    EXPECT_EQ(LocalizarIdReferencia("<a Id=\"x\"><DPS versao=\"1\"><infDPS Id=\"DPS2\">", "DPS", "Id"), "DPS2");
    EXPECT_EQ(LocalizarIdReferencia("<DPS><infDPS ID=\"X\">", "DPS", "ID"), "X");
    EXPECT_EQ(LocalizarIdReferencia("<DPS><infDPS ID=\"X\">", "DPS", "Id"), "");  // case-sensitive
    EXPECT_EQ(LocalizarIdReferencia("<NFSe><inf Id=\"X\">", "DPS", "Id"), "");
    EXPECT_EQ(Mensagem([] { LocalizarIdReferencia("<DPS Id=X>", "DPS", ""); }),
              "Não encontrei inicio do URI: aspas inicial");
    EXPECT_EQ(Mensagem([] { LocalizarIdReferencia("<DPS Id=\"X>", "DPS", ""); }),
              "Não encontrei inicio do URI: aspas final");
}

// Writes a signature template for each digest and reads the algorithm back from the text, so
// writer and reader must agree on the algorithm names.
TEST(NorqDFeUtilTest, SignatureAlgorithmOfASignedText) {
    EXPECT_EQ(TDFeSSLXmlSignClass::LerAlgoritmoAssinatura(MontarModeloAssinatura("a", true, "", TSSLDgst::dgstSHA1, "", false)),
              TSSLDgst::dgstSHA1);
    EXPECT_EQ(TDFeSSLXmlSignClass::LerAlgoritmoAssinatura(MontarModeloAssinatura("a", true, "", TSSLDgst::dgstSHA256, "", false)),
              TSSLDgst::dgstSHA256);
    EXPECT_EQ(TDFeSSLXmlSignClass::LerAlgoritmoAssinatura(MontarModeloAssinatura("a", true, "", TSSLDgst::dgstSHA512, "", true)),
              TSSLDgst::dgstSHA512);
    EXPECT_EQ(Mensagem([] { TDFeSSLXmlSignClass::LerAlgoritmoAssinatura("<Signature/>"); }),
              "Não foi possivel recuperar o \"Digest Algorithm\" do XML");
    // The message quotes the part of the algorithm's URI after the "#", here dsa-sha1.
    EXPECT_EQ(Mensagem([] {
                  TDFeSSLXmlSignClass::LerAlgoritmoAssinatura(
                      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#dsa-sha1\"/>");
              }),
              "Digest Algorithm, \"dsa-sha1\" não suportado");
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// A transport that serves canned answers, or stalls until it is aborted.
struct Falso : TDFeSSLHttpClass {
    using TDFeSSLHttpClass::TDFeSSLHttpClass;
    // The facade creates the transport through the factory, out of the tests' reach, so the canned
    // answer is held in static members. Tests set them before a send, and SetUp puts them back.
    static inline int status = 200;
    static inline std::string corpo;
    static inline std::string erro;
    static inline bool trava = false;
    // A held request ends only when aborted, or after this (far past any time-out of the tests).
    static constexpr std::chrono::seconds kTrava{120};
    static inline int chamadas = 0;
    static inline std::atomic<int> emCurso{0};  // requests whose Execute has not returned
    std::mutex m;
    std::condition_variable cv;
    bool abortado = false;
    void Execute() override {
        ++emCurso;
        // Its destructor lowers the count on every way out of Execute, the throws included.
        // Without it an aborted request would count as still running.
        struct Fim {
            ~Fim() { --emCurso; }
        } fim;
        ConfigurarConexao();
        ++chamadas;
        if (trava) {
            // The predicate is checked before waiting, so an abort that arrives first is not
            // missed. However the wait ends, the request fails and gives no answer.
            std::unique_lock g(m);
            cv.wait_for(g, kTrava, [this] { return abortado; });
            throw ENorqDFeException("abortado");
        }
        // Fails before status and body are stored, like a connection that never got an answer.
        if (!erro.empty()) throw ENorqDFeException(erro);
        FHTTPResultCode = status;
        FDataResp = corpo;
    }
    // Called from a thread other than the one held in Execute. The flag changes under the same
    // mutex the wait uses, so the wake-up cannot fall between its check and its sleep.
    void Abortar() override {
        std::lock_guard g(m);
        abortado = true;
        cv.notify_all();
    }
};

// Registers the canned transport for each test and withdraws it afterwards, since both the
// registry and the static members outlive a test.
struct ComTransporteFalso : ::testing::Test {
    void SetUp() override {
        Falso::status = 200;
        Falso::corpo.clear();
        Falso::erro.clear();
        Falso::trava = false;
        Falso::chamadas = 0;
        RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, [](TDFeSSL& s) { return std::make_unique<Falso>(s); });
    }
    void TearDown() override { RegistrarSSLHttpLib(TSSLHttpLib::httpOpenSSL, nullptr); }
};

TEST_F(ComTransporteFalso, CertificateFromUrlWithItsLocalCopy) {
    const auto& pki = TestPki::Get();
    const std::string url = "https://certificados.exemplo/empresa.pfx";
    // The process id keeps parallel runs apart. The "sub" folder does not exist yet, so storing
    // the download has to create the path.
    const auto copia = std::filesystem::temp_directory_path() /
                       ("talvane-url-" + std::to_string(::getpid())) / "sub" / "empresa.pfx";
    std::filesystem::remove_all(copia.parent_path().parent_path());
    // Gives a facade with nothing loaded, so each load must decide anew between the local copy and
    // the download. Here the file path names the place of that copy.
    auto nova = [&] {
        auto s = std::make_unique<TDFeSSL>();
        s->SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        s->SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        s->SetSenha(TestPki::kSenha);
        s->SetArquivoPFX(copia.string());
        s->SetURLPFX(url);
        return s;
    };

    Falso::status = 404;
    EXPECT_EQ(Mensagem([&] { nova()->CarregarCertificado(); }), "Http erro 404, baixando Certificado de " + url);
    // Status 200 is not enough: the body is still empty after SetUp, and then holds text that is
    // no PFX. Both give the same error.
    Falso::status = 200;
    EXPECT_EQ(Mensagem([&] { nova()->CarregarCertificado(); }), "Certificado obtido de " + url + " é inválido");
    Falso::corpo = "lixo";
    EXPECT_EQ(Mensagem([&] { nova()->CarregarCertificado(); }), "Certificado obtido de " + url + " é inválido");

    Falso::corpo = pki.Company().PfxBytes();
    {
        auto s = nova();
        s->CarregarCertificado();
        EXPECT_EQ(s->DadosCertificado().CNPJ(), TestPki::kCnpjEmpresa);
        EXPECT_TRUE(s->UseCertificateHTTP());  // switched off for the download only
    }
    // The download became the local copy, which is used while it stays valid for more than 15 days.
    std::ifstream in(copia, std::ios::binary);
    std::string gravado((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(gravado, Falso::corpo);
    // The count of requests tells where the certificate came from: if it does not grow, the local
    // copy was used.
    const int antes = Falso::chamadas;
    nova()->CarregarCertificado();
    EXPECT_EQ(Falso::chamadas, antes);

    // An expiring copy is replaced; a download of another company's certificate is refused.
    std::filesystem::copy_file(pki.Expired().pfx, copia, std::filesystem::copy_options::overwrite_existing);
    // Copying gives the file a fresh write time; moving it back 72 hours makes the copy old as
    // well as expired.
    std::filesystem::last_write_time(copia, std::filesystem::file_time_type::clock::now() - std::chrono::hours(72));
    // An e-CPF carries no CNPJ, so it cannot match the one of the certificate in the copy.
    Falso::corpo = pki.Person().PfxBytes();
    EXPECT_EQ(Mensagem([&] { nova()->CarregarCertificado(); }),
              "CNPJ do Certificado obtido de " + url + " é diferente do CNPJ atual");
    std::filesystem::remove_all(copia.parent_path().parent_path());
}

TEST_F(ComTransporteFalso, SendOnAWorkerThreadReportsErrorsAndTimeOut) {
    TDFeSSL ssl;
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    ssl.SetUseCertificateHTTP(false);
    ssl.SetTimeOutPorThread(true);
    ssl.SetTimeOut(60000);
    std::string xml = "<a/>";
    Falso::corpo = "<ok/>";
    EXPECT_EQ(ssl.Enviar(xml, "https://h/x", "urn:x"), "<ok/>");
    // The transport throws on the worker thread, and Enviar raises the error again on the caller's
    // side with a prefix. Only the start of the message is compared.
    Falso::erro = "falhou";
    EXPECT_EQ(Mensagem([&] { ssl.Enviar(xml, "https://h/x", ""); }).rfind("Erro na thread de envio: Erro Interno: 0", 0),
              0u);
    Falso::erro.clear();
    Falso::trava = true;
    // One second, far below the 120 seconds the transport would hold the request.
    ssl.SetTimeOut(1000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Mensagem([&] { ssl.Enviar(xml, "https://h/x", ""); }),
              "Timeout - Não foi possível obter a resposta do servidor");
    // Ended by the time-out: not before it, and long before the held request would have.
    const auto decorrido = std::chrono::steady_clock::now() - t0;
    // The lower bound leaves 100 ms of slack under the 1000 ms time-out; the upper one is wide so
    // that a loaded machine still passes.
    EXPECT_GE(decorrido, std::chrono::milliseconds(900));
    EXPECT_LT(decorrido, Falso::kTrava);
    // The aborted worker was joined, not let go: its request has ended when Enviar returns.
    EXPECT_EQ(Falso::emCurso.load(), 0);
}

}  // namespace
}  // namespace talvane
