// Enveloped signature of the DPS and of the event request, checked by our verification and by an
// independent verifier (xmlsec1), and schema validation against the published package.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "infra/exceptions.h"
#include "infra/schema_validation.h"
#include "infra/ssl.h"
#include "infra/xml_signature.h"
#include "platform/base64.h"
#include "tests/support/project_files.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TestPki;

// Unsigned and on a single line, so a line break found in a signed result can't have come from
// here. Several tests search this text for literals and cut by byte count, such as 13 for
// "<vServ>100.00" and 51 for the whole Id attribute, so a change to a value here has to be carried
// to them.
const std::string kDPS =
    "<DPS xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
    "versao=\"1.01\"><infDPS Id=\"DPS355030821122233300018100001000000000000001\"><tpAmb>2</tpAmb>"
    "<dhEmi>2026-01-15T10:00:00-03:00</dhEmi><verAplic>Talvane 0.1</verAplic><serie>1</serie><nDPS>1</nDPS>"
    "<dCompet>2026-01-15</dCompet><tpEmit>1</tpEmit><cLocEmi>3550308</cLocEmi><prest><CNPJ>11222333000181</CNPJ>"
    "<regTrib><opSimpNac>1</opSimpNac><regEspTrib>0</regEspTrib></regTrib></prest><toma><CNPJ>11444777000161</CNPJ>"
    "<xNome>TOMADOR TESTE AÇÃO LTDA</xNome></toma><serv><locPrest><cLocPrestacao>3550308</cLocPrestacao></locPrest>"
    "<cServ><cTribNac>010101</cTribNac><xDescServ>Serviço de teste</xDescServ></cServ></serv><valores><vServPrest>"
    "<vServ>100.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun>"
    "<totTrib><indTotTrib>0</indTotTrib></totTrib></trib></valores></infDPS></DPS>";

// The Id is built from the body: "PRE", then the 50 digits of chNFSe, then 101101, the number in
// the name of the e101101 element. Change one and the other has to follow, as a test looks for the
// full Id in the signature's reference.
const std::string kEvento =
    "<pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infPedReg "
    "Id=\"PRE35503082211222333000181000000000000126011234567891101101\"><tpAmb>2</tpAmb><verAplic>Talvane 0.1"
    "</verAplic><dhEvento>2026-01-16T09:30:00-03:00</dhEvento><CNPJAutor>11222333000181</CNPJAutor><chNFSe>"
    "35503082211222333000181000000000000126011234567891</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc>"
    "<cMotivo>1</cMotivo><xMotivo>Erro na emissão da nota fiscal</xMotivo></e101101></infPedReg></pedRegEvento>";

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kNs = "http://www.sped.fazenda.gov.br/nfse";

std::string Schemas(const std::string& rel) { return std::string(TALVANE_SCHEMAS_DIR) + "/PadraoNacional/" + rel; }

// A signer ready to use, loaded with the test company's certificate. The defaults are SHA-1 with
// C14N 1.0, the pair that the restricted signature schema accepts further down; tests that need
// other algorithms pass them in.
struct Assinador {
    TDFeSSL ssl;
    explicit Assinador(TSSLDgst dgst = TSSLDgst::dgstSHA1, TSSLC14NMode c14n = TSSLC14NMode::cmC14N_1_0) {
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        // The PFX goes in as bytes held in memory, so a signer needs no certificate file of its
        // own on disk. The password has to be the one the test PKI sealed it with.
        ssl.SetDadosPFX(TestPki::Get().Company().PfxBytes());
        ssl.SetSenha(TestPki::kSenha);
        ssl.SetSSLDgst(dgst);
        ssl.SetSSLC14NMode(c14n);
    }
};

// A scratch folder that lives as long as the object. The process id keeps test binaries running in
// parallel apart, and the clock ticks keep apart the folders made one after another within a
// process.
class Pasta {
public:
    Pasta() {
        caminho_ = fs::temp_directory_path() /
                   ("talvane-sig-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(caminho_);
    }
    // The overload with an error code reports a failed removal through ec instead of throwing,
    // since an exception leaving a destructor would end the whole test program.
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(caminho_, ec);
    }
    const fs::path& operator()() const { return caminho_; }
    // Writes or overwrites a file below the folder. A subfolder in nome has to exist already,
    // because ofstream creates files but no folders; the tests that use one call
    // create_directories first.
    fs::path Gravar(const std::string& nome, const std::string& texto) const {
        fs::path p = caminho_ / nome;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the path is returned. Binary mode keeps line ends and DER
        // bytes as given.
        std::ofstream(p, std::ios::binary) << texto;
        return p;
    }

private:
    fs::path caminho_;
};

