/*
 * Signs and verifies enveloped XML signatures with xmlsec over OpenSSL, and reads the CNPJ or CPF
 * held in a certificate's alternative names. Signing and verifying follow the same path: take the
 * process-wide lock, start the libraries once, clear the collected error text, parse, and treat
 * the root's first child element as the signed content, found through its Id. Signing returns the
 * input text with the Signature inserted before the root's end tag and throws on failure.
 * Verification reports a bad document in its result instead, throwing only when the libraries
 * cannot start, and on success hands back the signer's DER certificate, the form the two
 * certificate readers take.
 */
#include "tests/support/national_env_xmlsec.h"
#include "platform/text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace talvane::testsupport {

namespace {

// xmlsec keeps process-wide state and reports errors through one callback: every use is serialised.
std::mutex gXmlsec;
// Guarded by gXmlsec. Collects the errors of one signing or verification, which clears it at the
// start; otherwise a message would carry the errors of an earlier call.
std::string gUltimoErro;

// Called by xmlsec during a library call, so the thread already holds gXmlsec. One failure may be
// reported several times as it passes up through the library, hence the appending: reports are
// joined by "; " and the non-empty parts of each by ": ", so function "f", subject "s" and message
// "m" give "f: s: m".
void AoErro(const char*, int, const char* func, const char* objeto, const char* sujeito, int, const char* msg) {
    std::string linha;
    if (func && *func) linha += func;
    if (objeto && *objeto) linha += std::string(linha.empty() ? "" : ": ") + objeto;
    if (sujeito && *sujeito) linha += std::string(linha.empty() ? "" : ": ") + sujeito;
    if (msg && *msg) linha += std::string(linha.empty() ? "" : ": ") + msg;
    if (!gUltimoErro.empty()) gUltimoErro += "; ";
    gUltimoErro += linha;
}

// The caller must hold gXmlsec, since the flag is a plain bool. It is set only at the end, so a
// start that throws is tried again by the next call.
void Iniciar() {
    static bool iniciado = false;
    if (iniciado) return;
    xmlInitParser();
    if (xmlSecInit() < 0) throw std::runtime_error("xmlsec: falha ao iniciar");
    // The check gives 1 for a compatible library, 0 for an incompatible one and a negative value
    // on error, hence the comparison with 1.
    if (xmlSecCheckVersion() != 1) throw std::runtime_error("xmlsec: versão da biblioteca incompatível");
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
        throw std::runtime_error("xmlsec: falha ao iniciar o OpenSSL");
    xmlSecErrorsSetCallback(AoErro);
    // One-line Base64 values (xmlsec wants a positive width): a signed document stays valid when its
    // line breaks are stripped.
    xmlSecBase64SetDefaultLineSize(1 << 20);
    iniciado = true;
}

// Frees the tree on every way out, exceptions included, along with the nodes added to it. Declare
// it before the Ctx that works on it, so that the context is destroyed first.
struct Doc {
    xmlDocPtr p = nullptr;
    ~Doc() {
        if (p) xmlFreeDoc(p);
    }
};
// Destroying the context also destroys the key stored in its signKey, so that key must not be
// freed separately.
struct Ctx {
    xmlSecDSigCtxPtr p = nullptr;
    ~Ctx() {
        if (p) xmlSecDSigCtxDestroy(p);
    }
};

xmlDocPtr Ler(const std::string& xml) {
    // No network, no external DTD, entities left as references.
    return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
}

// Skips white space and comments. A null parent gives null, so callers can pass the root without
// testing it first.
xmlNodePtr PrimeiroElemento(xmlNodePtr pai) {
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

// An absent attribute and an empty one both give an empty string; callers treat either as a
// missing Id.
std::string Atributo(xmlNodePtr no, const char* nome) {
    xmlChar* v = xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// The templates put line-break text nodes between elements; the environment's signatures have none.
void RemoverQuebras(xmlNodePtr no) {
    for (xmlNodePtr n = no->children; n;) {
        // Taken before the node may be freed, because its next pointer is gone afterwards.
        xmlNodePtr prox = n->next;
        if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        } else if (n->type == XML_ELEMENT_NODE) {
            RemoverQuebras(n);
        }
        n = prox;
    }
}

std::string TextoDoNo(xmlNodePtr no) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::runtime_error("xmlsec: sem memória");
    // Level 0 and format 0 add no indentation: white space put inside SignedInfo at this point
    // would invalidate the signature value already computed.
    xmlNodeDump(buf, no->doc, no, 0, 0);
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return s;
}

// Text of the first otherName entry with this OID that has a non-empty value in one of the string
// types below; empty when the DER does not parse, there are no alternative names or nothing
// matches.
std::string OtherName(const std::string& der, const char* oid) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) return {};
    std::string valor;
    auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    // The 1 accepts only the dotted numeric form, not OpenSSL's object names.
    ASN1_OBJECT* alvo = OBJ_txt2obj(oid, 1);
    const int total = nomes ? sk_GENERAL_NAME_num(nomes) : 0;
    for (int i = 0; i < total && valor.empty(); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
        if (g->type != GEN_OTHERNAME || OBJ_cmp(g->d.otherName->type_id, alvo) != 0) continue;
        const ASN1_TYPE* t = g->d.otherName->value;
        const ASN1_STRING* s = nullptr;
        switch (t->type) {
            case V_ASN1_OCTET_STRING: s = t->value.octet_string; break;
            case V_ASN1_UTF8STRING: s = t->value.utf8string; break;
            case V_ASN1_PRINTABLESTRING: s = t->value.printablestring; break;
            case V_ASN1_IA5STRING: s = t->value.ia5string; break;
            default: break;
        }
        if (s) valor.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
    ASN1_OBJECT_free(alvo);
    GENERAL_NAMES_free(nomes);
    X509_free(x);
    return valor;
}

