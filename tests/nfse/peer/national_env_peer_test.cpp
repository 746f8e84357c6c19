// The loopback national environment: what it accepts, what it rejects and with which code, and the
// documents it returns (checked against the published schemas and with libxmlsec1).
#include "tests/support/national_env_peer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "infra/schema_validation.h"
#include "platform/base64.h"
#include "platform/compression.h"
#include "tests/support/national_env_xmlsec.h"
#include "tests/support/test_pki.h"

namespace talvane::testsupport {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The CNPJ of the company whose certificate signs by default. Issuer and signer have to agree, or
// the peer answers kCertificadoEmitente.
const std::string kCnpj = TestPki::kCnpjEmpresa;

// Describes a DPS by the fields the tests vary; the defaults make one that the peer issues once
// signed. Values are pasted into the XML as they stand, so a text with special characters must
// arrive already escaped, as the "&amp;" in descricao does.
struct Dps {
    std::string cLocEmi = "3550308";
    std::string cnpj = kCnpj;
    std::string serie = "1";
    std::string nDps = "1";
    std::string tpAmb = "2";
    std::string idForcado;  // an Id that does not match the fields
    std::string cTribNac = "010101";
    std::string descricao = "Análise e desenvolvimento de sistemas &amp; testes";
    std::string extraPrest;  // inserted after IM
    // The value "3" also makes Xml() write regApTribSN, which is left out for other values.
    std::string opSimpNac = "1";
    // The taker's first eight digits must differ from the issuer's, or the peer refuses the DPS
    // with E0202.
    std::string toma = "11444777000161";
    // The DPS's <valores> content.
    std::string valores =
        "<vServPrest><vServ>1000.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1"
        "</tpRetISSQN><pAliq>2.00</pAliq></tribMun><totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00"
        "</pTotTribEst><pTotTribMun>2.00</pTotTribMun></pTotTrib></totTrib></trib>";

    // Joins "DPS", the seven-digit municipality, a fixed "2", the CNPJ, the series padded to five
    // and the number padded to fifteen: 45 characters. Series "1" becomes "00001", and number "7"
    // becomes fourteen zeros and a 7. The padding is an unsigned subtraction, so a series over
    // five characters or a number over fifteen must not be passed.
    std::string Id() const {
        if (!idForcado.empty()) return idForcado;
        return "DPS" + cLocEmi + "2" + cnpj + std::string(5 - serie.size(), '0') + serie +
               std::string(15 - nDps.size(), '0') + nDps;
    }
    // Written without white space between elements, because the signature is computed over this
    // exact content. The XML declaration at the start is not part of the DPS element, so tests
    // that look for the DPS inside an NFS-e cut it off first.
    std::string Xml() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
               "versao=\"1.01\"><infDPS Id=\"" + Id() + "\"><tpAmb>" + tpAmb +
               "</tpAmb><dhEmi>2026-12-15T10:00:00-03:00</dhEmi><verAplic>Talvane_1.0</verAplic><serie>" + serie +
               "</serie><nDPS>" + nDps + "</nDPS><dCompet>2026-12-15</dCompet><tpEmit>1</tpEmit><cLocEmi>" + cLocEmi +
               "</cLocEmi><prest><CNPJ>" + cnpj + "</CNPJ><IM>12345</IM>" + extraPrest +
               "<regTrib><opSimpNac>" + opSimpNac + "</opSimpNac>" + (opSimpNac == "3" ? "<regApTribSN>1</regApTribSN>" : "") +
               "<regEspTrib>0</regEspTrib></regTrib></prest><toma><CNPJ>" + toma + "</CNPJ><xNome>TOMADOR TESTE LTDA</xNome></toma><serv><locPrest><cLocPrestacao>3550308</cLocPrestacao>"
               "</locPrest><cServ><cTribNac>" + cTribNac + "</cTribNac><xDescServ>" + descricao +
               "</xDescServ></cServ></serv><valores>" + valores + "</valores></infDPS></DPS>";
    }
};

// Signs in process with the key and certificate of the given entity. The defaults give a signature
// the peer accepts; tests pass another entity to provoke a refusal, or another profile to vary the
// algorithms.
std::string Assinar(const std::string& xml, const PkiEntity& quem = TestPki::Get().Company(),
                    XmlsecPerfil perfil = XmlsecPerfil::C14N_RsaSha1) {
    return XmlsecAssinar(xml, quem.keyPem, quem.certPem, perfil);
}

// The author is a parameter separate from the signer chosen in Assinar, so that a test can make
// the two disagree. The Id is "PRE", the access key and the event type 101101.
std::string PedidoCancelamento(const std::string& chave, const std::string& autor = kCnpj) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
           "versao=\"1.01\"><infPedReg Id=\"PRE" + chave + "101101\"><tpAmb>2</tpAmb><verAplic>Talvane_1.0</verAplic>"
           "<dhEvento>2026-12-15T11:00:00-03:00</dhEvento><CNPJAutor>" + autor + "</CNPJAutor><chNFSe>" + chave +
           "</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissão da "
           "nota fiscal</xMotivo></e101101></infPedReg></pedRegEvento>";
}

// Compresses, then encodes, then wraps the text in a JSON object with the single member the route
// expects. Decodificar undoes the first two steps in reverse order.
std::string Corpo(const char* membro, const std::string& xml) {
    return Json{{membro, Base64Encode(GZipCompress(std::string_view(xml)))}}.dump();
}

std::string Decodificar(const std::string& b64) { return Decompress(Base64Decode(b64)); }

// Returns false for text that does not parse. A schema error is also reported here as a test
// failure, with the validator's message, so the caller's own EXPECT_TRUE need not carry it.
bool ValidaSchema(const std::string& xml, const std::string& arquivo) {
    xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!d) return false;
    std::string msg;
    // The schema path is chosen by file name, because the NFS-e and the event have separate
    // schemas in the same folder. The parsed document has to stay alive until this call returns.
    const bool ok = ValidarDocumentoComSchema(
        d, (fs::path(TALVANE_SCHEMAS_DIR) / "PadraoNacional/1.01" / arquivo).string(), msg);
    xmlFreeDoc(d);
    EXPECT_TRUE(ok) << msg;
    return ok;
}

