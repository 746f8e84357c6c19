/*
 * Parses a returned XML, verifies the signature over its main group and only then compares what
 * that group says with what was asked. GrupoAssinado does the part common to notes and events, and
 * hands back the verified node; each public check then reads its fields from below that node and
 * not from elsewhere in the document. The first failure ends a check with false and a reason in
 * Motivo. Nodes are borrowed from the parsed document, so its DocPtr has to outlive them.
 * IdDoElemento stands apart: it reads an Id without verifying anything.
 */
#include "nfse/engine/nacional_conferencia.h"

#include <libxml/c14n.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "infra/xml_signature.h"
#include "nfse/engine/nacional_rest.h"
#include "platform/datetime.h"
#include "platform/libxml2.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Frees the whole tree at once, so an xmlNode* taken from a document dangles as soon as its DocPtr
// is reset or leaves scope.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr Ler(const std::string& texto) { return DocPtr(LerXmlDaMemoria(texto, TEntidadesXml::Substituidas).doc); }

DocPtr LerOuMotivo(const std::string& xml, std::string& motivo) {
    DocPtr doc = Ler(xml);
    // A document without a root is dropped like an unparsable one, so callers need to test only
    // the pointer before using the root.
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        motivo = "o documento não é um XML legível.";
        doc.reset();
    }
    return doc;
}

