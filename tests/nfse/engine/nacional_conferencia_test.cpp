// The checks of a returned NFS-e and event, against documents signed by libxmlsec1 as the
// environment signs them.
#include "nfse/engine/nacional_conferencia.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base64.h"
#include "tests/support/national_env_xmlsec.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::TestPki;
using testsupport::XmlsecAssinar;
using testsupport::XmlsecPerfil;
using testsupport::XmlsecVerificar;

constexpr const char* kNs = "http://www.sped.fazenda.gov.br/nfse";
const std::string kChave = "41069022112223330001810000000000000012601123456789";
const std::string kIdDps = "DPS410690221122233300018100001000000000000042";

std::string Dps(const std::string& descricao = "Desenvolvimento") {
    const std::string xml = std::string("<DPS xmlns=\"") + kNs + "\" versao=\"1.01\"><infDPS Id=\"" + kIdDps +
                            "\"><tpAmb>2</tpAmb><nDPS>42</nDPS><xDescServ>" + descricao + "</xDescServ></infDPS></DPS>";
    return XmlsecAssinar(xml, TestPki::Get().Company().keyPem, TestPki::Get().Company().certPem);
}

std::string NFSe(const std::string& dps, const std::function<std::string(std::string)>& depois = nullptr) {
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"") + kNs +
                            "\" versao=\"1.01\"><infNFSe Id=\"NFS" + kChave +
                            "\"><verAplic>Teste</verAplic><nNFSe>7</nNFSe>" + dps + "</infNFSe></NFSe>";
    std::string assinada =
        XmlsecAssinar(xml, TestPki::Get().Server().keyPem, TestPki::Get().Server().certPem,
                      XmlsecPerfil::ExcC14NComentarios);
    return depois ? depois(assinada) : assinada;
}