// The command-line checker on the document as a file: the signature that is a child of the root (the
// embedded DPS carries its own), Id attributes of that element registered.
bool VerificaComXmlsec1(const std::string& xml, const std::string& elemento) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const fs::path arq = fs::temp_directory_path() / ("talvane-peer-" + std::to_string(::getpid()) + ".xml");
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the command below opens it.
    std::ofstream(arq, std::ios::binary) << xml;
    // No DTD is loaded, so --id-attr has to tell xmlsec1 that Id is an identifier; without it the
    // "#..." reference would not resolve. The XPath selects the Signature directly under the root
    // and passes over the one inside the embedded DPS.
    const std::string cmd = "xmlsec1 --verify --enabled-reference-uris same-doc --trusted-pem '" +
                            TestPki::Get().Ca().certPem.string() +
                            "' --id-attr:Id http://www.sped.fazenda.gov.br/nfse:" + elemento +
                            " --node-xpath \"/*/*[local-name()='Signature']\" '" + arq.string() + "' >/dev/null 2>&1";
    const int r = std::system(cmd.c_str());
    fs::remove(arq);
    return r == 0;
}

// A DPS signed by the command line from a signature template (C14N 1.0, RSA-SHA1), as a second
// independent signer.
std::string AssinarComXmlsec1(const Dps& dps) {
    // Runs the xmlsec1 command, which must be installed on the machine, on a template placed in
    // the unsigned DPS, and returns the signed text.
    std::string xml = dps.Xml();
    // DigestValue, SignatureValue and X509Certificate are left empty for the command to fill. The
    // enveloped-signature transform is listed before the canonicalization, and the reference uses
    // the same Id that Xml() writes into infDPS.
    const std::string modelo =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" + dps.Id() +
        "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><Transform "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms><DigestMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference></SignedInfo>"
        "<SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>";
    // Goes in before the last closing tag, which makes the Signature a sibling after infDPS and a
    // direct child of DPS.
    xml.insert(xml.rfind("</DPS>"), modelo);
    const fs::path base = fs::temp_directory_path() / ("talvane-peer-cli-" + std::to_string(::getpid()));
    const fs::path entrada = base.string() + "-in.xml", saida = base.string() + "-out.xml";
    std::ofstream(entrada, std::ios::binary) << xml;
    const auto& c = TestPki::Get().Company();
    // Key and certificate are joined by a comma, the form in which xmlsec1 takes the certificate
    // along with the key and can write it into X509Certificate.
    const std::string cmd = "xmlsec1 --sign --privkey-pem '" + c.keyPem.string() + "," + c.certPem.string() +
                            "' --id-attr:Id http://www.sped.fazenda.gov.br/nfse:infDPS --output '" + saida.string() +
                            "' '" + entrada.string() + "' >/dev/null 2>&1";
    const int r = std::system(cmd.c_str());
    std::ifstream in(saida, std::ios::binary);
    std::string assinado((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both files are removed before the exit code is checked, so a failed signature leaves nothing
    // behind. The output was already read into memory above.
    fs::remove(entrada);
    fs::remove(saida);
    EXPECT_EQ(r, 0);
    return assinado;
}

// Starts a new peer for each test, so issued documents, received requests and armed replies do not
// carry over from one test to the next.
class NationalEnvPeerTest : public ::testing::Test {
protected:
    void SetUp() override { peer.Iniciar(); }

    // Each call makes its own connection, and so its own handshake with the chosen client
    // certificate. Methods other than "POST" and "HEAD" go out as GET. timeoutSeg limits only the
    // wait for the reply; connecting keeps its 60 seconds.
    httplib::Result Pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = {},
                          const PkiEntity& cliente = TestPki::Get().Company(), int timeoutSeg = 60) {
        httplib::SSLClient c("localhost", peer.Porta(), cliente.certPem.string(), cliente.keyPem.string());
        c.set_ca_cert_path(TestPki::Get().Ca().certPem.string().c_str());
        c.enable_server_certificate_verification(true);
        c.set_read_timeout(timeoutSeg, 0);
        c.set_connection_timeout(60, 0);
        if (metodo == "POST") return c.Post(caminho.c_str(), corpo, "application/json");
        if (metodo == "HEAD") return c.Head(caminho.c_str());
        return c.Get(caminho.c_str(), httplib::Headers{{"Content-Type", "application/json"}});
    }

    // Posts a signed DPS and returns the parsed reply, whether issued or refused; pass 400 to
    // expect a refusal. The checks are not fatal because the function returns a value. With no
    // reply the result is a null Json, on which contains() is false, so callers can test for a
    // member before using it.
    Json Emitir(const std::string& xmlAssinado, int statusEsperado = 201) {
        auto r = Pedir("POST", "/SefinNacional/nfse", Corpo("dpsXmlGZipB64", xmlAssinado));
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, statusEsperado) << r->body;
        return Json::parse(r->body);
    }

    NationalEnvPeer peer;
};