// What a trusted CA file gives the verifier, made once per file for the process (under gXmlsec) and
// never freed: xmlsec's certificate store also loads the system's default roots, which takes most of
// a verification's time, and which the chain check below does not take as trust.
struct Confianca {
    xmlSecKeysMngrPtr mngr = nullptr;  // the CA as trusted, on top of xmlsec's defaults
    X509_STORE* soAc = nullptr;        // the CA alone
};

// Keyed by the path text, so a CA file changed during the process is not read again. Failures are
// not cached and the next call retries. The returned pointer stays valid because map elements do
// not move and nothing is erased.
const Confianca* ConfiancaDe(const std::string& ca) {
    static auto* cache = new std::map<std::string, Confianca>;
    if (auto it = cache->find(ca); it != cache->end()) return &it->second;
    Confianca c;
    c.mngr = xmlSecKeysMngrCreate();
    if (!c.mngr || xmlSecCryptoAppDefaultKeysMngrInit(c.mngr) < 0 ||
        xmlSecCryptoAppKeysMngrCertLoad(c.mngr, ca.c_str(), xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted) < 0) {
        if (c.mngr) xmlSecKeysMngrDestroy(c.mngr);
        return nullptr;
    }
    c.soAc = X509_STORE_new();
    if (!c.soAc || X509_STORE_load_file(c.soAc, ca.c_str()) != 1) {
        X509_STORE_free(c.soAc);
        xmlSecKeysMngrDestroy(c.mngr);
        return nullptr;
    }
    return &cache->emplace(ca, c).first->second;
}

// The signer's certificate chains to the trusted CA alone (the KeyInfo's other certificates as
// intermediates) and is valid now.
bool EncadeiaNaAc(X509* cert, xmlSecKeyDataPtr dados, X509_STORE* soAc, std::string& motivo) {
    STACK_OF(X509)* outros = sk_X509_new_null();
    const xmlSecSize total = xmlSecOpenSSLKeyDataX509GetCertsSize(dados);
    for (xmlSecSize i = 0; outros && i < total; ++i)
        if (X509* x = xmlSecOpenSSLKeyDataX509GetCert(dados, i)) sk_X509_push(outros, x);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // The other certificates are passed as untrusted: they may complete the path but cannot end
    // it, since only soAc holds anchors. X509_verify_cert gives 1 only for a verified chain, so
    // errors below zero also count as failure.
    const bool ok = outros && ctx && X509_STORE_CTX_init(ctx, soAc, cert, outros) == 1 && X509_verify_cert(ctx) == 1;
    if (!ok) motivo = ctx ? X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)) : "sem memória";
    X509_STORE_CTX_free(ctx);
    sk_X509_free(outros);  // the certificates belong to the key data
    return ok;
}

}  // namespace

std::string CnpjDoCertificado(const std::string& der) {
    std::string v = OtherName(der, "2.16.76.1.3.3");
    // The whole value must be the 14 digits; anything longer or shorter counts as no CNPJ.
    return v.size() == 14 && IsNonEmptyDigits(v) ? v : std::string{};
}

std::string CpfDoCertificado(const std::string& der) {
    std::string v = OtherName(der, "2.16.76.1.3.1");
    // Eight characters of birth date come before the 11 of the CPF, so at least 19 are needed:
    // "0101198012345678909" gives "12345678909".
    if (v.size() < 19) return {};
    v = v.substr(8, 11);
    return IsNonEmptyDigits(v) ? v : std::string{};
}

