// Certificates of the generated test PKI through the OpenSSL strategy, digests, HMAC and RSA.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "infra/exceptions.h"
#include "infra/openssl.h"
#include "infra/ssl.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::PkiEntity;
using testsupport::TestPki;

// Runs cmd through the shell and collects its standard output until end of stream. The exit status
// is dropped and a failed popen gives an empty string, so callers judge success by the text alone;
// standard error is captured only if cmd redirects it.
std::string Comando(const std::string& cmd) {
    std::string r;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return r;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) r.append(buf, n);
    ::pclose(f);
    return r;
}

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string r;
    // The unsigned type matters: a byte such as 0xA9 held in a signed char would be negative, and
    // c >> 4 would index before the table. As unsigned it gives 10 and 9, so "a9".
    for (unsigned char c : bytes) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

std::string DeHex(const std::string& hex) {
    std::string r;
    // Writing the bound as i + 1 < size() keeps an empty string out of the loop, where size() - 1
    // would wrap around. An odd last digit is ignored, and text that is not hex makes std::stoi
    // throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
}

// Turns epoch seconds into local wall time, so the result depends on the TZ in force at the call.
// The certificate dates it is compared with must be read under the same zone.
TDateTime LocalDe(long long segundos) {
    std::time_t t = static_cast<std::time_t>(segundos);
    std::tm tm{};
    localtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, hence the two offsets.
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Returns a certificate the caller must release with X509_free, or null when the PEM does not
// parse.
X509* LerPem(const PkiEntity& e) {
    std::string pem = e.CertPemText();
    // The BIO reads pem in place without copying it, so the string has to stay alive until the BIO
    // is freed.
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return x;
}

// A fresh facade with the OpenSSL strategy already chosen. Tests create one per case so that no
// certificate or password carries over from the case before.
struct Facade {
    TDFeSSL ssl;
    Facade() { ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL); }
};

TEST(TestPkiTest, CompanyCertificateCarriesTheOtherNamesInOrderAndClientAuth) {
    X509* x = LerPem(TestPki::Get().Company());
    ASSERT_NE(x, nullptr);
    // The extension is decoded into a new structure that belongs to the test, separate from x,
    // which is why it has its own free call below.
    auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(nomes, nullptr);
    std::vector<std::string> oids;
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
        // The d member is a union, so the type must be confirmed before otherName is read from it.
        ASSERT_EQ(g->type, GEN_OTHERNAME);
        char txt[64];
        // The final 1 forces the dotted numeric form; otherwise OpenSSL would print a name for any
        // OID it knows.
        OBJ_obj2txt(txt, sizeof txt, g->d.otherName->type_id, 1);
        oids.push_back(txt);
    }
    GENERAL_NAMES_free(nomes);
    EXPECT_EQ(oids, (std::vector<std::string>{"2.16.76.1.3.4", "2.16.76.1.3.2", "2.16.76.1.3.3", "2.16.76.1.3.7"}));
    EXPECT_TRUE(X509_get_extended_key_usage(x) & XKU_SSL_CLIENT);
    X509_free(x);

    // The CA verifies the chain of every leaf it issued (checked by the command-line tool).
    const auto& pki = TestPki::Get();
    // The tool prints "path: OK" for each certificate it accepts, and that text is searched for
    // below. Standard error is merged in so that a rejection shows up in the failure message.
    std::string out = Comando("openssl verify -CAfile " + pki.Ca().certPem.string() + " " +
                              pki.Company().certPem.string() + " " + pki.Server().certPem.string() + " 2>&1");
    EXPECT_NE(out.find(pki.Company().certPem.string() + ": OK"), std::string::npos) << out;
    EXPECT_NE(out.find(pki.Server().certPem.string() + ": OK"), std::string::npos) << out;
}

