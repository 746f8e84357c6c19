// The checks of a returned NFS-e and event, against documents signed by libxmlsec1 as the
// environment signs them, judged against the test CA as the environment's trusted root.
#include "nfse/engine/nacional_conferencia.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/base64.h"
#include "tests/support/growth.h"
#include "tests/support/national_env_xmlsec.h"
#include "tests/support/test_pki.h"

namespace talvane {
namespace {

using testsupport::TestPki;
using testsupport::XmlsecAssinar;
using testsupport::XmlsecPerfil;
using testsupport::XmlsecVerificar;

// Shared by the DPS, the NFS-e, the event and its request, so a DPS or request embedded in a
// larger document stays in the same namespace.
constexpr const char* kNs = "http://www.sped.fazenda.gov.br/nfse";
const std::string kChave = "41069022112223330001810000000000000012601123456789";
// The digits end in 42, agreeing with the nDPS written by Dps(); every DPS built here carries this
// same Id whatever its description.
const std::string kIdDps = "DPS410690221122233300018100001000000000000042";

// Signed with the company's key, unlike the NFS-e around it, which takes the environment's.
// Changing the description gives a DPS with the same Id but other content, so a check by Id alone
// cannot tell the two apart.
std::string Dps(const std::string& descricao = "Desenvolvimento") {
    const std::string xml = std::string("<DPS xmlns=\"") + kNs + "\" versao=\"1.01\"><infDPS Id=\"" + kIdDps +
                            "\"><tpAmb>2</tpAmb><nDPS>42</nDPS><xDescServ>" + descricao + "</xDescServ></infDPS></DPS>";
    return XmlsecAssinar(xml, TestPki::Get().Company().keyPem, TestPki::Get().Company().certPem);
}

// "yyyy-mm-ddThh:nn:ss-03:00" of a moment in seconds since the epoch.
std::string DhProc(long long segundos) {
    // The three hours are taken off first and the result is broken down as UTC, so the text does
    // not depend on the machine's time zone. Moment 0 gives 1969-12-31T21:00:00-03:00.
    const std::time_t t = static_cast<std::time_t>(segundos - 3 * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
    return buf;
}

// Within the validity of the test PKI's leaves.
long long Agora() { return (TestPki::Get().NotBefore() + TestPki::Get().NotAfter()) / 2; }

// Entries are paths, not certificate contents; the trust cases below also pass a DER file and a
// folder in the same kind of list.
const std::vector<std::string>& Raizes() {
    static const std::vector<std::string> r{TestPki::Get().Ca().certPem.string()};
    return r;
}

// Paths of the private key and of its certificate, passed on to xmlsec as they are. Swapping the
// pair is how a test changes who signs.
struct Assinante {
    std::filesystem::path chave, certificado;
};
// The test PKI's server leaf plays the environment that issues notes and events.
Assinante Ambiente() { return {TestPki::Get().Server().keyPem, TestPki::Get().Server().certPem}; }

// Builds the note around an already signed DPS, signs the whole, and only then lets `depois` edit
// the text, so whatever it changes is a change made after signing. To alter content and still have
// a matching signature, change the DPS before passing it in. A negative `momento` leaves dhProc
// out altogether.
std::string NFSe(const std::string& dps, const std::function<std::string(std::string)>& depois = nullptr,
                 const Assinante& assinante = Ambiente(), long long momento = Agora(),
                 const std::string& declaracoes = "") {
    const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFSe xmlns=\"") + kNs +
                            "\"" + declaracoes + " versao=\"1.01\"><infNFSe Id=\"NFS" + kChave +
                            "\"><verAplic>Teste</verAplic><nNFSe>7</nNFSe>" +
                            (momento < 0 ? std::string() : "<dhProc>" + DhProc(momento) + "</dhProc>") + dps +
                            "</infNFSe></NFSe>";
    // The note's signature lands after infNFSe, as the last child of the root. Helpers that search
    // from the end of the text rely on that to reach it instead of the DPS's signature.
    std::string assinada =
        XmlsecAssinar(xml, assinante.chave, assinante.certificado, XmlsecPerfil::ExcC14NComentarios);
    return depois ? depois(assinada) : assinada;
}

// The last occurrence: the NFS-e's own signature comes after the DPS's.
std::string Substituir(std::string s, const std::string& de, const std::string& para) {
    // When `de` is absent the text comes back unchanged, so a pattern that stops matching the
    // generated XML leaves a case with an unaltered document.
    const auto p = s.rfind(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

TEST(ConferenciaNacional, ReturnedNFSe) {
    const std::string dps = Dps();
    struct Caso {
        // `enviada` is the DPS that was sent, empty when only its id is known. `motivo` is a
        // fragment expected inside the reason.
        const char* nome;
        std::string nfse, enviada, idDps;
        bool ok;
        const char* motivo;
    };
    // Each failing row breaks one thing. Changing nNFSe from 7 to 8 spoils the signed content;
    // putting AAAA before the signature value adds three zero bytes to it and leaves the content
    // intact, so a different reason is due. The id row turns the final 2 into a 9. The row with
    // another DPS keeps both the Id and a valid signature, so only comparison with the DPS sent
    // can refuse it.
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
        EXPECT_EQ(ConferirNFSeRetornada(c.nfse, c.enviada, c.idDps, Raizes(), motivo), c.ok) << c.nome << ": "
                                                                                           << motivo;
        // An empty fragment is found in any string, so for accepted rows this line asks nothing
        // and the result above decides.
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.nome << ": " << motivo;
    }
    EXPECT_EQ(IdDoElemento(dps, "infDPS"), kIdDps);
}

// KeyInfo of the NFS-e's own signature (the last one) with these certificates in this order.
std::string ComCertificados(std::string nfse, const std::vector<std::string>& der) {
    const auto ini = nfse.rfind("<X509Data>");
    // Searching from `ini` keeps the range inside the last X509Data, past the one in the DPS's
    // signature.
    const auto fim = nfse.find("</X509Data>", ini);
    std::string certificados;
    for (const auto& d : der) certificados += "<X509Certificate>" + Base64Encode(d) + "</X509Certificate>";
    // The range stops just before the closing tag, which is why the new text has none. KeyInfo
    // lies outside both the signed element and SignedInfo, so swapping certificates leaves the
    // digest and the signature value untouched.
    return nfse.replace(ini, fim - ini, "<X509Data>" + certificados);
}

// The order of certificates in X509Data carries no meaning, so the signer has to be the one whose
// key verifies the signature value, not the first or the last.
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
        // xmlsec judges the same text first, confirming the expected result independently of the
        // code under test.
        const auto xmlsec = XmlsecVerificar(nfse, TestPki::Get().Ca().certPem);
        EXPECT_EQ(xmlsec.Valida, c.ok) << c.nome << ": " << xmlsec.Mensagem;
        std::string motivo;
        EXPECT_EQ(ConferirNFSeRetornada(nfse, dps, kIdDps, Raizes(), motivo), c.ok) << c.nome << ": " << motivo;
        if (!c.ok) {
            // With the CA alone, a trusted certificate is present but its key did not sign, so the
            // refusal must be about the signature value and not about trust.
            EXPECT_NE(motivo.find("valor da assinatura"), std::string::npos) << c.nome << ": " << motivo;
        }
    }
}

TEST(ConferenciaNacional, NumberAndKeyComeFromTheVerifiedElement) {
    // Unsigned look-alikes ahead of the signed group, which a reading of the text would take.
    const std::string outraChave = "41069022112223330001810000000000000099901123456789";
    // The decoy goes in as a sibling before the signed infNFSe. The signature refers to the real
    // element, so the digest still holds and the note is accepted; a search for the first nNFSe
    // would give 999 instead of 7.
    const std::string nfse = Substituir(NFSe(Dps()), "<infNFSe ",
                                        "<xExtra><infNFSe Id=\"NFS" + outraChave +
                                            "\"/><nNFSe>999</nNFSe></xExtra><infNFSe ");
    std::string motivo;
    TNFSeConferida conferida;
    // The sent DPS is left empty, so the note is tied to the request by the id alone.
    ASSERT_TRUE(ConferirNFSeRetornada(nfse, "", kIdDps, Raizes(), motivo, &conferida)) << motivo;
    EXPECT_EQ(conferida.Chave, kChave);
    EXPECT_EQ(conferida.Numero, "7");
    EXPECT_EQ(conferida.IdDps, kIdDps);
}

// The event's Id is EVT, the key, the type 101101 and the sequence 001, in step with nSeqEvento 1
// and the e101101 element. The request inside has no signature of its own; the environment's
// signature is the only one.
std::string Evento(const Assinante& assinante = Ambiente()) {
    const std::string pedido = std::string("<pedRegEvento xmlns=\"") + kNs + "\" versao=\"1.01\"><infPedReg Id=\"PRE" +
                               kChave + "101101\"><chNFSe>" + kChave +
                               "</chNFSe><e101101><xDesc>Cancelamento de NFS-e</xDesc></e101101></infPedReg>"
                               "</pedRegEvento>";
    return XmlsecAssinar(std::string("<evento xmlns=\"") + kNs + "\" versao=\"1.01\"><infEvento Id=\"EVT" + kChave +
                             "101101001\"><nSeqEvento>1</nSeqEvento><dhProc>" + DhProc(Agora()) + "</dhProc>" +
                             pedido + "</infEvento></evento>",
                         assinante.chave, assinante.certificado, XmlsecPerfil::ExcC14NComentarios);
}

TEST(ConferenciaNacional, ReturnedEvent) {
    const std::string evento = Evento();
    std::string motivo;
    EXPECT_TRUE(ConferirEventoRetornado(evento, kChave, "101101", Raizes(), motivo)) << motivo;
    // Only the key's last digit differs, 0 for 9, and the type is left empty, so the key must
    // cause the refusal.
    EXPECT_FALSE(ConferirEventoRetornado(evento, kChave.substr(0, 49) + "0", "", Raizes(), motivo));
    EXPECT_NE(motivo.find("não da NFS-e"), std::string::npos) << motivo;
    // The signature and the key both hold here; asking for another event type is enough to refuse
    // the event.
    EXPECT_FALSE(ConferirEventoRetornado(evento, kChave, "105102", Raizes(), motivo));
    EXPECT_FALSE(
        ConferirEventoRetornado(Substituir(evento, "<nSeqEvento>1", "<nSeqEvento>2"), kChave, "", Raizes(), motivo));
    EXPECT_NE(motivo.find("foi alterado"), std::string::npos) << motivo;
    // A cancellation re-signed by someone the environment's store does not know.
    const Assinante estranho{TestPki::Get().ServerUntrusted().keyPem, TestPki::Get().ServerUntrusted().certPem};
    // The event is whole and its signature matches its certificate, so nothing but the missing
    // trusted root can refuse it.
    EXPECT_FALSE(ConferirEventoRetornado(Evento(estranho), kChave, "101101", Raizes(), motivo));
    EXPECT_NE(motivo.find("autoridade confiável"), std::string::npos) << motivo;
}

// The signer must chain to the store of the environment and be valid when the note was processed.
TEST(ConferenciaNacional, OnlyASignerOfTheEnvironmentsStoreValidAtTheNotesTimeIsTrusted) {
    const auto& pki = TestPki::Get();
    const std::string dps = Dps();
    const Assinante estranho{pki.ServerUntrusted().keyPem, pki.ServerUntrusted().certPem};
    // Here the CA's own key signs the note, covering a signer that is itself a root, though not
    // one in the store.
    const Assinante acEstranha{pki.OtherCa().keyPem, pki.OtherCa().certPem};
    const Assinante vencido{pki.Expired().keyPem, pki.Expired().certPem};
    const std::string otherCaDer = pki.OtherCa().CertDerBytes();
    // A folder of the roots, as the ICP-Brasil store is kept.
    const std::filesystem::path pasta = std::filesystem::path(::testing::TempDir()) / "raizes-do-ambiente";
    std::filesystem::create_directories(pasta);
    // The temporary folder can outlive a run; without overwriting, the copy would throw the next
    // time.
    std::filesystem::copy_file(pki.Ca().certPem, pasta / "ac-raiz.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // Never created. It serves both as an entry to be passed over beside a good one and as the
    // whole store, where the reason must name it.
    const std::string semNada = ::testing::TempDir() + "raizes-inexistentes";
    struct Caso {
        const char* nome;
        std::string nfse;
        std::vector<std::string> raizes;
        bool ok;
        const char* motivo;
    };
    // The first four rows give the same root in different forms. In the untrusted rows the
    // signature is sound, and carrying the CA in KeyInfo must not make it trusted. The last three
    // turn on time: validity is judged at the note's dhProc, so a note dated 86400 seconds, one
    // day, before the certificate begins is refused though the signer is otherwise accepted, and a
    // note without dhProc offers no moment to judge by.
    const std::vector<Caso> casos = {
        {"the environment's signer", NFSe(dps), Raizes(), true, ""},
        {"the store as DER", NFSe(dps), {pki.Ca().certDer.string()}, true, ""},
        {"the store as a folder", NFSe(dps), {pasta.string()}, true, ""},
        {"the store beside missing entries", NFSe(dps), {semNada, "", pki.Ca().certPem.string()}, true, ""},
        {"altered and re-signed by a CA nobody trusts",
         NFSe(Substituir(dps, "<nDPS>", "<vLiq>9000.00</vLiq><nDPS>"), nullptr, estranho), Raizes(), false,
         "autoridade confiável"},
        {"re-signed, the untrusted CA carried in KeyInfo",
         NFSe(dps, [&](std::string s) { return ComCertificados(s, {pki.ServerUntrusted().CertDerBytes(), otherCaDer}); },
              estranho),
         Raizes(), false, "autoridade confiável"},
        {"signed by the untrusted CA itself", NFSe(dps, nullptr, acEstranha), Raizes(), false, "autoridade confiável"},
        {"no store at all", NFSe(dps), {semNada}, false, "raizes-inexistentes"},
        {"an expired signer, now", NFSe(dps, nullptr, vencido, Agora()), Raizes(), false, "não era válido"},
        {"a note dated before its signer", NFSe(dps, nullptr, Ambiente(), pki.NotBefore() - 86400), Raizes(), false,
         "não era válido"},
        {"no dhProc", NFSe(dps, nullptr, Ambiente(), -1), Raizes(), false, "dhProc"},
    };
    for (const auto& c : casos) {
        std::string motivo;
        EXPECT_EQ(ConferirNFSeRetornada(c.nfse, dps, kIdDps, c.raizes, motivo), c.ok) << c.nome << ": " << motivo;
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.nome << ": " << motivo;
    }
}

// Checking a note signed with inclusive C14N (as the environment's 2022 note is) costs in proportion
// to the note: 8 times the namespace declarations on the root, or 8 times the elements, about 8 times
// as much.
TEST(ConferenciaNacional, CheckingANoteGrowsLinearlyWithIt) {
    // Makes a note with no DPS, twelve prefixes declared on the root and as many xObs elements as
    // asked. Inclusive C14N carries the root's declarations into the canonical form of infNFSe, so
    // both sizes add to the work of the digest.
    auto assinada = [](int elementos) {
        std::string corpo;
        for (int i = 0; i < elementos; ++i) corpo += "<xObs n=\"" + std::to_string(i) + "\">servico</xObs>";
        std::string d;
        for (int i = 0; i < 12; ++i) d += " xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\"";
        const std::string xml = std::string("<NFSe xmlns=\"") + kNs + "\"" + d + " versao=\"1.01\"><infNFSe Id=\"NFS" +
                                kChave + "\"><nNFSe>7</nNFSe><dhProc>" + DhProc(Agora()) + "</dhProc>" + corpo +
                                "</infNFSe></NFSe>";
        return XmlsecAssinar(xml, TestPki::Get().Server().keyPem, TestPki::Get().Server().certPem,
                             XmlsecPerfil::C14N_RsaSha256);
    };
    testsupport::ExpectLinear("namespace declarations on the root", 1000, [&](int n) {
        std::string nfse = assinada(1);
        std::string d;
        for (int i = 0; i < n; ++i) d += " xmlns:q" + std::to_string(i) + "=\"urn:q" + std::to_string(i) + "\"";
        // The first " versao=" belongs to the root, so the declarations land there. Added after
        // signing, they enter the canonical form and change the digest, hence the refusal expected
        // below; the canonicalization being measured is still done.
        nfse.insert(nfse.find(" versao="), d);
        // Building and signing are finished before this function exists; it holds its own copy of
        // the note and does nothing but the check.
        return std::function<void()>([nfse] {
            std::string motivo;
            EXPECT_FALSE(ConferirNFSeRetornada(nfse, "", "", Raizes(), motivo));
        });
    });
    testsupport::ExpectLinear("elements", 400, [&](int n) {
        const std::string nfse = assinada(n);
        return std::function<void()>([nfse] {
            std::string motivo;
            // Signature and signer pass; only the DPS is missing from this note.
            EXPECT_FALSE(ConferirNFSeRetornada(nfse, "", "", Raizes(), motivo));
            // The exact text matters: an earlier refusal would also return false, but without
            // going through the work whose growth is measured.
            EXPECT_EQ(motivo, "a NFS-e não traz a DPS.");
        });
    });
}

}  // namespace
}  // namespace talvane
