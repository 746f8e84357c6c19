#include "nfse/engine/nacional_conferencia.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "infra/openssl.h"
#include "platform/base64.h"
#include "platform/libxml2.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

const char* Txt(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

DocPtr Ler(const std::string& texto) {
    return DocPtr(LerXmlDaMemoria(texto, TEntidadesXml::Substituidas).doc);
}

bool Elemento(xmlNode* n, const char* nome, const char* ns = nullptr) {
    if (!n || n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(nome)))
        return false;
    return !ns || (n->ns && n->ns->href && xmlStrEqual(n->ns->href, reinterpret_cast<const xmlChar*>(ns)));
}

xmlNode* Filho(xmlNode* pai, const char* nome, const char* ns = nullptr) {
    for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
        if (Elemento(c, nome, ns)) return c;
    return nullptr;
}

xmlNode* Descendente(xmlNode* no, const char* nome) {
    for (xmlNode* c = no ? no->children : nullptr; c; c = c->next) {
        if (Elemento(c, nome)) return c;
        if (xmlNode* a = Descendente(c, nome)) return a;
    }
    return nullptr;
}

std::string Atributo(xmlNode* n, const char* nome) {
    xmlChar* v = n ? xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome)) : nullptr;
    std::string r = v ? Txt(v) : "";
    xmlFree(v);
    return r;
}

std::string Conteudo(xmlNode* n) {
    xmlChar* c = n ? xmlNodeGetContent(n) : nullptr;
    std::string r = c ? Txt(c) : "";
    xmlFree(c);
    return r;
}

std::string SemBrancos(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') r += c;
    return r;
}

struct Selecao {
    xmlNode* apice;
    xmlNode* excluido;  // the enveloped signature, when it lies inside the apex
};

bool Dentro(xmlNode* n, xmlNode* alvo) {
    for (; n; n = n->parent)
        if (n == alvo) return true;
    return false;
}

// The subtree of the apex as an XPath node set (namespace nodes in scope included), without the
// enveloped signature.
int Visivel(void* dados, xmlNodePtr node, xmlNodePtr parent) {
    const auto* s = static_cast<const Selecao*>(dados);
    xmlNodePtr n = node;
    if (!n || n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) n = parent;
    if (!Dentro(n, s->apice)) return 0;
    return s->excluido && Dentro(n, s->excluido) ? 0 : 1;
}

bool Canonico(xmlDoc* doc, xmlNode* apice, xmlNode* excluido, int modo, int comentarios, std::string& saida) {
    Selecao s{apice, excluido};
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    if (!buf) return false;
    const int r = xmlC14NExecute(doc, Visivel, &s, modo, nullptr, comentarios, buf);
    bool ok = false;
    if (r >= 0) {
        const xmlChar* c = xmlOutputBufferGetContent(buf);
        const auto n = xmlOutputBufferGetSize(buf);
        if (c && n > 0) {
            saida.assign(Txt(c), n);
            ok = true;
        }
    }
    xmlOutputBufferClose(buf);
    return ok;
}

// The canonicalization of an algorithm URI; false for one this check does not know.
bool ModoC14N(const std::string& uri, int& modo, int& comentarios) {
    if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315") {
        modo = XML_C14N_1_0;
        comentarios = 0;
    } else if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments") {
        modo = XML_C14N_1_0;
        comentarios = 1;
    } else if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#") {
        modo = XML_C14N_EXCLUSIVE_1_0;
        comentarios = 0;
    } else if (uri == "http://www.w3.org/2001/10/xml-exc-c14n#WithComments") {
        modo = XML_C14N_EXCLUSIVE_1_0;
        comentarios = 1;
    } else if (uri == "http://www.w3.org/2006/12/xml-c14n11") {
        modo = XML_C14N_1_1;
        comentarios = 0;
    } else if (uri == "http://www.w3.org/2006/12/xml-c14n11#WithComments") {
        modo = XML_C14N_1_1;
        comentarios = 1;
    } else {
        return false;
    }
    return true;
}

const EVP_MD* Digest(const std::string& uri) {
    if (uri == "http://www.w3.org/2000/09/xmldsig#sha1" || uri == "http://www.w3.org/2000/09/xmldsig#rsa-sha1")
        return EVP_sha1();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha256" || uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
        return EVP_sha256();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha512" || uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512")
        return EVP_sha512();
    return nullptr;
}