// Loads the same company certificate from both PFX encodings and expects identical fields. Serial
// and fingerprint are compared with what the openssl command prints, so the expected values do not
// come from the code under test.
TEST(TDFeOpenSSLTest, LoadsCompanyPfxAndFillsEveryField) {
    const auto& pki = TestPki::Get();
    for (bool legado : {false, true}) {
        SCOPED_TRACE(legado ? "legacy" : "modern");
        Facade f;
        f.ssl.SetDadosPFX(legado ? pki.Company().PfxLegacyBytes() : pki.Company().PfxBytes());
        f.ssl.SetSenha(TestPki::kSenha);
        f.ssl.CarregarCertificado();
        ASSERT_TRUE(f.ssl.CertificadoLido());
        const TDadosCertificado& d = f.ssl.DadosCertificado();

        const std::string cert = pki.Company().certPem.string();
        std::string serial = Comando("openssl x509 -noout -serial -in " + cert);  // serial=HEX
        std::string esperado = serial.substr(serial.find('=') + 1);
        // Cuts the trailing line break that the command leaves after the number.
        esperado.erase(esperado.find_last_not_of("\r\n") + 1);
        // Whole bytes are expected, two digits each: "ABC" would become "0ABC".
        if (esperado.size() % 2) esperado = "0" + esperado;
        EXPECT_EQ(d.NumeroSerie(), esperado);
        std::string fp = Comando("openssl x509 -noout -fingerprint -sha1 -in " + cert);
        // The label before '=' has to go first, because the filter below keeps any hex digit and
        // would pick some up from words such as "Fingerprint". After that, "AB:CD" becomes "ABCD".
        fp = fp.substr(fp.find('=') + 1);
        std::string hex;
        for (char c : fp)
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        EXPECT_EQ(d.ThumbPrint(), hex);
        // SHA-1 gives 20 bytes, so 40 digits. It also catches the case where both sides above are
        // empty and therefore equal.
        EXPECT_EQ(d.ThumbPrint().size(), 40u);

        // The CN holds company name and CNPJ joined by a colon; the next two checks expect them
        // split apart again.
        EXPECT_EQ(d.SubjectName(), std::string("C=BR, O=ICP-Brasil, ST=SP, L=SAO PAULO, OU=Secretaria da Receita "
                                               "Federal do Brasil - RFB, OU=RFB e-CNPJ A1, CN=") +
                                       TestPki::kRazaoEmpresa + ":" + TestPki::kCnpjEmpresa);
        EXPECT_EQ(d.RazaoSocial(), TestPki::kRazaoEmpresa);
        EXPECT_EQ(d.CNPJ(), TestPki::kCnpjEmpresa);
        EXPECT_EQ(d.IssuerName(), std::string("C=BR, O=ICP-Brasil, OU=Talvane Testes, CN=") + TestPki::kNomeAC);
        EXPECT_EQ(d.Certificadora(), TestPki::kCertificadora);
        EXPECT_DOUBLE_EQ(d.DataVenc(), LocalDe(pki.NotAfter()));
        EXPECT_DOUBLE_EQ(d.DataInicioValidade(), LocalDe(pki.NotBefore()));
        EXPECT_EQ(Base64Decode(d.DERBase64()), pki.Company().CertDerBytes());
        EXPECT_EQ(d.DERBase64().find('\n'), std::string::npos);
        EXPECT_EQ(d.Tipo(), TSSLTipoCertificado::tpcA1);
    }
}