// Runs the independent verifier; true when it accepts the signature.
bool Xmlsec1Aceita(const std::string& xml, const std::string& elemento, std::string* saida = nullptr) {
    Pasta p;
    fs::path arq = p.Gravar("doc.xml", xml);
    // No DTD tells xmlsec1 which attribute is an ID, so --id-attr names Id on the signed element,
    // qualified by its namespace; without it a reference such as "#DPS..." could not be resolved.
    // Stderr is merged into the pipe so that the tool's messages reach the failure output.
    std::string cmd = "xmlsec1 --verify --trusted-pem " + TestPki::Get().Ca().certPem.string() + " --id-attr:Id " +
                      kNs + ":" + elemento + " " + arq.string() + " 2>&1";
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    // Waits for the verifier to end, so the scratch folder is removed only after the tool has
    // finished with the file.
    int st = ::pclose(f);
    if (saida) *saida = out;
    // Asks for both a normal exit with status 0 and "OK" in the output. If the shell can't find
    // the tool it exits with 127, which counts as not accepted and fails the positive checks.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 && out.find("OK") != std::string::npos;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The markers counted here can't overlap themselves.
int Contar(const std::string& s, const std::string& sub) {
    int n = 0;
    for (auto p = s.find(sub); p != std::string::npos; p = s.find(sub, p + 1)) ++n;
    return n;
}

TEST(XmlSignatureTest, SignedDpsVerifiesHereAndWithXmlsec1AndAChangedByteFailsBoth) {
    Assinador a;
    const std::string assinado = a.ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    // rfind with position 0 can only match at the very start, which makes this a starts-with test;
    // the same idiom is used throughout for message prefixes.
    EXPECT_EQ(assinado.rfind("<DPS ", 0), 0u) << "no declaration when the input had none";
    EXPECT_EQ(assinado.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(assinado.find("<Reference URI=\"#DPS355030821122233300018100001000000000000001\">"), std::string::npos);
    // Pins the place as well as the form: the signature is the next sibling of infDPS, with
    // nothing in between, and so stays outside the element it refers to. The following check pins
    // its other end, right before </DPS>.
    EXPECT_NE(assinado.find("</infDPS><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                            "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"),
              std::string::npos);
    EXPECT_TRUE(assinado.ends_with("</Signature></DPS>"));
    // The certificate has to appear as one unbroken base64 run, equal to what DadosCertificado
    // gives. A later test relies on this when it finds and swaps that text in the signed document.
    EXPECT_NE(assinado.find("<X509Certificate>" + a.ssl.DadosCertificado().DERBase64() + "</X509Certificate>"),
              std::string::npos);
    EXPECT_NE(assinado.find("TOMADOR TESTE AÇÃO LTDA"), std::string::npos);

    std::string erro, out;
    EXPECT_TRUE(a.ssl.VerificarAssinatura(assinado, erro, "infDPS")) << erro;
    EXPECT_TRUE(Xmlsec1Aceita(assinado, "infDPS", &out)) << out;

    std::string alterado = assinado;
    // Replaces 13 bytes by 13, so the document stays well formed and just the amount differs. The
    // digest of infDPS then no longer matches, which is the reason the message below must give.
    alterado.replace(alterado.find("<vServ>100.00"), 13, "<vServ>900.00");
    EXPECT_FALSE(a.ssl.VerificarAssinatura(alterado, erro, "infDPS"));
    EXPECT_EQ(erro, "DigestValue não confere. Conteúdo de \"infDPS\" foi alterado");
    EXPECT_FALSE(Xmlsec1Aceita(alterado, "infDPS"));

    // A changed signature value fails the RSA check.
    std::string sv = assinado;
    // The tag is 16 characters long, so +20 lands on the fifth character of the value, the first
    // of its second base64 group. Swapping A and B there keeps the text valid base64 and changes
    // the decoded bytes, while infDPS and its digest stay as they were.
    auto p = sv.find("<SignatureValue>") + 20;
    sv[p] = sv[p] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(a.ssl.VerificarAssinatura(sv, erro, "infDPS"));
    EXPECT_FALSE(Xmlsec1Aceita(sv, "infDPS"));
}

TEST(XmlSignatureTest, SignedEventRequestVerifiesWithXmlsec1) {
    Assinador a;
    const std::string assinado = a.ssl.Assinar(kDecl + kEvento, "pedRegEvento", "infPedReg", "", "", "", "Id", "");
    // The input came with a declaration, so the result has to start with that same declaration
    // directly followed by the root, with no line break between them.
    EXPECT_EQ(assinado.rfind(kDecl + "<pedRegEvento ", 0), 0u);
    EXPECT_NE(assinado.find("URI=\"#PRE35503082211222333000181000000000000126011234567891101101\""), std::string::npos);
    std::string erro, out;
    EXPECT_TRUE(a.ssl.VerificarAssinatura(assinado, erro, "infPedReg")) << erro;
    EXPECT_TRUE(Xmlsec1Aceita(assinado, "infPedReg", &out)) << out;
    std::string alterado = assinado;
    alterado.replace(alterado.find("<cMotivo>1"), 10, "<cMotivo>2");
    EXPECT_FALSE(a.ssl.VerificarAssinatura(alterado, erro, "infPedReg"));
    EXPECT_FALSE(Xmlsec1Aceita(alterado, "infPedReg"));

    // The signed form is what gets validated, so the schema has to accept the added Signature
    // element as well as the request itself.
    EXPECT_TRUE(a.ssl.Validar(assinado, Schemas("1.01/pedRegEvento_v1.01.xsd"), erro)) << erro;
}

TEST(XmlSignatureTest, SignedDpsValidatesAgainstThePublishedSchemas) {
    Assinador a;
    const std::string assinado = a.ssl.Assinar(kDecl + kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    std::string erro;
    EXPECT_TRUE(a.ssl.Validar(assinado, Schemas("1.01/DPS_v1.01.xsd"), erro)) << erro;

    // The signature alone against the restricted signature schema of the 1.00 package.
    auto ini = assinado.find("<Signature ");
    // The blank after "<Signature" keeps the search off <SignatureMethod and <SignatureValue. The
    // closing tag is 12 characters long, so find + 12 - ini is the length from the opening tag
    // through the end of the closing one.
    const std::string assinatura = assinado.substr(ini, assinado.find("</Signature>") + 12 - ini);
    EXPECT_TRUE(a.ssl.Validar(assinatura, Schemas("1.00/xmldsig-core-schema.xsd"), erro)) << erro;
    // ...which refuses the algorithms it does not allow.
    Assinador sha256(TSSLDgst::dgstSHA256);
    // The same document signed with SHA-256 differs in the algorithm names the schema looks at, so
    // the refusal below is down to those and not to the structure, which has just passed.
    const std::string outra = sha256.ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    ini = outra.find("<Signature ");
    EXPECT_FALSE(a.ssl.Validar(outra.substr(ini, outra.find("</Signature>") + 12 - ini),
                               Schemas("1.00/xmldsig-core-schema.xsd"), erro));

    // The series "1" only validates because the package's TSSerieDPS pattern is mended in memory: a
    // validator reading the files as published refuses it.
    Pasta p;
    fs::path arq = p.Gravar("dps.xml", assinado);
    // xmllint opens the schema files itself, so it sees them as they are on disk. The exit status
    // is not used: the output has to mention "serie", which ties the refusal to that element.
    std::string cmd = "xmllint --noout --schema " + Schemas("1.01/DPS_v1.01.xsd") + " " + arq.string() + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    EXPECT_NE(out.find("serie"), std::string::npos) << out;
}

TEST(XmlSignatureTest, SigningVariants) {
    std::string erro, out;
    {
        // A lower-case declaration comes back as it was.
        Assinador a;
        const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
        const std::string r = a.ssl.Assinar(decl + kDPS, "DPS", "infDPS", "", "", "", "Id", "");
        EXPECT_EQ(r.rfind(decl + "<DPS ", 0), 0u) << r.substr(0, 80);
        // Counts the declarations to make sure that the given one was put back and not joined by a
        // second one from the serializer.
        EXPECT_EQ(Contar(r, "<?xml"), 1);
        // Signing again replaces the signature.
        const std::string again = a.ssl.Assinar(r, "DPS", "infDPS", "", "", "", "Id", "");
        // Signing r again must not stack signatures. Verifying the result afterwards shows that
        // the old one was also kept out of what the new one covers.
        EXPECT_EQ(Contar(again, "<Signature "), 1);
        EXPECT_TRUE(a.ssl.VerificarAssinatura(again, erro, "infDPS")) << erro;
        EXPECT_TRUE(Xmlsec1Aceita(again, "infDPS", &out)) << out;
    }
    {
        // SHA-256 with exclusive canonicalization, and SHA-512.
        for (auto [d, c] : {std::pair{TSSLDgst::dgstSHA256, TSSLC14NMode::cmC14N_EXCLUSIVE},
                            std::pair{TSSLDgst::dgstSHA512, TSSLC14NMode::cmC14N_1_0}}) {
            // Each pair gets its own signer. The verifier takes no algorithm arguments, because
            // the signature itself names its digest and canonicalization, so a mismatch between
            // the names written and the work done would show up there.
            Assinador a(d, c);
            const std::string r = a.ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
            EXPECT_TRUE(a.ssl.VerificarAssinatura(r, erro, "infDPS")) << erro;
            EXPECT_TRUE(Xmlsec1Aceita(r, "infDPS", &out)) << out;
        }
    }
    {
        // No Id to refer to: empty reference, the whole document digested.
        Assinador a;
        std::string semId = kDPS;
        // 51 is the length of the whole attribute: 5 for the blank and Id=", 45 for the value (DPS
        // and 42 digits) and 1 for the closing quote. The assertion after it stops the test if the
        // value's length ever changes and leaves part of it behind.
        semId.erase(semId.find(" Id=\""), 51);
        ASSERT_EQ(semId.find("Id="), std::string::npos);
        const std::string r = a.ssl.Assinar(semId, "DPS", "infDPS", "", "", "", "Id", "");
        // In XML Signature an empty URI means the document that holds the signature. The signature
        // sits inside that document, so the enveloped transform has to leave it out of the digest,
        // otherwise writing the digest would change what was digested.
        EXPECT_NE(r.find("<Reference URI=\"\">"), std::string::npos);
        EXPECT_TRUE(r.ends_with("</Signature></DPS>"));
        EXPECT_TRUE(a.ssl.VerificarAssinatura(r, erro, "infDPS")) << erro;
        EXPECT_TRUE(Xmlsec1Aceita(r, "infDPS", &out)) << out;
    }
    {
        // Line breaks of the layout are dropped, those of a text go as references: the output is one
        // line, keeps the text and still verifies.
        Assinador a;
        std::string comQuebras = kDPS;
        // Holds both kinds of line end inside a text. An XML parser turns "\r\n" into a single
        // "\n", which is why each of the two breaks is expected as one &#10; below.
        comQuebras.replace(comQuebras.find("Serviço de teste"), 16, "Serviço\r\nde\nteste");
        // A zero-length replace is an insertion: this adds indentation between two elements, the
        // kind of blank text that belongs to the layout and not to a value.
        comQuebras.replace(comQuebras.find("<tpAmb>"), 0, "\n  ");
        const std::string r = a.ssl.Assinar(comQuebras, "DPS", "infDPS", "", "", "", "Id", "");
        EXPECT_EQ(r.find_first_of("\r\n"), std::string::npos);
        // A reference to character 10 parses back to the same newline, so the canonical text stays
        // the same and the digest still holds although the output is on one line.
        EXPECT_NE(r.find("Serviço&#10;de&#10;teste"), std::string::npos) << r;
        EXPECT_EQ(r.find("&#10;  <tpAmb>"), std::string::npos) << r;
        EXPECT_TRUE(a.ssl.VerificarAssinatura(r, erro, "infDPS")) << erro;
        EXPECT_TRUE(Xmlsec1Aceita(r, "infDPS", &out)) << out;
    }
    {
        // A handler that changes the text replaces the signature.
        Assinador a;
        // The handler receives the document by reference. Its replacement has neither a DPS nor an
        // infDPS to sign, so getting it back unchanged shows that Assinar returned the handler's
        // text and did not go on to sign it.
        a.ssl.SetAntesDeAssinar([](std::string& xml, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&) { xml = "<pronto/>"; });
        EXPECT_EQ(a.ssl.Assinar(kDPS, "DPS", "infDPS"), "<pronto/>");
    }
}

TEST(XmlSignatureTest, SigningAndVerificationFailures) {
    Assinador a;
    // Turns the outcome of a signing into a string: the exception's message, or a marker that
    // equals none of the expected messages, so a signing that wrongly succeeds shows up as a plain
    // mismatch.
    auto msg = [&](const std::string& xml, const std::string& doc, const std::string& inf) {
        try {
            a.ssl.Assinar(xml, doc, inf, "", "", "", "Id", "");
        } catch (const ENorqDFeException& e) {
            return std::string(e.what());
        }
        return std::string("<no exception>");
    };
    // Just the prefix is compared, because the words after the arrow come from the XML parser.
    EXPECT_EQ(msg("<DPS><infDPS Id=\"x\">", "DPS", "infDPS").rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0),
              0u);
    // Here the document element exists but the element to sign doesn't; in the next check the
    // document element itself is missing. The two cases give different messages.
    EXPECT_EQ(msg(kDPS, "DPS", "naoExiste"), "Erro: Falha ao localizar o nó de Assinatura");
    EXPECT_EQ(msg(kDPS, "NaoExiste", "infDPS"), "Nenhum elemento encontrado");

    std::string erro;
    // Verification reports through its result and erro, even for text that can't be parsed,
    // whereas Assinar throws for the same kind of input. Callers of the two need different
    // handling.
    EXPECT_FALSE(a.ssl.VerificarAssinatura(kDPS, erro, "infDPS"));
    EXPECT_EQ(erro, "Erro: Falha ao localizar o nó de Assinatura");
    EXPECT_FALSE(a.ssl.VerificarAssinatura("<a", erro, "infDPS"));
    EXPECT_EQ(erro.rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0), 0u);

    // Signing without a certificate source.
    TDFeSSL sem;
    sem.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    sem.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    EXPECT_THROW(sem.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", ""), ENorqDFeException);
}

// Received documents are checked only in the canonical forms the national environment signs with,
// and a document whose namespace declarations would make the canonical form's cost grow with their
// square is refused before it is canonicalized.
TEST(XmlSignatureTest, ReceivedDocumentsAreCheckedOnlyInTheNationalCanonicalForms) {
    // Adds n unused prefixes to the root: for 2 that is xmlns:p0="urn:p0" and xmlns:p1="urn:p1",
    // placed before versao; for 0 the document is unchanged. Inclusive canonicalization writes out
    // the namespaces in scope at the element it starts from, used or not, so they all end up in
    // the canonical form of infDPS.
    auto comDeclaracoes = [](int n) {
        std::string extra;
        for (int i = 0; i < n; ++i) extra += " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
        std::string xml = kDPS;
        xml.insert(xml.find(" versao="), extra);
        return xml;
    };
    const std::string c14n10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    struct Caso {
        const char* nome;
        int declaracoes;
        const char* algoritmo;  // put in SignedInfo's CanonicalizationMethod; empty: as signed
        bool aceita;
        const char* motivo;
    } casos[] = {
        {"as signed", 0, "", true, ""},
        {"20 declarations", 20, "", true, ""},
        {"40 declarations", 40, "", false, "namespaces em escopo"},
        {"C14N 1.1", 0, "http://www.w3.org/2006/12/xml-c14n11", false, ""},
        {"C14N 1.1 with comments", 0, "http://www.w3.org/2006/12/xml-c14n11#WithComments", false, ""},
    };
    Assinador a;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Signing has to work for each row, the one with 40 declarations included: the limit under
        // test belongs to verification, where the document comes from someone else.
        std::string assinado = a.ssl.Assinar(comDeclaracoes(c.declaracoes), "DPS", "infDPS", "", "", "", "Id", "");
        if (*c.algoritmo) {
            // The element name is part of the search text, so an Algorithm attribute with the same
            // address elsewhere in the signature is left alone. The closing quote is part of it as
            // well, which makes this a match of the whole name.
            const std::string de = "<CanonicalizationMethod Algorithm=\"" + c14n10 + "\"";
            ASSERT_NE(assinado.find(de), std::string::npos);
            assinado.replace(assinado.find(de), de.size(),
                             "<CanonicalizationMethod Algorithm=\"" + std::string(c.algoritmo) + "\"");
        }
        std::string erro;
        EXPECT_EQ(a.ssl.VerificarAssinatura(assinado, erro, "infDPS"), c.aceita) << erro;
        // An empty motivo leaves the message unchecked and tests the verdict alone. The row with
        // 40 declarations has to fail for the number of namespaces in scope, not for a digest or
        // signature mismatch.
        if (*c.motivo) {
            EXPECT_NE(erro.find(c.motivo), std::string::npos) << erro;
        }
    }
}

TEST(XmlSignatureTest, OnlyEntitiesDeclaredInsideAreSubstituted) {
    Pasta p;
    // The content is a marker that appears nowhere else in the input, so finding it in a result or
    // a message would mean that the file had been read.
    fs::path segredo = p.Gravar("segredo.txt", "CONTEUDO-SECRETO");
    // In the default replacement format "&" is an ordinary character and just "$" is special, so
    // "&interno;" goes into the document as written. The entity expands to "de teste", which gives
    // back the original description.
    const std::string interno = "<!DOCTYPE DPS [<!ENTITY interno \"de teste\">]>" +
                                std::regex_replace(kDPS, std::regex("Serviço de teste"), "Serviço &interno;");
    Assinador a;
    std::string r;
    try {
        r = a.ssl.Assinar(interno, "DPS", "infDPS", "", "", "", "Id", "");
    } catch (const ENorqDFeException& e) {
        ADD_FAILURE() << "refused: " << e.what();
    }
    EXPECT_NE(r.find("Serviço de teste"), std::string::npos) << r;

    // A document that also declares an external entity is refused at that declaration.
    const std::string xml = "<!DOCTYPE DPS [<!ENTITY interno \"de teste\"><!ENTITY externo SYSTEM \"file://" +
                            segredo.string() + "\">]>" +
                            std::regex_replace(kDPS, std::regex("Serviço de teste"), "Serviço &interno; &externo;");
    try {
        r = a.ssl.Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        ADD_FAILURE() << "signed: " << r;
    } catch (const ENorqDFeException& e) {
        EXPECT_NE(std::string(e.what()).find("Entidade externa recusada: externo"), std::string::npos) << e.what();
        // The message may name the entity but not quote what it points to, since error texts end
        // up in logs and on screens.
        EXPECT_EQ(std::string(e.what()).find("CONTEUDO-SECRETO"), std::string::npos);
    }

    std::string erro;
    // Validation parses the document too, so the same input has to fail there without bringing the
    // file's content into erro.
    EXPECT_FALSE(a.ssl.Validar(xml, Schemas("1.01/DPS_v1.01.xsd"), erro));
    EXPECT_EQ(erro.find("CONTEUDO-SECRETO"), std::string::npos);

    // Neither an external subset nor an external parameter entity is read.
    fs::path dtd = p.Gravar("vaza.dtd", "<!ENTITY vaza \"CONTEUDO-SECRETO\">");
    // The entity vaza is declared in the DTD file and nowhere in the document itself, so it could
    // only expand if one of the two document types below made the parser read that file.
    const std::string corpo = std::regex_replace(kDPS, std::regex("Serviço de teste"), "&vaza;");
    for (const std::string& doctype : {"<!DOCTYPE DPS SYSTEM \"file://" + dtd.string() + "\">",
                                       "<!DOCTYPE DPS [<!ENTITY % pe SYSTEM \"file://" + dtd.string() + "\"> %pe;]>"}) {
        // Takes either outcome, the signed text or the exception's message. Whether the document
        // is refused is left open here; what matters is that the marker is in neither.
        std::string saida;
        try {
            saida = a.ssl.Assinar(doctype + corpo, "DPS", "infDPS", "", "", "", "Id", "");
        } catch (const ENorqDFeException& e) {
            saida = e.what();
        }
        EXPECT_EQ(saida.find("CONTEUDO-SECRETO"), std::string::npos) << doctype;
    }
}

TEST(XmlSignatureTest, InternalEntitiesThatMultiplyAreRefused) {
    // Substitution is on, so the parser's amplification limits are what stands between a few
    // hundred bytes and gigabytes of text.
    std::string doctype = "<!DOCTYPE DPS [<!ENTITY e0 \"lol\">";
    // Each level refers ten times to the one below: e0 is 3 characters, e1 is 30, e2 is 300, and
    // e10 would be 3 x 10^10, about 30 GB, from ten short declarations.
    for (int i = 1; i <= 10; ++i) {
        doctype += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) doctype += "&e" + std::to_string(i - 1) + ";";
        doctype += "\">";
    }
    doctype += "]>";
    const std::string xml = doctype + std::regex_replace(kDPS, std::regex("Serviço de teste"), "&e10;");
    Assinador a;
    const auto inicio = std::chrono::steady_clock::now();
    std::string erro;
    EXPECT_FALSE(a.ssl.Validar(xml, Schemas("1.01/DPS_v1.01.xsd"), erro));
    // The refusal has to come from parsing, before any schema work starts. The printed text is cut
    // to 200 characters to keep a failure readable.
    EXPECT_EQ(erro.rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0), 0u) << erro.substr(0, 200);
    try {
        a.ssl.Assinar(xml, "DPS", "infDPS", "", "", "", "Id", "");
        ADD_FAILURE() << "signed";
    } catch (const ENorqDFeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0), 0u);
    }
    // Covers validation and signing together. A parser that expanded the entities before refusing
    // would take far longer, so the time limit checks that it stops early.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
}