// dhProc of the group as seconds since the epoch (UTC); a time without offset is taken as UTC.
bool MomentoDoDocumento(xmlNode* inf, std::int64_t& segundos) {
    const std::string texto = Trim(ConteudoDoNo(FilhoPorNome(inf, "dhProc")));
    if (texto.empty()) return false;
    try {
        const TIsoDateTime d = ParseIso8601(texto);
        // WallTime counts days, and day 25569 is 1970-01-01. The offset is subtracted to reach
        // UTC: 25570.5 at -180 minutes gives 1.5 * 86400 + 10800 = 140400. Rounding absorbs the
        // error of a day fraction held in a double.
        const double s = (d.WallTime - 25569.0) * 86400.0 - 60.0 * d.OffsetMinutes.value_or(0);
        segundos = static_cast<std::int64_t>(std::llround(s));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The group `infElemento` (a child of the root) and the enveloped signature that follows it verify,
// by a signer trusted under `raizes` when the group was processed; answers the group. `recusado`
// tells a valid signature by a signer that is not trusted (or not valid then) from any other fault.
xmlNode* GrupoAssinado(xmlDoc* doc, const std::string& infElemento, const std::vector<std::string>& raizes,
                       std::string& motivo, bool& recusado) {
    recusado = false;
    xmlNode* inf = FilhoPorNome(xmlDocGetRootElement(doc), infElemento);
    if (!inf) {
        motivo = "o documento não tem o grupo " + infElemento + ".";
        return nullptr;
    }
    xmlNode* assinatura = nullptr;
    // Only siblings after the group are looked at. The search starts at c and must answer c
    // itself, so a Signature nested deeper inside a sibling does not count.
    for (xmlNode* c = inf->next; c && !assinatura; c = c->next)
        if (LocalizarNoPorNome(c, "Signature", kXmlDsigNamespace) == c) assinatura = c;
    if (!assinatura) {
        motivo = "o documento não está assinado.";
        return nullptr;
    }
    // The signature is verified before dhProc is read, because that time decides at which moment
    // the signer's certificate is judged.
    const TAssinaturaConferida r = ConferirAssinatura(doc, assinatura, inf);
    if (!r.Valida()) {
        motivo = r.Motivo;
        return nullptr;
    }
    std::int64_t momento = 0;
    if (!MomentoDoDocumento(inf, momento)) {
        motivo = "o documento não traz a data e hora de processamento (dhProc) legível.";
        return nullptr;
    }
    // This is the one failure that sets recusado; by now the signature itself has verified, and
    // AssinanteConfiavel has the motivo argument to fill.
    if (!AssinanteConfiavel(r.Certificado, r.Cadeia, raizes, momento, motivo)) {
        recusado = true;
        return nullptr;
    }
    return inf;
}

}  // namespace

std::string IdDoElemento(const std::string& Xml, const std::string& Elemento) {
    // An emission asks the Id of the same signed DPS at several steps: the thread's last answer is
    // kept with the text it came from, so that the text is parsed once.
    thread_local std::string ultimoXml, ultimoElemento, ultimoId;
    // The test for an empty text keeps the first call on a thread from matching the still empty
    // cache. An empty Id is cached as well, so an unreadable text is not parsed again.
    if (!Xml.empty() && Xml == ultimoXml && Elemento == ultimoElemento) return ultimoId;
    DocPtr doc = Ler(Xml);
    xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    std::string id = raiz ? AtributoDoNo(LocalizarNoPorNome(raiz, Elemento), "Id") : std::string();
    ultimoXml = Xml;
    ultimoElemento = Elemento;
    ultimoId = id;
    return id;
}

bool ConferirNFSeRetornada(const std::string& NFSe, const std::string& DpsEnviada, const std::string& IdDps,
                           const std::vector<std::string>& Raizes, std::string& Motivo, TNFSeConferida* Conferida) {
    Motivo.clear();
    if (Conferida) *Conferida = {};
    DocPtr doc = LerOuMotivo(NFSe, Motivo);
    if (!doc) return false;
    bool recusado = false;
    xmlNode* inf = GrupoAssinado(doc.get(), "infNFSe", Raizes, Motivo, recusado);
    // Copied before the early return, so the caller learns of a refused signer although the check
    // fails.
    if (Conferida) Conferida->AssinanteRecusado = recusado;
    if (!inf) return false;
    xmlNode* infDps = FilhoPorNome(FilhoPorNome(inf, "DPS"), "infDPS");
    if (!infDps) {
        Motivo = "a NFS-e não traz a DPS.";
        return false;
    }
    const std::string id = AtributoDoNo(infDps, "Id");
    // The DPS sent is parsed once: its Id is the one expected when none was given.
    DocPtr enviada = DpsEnviada.empty() ? nullptr : Ler(DpsEnviada);
    xmlNode* raizEnviada = enviada ? xmlDocGetRootElement(enviada.get()) : nullptr;
    xmlNode* infEnviada = raizEnviada ? LocalizarNoPorNome(raizEnviada, "infDPS") : nullptr;
    // A given IdDps wins over the Id inside the DPS sent. With neither at hand the expected Id is
    // empty and the comparison below is skipped.
    const std::string esperado = !IdDps.empty() || !infEnviada ? IdDps : AtributoDoNo(infEnviada, "Id");
    if (!esperado.empty() && id != esperado) {
        Motivo = "a NFS-e é da DPS " + id + ", não da DPS " + esperado + ".";
        return false;
    }
    if (!DpsEnviada.empty()) {
        // Exclusive canonicalization leaves out namespace declarations that the subtree inherits
        // but does not use, so an infDPS nested in the note can equal the one from the standalone
        // DPS, byte for byte.
        const TCanonicalizacao exclusiva{XML_C14N_EXCLUSIVE_1_0, false};
        std::string a, b;
        if (!infEnviada || !Canonicalizar(doc.get(), infDps, nullptr, exclusiva, a) ||
            !Canonicalizar(enviada.get(), infEnviada, nullptr, exclusiva, b)) {
            Motivo = "não foi possível comparar a DPS da NFS-e com a DPS enviada.";
            return false;
        }
        if (a != b) {
            Motivo = "a DPS dentro da NFS-e difere da DPS enviada.";
            return false;
        }
    }
    // Filled only after the comparisons have passed; after a failure, Conferida holds nothing but
    // the AssinanteRecusado flag.
    if (Conferida) {
        Conferida->Chave = ChaveDoIdNFSe(AtributoDoNo(inf, "Id"));
        Conferida->Numero = Trim(ConteudoDoNo(FilhoPorNome(inf, "nNFSe")));
        Conferida->IdDps = id;
    }
    return true;
}

bool ConferirEventoRetornado(const std::string& Evento, const std::string& Chave, const std::string& CodigoEvento,
                             const std::vector<std::string>& Raizes, std::string& Motivo, bool* AssinanteRecusado) {
    Motivo.clear();
    if (AssinanteRecusado) *AssinanteRecusado = false;
    DocPtr doc = LerOuMotivo(Evento, Motivo);
    if (!doc) return false;
    bool recusado = false;
    xmlNode* inf = GrupoAssinado(doc.get(), "infEvento", Raizes, Motivo, recusado);
    if (AssinanteRecusado) *AssinanteRecusado = recusado;
    if (!inf) return false;
    xmlNode* ped = FilhoPorNome(FilhoPorNome(inf, "pedRegEvento"), "infPedReg");
    if (!ped) {
        Motivo = "o evento não traz o pedido de registro.";
        return false;
    }
    const std::string chave = Trim(ConteudoDoNo(FilhoPorNome(ped, "chNFSe")));
    if (!Chave.empty() && chave != Chave) {
        Motivo = "o evento é da NFS-e " + chave + ", não da NFS-e " + Chave + ".";
        return false;
    }
    // The event type is told by an element name, not by a value: code "101101" needs a child
    // called "e101101" in the request.
    if (!CodigoEvento.empty() && !FilhoPorNome(ped, "e" + CodigoEvento)) {
        Motivo = "o evento não é do tipo " + CodigoEvento + ".";
        return false;
    }
    return true;
}

}  // namespace talvane