// RFC 5280 dates as the certificate carries them, read as local wall time (Brasília here): the
// "no well-defined expiration" date 99991231235959Z stays in 9999 instead of overflowing to 1816.
TEST(TDFeOpenSSLTest, ValidityDatesCoverEveryYearUpTo9999) {
    const char* antigo = std::getenv("TZ");
    // Copied before setenv runs, since changing the environment may invalidate the pointer from
    // getenv. The pointer itself later serves only to tell an unset TZ from an empty one.
    const std::string tzAntigo = antigo ? antigo : "";
    ::setenv("TZ", "<-03>3", 1);
    ::tzset();
    // Each UTC text is paired with its wall time three hours earlier, as the POSIX string "<-03>3"
    // means west of Greenwich. Two-digit years pivot at 50: 49 is 2049, 50 is 1950. The 2262 case
    // lies just past 2262-04-11 23:47:16 UTC, the last second that a signed 64-bit count of
    // nanoseconds from 1970 reaches.
    const struct {
        const char* asn1;
        TDateTimeParts local;
    } casos[] = {
        {"99991231235959Z", {9999, 12, 31, 20, 59, 59, 0}}, {"23000101000000Z", {2299, 12, 31, 21, 0, 0, 0}},
        {"22620412000000Z", {2262, 4, 11, 21, 0, 0, 0}},    {"491231235959Z", {2049, 12, 31, 20, 59, 59, 0}},
        {"500101030000Z", {1950, 1, 1, 0, 0, 0, 0}},        {"16000301120000Z", {1600, 3, 1, 9, 0, 0, 0}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.asn1);
        X509* x = X509_new();
        ASSERT_NE(x, nullptr);
        // The getm accessors return pointers into x, so the dates are set in place and released
        // with it. An otherwise empty certificate is enough, as only its dates are read.
        ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(x), c.asn1), 1);
        ASSERT_EQ(ASN1_TIME_set_string(X509_getm_notBefore(x), c.asn1), 1);
        EXPECT_EQ(DecodeDateTime(DataVencimentoCertificado(x)), c.local);
        EXPECT_EQ(DecodeDateTime(DataInicioValidadeCertificado(x)), c.local);
        X509_free(x);
    }
    X509* semFim = X509_new();
    ASN1_TIME_set_string(X509_getm_notAfter(semFim), "99991231235959Z");
    EXPECT_GT(DataVencimentoCertificado(semFim), Now());  // not expired
    X509_free(semFim);
    // Puts the zone back for the tests that follow in the same process; the C library picks it up
    // at tzset.
    if (antigo)
        ::setenv("TZ", tzAntigo.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(TDFeOpenSSLTest, HolderNumberComesFromTheOtherNameByOid) {
    const auto& pki = TestPki::Get();
    // The entity is held by pointer into the shared PKI, so the table copies no certificate data.
    struct Caso {
        const PkiEntity* e;
        std::string razao, numero;
    } casos[] = {
        // Company name with accents and no number in the CN: the CNPJ comes from 2.16.76.1.3.3, not
        // from the CPF of the responsible person in 2.16.76.1.3.4 that comes first.
        {&pki.CompanyNoCnpjInCn(), TestPki::kRazaoEmpresaSemCnpj, TestPki::kCnpjEmpresa},
        {&pki.Person(), TestPki::kNomePessoa, TestPki::kCpfPessoa},
        {&pki.PersonNoCpfInCn(), TestPki::kNomePessoaSemCpf, TestPki::kCpfPessoa},
        {&pki.Alphanumeric(), TestPki::kRazaoAlfanumerica, TestPki::kCnpjAlfanumerico},  // letters kept
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.razao);
        Facade f;
        f.ssl.SetArquivoPFX(c.e->pfx.string());
        f.ssl.SetSenha(TestPki::kSenha);
        // No explicit load comes first: asking for the number must itself load the file set above.
        EXPECT_EQ(f.ssl.CertCNPJ(), c.numero);
        EXPECT_EQ(f.ssl.CertRazaoSocial(), c.razao);
        X509* x = LerPem(*c.e);
        // The free function has to reach the same number from the bare certificate, with no PFX,
        // password or facade involved.
        EXPECT_EQ(CNPJDoCertificado(x), c.numero);
        X509_free(x);
    }
    X509* servidor = LerPem(pki.Server());
    // A certificate without a holder number yields an empty string, not an error.
    EXPECT_EQ(CNPJDoCertificado(servidor), "");
    X509_free(servidor);
}