// The environment's own signer in the 2022 sample (a SERPRO SSL certificate of the Brazilian PKI,
// KeyInfo without its chain) is judged by the store alone: without the ICP-Brasil certificates it is
// refused, naming where they were looked for; a store of other roots does not take it either.
TEST(XmlSignatureTest, TheSamplesSignerNeedsTheBrazilianPkiInTheStore) {
    TALVANE_SHARED_SAMPLE(amostra, "nfse-v1.00-restricted-2022.xml");
    std::ifstream in(amostra, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The match holds iterators into xml, which is const and outlives it, so returning it from the
    // lambda is fine. With no blank in the search text, rfind can stop at a later tag such as
    // <SignatureValue; KeyInfo comes after that one in an XML signature, so the certificate is
    // still ahead.
    const std::smatch m = [&] {
        std::smatch r;
        // The note's own signature is the last one.
        std::regex_search(xml.begin() + static_cast<long>(xml.rfind("<Signature")), xml.end(), r,
                          std::regex("<X509Certificate>([^<]+)</X509Certificate>"));
        return r;
    }();
    ASSERT_FALSE(m.empty());
    std::string certificado = m[1].str();
    // The base64 in a document may be wrapped over several lines; blanks are dropped so that the
    // certificate is handed over as one run.
    certificado.erase(std::remove_if(certificado.begin(), certificado.end(), ::isspace), certificado.end());
    // A fixed instant, 20:07:52 in UTC, keeps the outcome from depending on the day the test runs,
    // when the certificate may have expired.
    const std::int64_t dhProc = 1664395672;  // 2022-09-28T17:07:52-03:00
    const std::string semIcp = (fs::temp_directory_path() / "talvane-sem-icp-brasil" / "ICP-Brasil").string();
    std::string motivo;
    EXPECT_FALSE(AssinanteConfiavel(certificado, {certificado}, {semIcp}, dhProc, motivo));
    EXPECT_NE(motivo.find(semIcp), std::string::npos) << motivo;
    // The store entry is now an existing PEM file, so the refusal changes its reason: certificates
    // were found, but none of them leads to this signer.
    EXPECT_FALSE(AssinanteConfiavel(certificado, {certificado}, {TestPki::Get().Ca().certPem.string()}, dhProc, motivo));
    EXPECT_NE(motivo.find("www.producaorestrita.nfse.gov.br"), std::string::npos) << motivo;
    EXPECT_NE(motivo.find("autoridade confiável"), std::string::npos) << motivo;
}

// The certificates that documents carry are kept decoded between checks, by their exact text: one
// seen before and then swapped for another, or changed in a byte, is judged as the new text says.
TEST(XmlSignatureTest, ADocumentsCertificateIsJudgedByItsOwnTextAfterAnotherWasSeen) {
    Assinador a;
    const std::string assinado = a.ssl.Assinar(kDPS, "DPS", "infDPS", "", "", "", "Id", "");
    const std::string proprio = a.ssl.DadosCertificado().DERBase64();
    std::string erro;
    ASSERT_TRUE(a.ssl.VerificarAssinatura(assinado, erro, "infDPS")) << erro;

    std::string outro = assinado;
    // The signature value stays and the certificate beside it becomes the CA's, so the check now
    // runs against a public key that doesn't match. The original is verified again afterwards to
    // show that the swapped one did not take its place.
    outro.replace(outro.find(proprio), proprio.size(), Base64Encode(TestPki::Get().Ca().CertDerBytes()));
    EXPECT_FALSE(a.ssl.VerificarAssinatura(outro, erro, "infDPS")) << "the CA's key signed nothing here";
    EXPECT_TRUE(a.ssl.VerificarAssinatura(assinado, erro, "infDPS")) << erro;

    const std::int64_t agora = std::time(nullptr);
    const std::vector<std::string> raizes = {TestPki::Get().Ca().certPem.string()};
    std::string motivo;
    EXPECT_TRUE(AssinanteConfiavel(proprio, {proprio}, raizes, agora, motivo)) << motivo;
    // One byte of the certificate's body changed: its issuer's signature no longer holds, or it
    // can't be read at all.
    std::string mudado = proprio;
    // A character from the middle lies well inside the certificate. Swapping A and B keeps the
    // length and the base64 alphabet, so the text differs from the one already seen in a single
    // character.
    char& c = mudado[mudado.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    EXPECT_FALSE(AssinanteConfiavel(mudado, {mudado}, raizes, agora, motivo));
    // With an empty chain the signer still has to pass, because the root in the store issued it
    // directly and no intermediate is needed.
    EXPECT_TRUE(AssinanteConfiavel(proprio, {}, raizes, agora, motivo)) << motivo;
}

// The store is kept between checks, but a root copied into the folder counts at the next check, and
// one taken out or changed stops counting there too.
TEST(XmlSignatureTest, TheStoreFollowsTheFilesOfItsFolder) {
    const std::string assinante = Base64Encode(TestPki::Get().Company().CertDerBytes());
    const std::int64_t agora = std::time(nullptr);
    Pasta p;
    const std::string pasta = p().string();
    // Starts with a root that did not issue the signer's certificate, so the first refusal is for
    // lack of a matching authority and not for an empty folder.
    p.Gravar("outra.pem", TestPki::Get().OtherCa().CertPemText());
    std::string motivo;
    EXPECT_FALSE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo));
    EXPECT_NE(motivo.find("autoridade confiável"), std::string::npos) << motivo;

    // This root is in DER while outra.pem is text, so both encodings have to be read from the same
    // folder.
    const fs::path raiz = p.Gravar("raiz.crt", TestPki::Get().Ca().CertDerBytes());
    EXPECT_TRUE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo)) << motivo;
    // Nothing changed since the line before, so this check can be served from the kept store and
    // has to give the same answer.
    EXPECT_TRUE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo)) << motivo;

    // The same name with another root in it.
    p.Gravar("raiz.crt", TestPki::Get().OtherCa().CertDerBytes());
    // Name and folder are the same as before and only the content differs, so a kept store that
    // went by the list of names would still accept the signer here.
    EXPECT_FALSE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo));
    p.Gravar("raiz.crt", TestPki::Get().Ca().CertDerBytes());
    EXPECT_TRUE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo)) << motivo;
    fs::remove(raiz);
    EXPECT_FALSE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo));
    // Removes the last certificate. The reason then changes from no matching authority to no
    // certificates at all, which points whoever reads it at the folder instead of at the signer.
    fs::remove(p() / "outra.pem");
    EXPECT_FALSE(AssinanteConfiavel(assinante, {}, {pasta}, agora, motivo));
    EXPECT_NE(motivo.find("não há certificados"), std::string::npos) << motivo;
}