// The reception rules as the national table states them: approximate taxes by regime (E0710, E0712,
// E0713) and the taker's CNPJ root against the issuer's (E0202).
TEST_F(NationalEnvPeerTest, AppliesTheRulesOfApproximateTaxesAndOfTheTakersCnpjRoot) {
    // Builds <valores> around one form of totTrib and keeps the rest fixed. There is no pAliq
    // here, so the rate has to come from the municipality.
    const auto comTotTrib = [](const std::string& tot) {
        return "<vServPrest><vServ>1000.00</vServ></vServPrest><trib><tribMun><tribISSQN>1</tribISSQN><tpRetISSQN>1"
               "</tpRetISSQN></tribMun><totTrib>" + tot + "</totTrib></trib>";
    };
    // The four forms that totTrib takes in these cases: the indicator, the single percentage, the
    // three percentages and the three amounts.
    const std::string ind = "<indTotTrib>0</indTotTrib>", sn = "<pTotTribSN>6.54</pTotTribSN>",
                      p = "<pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst><pTotTribMun>2.00"
                          "</pTotTribMun></pTotTrib>",
                      v = "<vTotTrib><vTotTribFed>134.50</vTotTribFed><vTotTribEst>0.00</vTotTribEst><vTotTribMun>20.00"
                          "</vTotTribMun></vTotTrib>";
    struct Caso {
        std::string opSimpNac, totTrib, toma;
        std::vector<std::string> codigos;  // none: issued
    };
    // filial keeps the issuer's first eight digits and changes the last six, making another
    // establishment of the same company. outra has a different root.
    const std::string outra = "11444777000161", filial = std::string(kCnpj).substr(0, 8) + "000262";
    // The indicator passes only with opSimpNac "2"; with "3" it yields E0710 and E0712, with "1"
    // E0710 and E0713. The single percentage passes with "3" but gives E0713 with "1". The last
    // row's root, 11222334, differs from the issuer's in its eighth digit alone and is accepted,
    // so all eight digits count.
    const Caso casos[] = {
        {"2", ind, outra, {}},
        {"3", ind, outra, {"E0710", "E0712"}},
        {"1", ind, outra, {"E0710", "E0713"}},
        {"3", sn, outra, {}},
        {"3", p, outra, {}},
        {"3", v, outra, {}},
        {"1", sn, outra, {"E0713"}},
        {"1", p, outra, {}},
        {"1", v, outra, {}},
        {"1", p, filial, {"E0202"}},
        {"1", p, kCnpj, {"E0202"}},
        {"1", p, "11222334000181", {}},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.opSimpNac + " " + c.totTrib + " " + c.toma);
        Dps dps;
        // A new number per case, so that an earlier issued DPS cannot turn a later one into a
        // duplicate.
        dps.nDps = std::to_string(++n);
        dps.opSimpNac = c.opSimpNac;
        dps.toma = c.toma;
        dps.valores = comTotTrib(c.totTrib);
        const Json j = Emitir(Assinar(dps.Xml()), c.codigos.empty() ? 201 : 400);
        // Collects the codes in the order of the reply. The vectors are compared whole, so an
        // extra code, a missing one or a different order fails; an issued DPS has no "erros" and
        // leaves the list empty, which matches {}.
        std::vector<std::string> codigos;
        if (j.contains("erros"))
            for (const auto& e : j["erros"]) codigos.push_back(e["codigo"]);
        EXPECT_EQ(codigos, c.codigos);
    }
}