TEST(TDFeOpenSSLTest, FailuresCarryThePartMessages) {
    const auto& pki = TestPki::Get();
    {
        Facade f;
        f.ssl.SetDadosPFX(pki.Company().PfxBytes());
        f.ssl.SetSenha("senha errada");
        try {
            f.ssl.CarregarCertificado();
            FAIL() << "loaded with a wrong password";
        } catch (const ENorqDFeException& e) {
            std::string m = e.what();
            // rfind with position 0 can match only at the start, so it works as a prefix test.
            // What follows "Error: " is library text and is searched separately.
            EXPECT_EQ(m.rfind("Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada\r\nError: ", 0),
                      0u)
                << m;
            EXPECT_NE(m.find("mac verify failure"), std::string::npos) << m;
        }
        // After a failed load the facade must report no certificate, and its fields must be empty.
        EXPECT_FALSE(f.ssl.CertificadoLido());
        EXPECT_EQ(f.ssl.DadosCertificado().NumeroSerie(), "");
    }
    {
        Facade f;  // not a PKCS#12 at all
        f.ssl.SetDadosPFX("isto nao e um pfx");
        f.ssl.SetSenha(TestPki::kSenha);
        EXPECT_THROW(f.ssl.CarregarCertificado(), ENorqDFeException);
    }
    {
        Facade f;
        f.ssl.SetArquivoPFX((pki.Folder() / "nao-existe.pfx").string());
        try {
            f.ssl.CarregarCertificado();
            FAIL();
        } catch (const ENorqDFeException& e) {
            EXPECT_EQ(std::string(e.what()), "Arquivo: " + (pki.Folder() / "nao-existe.pfx").string() + " não encontrado");
        }
    }
    {
        // An expired certificate loads; judging its date is the caller's business.
        Facade f;
        f.ssl.SetArquivoPFX(pki.Expired().pfxLegacy.string());
        f.ssl.SetSenha(TestPki::kSenha);
        EXPECT_DOUBLE_EQ(f.ssl.CertDataVenc(), LocalDe(pki.ExpiredNotAfter()));
        EXPECT_LT(f.ssl.CertDataVenc(), Now());
        // After a load from file the facade holds the bytes, which the transport presents.
        EXPECT_EQ(f.ssl.DadosPFX(), pki.Expired().PfxLegacyBytes());
        // The path is cleared once the file has been read, so from then on the bytes are the
        // source for any reload.
        EXPECT_EQ(f.ssl.ArquivoPFX(), "");
    }
}