std::string Resumo(const EVP_MD* md, const std::string& dados) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), out, &n, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), n);
}

bool VerificarValor(const std::string& certB64, const EVP_MD* md, const std::string& dados,
                    const std::string& assinatura) {
    const std::string der = Base64Decode(SemBrancos(certB64));
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!cert) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    if (!chave) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, chave.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

bool ConferirNoDocumento(xmlDoc* doc, const std::string& infElemento, std::string& motivo) {
    xmlNode* raiz = xmlDocGetRootElement(doc);
    xmlNode* inf = Filho(raiz, infElemento.c_str());
    if (!inf) {
        motivo = "o documento não tem o grupo " + infElemento + ".";
        return false;
    }
    const std::string id = Atributo(inf, "Id");
    xmlNode* assinatura = nullptr;
    for (xmlNode* c = inf->next; c && !assinatura; c = c->next)
        if (Elemento(c, "Signature", kDsig)) assinatura = c;
    if (!assinatura) {
        motivo = "o documento não está assinado.";
        return false;
    }
    xmlNode* si = Filho(assinatura, "SignedInfo", kDsig);
    xmlNode* ref = Filho(si, "Reference", kDsig);
    if (!si || !ref) {
        motivo = "a assinatura não tem SignedInfo/Reference.";
        return false;
    }
    if (Atributo(ref, "URI") != "#" + id || id.empty()) {
        motivo = "a assinatura não se refere ao grupo " + infElemento + " (Id " + id + ").";
        return false;
    }
    // A bare same-document reference leaves comments out, whatever the transform says.
    int modo = XML_C14N_1_0, comentarios = 0;
    bool envelopada = false;
    for (xmlNode* t = Filho(Filho(ref, "Transforms", kDsig), "Transform", kDsig); t; t = t->next) {
        if (!Elemento(t, "Transform", kDsig)) continue;
        const std::string alg = Atributo(t, "Algorithm");
        int m = 0, c = 0;
        if (alg == "http://www.w3.org/2000/09/xmldsig#enveloped-signature") {
            envelopada = true;
        } else if (ModoC14N(alg, m, c)) {
            modo = m;
        } else {
            motivo = "transformação de assinatura não reconhecida: " + alg + ".";
            return false;
        }
    }
    (void)envelopada;
    const EVP_MD* mdRef = Digest(Atributo(Filho(ref, "DigestMethod", kDsig), "Algorithm"));
    if (!mdRef) {
        motivo = "algoritmo de resumo não reconhecido.";
        return false;
    }
    std::string canonico;
    if (!Canonico(doc, inf, assinatura, modo, comentarios, canonico)) {
        motivo = "não foi possível canonicalizar o grupo " + infElemento + ".";
        return false;
    }
    if (Resumo(mdRef, canonico) != Base64Decode(SemBrancos(Conteudo(Filho(ref, "DigestValue", kDsig))))) {
        motivo = "o conteúdo assinado do grupo " + infElemento + " foi alterado (o resumo não confere).";
        return false;
    }
    int modoSI = XML_C14N_1_0, comentariosSI = 0;
    if (!ModoC14N(Atributo(Filho(si, "CanonicalizationMethod", kDsig), "Algorithm"), modoSI, comentariosSI)) {
        motivo = "canonicalização da assinatura não reconhecida.";
        return false;
    }
    const EVP_MD* mdSI = Digest(Atributo(Filho(si, "SignatureMethod", kDsig), "Algorithm"));
    std::string canonicoSI;
    if (!mdSI || !Canonico(doc, si, nullptr, modoSI, comentariosSI, canonicoSI)) {
        motivo = "método de assinatura não reconhecido.";
        return false;
    }
    InicializarOpenSSL();
    const std::string valor = Base64Decode(SemBrancos(Conteudo(Filho(assinatura, "SignatureValue", kDsig))));
    const std::string cert = Conteudo(Descendente(Filho(assinatura, "KeyInfo", kDsig), "X509Certificate"));
    if (cert.empty()) {
        motivo = "a assinatura não traz o certificado do assinante.";
        return false;
    }
    if (!VerificarValor(cert, mdSI, canonicoSI, valor)) {
        motivo = "o valor da assinatura não confere com o certificado do assinante.";
        return false;
    }
    return true;
}