// Issues one DPS per signature profile and a third signed by the command line, then checks key,
// content, schema and signature of what comes back. The numbers 1, 2 and 3 follow the order of
// issue, which the check of the key's number field relies on.
TEST_F(NationalEnvPeerTest, IssuesSignedNFSeOfThePublishedShapeForASignedDps) {
    for (auto perfil : {XmlsecPerfil::C14N_RsaSha1, XmlsecPerfil::C14N_RsaSha256}) {
        Dps dps;
        dps.nDps = perfil == XmlsecPerfil::C14N_RsaSha1 ? "1" : "2";
        // Kept as sent, because the NFS-e must carry exactly these bytes inside.
        const std::string enviado = Assinar(dps.Xml(), TestPki::Get().Company(), perfil);
        const Json j = Emitir(enviado);
        for (const char* m : {"tipoAmbiente", "versaoAplicativo", "dataHoraProcessamento", "idDps", "chaveAcesso",
                              "nfseXmlGZipB64"})
            EXPECT_TRUE(j.contains(m)) << m;
        EXPECT_EQ(j["tipoAmbiente"], 2);
        EXPECT_EQ(j["idDps"], dps.Id());
        const std::string chave = j["chaveAcesso"];
        // Fatal, because the substr calls and the index 49 below need all 50 characters.
        ASSERT_EQ(chave.size(), 50u);
        // Positions 0 to 6 hold the municipality, 7 and 8 two one-digit codes, 9 to 22 the CNPJ
        // and 23 to 35 the NFS-e number. The last position is the check digit of the 49 characters
        // before it.
        EXPECT_EQ(chave.substr(0, 7), "3550308");
        EXPECT_EQ(chave.substr(7, 2), "22");
        EXPECT_EQ(chave.substr(9, 14), kCnpj);
        // The field holds the NFS-e number in 13 digits, twelve zeros and one digit here. It
        // equals nDps only because this DPS is the first or second one issued by a new peer.
        EXPECT_EQ(chave.substr(23, 13), std::string(12, '0') + dps.nDps);
        EXPECT_EQ(chave[49], DigitoChaveAcesso(chave.substr(0, 49)));

        const std::string nfse = Decodificar(j["nfseXmlGZipB64"]);
        EXPECT_NE(nfse.find("<infNFSe Id=\"NFS" + chave + "\">"), std::string::npos);
        // 2.00 percent of the 1000.00 service value is 20.00.
        EXPECT_NE(nfse.find("<pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN>"), std::string::npos);
        // The DPS travels inside unchanged, its own signature still good.
        const std::string dpsSemDeclaracao = enviado.substr(enviado.find("<DPS"));
        EXPECT_NE(nfse.find(dpsSemDeclaracao), std::string::npos);
        EXPECT_TRUE(ValidaSchema(nfse, "NFSe_v1.01.xsd"));
        // Checks in process first, then with the command line below, so that the signature does
        // not rest on one verifier's reading.
        const auto v = XmlsecVerificar(nfse, TestPki::Get().Ca().certPem);
        EXPECT_TRUE(v.Valida) << v.Mensagem;
        // The reference must point to the NFS-e's own element. The embedded DPS has a signature
        // too, and matching that one would prove nothing about the NFS-e.
        EXPECT_EQ(v.IdReferencia, "NFS" + chave);
        // The NFS-e has its own algorithms, whatever the DPS used. In the first pass the DPS is
        // signed with RSA-SHA1, so a match for rsa-sha256 there comes from the NFS-e's signature.
        EXPECT_NE(nfse.find("xml-exc-c14n#WithComments"), std::string::npos);
        EXPECT_NE(nfse.find("xmldsig-more#rsa-sha256"), std::string::npos);
        EXPECT_TRUE(VerificaComXmlsec1(nfse, "infNFSe"));

        // Consultations by DPS and by key.
        auto r = Pedir("GET", "/SefinNacional/dps/" + dps.Id());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(Json::parse(r->body)["chaveAcesso"], chave);
        // The peer serves the same route with and without the /SefinNacional prefix; here the
        // short form and the HEAD method are tried together.
        r = Pedir("HEAD", "/dps/" + dps.Id());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        r = Pedir("GET", "/nfse/" + chave);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(Decodificar(Json::parse(r->body)["nfseXmlGZipB64"]), nfse);
    }
    Dps porLinhaDeComando;
    porLinhaDeComando.nDps = "3";
    const Json j = Emitir(AssinarComXmlsec1(porLinhaDeComando));
    EXPECT_EQ(j["idDps"], porLinhaDeComando.Id());

    // A well-formed Id whose number, fifteen nines, was not issued in this test: the answer is
    // 404. HEAD carries no body, so the error code is checked on the GET by key below.
    auto r = Pedir("HEAD", "/dps/DPS355030821122233300018100001999999999999999");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    r = Pedir("GET", "/nfse/" + std::string(50, '1'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(Json::parse(r->body)["erros"][0]["codigo"], CodigoNacional::kNaoEncontrado);
    // One for each signature profile and one signed by the command line.
    EXPECT_EQ(peer.Emitidas().size(), 3u);
}

// The NFS-e's values follow from the DPS's as the national layout states them.
TEST_F(NationalEnvPeerTest, IssuedValuesFollowTheNationalRules) {
    // Puts the pieces in the order the layout wants: discounts and deductions before trib,
    // municipal taxes first inside it, then the federal ones, then the approximate totals.
    const auto valores = [](const std::string& antes, const std::string& tribMun, const std::string& depois) {
        return "<vServPrest><vServ>1000.00</vServ></vServPrest>" + antes + "<trib><tribMun>" + tribMun + "</tribMun>" +
               depois + "<totTrib><pTotTrib><pTotTribFed>13.45</pTotTribFed><pTotTribEst>0.00</pTotTribEst><pTotTribMun>2.00</pTotTribMun></pTotTrib></totTrib></trib>";
    };
    // vPis and vCofins are the company's own debit; vRetCSLL holds the withheld PIS, COFINS and CSLL.
    const std::string federais =
        "<tribFed><piscofins><CST>01</CST><vBCPisCofins>1000.00</vBCPisCofins><pAliqPis>1.65</pAliqPis><pAliqCofins>7.60"
        "</pAliqCofins><vPis>16.50</vPis><vCofins>76.00</vCofins><tpRetPisCofins>{}</tpRetPisCofins></piscofins>"
        "<vRetCP>110.00</vRetCP><vRetIRRF>15.00</vRetIRRF><vRetCSLL>{}</vRetCSLL></tribFed>";
    // Works on a copy of the template. The first replace removes the first "{}", so the second
    // find lands on the next one: first the withholding type, then the withheld amount.
    const auto comRetencao = [&](const char* tp, const char* retidas) {
        std::string f = federais;
        f.replace(f.find("{}"), 2, tp);
        f.replace(f.find("{}"), 2, retidas);
        return f;
    };
    // Pairs the <valores> sent in the DPS with the text expected in the NFS-e. The comparison is
    // on the whole text, so the order of elements, the two decimals and the absence of an element
    // all count.
    struct Caso {
        const char* nome;
        std::string valores;
        std::string esperado;  // the NFS-e's <valores>
    };
    // With discounts of 100 and 50 and a deduction of 100, the base is 1000 - 100 - 100 = 800, ISS
    // at 5% is 40, and the net value is 1000 - 100 - 50 = 850: the deduction lowers the base, not
    // the net. With ISS withheld, the total is 20 + 110 + 15 + 46.50 = 191.50 and the net 808.50;
    // vPis and vCofins stay out. A 40% benefit takes 400 off the base. Without pAliq the published
    // 2.00 applies, and tribISSQN 4 leaves only vLiq.
    const Caso casos[] = {
        {"tributavel", valores("", "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>2.00</pAliq>", ""),
         "<valores><vBC>1000.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN><vLiq>1000.00</vLiq>"
         "</valores>"},
        {"descontos e deducao",
         valores("<vDescCondIncond><vDescIncond>100.00</vDescIncond><vDescCond>50.00</vDescCond></vDescCondIncond>"
                 "<vDedRed><vDR>100.00</vDR></vDedRed>",
                 "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>5.00</pAliq>", ""),
         "<valores><vCalcDR>100.00</vCalcDR><vBC>800.00</vBC><pAliqAplic>5.00</pAliqAplic><vISSQN>40.00</vISSQN>"
         "<vLiq>850.00</vLiq></valores>"},
        {"deducao em percentual",
         valores("<vDedRed><pDR>10.00</pDR></vDedRed>",
                 "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>2.00</pAliq>", ""),
         "<valores><vCalcDR>100.00</vCalcDR><vBC>900.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>18.00</vISSQN>"
         "<vLiq>1000.00</vLiq></valores>"},
        {"ISS retido e PIS, COFINS e CSLL retidos",
         valores("", "<tribISSQN>1</tribISSQN><tpRetISSQN>2</tpRetISSQN><pAliq>2.00</pAliq>", comRetencao("3", "46.50")),
         "<valores><vBC>1000.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN><vTotalRet>191.50"
         "</vTotalRet><vLiq>808.50</vLiq></valores>"},
        {"so a COFINS retida",
         valores("", "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>2.00</pAliq>", comRetencao("6", "30.00")),
         "<valores><vBC>1000.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN><vTotalRet>155.00"
         "</vTotalRet><vLiq>845.00</vLiq></valores>"},
        {"so a CSLL retida",
         valores("", "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN><pAliq>2.00</pAliq>", comRetencao("8", "10.00")),
         "<valores><vBC>1000.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN><vTotalRet>135.00"
         "</vTotalRet><vLiq>865.00</vLiq></valores>"},
        {"reducao da base por beneficio",
         valores("", "<tribISSQN>1</tribISSQN><BM><nBM>35503080100001</nBM><pRedBCBM>40.00</pRedBCBM></BM>"
                     "<tpRetISSQN>1</tpRetISSQN><pAliq>5.00</pAliq>", ""),
         "<valores><vCalcBM>400.00</vCalcBM><vBC>600.00</vBC><pAliqAplic>5.00</pAliqAplic><vISSQN>30.00</vISSQN>"
         "<vLiq>1000.00</vLiq></valores>"},
        {"aliquota publicada pelo municipio", valores("", "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN>", ""),
         "<valores><vBC>1000.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>20.00</vISSQN><vLiq>1000.00</vLiq>"
         "</valores>"},
        {"nao sujeita ao ISS", valores("", "<tribISSQN>4</tribISSQN><tpRetISSQN>1</tpRetISSQN>", ""),
         "<valores><vLiq>1000.00</vLiq></valores>"},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Dps dps;
        // Each case needs a DPS of its own, or the peer would refuse it as a duplicate.
        dps.nDps = std::to_string(++n);
        dps.valores = c.valores;
        const Json j = Emitir(Assinar(dps.Xml()));
        // A refused DPS has no such member; stopping here prints the whole reply with its codes.
        ASSERT_TRUE(j.contains("nfseXmlGZipB64")) << j.dump();
        const std::string nfse = Decodificar(j["nfseXmlGZipB64"]);
        // The embedded DPS has a <valores> as well. find returns the first one, which is the
        // NFS-e's own because the DPS comes after it.
        const std::size_t i = nfse.find("<valores>");
        ASSERT_NE(i, std::string::npos) << nfse;
        // The second search starts at i, and the 10 is the length of "</valores>", so the piece
        // compared includes its closing tag.
        EXPECT_EQ(nfse.substr(i, nfse.find("</valores>", i) + 10 - i), c.esperado);
        EXPECT_TRUE(ValidaSchema(nfse, "NFSe_v1.01.xsd"));
    }
}

// Breaks one thing at a time in an otherwise good request and expects the code for that fault. The
// same DPS is then accepted, which shows that the refusals left no trace.
TEST_F(NationalEnvPeerTest, RejectsWithTheNationalCodes) {
    const auto& pki = TestPki::Get();
    Dps base;
    base.nDps = "7";
    const std::string valido = Assinar(base.Xml());
    std::string umByte = valido;
    // Turns "TOMADOR" into "TXMADOR" after signing. The text still fits the schema, so only the
    // signature can give the change away.
    umByte[umByte.find("TOMADOR TESTE") + 1] = 'X';
    Dps foraSchema = base;
    // A letter in the municipality code. The DPS is signed after this change, so its signature
    // holds and the schema is what fails.
    foraSchema.cLocEmi = "355030A";
    Dps idErrado = base;
    // A well-formed Id ending in 99 while nDPS is 7. Xml() writes the forced Id, and the signature
    // is made over it.
    idErrado.idForcado = "DPS355030821122233300018100001000000000000099";
    Dps producao = base;
    producao.tpAmb = "1";
    std::string prefixado = valido;
    // The 11 and the 6 are the lengths of "<DPS xmlns=" and "</DPS>". The edit also spoils the
    // signature, yet the code expected is kFormacaoXml, so the peer has to look at the form of the
    // XML before it verifies.
    prefixado.replace(prefixado.find("<DPS xmlns="), 11, "<n:DPS xmlns:n=");
    prefixado.replace(prefixado.rfind("</DPS>"), 6, "</n:DPS>");

    struct Caso {
        const char* nome;
        std::string corpo;
        const char* codigo;
    };
    // The cases differ in the layer they break: signature and signer, schema and fields, XML form,
    // and finally the envelope. In "latin-1" the byte E1 is not valid UTF-8 and no other encoding
    // is declared. "sem gzip" is correct Base64 of plain XML, so it fails on decompression.
    const Caso casos[] = {
        {"um byte alterado", Corpo("dpsXmlGZipB64", umByte), CodigoNacional::kAssinatura},
        {"sem assinatura", Corpo("dpsXmlGZipB64", base.Xml()), CodigoNacional::kAssinatura},
        {"fora do schema", Corpo("dpsXmlGZipB64", Assinar(foraSchema.Xml())), CodigoNacional::kSchema},
        {"certificado de outra empresa", Corpo("dpsXmlGZipB64", Assinar(base.Xml(), pki.OtherCompany())),
         CodigoNacional::kCertificadoEmitente},
        {"assinante e-CPF", Corpo("dpsXmlGZipB64", Assinar(base.Xml(), pki.Person())), CodigoNacional::kCertificadoEmitente},
        {"certificado vencido", Corpo("dpsXmlGZipB64", Assinar(base.Xml(), pki.Expired())), CodigoNacional::kAssinatura},
        {"Id divergente", Corpo("dpsXmlGZipB64", Assinar(idErrado.Xml())), CodigoNacional::kIdDivergente},
        {"ambiente de produção", Corpo("dpsXmlGZipB64", Assinar(producao.Xml())), CodigoNacional::kAmbienteDivergente},
        {"prefixo de namespace", Corpo("dpsXmlGZipB64", prefixado), CodigoNacional::kFormacaoXml},
        {"latin-1", Corpo("dpsXmlGZipB64", std::string("<?xml version=\"1.0\"?><DPS>An\xE1lise</DPS>")),
         CodigoNacional::kFormacaoXml},
        {"mal formado", Corpo("dpsXmlGZipB64", "<DPS><infDPS></DPS>"), CodigoNacional::kFormacaoXml},
        {"sem gzip", Json{{"dpsXmlGZipB64", Base64Encode(valido)}}.dump(), CodigoNacional::kCompactacao},
        {"Base64 inválido", Json{{"dpsXmlGZipB64", "H4sI*AAA"}}.dump(), CodigoNacional::kCompactacao},
        {"membro ausente", Json{{"dps", "x"}}.dump(), CodigoNacional::kCompactacao},
        {"corpo não JSON", "dpsXmlGZipB64=abc", CodigoNacional::kCompactacao},
    };
    for (const auto& c : casos) {
        auto r = Pedir("POST", "/nfse", c.corpo);
        ASSERT_TRUE(r) << c.nome;
        EXPECT_EQ(r->status, 400) << c.nome;
        const Json j = Json::parse(r->body);
        ASSERT_TRUE(j.contains("erros")) << c.nome << ": " << r->body;
        // Only the first error is compared, which lets a reply list further ones after it.
        EXPECT_EQ(j["erros"][0]["codigo"], c.codigo) << c.nome << ": " << r->body;
        for (const char* m : {"codigo", "descricao", "complemento"}) EXPECT_TRUE(j["erros"][0].contains(m)) << c.nome;
    }
    // None of the refused requests was recorded, so number 7 is still free for the emission below.
    EXPECT_TRUE(peer.Emitidas().empty());

    // The valid one is accepted once; sent again it is a duplicate.
    Emitir(valido);
    // The very same bytes again. The refusal names the DPS through idDps, so the sender can look
    // up the note already issued.
    const Json dup = Emitir(valido, 400);
    EXPECT_EQ(dup["erros"][0]["codigo"], CodigoNacional::kDuplicidade);
    EXPECT_EQ(dup["idDps"], base.Id());
    EXPECT_EQ(peer.Emitidas().size(), 1u);
}

// Follows one note from issue to cancellation and then looks at it through each query. The order
// matters: the refused attempts come first, while the note is still valid, since afterwards they
// would meet kJaCancelada.
TEST_F(NationalEnvPeerTest, CancellationEventAndTheStateAfterIt) {
    const auto& pki = TestPki::Get();
    const Json emitida = Emitir(Assinar(Dps{}.Xml()));
    const std::string chave = emitida["chaveAcesso"];

    // Another company can neither sign as the author nor cancel as itself.
    auto r = Pedir("POST", "/nfse/" + chave + "/eventos",
                   Corpo("pedidoRegistroEventoXmlGZipB64", Assinar(PedidoCancelamento(chave), pki.OtherCompany())));
    ASSERT_TRUE(r);
    // The request names the company as author but carries the other company's signature.
    EXPECT_EQ(Json::parse(r->body)["erros"][0]["codigo"], CodigoNacional::kCertificadoEmitente);
    r = Pedir("POST", "/nfse/" + chave + "/eventos",
              Corpo("pedidoRegistroEventoXmlGZipB64",
                    Assinar(PedidoCancelamento(chave, TestPki::kCnpjOutraEmpresa), pki.OtherCompany())));
    ASSERT_TRUE(r);
    // Author and signer agree this time, yet that company did not issue the note, hence a
    // different code.
    EXPECT_EQ(Json::parse(r->body)["erros"][0]["codigo"], CodigoNacional::kAutorEvento);

    const std::string pedido = Assinar(PedidoCancelamento(chave));
    r = Pedir("POST", "/SefinNacional/nfse/" + chave + "/eventos", Corpo("pedidoRegistroEventoXmlGZipB64", pedido));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const std::string evento = Decodificar(Json::parse(r->body)["eventoXmlGZipB64"]);
    EXPECT_NE(evento.find("<infEvento Id=\"EVT" + chave + "101101001\">"), std::string::npos);
    // The search text starts at "<pedRegEvento", leaving out the XML declaration, which cannot
    // appear inside another document. The request must sit in the event unchanged, signature
    // included.
    EXPECT_NE(evento.find(pedido.substr(pedido.find("<pedRegEvento"))), std::string::npos);
    EXPECT_TRUE(ValidaSchema(evento, "evento_v1.01.xsd"));
    EXPECT_TRUE(XmlsecVerificar(evento, pki.Ca().certPem).Valida);
    EXPECT_TRUE(VerificaComXmlsec1(evento, "infEvento"));
    EXPECT_TRUE(peer.NFSe(chave)->Cancelada);

    // Cancelled: a second cancellation is refused, the queries show the event, the DANFSe says so.
    r = Pedir("POST", "/nfse/" + chave + "/eventos", Corpo("pedidoRegistroEventoXmlGZipB64", pedido));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // The same signed request as before. The peer answers by the state of the note.
    EXPECT_EQ(Json::parse(r->body)["erros"][0]["codigo"], CodigoNacional::kJaCancelada);

    // The same event through three routes: all events of the note, those of type 101101, and the
    // one with sequence 001.
    for (const std::string& caminho : {"/nfse/" + chave + "/eventos", "/nfse/" + chave + "/eventos/101101",
                                      "/nfse/" + chave + "/eventos/101101/001"}) {
        r = Pedir("GET", "/SefinNacional" + caminho);
        ASSERT_TRUE(r) << caminho;
        ASSERT_EQ(r->status, 200) << caminho;
        const Json j = Json::parse(r->body);
        ASSERT_EQ(j["eventos"].size(), 1u) << caminho;
        EXPECT_EQ(j["eventos"][0]["tipoEvento"], "101101");
        EXPECT_EQ(j["eventos"][0]["chaveAcesso"], chave);
        const std::string arquivo = j["eventos"][0]["arquivoXml"];
        // Only the route that ends in a sequence wraps the document twice, so one more Base64
        // layer is removed before the usual decoding. The other two routes wrap it once.
        const bool duplo = caminho.ends_with("/001");
        EXPECT_EQ(duplo ? Decodificar(Base64Decode(arquivo)) : Decodificar(arquivo), evento) << caminho;
    }
    // Only sequence 001 was registered, so 002 is not found.
    r = Pedir("GET", "/nfse/" + chave + "/eventos/101101/002");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    r = Pedir("GET", "/danfse/" + chave);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.compare(0, 5, "%PDF-"), 0);
    // The word is searched for in the raw bytes, which works only while the peer's PDF keeps its
    // text uncompressed.
    EXPECT_NE(r->body.find("CANCELADA"), std::string::npos);
    // For a key that was not issued, the DANFSe route answers with a "title" and "status" body
    // rather than the "erros" list of the other routes.
    r = Pedir("GET", "/danfse/" + std::string(50, '2'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find(R"("title":"Not Found","status":404)"), std::string::npos);

    // The data environment distributes the NFS-e and its event.
    r = Pedir("GET", "/contribuintes/DFe/0?cnpjConsulta=" + kCnpj);
    ASSERT_TRUE(r);
    Json lote = Json::parse(r->body);
    EXPECT_EQ(lote["StatusProcessamento"], "DOCUMENTOS_LOCALIZADOS");
    // Two documents, in the order they came about: the NFS-e at index 0 and its event at index 1.
    ASSERT_EQ(lote["LoteDFe"].size(), 2u);
    EXPECT_EQ(lote["LoteDFe"][0]["TipoDocumento"], "NFSE");
    EXPECT_EQ(Decodificar(lote["LoteDFe"][1]["ArquivoXml"]), evento);
    r = Pedir("GET", "/contribuintes/NFSe/" + chave + "/Eventos");
    ASSERT_TRUE(r);
    // This route lists only events, so the NFS-e itself is not counted.
    EXPECT_EQ(Json::parse(r->body)["LoteDFe"].size(), 1u);
    // Position 3 lies past both documents. The answer is 404, but still with a JSON body that
    // gives the processing status.
    r = Pedir("GET", "/contribuintes/DFe/3");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(Json::parse(r->body)["StatusProcessamento"], "NENHUM_DOCUMENTO_LOCALIZADO");
}

// Covers the queries for rates and agreements, with one municipality that takes part and one that
// is set not to. The last step shows that the same rate table also decides whether a DPS is
// issued.
TEST_F(NationalEnvPeerTest, MunicipalParameters) {
    peer.DefinirAliquota(3550308, "01.01.01.001", {{"Local do estabelecimento do prestador", 2.5, "2025-01-01", ""}});
    // An empty optional takes the agreement away, so the query below answers 404. A municipality
    // left alone, such as 3550308, reports that it adheres.
    peer.DefinirConvenio(5300108, std::nullopt);

    auto r = Pedir("GET", "/parametrizacao/3550308/01.01.01.001/2025-03-05/aliquota");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json j = Json::parse(r->body);
    EXPECT_EQ(j["aliquotas"]["01.01.01.001"][0]["Aliq"], 2.5);
    EXPECT_EQ(j["aliquotas"]["01.01.01.001"][0]["DtIni"], "2025-01-01");
    const std::string dh = j["dataHoraProcessamento"];
    // Fatal, because the positions checked next must exist. Dashes at 2 and 5 mean a two-digit day
    // and month before the year; an ISO date would have them at 4 and 7.
    ASSERT_EQ(dh.size(), 19u);
    EXPECT_EQ(dh[2], '-');
    EXPECT_EQ(dh[5], '-');  // day first

    r = Pedir("GET", "/parametrizacao/3550308/01.01.01.001/2024-03-05/aliquota");  // before the rate
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_FALSE(Json::parse(r->body)["mensagem"].get<std::string>().empty());
    // The code without its dots is a malformed request and gives 400, unlike the 404 above for a
    // well-formed code with no rate on that date.
    r = Pedir("GET", "/parametrizacao/3550308/010101001/2025-03-05/aliquota");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // The competence is an ISO date (a date-time gives its date); a month-first text is refused.
    r = Pedir("GET", "/parametrizacao/3550308/01.01.01.001/2025-03-05T00:00:00/aliquota");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = Pedir("GET", "/parametrizacao/3550308/01.01.01.001/03-05-2025/aliquota");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);

    r = Pedir("GET", "/parametrizacao/3550308/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["parametrosConvenio"]["aderenteAmbienteNacional"], 1);
    r = Pedir("GET", "/parametrizacao/5300108/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_FALSE(Json::parse(r->body).contains("parametrosConvenio"));

    // A municipality that publishes rates rejects a service without one.
    Dps semAliquota;
    // Service 010201 has no published rate in 3550308. The default <valores> states a pAliq of
    // 2.00, and the DPS is refused all the same.
    semAliquota.cTribNac = "010201";
    EXPECT_EQ(Emitir(Assinar(semAliquota.Xml()), 400)["erros"][0]["codigo"], "E0312");
}

TEST_F(NationalEnvPeerTest, ControlsAndInspection) {
    // The armed replies are used up one per request in the order they were armed: first the 500,
    // then the 502 with an HTML page, then the 200 with an empty body.
    peer.ProximaErro500();
    peer.ProximaHtml();
    peer.ProximaVazia();
    auto r = Pedir("GET", "/parametrizacao/3550308/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    r = Pedir("GET", "/parametrizacao/3550308/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_NE(r->body.find("<html>"), std::string::npos);
    r = Pedir("GET", "/parametrizacao/3550308/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());

    // A stall outlasts the client's time-out; the next request is served normally. The stall stays
    // within the next request's generous time-out: on a busy machine the timed-out request may never
    // reach the peer, and the next one meets the stall.
    const auto parada = std::chrono::seconds(20);
    peer.ProximaDemora(parada);
    const auto inicio = std::chrono::steady_clock::now();
    // The last argument cuts the read time-out to one second, far below the 20 seconds of the
    // stall, so the call comes back without a reply.
    r = Pedir("GET", "/parametrizacao/3550308/convenio", {}, TestPki::Get().Company(), 1);
    EXPECT_FALSE(r);
    // The client gave up on its own: had it waited for the peer, the elapsed time would have
    // reached the stall's length.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, parada);

    // Alerts come with a normal answer, so the emission below still ends in 201. The query after
    // it shows that they belong to one reply only.
    peer.ProximaComAlertas({{"A0001", "Alerta de teste", "detalhe"}});
    const std::string dps = Assinar(Dps{}.Xml());
    const Json j = Emitir(dps);
    ASSERT_TRUE(j.contains("alertas"));
    EXPECT_EQ(j["alertas"][0]["codigo"], "A0001");
    EXPECT_FALSE(Json::parse(Pedir("GET", "/parametrizacao/3550308/convenio")->body).contains("alertas"));

    const auto recebidas = peer.Recebidas();
    // Searches from the end, because a GET was sent after the emission and is the latest request
    // recorded. Dereferencing the result relies on the POST made by Emitir above.
    const auto ultima = *std::find_if(recebidas.rbegin(), recebidas.rend(),
                                      [](const NationalEnvRecebida& x) { return x.Metodo == "POST"; });
    EXPECT_EQ(ultima.Metodo, "POST");
    EXPECT_EQ(ultima.Caminho, "/SefinNacional/nfse");
    EXPECT_EQ(ultima.ContentType, "application/json");
    // The peer records the document already decoded, so it compares directly with the signed XML.
    EXPECT_EQ(ultima.Documento, dps);
    EXPECT_EQ(ultima.Status, 201);
    EXPECT_NE(ultima.SubjectCliente.find(TestPki::kRazaoEmpresa), std::string::npos);

    // Only what the engine speaks: no other method, a JSON body type for POST.
    httplib::SSLClient c("localhost", peer.Porta(), TestPki::Get().Company().certPem.string(),
                         TestPki::Get().Company().keyPem.string());
    c.set_ca_cert_path(TestPki::Get().Ca().certPem.string().c_str());
    c.set_connection_timeout(60, 0);
    c.set_read_timeout(60, 0);
    auto t = c.Post("/nfse", Corpo("dpsXmlGZipB64", dps), "text/plain");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status, 415);
    // The path exists for POST only. Without a key after it, a GET is answered 405 rather than
    // 404.
    t = c.Get("/nfse");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status, 405);
}

// The handshake asks for a client certificate of the test CA: without one, with one of another CA, or
// with an expired one, no request gets through.
TEST_F(NationalEnvPeerTest, OnlyClientsWithAValidCertificateOfTheTestCaGetIn) {
    const auto& pki = TestPki::Get();
    {
        // The constructor without certificate and key makes a client that has nothing to show when
        // the handshake asks.
        httplib::SSLClient c("localhost", peer.Porta());
        c.set_ca_cert_path(pki.Ca().certPem.string().c_str());
        c.enable_server_certificate_verification(true);
        c.set_connection_timeout(60, 0);
        c.set_read_timeout(60, 0);
        EXPECT_FALSE(c.Get("/parametrizacao/3550308/convenio")) << "sem certificado";
    }
    // Pointers, because an initializer list of the entities themselves would copy them.
    // SCOPED_TRACE names the certificate file, to tell which one got through.
    for (const PkiEntity* cliente : {&pki.ServerUntrusted(), &pki.OtherCa(), &pki.Expired()}) {
        SCOPED_TRACE(cliente->certPem.string());
        EXPECT_FALSE(Pedir("GET", "/parametrizacao/3550308/convenio", {}, *cliente));
    }
    // The refusal happens before any HTTP request is read, so nothing was recorded. The company's
    // request below then makes exactly one, which shows that the peer was listening all along.
    EXPECT_TRUE(peer.Recebidas().empty());
    auto r = Pedir("GET", "/parametrizacao/3550308/convenio");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(peer.Recebidas().size(), 1u);
}

// The signer must chain to the CA the peer was given: roots that OpenSSL would take from the
// environment (or the system) are no trust of the national environment.
TEST(NationalEnvXmlsec, TrustsTheGivenCaAlone) {
    const auto& pki = TestPki::Get();
    // The verification reads the CA from this copy, whose name carries the process id so that
    // parallel runs do not share it.
    const fs::path ca = fs::temp_directory_path() / ("talvane-peer-ca-" + std::to_string(::getpid()) + ".pem");
    fs::copy_file(pki.Ca().certPem, ca, fs::copy_options::overwrite_existing);
    const char* antes = std::getenv("SSL_CERT_FILE");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string anterior = antes ? antes : "";
    ::setenv("SSL_CERT_FILE", pki.OtherCa().certPem.string().c_str(), 1);
    Dps dps;
    // This signer's CA is the one SSL_CERT_FILE now points to. If the verifier also took roots
    // from the environment, the signature would pass.
    const auto deOutraAc = XmlsecVerificar(Assinar(dps.Xml(), pki.ServerUntrusted()), ca);
    const auto daEmpresa = XmlsecVerificar(Assinar(dps.Xml()), ca);
    // The variable belongs to the whole process, so it is put back, or removed if it was not set,
    // before any check can fail. Later tests then see the environment as it was.
    if (antes)
        ::setenv("SSL_CERT_FILE", anterior.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
    fs::remove(ca);
    EXPECT_FALSE(deOutraAc.Valida);
    // The message must speak of the CA ("AC"), so that a failure for some other reason does not
    // pass for this one.
    EXPECT_NE(deOutraAc.Mensagem.find("AC"), std::string::npos) << deOutraAc.Mensagem;
    EXPECT_TRUE(daEmpresa.Valida) << daEmpresa.Mensagem;
}

TEST(NationalEnvAccessKey, CheckDigitOfThePublishedLayout) {
    // Key of an NFS-e issued by the restricted environment in 2022 (its number field holds zeros).
    EXPECT_EQ(DigitoChaveAcesso("1400159120176113500013200000000000002209778106360"), '9');
    // The parts are joined in order, the number "0" is padded to 13 digits, and the check digit 9
    // is added at the end: 7 + 1 + 1 + 14 + 13 + 4 + 9 + 1 = 50 characters.
    EXPECT_EQ(MontarChaveAcessoNFSe("1400159", "1", "2", "01761135000132", "0", "2209", "778106360"),
              "14001591201761135000132000000000000022097781063609");
    // Remainders 0 and 1 give 0.
    EXPECT_EQ(DigitoChaveAcesso("0000000000000000000000000000000000000000000000000"), '0');
    // The municipality has five digits instead of seven and the CNPJ is a lone letter. Parts of
    // the wrong form raise an exception instead of giving a key of the wrong length.
    EXPECT_THROW(MontarChaveAcessoNFSe("35503", "2", "2", "x", "1", "2612", "1"), std::invalid_argument);
}

TEST(NationalEnvPeerList, MunicipalityListSendsEveryServiceToThePeer) {
    NationalEnvPeer peer;
    // The peer is started before the list and the address are taken from it.
    peer.Iniciar();
    const std::string ini = peer.ListaMunicipiosIni();
    const std::string base = peer.Url();
    // The list uses CR LF line ends, and the searches below include them, so a longer address on
    // the same line would not match.
    EXPECT_NE(ini.find("[PadraoNacional]\r\nVersao=1.01\r\n"), std::string::npos);
    // Production and test entries alike point to the peer, so no choice of environment leads a
    // test to a real service.
    for (const std::string chave : {"Recepcionar", "EnviarEvento", "ConsultarNFSeRps", "ConsultarNFSePorChave",
                                    "ConsultarEvento"})
        for (const std::string amb : {"Pro", "Hom"})
            EXPECT_NE(ini.find(amb + chave + "=" + base + "/SefinNacional\r\n"), std::string::npos) << amb << chave;
    EXPECT_NE(ini.find("HomConsultarDFe=" + base + "/contribuintes\r\n"), std::string::npos);
    // The DANFSe entry is the bare address, because that route starts at the root ("/danfse/" and
    // the key). The distribution entry above has its own /contribuintes prefix.
    EXPECT_NE(ini.find("ProObterDANFSE=" + base + "\r\n"), std::string::npos);
    // The name has to be localhost, the host the clients in these tests connect to while verifying
    // the server's certificate.
    EXPECT_EQ(base.rfind("https://localhost:", 0), 0u);
}

}  // namespace
}  // namespace talvane::testsupport