TEST(TDFeOpenSSLTest, PublishedDigestVectors) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string milhao(1000000, 'a');  // larger than the 32 KiB read block
    // A row sets either msg or texto and leaves the other null; the pointer spares a copy of the
    // million-byte message in the table.
    struct Caso {
        TSSLDgst d;
        const std::string* msg;
        const char* texto;
        std::string hex;
    } casos[] = {
        {TSSLDgst::dgstSHA1, nullptr, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {TSSLDgst::dgstSHA1, &m448, nullptr, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {TSSLDgst::dgstSHA1, &milhao, nullptr, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {TSSLDgst::dgstSHA256, nullptr, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {TSSLDgst::dgstSHA256, &m448, nullptr, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {TSSLDgst::dgstSHA256, &milhao, nullptr, "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
        {TSSLDgst::dgstSHA512, nullptr, "abc",
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643C"
         "E80E2A9AC94FA54CA49F"},
        {TSSLDgst::dgstMD5, nullptr, "abc", "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& c : casos) {
        std::string msg = c.msg ? *c.msg : c.texto;
        SCOPED_TRACE(NomeDigest(c.d) + " of " + std::to_string(msg.size()) + " bytes");
        EXPECT_EQ(ssl.CalcHash(msg, c.d, TSSLHashOutput::outHexa), c.hex);
        // Binary output must be the same digest in raw bytes. Hex writes lower case while the
        // table is in upper case, hence LowerCase.
        EXPECT_EQ(Hex(ssl.CalcHash(msg, c.d, TSSLHashOutput::outBinary)), LowerCase(c.hex));
        EXPECT_TRUE(ssl.ValidarHash(msg, c.d, "xx" + DeHex(c.hex) + "yy"));  // digest found inside Hash
        EXPECT_FALSE(ssl.ValidarHash(msg + "!", c.d, DeHex(c.hex)));
    }
    EXPECT_EQ(ssl.CalcHash(std::string("abc"), TSSLDgst::dgstSHA1, TSSLHashOutput::outBase64),
              "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // The list overload ends each line with a line feed before hashing, so {"abc"} must equal
    // "abc\n" and not "abc".
    EXPECT_EQ(ssl.CalcHash(std::vector<std::string>{"abc"}, TSSLDgst::dgstSHA1),
              ssl.CalcHash(std::string("abc\n"), TSSLDgst::dgstSHA1));

    // Digests OpenSSL 3 no longer offers.
    for (TSSLDgst d : {TSSLDgst::dgstSHA, TSSLDgst::dgstMD2}) {
        try {
            ssl.CalcHash(std::string("abc"), d);
            FAIL() << NomeDigest(d);
        } catch (const ENorqDFeException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Erro ao carregar Digest: " + NomeDigest(d) + "\r\nError: ", 0), 0u)
                << e.what();
        }
    }
}

TEST(TDFeOpenSSLTest, HmacVectorsOfRfc2202AndRfc4231) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // The count comes first: 20 bytes of 0x0b and 131 bytes of 0xaa. The second is longer than the
    // blocks of both SHA-256 (64) and SHA-512 (128).
    const std::string k0b(20, '\x0b'), kaa(131, '\xaa');
    const std::string longo = "Test Using Larger Than Block-Size Key - Hash Key First";
    struct Caso {
        const char* nome;
        std::string chave, dados;
        TSSLDgst d;
        const char* hex;
    } casos[] = {
        {"2202 1", k0b, "Hi There", TSSLDgst::dgstSHA1, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"2202 2", "Jefe", "what do ya want for nothing?", TSSLDgst::dgstSHA1,
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"4231 1", k0b, "Hi There", TSSLDgst::dgstSHA256,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4231 2", "Jefe", "what do ya want for nothing?", TSSLDgst::dgstSHA256,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"4231 6", kaa, longo, TSSLDgst::dgstSHA256, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"4231 1", k0b, "Hi There", TSSLDgst::dgstSHA512,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
         "1702e696c203a126854"},
        {"4231 2", "Jefe", "what do ya want for nothing?", TSSLDgst::dgstSHA512,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6"
         "b4b636e070a38bce737"},
        // Key longer than SHA-512's 128-byte block: hashed first with the digest's own block size.
        {"4231 6", kaa, longo, TSSLDgst::dgstSHA512,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0a"
         "ec8b915a985d786598"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " " + NomeDigest(c.d));
        // The data goes first and the key second; swapped, both being strings, the call would
        // still compile and give another code.
        EXPECT_EQ(Hex(ssl.CalcHMAC(c.dados, c.chave, c.d)), c.hex);
    }
}

TEST(TDFeOpenSSLTest, SignedHashLoadsTheCertificateAndVerifies) {
    const auto& pki = TestPki::Get();
    Facade f;
    f.ssl.SetArquivoPFX(pki.Company().pfx.string());
    f.ssl.SetSenha(TestPki::kSenha);
    ASSERT_FALSE(f.ssl.CertificadoLido());
    // 40000 bytes exceed one 32 KiB read block by 7232, so a signature covering just the first
    // block would fail the check below.
    const std::string dados(40000, 'x');
    // The last argument asks for a signature instead of a plain digest, which needs the private
    // key and so triggers the load.
    const std::string assinatura = f.ssl.CalcHash(dados, TSSLDgst::dgstSHA256, TSSLHashOutput::outBinary, true);
    EXPECT_TRUE(f.ssl.CertificadoLido());
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    EXPECT_EQ(assinatura.size(), 256u);

    // Independent check with the certificate's public key.
    X509* x = LerPem(pki.Company());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The key from get0 is borrowed from x, so it is not freed here and x must outlive the
    // verification.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(x)), 1);
    // Success is exactly 1; a mismatch gives 0 and other errors may be negative, so testing for
    // non-zero would not do.
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                               reinterpret_cast<const unsigned char*>(dados.data()), dados.size()),
              1);
    EVP_MD_CTX_free(ctx);
    X509_free(x);

    EXPECT_TRUE(f.ssl.ValidarHash(dados, TSSLDgst::dgstSHA256, assinatura, true));
    std::string alterada = assinatura;
    // Flips a single bit, keeping the length, so the rejection must come from the verification
    // itself.
    alterada[10] = static_cast<char>(alterada[10] ^ 1);
    EXPECT_FALSE(f.ssl.ValidarHash(dados, TSSLDgst::dgstSHA256, alterada, true));
    EXPECT_FALSE(f.ssl.ValidarHash(dados + "y", TSSLDgst::dgstSHA256, assinatura, true));
}

TEST(TDFeOpenSSLTest, PublicCertificateHasNoKeyAndSigningReloadsFromTheSource) {
    const auto& pki = TestPki::Get();
    Facade f;
    f.ssl.SetDadosPFX(pki.Company().PfxBytes());
    f.ssl.SetSenha(TestPki::kSenha);
    // Empty or undecodable input is reported by returning false, not by an exception.
    EXPECT_FALSE(f.ssl.CarregarCertificadoPublico(""));
    EXPECT_FALSE(f.ssl.CarregarCertificadoPublico("!!!!"));
    // The person's certificate is loaded while the company PFX stays configured, so the holder
    // number tells which of the two is current.
    ASSERT_TRUE(f.ssl.CarregarCertificadoPublico(Base64Encode(pki.Person().CertDerBytes())));
    // The downcast is valid because Facade selected the OpenSSL strategy. The reference is used
    // again after the reload below.
    auto& crypt = static_cast<TDFeOpenSSL&>(f.ssl.SSLCryptClass());
    EXPECT_EQ(crypt.ChavePrivada(), nullptr);
    EXPECT_EQ(f.ssl.DadosCertificado().CNPJ(), TestPki::kCpfPessoa);
    // A signature needs the key: the company certificate comes back from DadosPFX.
    f.ssl.CalcHash(std::string("abc"), TSSLDgst::dgstSHA1, TSSLHashOutput::outBinary, true);
    EXPECT_NE(crypt.ChavePrivada(), nullptr);
    // Back from the CPF to the CNPJ: signing replaces the public certificate as well as supplying
    // a key, so callers must not expect the earlier one to remain.
    EXPECT_EQ(f.ssl.DadosCertificado().CNPJ(), TestPki::kCnpjEmpresa);
}

TEST(TDFeOpenSSLTest, VersionAndUtilities) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    auto& o = static_cast<TDFeOpenSSL&>(ssl.SSLCryptClass());
    EXPECT_EQ(o.Versao().rfind("OpenSSL 3.", 0), 0u);
    EXPECT_FALSE(o.OpenSSLOldVersion());
    // The hex digits split as 1, 2, 2 and 3: 0x30000020 is 3, 00, 00, 020, and 0x1000215F is 1,
    // 00, 02, 15F. With a number of 0 the version is taken from the text instead, as its second
    // word.
    EXPECT_EQ(TextoVersaoOpenSSL(0x30000020UL, ""), "03.00.00.020");
    EXPECT_EQ(TextoVersaoOpenSSL(0x1000215FUL, ""), "01.00.02.15F");
    EXPECT_EQ(TextoVersaoOpenSSL(0, "OpenSSL 1.0.2u  20 Dec 2019"), "1.0.2u");
    EXPECT_FALSE(VersaoOpenSSLAnteriorA110("03.00.00.020"));
    EXPECT_FALSE(VersaoOpenSSLAnteriorA110("01.01.01.00F"));
    EXPECT_TRUE(VersaoOpenSSLAnteriorA110("01.00.02.15F"));
    // Short versions without zero padding must compare correctly too.
    EXPECT_TRUE(VersaoOpenSSLAnteriorA110("0.9.8"));

    const auto& pki = TestPki::Get();
    const std::string pem = pki.Company().CertPemText();
    EXPECT_TRUE(EhPEM(pem));
    // Both words are present, but they do not form PEM markers.
    EXPECT_FALSE(EhPEM("END BEGIN"));
    EXPECT_EQ(PEMParaDER(pem), pki.Company().CertDerBytes());
    // Text with no PEM block converts to an empty string.
    EXPECT_EQ(PEMParaDER("sem pem"), "");
}

}  // namespace
}  // namespace talvane