// Builds a signature template inside the parsed tree, lets xmlsec fill it in, then copies only the
// finished Signature into the original text. The tree as a whole is never written out, as that
// could change quoting or spacing in the rest of the document.
std::string XmlsecAssinar(const std::string& xml, const std::filesystem::path& chavePem,
                          const std::filesystem::path& certificadoPem, XmlsecPerfil perfil) {
    std::lock_guard trava(gXmlsec);
    Iniciar();
    gUltimoErro.clear();
    // Always throws, so the code after each call can rely on what was tested.
    auto falha = [](const std::string& o) { throw std::runtime_error("xmlsec: " + o + ": " + gUltimoErro); };

    Doc doc;
    doc.p = Ler(xml);
    if (!doc.p) falha("documento mal formado");
    xmlNodePtr raiz = xmlDocGetRootElement(doc.p);
    xmlNodePtr inf = PrimeiroElemento(raiz);
    const std::string id = inf ? Atributo(inf, "Id") : std::string{};
    if (id.empty()) falha("elemento a assinar sem Id");

    // The starting values are inclusive C14N with RSA-SHA1 and SHA-1; C14N_RsaSha256 replaces the
    // two algorithms, and ExcC14NComentarios the canonicalization too. The same c14n serves
    // SignedInfo and the reference.
    xmlSecTransformId c14n = xmlSecTransformInclC14NId, assin = xmlSecTransformRsaSha1Id,
                      resumo = xmlSecTransformSha1Id;
    if (perfil == XmlsecPerfil::C14N_RsaSha256) {
        assin = xmlSecTransformRsaSha256Id;
        resumo = xmlSecTransformSha256Id;
    } else if (perfil == XmlsecPerfil::ExcC14NComentarios) {
        c14n = xmlSecTransformExclC14NWithCommentsId;
        assin = xmlSecTransformRsaSha256Id;
        resumo = xmlSecTransformSha256Id;
    }
    xmlNodePtr assinatura = xmlSecTmplSignatureCreateNsPref(doc.p, c14n, assin, nullptr, nullptr);
    if (!assinatura) falha("modelo");
    // Attached before signing because inclusive canonicalization of SignedInfo takes in the
    // namespaces in scope from the root. Signed while detached, it would not verify once in place.
    xmlAddChild(raiz, assinatura);
    const std::string uri = "#" + id;
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(assinatura, resumo, nullptr,
                                                     reinterpret_cast<const xmlChar*>(uri.c_str()), nullptr);
    // The enveloped transform works on nodes and canonicalization turns them into bytes, so this
    // order must be kept.
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, c14n))
        falha("referência");
    xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(assinatura, nullptr);
    xmlNodePtr x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) falha("KeyInfo");
    // Has to come before signing: the line breaks inside SignedInfo are part of what is signed.
    RemoverQuebras(assinatura);

    const xmlChar* ids[] = {reinterpret_cast<const xmlChar*>("Id"), nullptr};
    // Without a DTD the parser does not know that "Id" is an identifier, and the "#..." reference
    // would find nothing.
    xmlSecAddIDs(doc.p, inf, ids);

    Ctx ctx;
    ctx.p = xmlSecDSigCtxCreate(nullptr);
    if (!ctx.p) falha("contexto");
    const std::string chave = chavePem.string(), cert = certificadoPem.string();
    ctx.p->signKey = xmlSecCryptoAppKeyLoad(chave.c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
    if (!ctx.p->signKey) falha("chave " + chave);
    // Attaches the certificate to the key, from which xmlsec fills the empty X509 element of the
    // template.
    if (xmlSecCryptoAppKeyCertLoad(ctx.p->signKey, cert.c_str(), xmlSecKeyDataFormatPem) < 0)
        falha("certificado " + cert);
    if (xmlSecDSigCtxSign(ctx.p, assinatura) < 0) falha("assinatura");

    // Inserted as text, so that the signed content keeps its bytes.
    const std::string fecho = "</" + std::string(reinterpret_cast<const char*>(raiz->name));
    // The last match is the root's end tag: in "<DPS><infDPS Id="a"/></DPS>" the Signature goes
    // right before "</DPS>". The name carries no prefix, so a prefixed root is not found and
    // signing fails.
    const auto pos = xml.rfind(fecho);
    if (pos == std::string::npos) falha("fecho do elemento raiz");
    return xml.substr(0, pos) + TextoDoNo(assinatura) + xml.substr(pos);
}