DocPtr LerOuMotivo(const std::string& xml, std::string& motivo) {
    DocPtr doc = Ler(xml);
    if (!doc || !xmlDocGetRootElement(doc.get())) motivo = "o documento não é um XML legível.";
    return doc;
}

}  // namespace

bool ConferirAssinaturaEnvelopada(const std::string& Xml, const std::string& InfElemento, std::string& Motivo) {
    Motivo.clear();
    DocPtr doc = LerOuMotivo(Xml, Motivo);
    if (!doc || !xmlDocGetRootElement(doc.get())) return false;
    return ConferirNoDocumento(doc.get(), InfElemento, Motivo);
}

namespace {

xmlNode* PorNome(xmlNode* raiz, const std::string& nome) {
    if (Elemento(raiz, nome.c_str())) return raiz;
    return Descendente(raiz, nome.c_str());
}

}  // namespace

std::string IdDoElemento(const std::string& Xml, const std::string& Elemento) {
    DocPtr doc = Ler(Xml);
    xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    return raiz ? Atributo(PorNome(raiz, Elemento), "Id") : std::string();
}

bool ConferirNFSeRetornada(const std::string& NFSe, const std::string& DpsEnviada, const std::string& IdDps,
                           std::string& Motivo) {
    Motivo.clear();
    DocPtr doc = LerOuMotivo(NFSe, Motivo);
    if (!doc || !xmlDocGetRootElement(doc.get())) return false;
    if (!ConferirNoDocumento(doc.get(), "infNFSe", Motivo)) return false;
    xmlNode* inf = Filho(xmlDocGetRootElement(doc.get()), "infNFSe");
    xmlNode* infDps = Filho(Filho(inf, "DPS"), "infDPS");
    if (!infDps) {
        Motivo = "a NFS-e não traz a DPS.";
        return false;
    }
    const std::string id = Atributo(infDps, "Id");
    if (!IdDps.empty() && id != IdDps) {
        Motivo = "a NFS-e é da DPS " + id + ", não da DPS " + IdDps + ".";
        return false;
    }
    if (DpsEnviada.empty()) return true;
    DocPtr enviada = Ler(DpsEnviada);
    xmlNode* raizEnviada = enviada ? xmlDocGetRootElement(enviada.get()) : nullptr;
    xmlNode* infEnviada = raizEnviada ? PorNome(raizEnviada, "infDPS") : nullptr;
    std::string a, b;
    if (!infEnviada || !Canonico(doc.get(), infDps, nullptr, XML_C14N_EXCLUSIVE_1_0, 0, a) ||
        !Canonico(enviada.get(), infEnviada, nullptr, XML_C14N_EXCLUSIVE_1_0, 0, b)) {
        Motivo = "não foi possível comparar a DPS da NFS-e com a DPS enviada.";
        return false;
    }
    if (a != b) {
        Motivo = "a DPS dentro da NFS-e difere da DPS enviada.";
        return false;
    }
    return true;
}

bool ConferirEventoRetornado(const std::string& Evento, const std::string& Chave, const std::string& CodigoEvento,
                             std::string& Motivo) {
    Motivo.clear();
    DocPtr doc = LerOuMotivo(Evento, Motivo);
    if (!doc || !xmlDocGetRootElement(doc.get())) return false;
    if (!ConferirNoDocumento(doc.get(), "infEvento", Motivo)) return false;
    xmlNode* inf = Filho(xmlDocGetRootElement(doc.get()), "infEvento");
    xmlNode* ped = Filho(Filho(inf, "pedRegEvento"), "infPedReg");
    if (!ped) {
        Motivo = "o evento não traz o pedido de registro.";
        return false;
    }
    const std::string chave = Trim(Conteudo(Filho(ped, "chNFSe")));
    if (!Chave.empty() && chave != Chave) {
        Motivo = "o evento é da NFS-e " + chave + ", não da NFS-e " + Chave + ".";
        return false;
    }
    if (!CodigoEvento.empty() && !Filho(ped, ("e" + CodigoEvento).c_str())) {
        Motivo = "o evento não é do tipo " + CodigoEvento + ".";
        return false;
    }
    return true;
}

}  // namespace talvane