TEST(SchemaValidationTest, ResultsAndMessages) {
    Assinador a;
    std::string erro;
    // The unsigned DPS passes, so the schema does not demand a signature; a missing one has to be
    // caught by VerificarAssinatura.
    EXPECT_TRUE(a.ssl.Validar(kDPS, Schemas("1.01/DPS_v1.01.xsd"), erro)) << erro;
    EXPECT_EQ(erro, "");

    std::string invalido = kDPS;
    // The element is 16 characters: 7 for the opening tag, 1 for the value and 8 for the closing
    // tag. The validator then meets dhEmi where tpAmb was expected and names the missing element
    // in its message.
    invalido.erase(invalido.find("<tpAmb>2</tpAmb>"), 16);
    EXPECT_FALSE(a.ssl.Validar(invalido, Schemas("1.01/DPS_v1.01.xsd"), erro));
    // The number is libxml2's error code, and schema validity errors lie in the 1800s. The dot
    // doesn't match a line break, so code and element name have to be on the same line.
    EXPECT_TRUE(std::regex_search(erro, std::regex("^ --> 18[0-9]{2} - .*tpAmb"))) << erro;

    EXPECT_FALSE(a.ssl.Validar("<DPS", Schemas("1.01/DPS_v1.01.xsd"), erro));
    EXPECT_EQ(erro.rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0), 0u) << erro;

    // A fault in the document gives false and a text in erro, but a schema file that is not named
    // or not there is thrown as an exception. This helper catches the second kind.
    auto excecao = [&](const std::string& arq) {
        try {
            a.ssl.Validar(kDPS, arq, erro);
        } catch (const ENorqDFeException& e) {
            return std::string(e.what());
        }
        return std::string("<no exception>");
    };
    EXPECT_EQ(excecao(""), "Arquivo de Schema não especificado");
    EXPECT_EQ(excecao("/nao/existe.xsd"), "Arquivo \r\n/nao/existe.xsd\r\nNão encontrado");

    // A name that differs only in letter case is found.
    EXPECT_TRUE(a.ssl.Validar(kDPS, Schemas("1.01/dps_V1.01.XSD"), erro)) << erro;
}