// The last occurrence: the NFS-e's own signature comes after the DPS's.
std::string Substituir(std::string s, const std::string& de, const std::string& para) {
    const auto p = s.rfind(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

TEST(ConferenciaNacional, ReturnedNFSe) {
    const std::string dps = Dps();
    struct Caso {
        const char* nome;
        std::string nfse, enviada, idDps;
        bool ok;
        const char* motivo;
    };
    const std::vector<Caso> casos = {
        {"as issued", NFSe(dps), dps, kIdDps, true, ""},
        {"as issued, only the id known", NFSe(dps), "", kIdDps, true, ""},
        {"content altered after signing",
         NFSe(dps, [](std::string s) { return Substituir(s, "<nNFSe>7<", "<nNFSe>8<"); }), dps, kIdDps, false,
         "foi alterado"},
        {"signature value altered",
         NFSe(dps, [](std::string s) { return Substituir(s, "<SignatureValue>", "<SignatureValue>AAAA"); }), dps,
         kIdDps, false, "valor da assinatura"},
        {"not signed", NFSe(dps, [](std::string s) { return s.substr(0, s.rfind("<Signature xmlns")) + "</NFSe>"; }), dps,
         kIdDps, false, "não está assinado"},
        {"another DPS id", NFSe(dps), dps, kIdDps.substr(0, 44) + "9", false, "não da DPS"},
        {"validly signed around another DPS", NFSe(Dps("Outro servico")), dps, kIdDps, false,
         "difere da DPS enviada"},
        {"not XML", "{\"erro\":1}", dps, kIdDps, false, "XML"},
    };
    for (const auto& c : casos) {
        std::string motivo;
        EXPECT_EQ(ConferirNFSeRetornada(c.nfse, c.enviada, c.idDps, motivo), c.ok) << c.nome << ": " << motivo;
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.nome << ": " << motivo;
    }
    EXPECT_EQ(IdDoElemento(dps, "infDPS"), kIdDps);
}

// KeyInfo of the NFS-e's own signature (the last one) with these certificates in this order.
std::string ComCertificados(std::string nfse, const std::vector<std::string>& der) {
    const auto ini = nfse.rfind("<X509Data>");
    const auto fim = nfse.find("</X509Data>", ini);
    std::string certificados;
    for (const auto& d : der) certificados += "<X509Certificate>" + Base64Encode(d) + "</X509Certificate>";
    return nfse.replace(ini, fim - ini, "<X509Data>" + certificados);
}

TEST(ConferenciaNacional, TheSignerIsFoundAmongTheCertificatesOfKeyInfo) {
    const std::string dps = Dps();
    const std::string ca = TestPki::Get().Ca().CertDerBytes();
    const std::string servidor = TestPki::Get().Server().CertDerBytes();
    struct Caso {
        const char* nome;
        std::vector<std::string> certificados;
        bool ok;
    };
    const Caso casos[] = {
        {"the chain, CA first", {ca, servidor}, true},
        {"the chain, signer first", {servidor, ca}, true},
        {"only the CA", {ca}, false},
    };
    for (const auto& c : casos) {
        const std::string nfse = ComCertificados(NFSe(dps), c.certificados);
        const auto xmlsec = XmlsecVerificar(nfse, TestPki::Get().Ca().certPem);
        EXPECT_EQ(xmlsec.Valida, c.ok) << c.nome << ": " << xmlsec.Mensagem;
        std::string motivo;
        EXPECT_EQ(ConferirNFSeRetornada(nfse, dps, kIdDps, motivo), c.ok) << c.nome << ": " << motivo;
        if (!c.ok) {
            EXPECT_NE(motivo.find("valor da assinatura"), std::string::npos) << c.nome << ": " << motivo;
        }
    }
}

TEST(ConferenciaNacional, NumberAndKeyComeFromTheVerifiedElement) {
    // Unsigned look-alikes ahead of the signed group, which a reading of the text would take.
    const std::string outraChave = "41069022112223330001810000000000000099901123456789";
    const std::string nfse = Substituir(NFSe(Dps()), "<infNFSe ",
                                        "<xExtra><infNFSe Id=\"NFS" + outraChave +
                                            "\"/><nNFSe>999</nNFSe></xExtra><infNFSe ");
    std::string motivo;
    TNFSeConferida conferida;
    ASSERT_TRUE(ConferirNFSeRetornada(nfse, "", kIdDps, motivo, &conferida)) << motivo;
    EXPECT_EQ(conferida.Chave, kChave);
    EXPECT_EQ(conferida.Numero, "7");
    EXPECT_EQ(conferida.IdDps, kIdDps);
}

TEST(ConferenciaNacional, ReturnedEvent) {
    const std::string pedido = std::string("<pedRegEvento xmlns=\"") + kNs + "\" versao=\"1.01\"><infPedReg Id=\"PRE" +
                               kChave + "101101\"><chNFSe>" + kChave +
                               "</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc></e101101></infPedReg>"
                               "</pedRegEvento>";
    const std::string evento = XmlsecAssinar(std::string("<evento xmlns=\"") + kNs + "\" versao=\"1.01\"><infEvento Id=\"EVT" +
                                                 kChave + "101101001\"><nSeqEvento>1</nSeqEvento>" + pedido +
                                                 "</infEvento></evento>",
                                             TestPki::Get().Server().keyPem, TestPki::Get().Server().certPem,
                                             XmlsecPerfil::ExcC14NComentarios);
    std::string motivo;
    EXPECT_TRUE(ConferirEventoRetornado(evento, kChave, "101101", motivo)) << motivo;
    EXPECT_FALSE(ConferirEventoRetornado(evento, kChave.substr(0, 49) + "0", "", motivo));
    EXPECT_NE(motivo.find("não da NFS-e"), std::string::npos) << motivo;
    EXPECT_FALSE(ConferirEventoRetornado(evento, kChave, "105102", motivo));
    EXPECT_FALSE(ConferirEventoRetornado(Substituir(evento, "<nSeqEvento>1", "<nSeqEvento>2"), kChave, "", motivo));
    EXPECT_NE(motivo.find("foi alterado"), std::string::npos) << motivo;
}

}  // namespace
}  // namespace talvane