// Checks the structure first, then the signature, then what it covers, and last who signed. A
// failed result may already carry IdReferencia, but never CertificadoDer, which is filled only
// after every check that can refuse the signer.
XmlsecVerificacao XmlsecVerificar(const std::string& xml, const std::filesystem::path& caConfiavelPem) {
    std::lock_guard trava(gXmlsec);
    Iniciar();
    gUltimoErro.clear();
    XmlsecVerificacao r;
    auto falha = [&r](const std::string& motivo) {
        r.Valida = false;
        r.Mensagem = motivo + (gUltimoErro.empty() ? std::string{} : " (" + gUltimoErro + ")");
        return r;
    };

    Doc doc;
    doc.p = Ler(xml);
    if (!doc.p) return falha("documento mal formado");
    xmlNodePtr raiz = xmlDocGetRootElement(doc.p);
    xmlNodePtr inf = PrimeiroElemento(raiz);
    if (!inf) return falha("documento sem conteúdo assinável");
    r.IdReferencia = Atributo(inf, "Id");
    if (r.IdReferencia.empty()) return falha("elemento assinado sem Id");

    xmlNodePtr assinatura = nullptr;
    int quantas = 0;
    // Looks only at direct children of the root, by name and namespace; a Signature nested deeper
    // does not count.
    for (xmlNodePtr n = raiz->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlSecCheckNodeName(n, xmlSecNodeSignature, xmlSecDSigNs)) {
            assinatura = n;
            ++quantas;
        }
    }
    if (quantas == 0) return falha("assinatura ausente");
    if (quantas > 1) return falha("mais de uma assinatura");

    const xmlChar* ids[] = {reinterpret_cast<const xmlChar*>("Id"), nullptr};
    xmlSecAddIDs(doc.p, inf, ids);

    const std::string ca = caConfiavelPem.string();
    const Confianca* confianca = ConfiancaDe(ca);
    if (!confianca) return falha("AC confiável " + ca);

    Ctx ctx;
    ctx.p = xmlSecDSigCtxCreate(confianca->mngr);
    if (!ctx.p) return falha("contexto");
    // Same-document references only, plain transforms only, and a key only from a certificate.
    ctx.p->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // The digest method is looked up in this same list, which is why the SHA transforms stand
    // beside the canonicalizations.
    for (xmlSecTransformId t : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId,
                                xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
                                xmlSecTransformExclC14NWithCommentsId, xmlSecTransformSha1Id,
                                xmlSecTransformSha256Id, xmlSecTransformSha512Id})
        if (xmlSecDSigCtxEnableReferenceTransform(ctx.p, t) < 0) return falha("lista de transformações");
    if (xmlSecPtrListAdd(&ctx.p->keyInfoReadCtx.enabledKeyData, const_cast<void*>(static_cast<const void*>(xmlSecKeyDataX509Id))) < 0)
        return falha("lista de dados de chave");

    // A negative return means that processing broke off. A signature that merely does not match
    // returns normally and shows only in status, so both tests are needed.
    if (xmlSecDSigCtxVerify(ctx.p, assinatura) < 0) return falha("assinatura não pôde ser processada");
    if (ctx.p->status != xmlSecDSigStatusSucceeded) return falha("assinatura inválida");

    // Success says that whatever was referenced is intact, not that it is the content callers
    // read. So there must be exactly one reference, and it must name that element: Id "A1"
    // requires "#A1", and an empty URI is refused.
    if (xmlSecPtrListGetSize(&ctx.p->signedInfoReferences) != 1) return falha("a assinatura deve ter uma referência");
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx.p->signedInfoReferences, 0));
    const std::string uri = ref && ref->uri ? reinterpret_cast<const char*>(ref->uri) : "";
    if (uri != "#" + r.IdReferencia) return falha("a referência " + uri + " não é o elemento " + r.IdReferencia);

    xmlSecKeyDataPtr dados = ctx.p->signKey ? xmlSecKeyGetData(ctx.p->signKey, xmlSecKeyDataX509Id) : nullptr;
    // Borrowed from the key data, which the context owns; it must not be freed here or used after
    // ctx is gone.
    X509* cert = dados ? xmlSecOpenSSLKeyDataX509GetKeyCert(dados) : nullptr;
    if (!cert) return falha("certificado do assinante ausente");
    // The trust decision is made here: the manager given to xmlsec also holds the system's roots,
    // so its acceptance alone could rest on another CA.
    if (std::string motivo; !EncadeiaNaAc(cert, dados, confianca->soAc, motivo))
        return falha("certificado do assinante fora da AC confiável: " + motivo);
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the buffer itself, so it is released with OPENSSL_free
    // after the copy.
    const int n = i2d_X509(cert, &der);
    if (n <= 0) return falha("certificado do assinante ilegível");
    r.CertificadoDer.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    r.Valida = true;
    return r;
}

}  // namespace talvane::testsupport