TEST(SchemaValidationTest, IncludesStayInsideTheFolderAndTheCacheFollowsTheFile) {
    Pasta p;
    const std::string cab = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    // Type T takes at most 3 characters here, so "abc" passes and "abcd" fails. That failure also
    // proves that the include was read, as the limit is written in this file alone.
    p.Gravar("tipos.xsd", cab + "<xs:simpleType name=\"T\"><xs:restriction base=\"xs:string\"><xs:maxLength value=\"3\"/>"
                                "</xs:restriction></xs:simpleType></xs:schema>");
    // The include names the file in other letter case, as the published package sometimes does.
    fs::path principal = p.Gravar("principal.xsd", cab + "<xs:include schemaLocation=\"TIPOS.xsd\"/>"
                                                         "<xs:element name=\"a\" type=\"T\"/></xs:schema>");
    // Blanks in the folder name travel escaped through libxml2's URI resolution.
    fs::create_directories(p() / "com espaço");
    // This T has no length limit, unlike the one in the outer folder. When "abcdef" passes, the
    // include has been resolved to the file beside the schema and not to the other tipos.xsd.
    p.Gravar("com espaço/tipos.xsd", cab + "<xs:simpleType name=\"T\"><xs:restriction base=\"xs:string\"/></xs:simpleType></xs:schema>");
    fs::path comEspaco = p.Gravar("com espaço/p.xsd", cab + "<xs:include schemaLocation=\"tipos.xsd\"/><xs:element name=\"a\" type=\"T\"/></xs:schema>");
    fs::create_directories(p() / "sub");
    // The included file exists and would complete this schema. Its refusal therefore comes from
    // the path leading out of sub, which leaves type T undefined and the schema invalid.
    fs::path fora = p.Gravar("sub/fora.xsd", cab + "<xs:include schemaLocation=\"../tipos.xsd\"/>"
                                                   "<xs:element name=\"a\" type=\"T\"/></xs:schema>");
    Assinador a;
    std::string erro;
    EXPECT_TRUE(a.ssl.Validar("<a>abc</a>", principal.string(), erro)) << erro;
    EXPECT_FALSE(a.ssl.Validar("<a>abcd</a>", principal.string(), erro));
    EXPECT_EQ(erro.rfind(" --> ", 0), 0u);

    EXPECT_TRUE(a.ssl.Validar("<a>abcdef</a>", comEspaco.string(), erro)) << erro;

    // An include that leaves the folder of the schema asked for is not read.
    EXPECT_FALSE(a.ssl.Validar("<a>abc</a>", fora.string(), erro));
    EXPECT_EQ(erro.rfind("Erro: Schema inválido", 0), 0u) << erro;

    // A changed file is compiled again.
    p.Gravar("principal.xsd", cab + "<xs:include schemaLocation=\"tipos.xsd\"/>"
                                    "<xs:element name=\"bb\" type=\"T\"/></xs:schema>");
    // The path is the one validated above, but the file now declares bb instead of a. A cached
    // schema taken by path alone would still accept the old element.
    EXPECT_FALSE(a.ssl.Validar("<a>abc</a>", principal.string(), erro));
    EXPECT_TRUE(a.ssl.Validar("<bb>abc</bb>", principal.string(), erro)) << erro;
}

}  // namespace
}  // namespace talvane
