/*
 * Signs XML documents with enveloped XML-DSig signatures and checks such signatures, using libxml2
 * for the tree and its canonical form and OpenSSL for digests, keys and certificate chains.
 * Signing parses the text, drops an old signature, digests the canonical content, appends an empty
 * template and fills it from the inside out, because the signature value covers the digest.
 * Checking repeats the same canonicalization over the received tree, compares the digest first and
 * the signature value last. Whether the signer's certificate leads to an accepted authority is a
 * separate question with its own call. Decoded certificates and root stores are shared by all
 * threads in caches that mutexes guard.
 */
#include "infra/xml_signature.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "infra/exceptions.h"
#include "infra/openssl.h"
#include "infra/schema_validation.h"
#include "infra/xml_helpers.h"
#include "platform/libxml2.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// These identifiers are matched as exact strings when a signature is read and are copied into the
// template when one is written, so one changed character would affect both directions.
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kC14NExclusivo = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char* const kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Strips a namespace prefix, because libxml2 keeps the prefix apart from the node name and
// Corresponde compares local names: "ds:Signature" becomes "Signature". A name without a colon is
// returned whole, an empty one stays empty.
std::string DepoisDoisPontos(const std::string& nome) {
    auto p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

const char* Txt(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
// The pointer is valid only while the string lives. Passing a temporary works within one call,
// since the temporary lasts until the end of the full expression.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// An empty `ns` accepts the element in any namespace or in none; otherwise the namespace is
// compared by its URI, so the prefix chosen by the document does not matter. Text nodes, comments
// and null give false.
bool Corresponde(xmlNode* n, const std::string& nome, const std::string& ns) {
    if (!n || n->type != XML_ELEMENT_NODE || !n->name || nome != Txt(n->name)) return false;
    if (ns.empty()) return true;
    return n->ns && n->ns->href && ns == Txt(n->ns->href);
}

// Internal entities substituted; `erro` gets the failure as TextoUltimoErroLibXml2 writes it.
DocPtr Interpretar(std::string_view texto, std::string& erro) {
    // The tree passes from `lido` to the returned pointer, which frees it. On failure the result
    // is null and `erro` holds the reason; on success `erro` keeps what it had.
    TXmlLido lido = LerXmlDaMemoria(texto, TEntidadesXml::Substituidas);
    if (!lido.doc) erro = lido.TextoErro();
    return DocPtr(lido.doc);
}

// Line breaks that the one-line output cannot keep are removed before digesting, so that the output
// still matches its digest: those of the layout between elements, of comments, CDATA sections and
// processing instructions. A text that holds data keeps its line breaks (the output writes them as
// character references).
bool SoBrancos(const std::string& c) { return c.find_first_not_of(" \t\r\n") == std::string::npos; }

// Walks a sibling list and goes down into elements, so a call with the document's first child also
// reaches comments and processing instructions outside the root.
void RemoverQuebrasDoConteudo(xmlNode* n) {
    for (; n; n = n->next) {
        // The type is tested before `content` because a DTD node can stand in the same list, and
        // its structure shares only the leading fields with an ordinary node.
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
             n->type == XML_PI_NODE) &&
            n->content) {
            std::string c(Txt(n->content));
            // Ordinary text with any visible character is skipped whole, so "a\nb" stays as it is.
            // The same characters in a CDATA section become "ab", and a layout text of a line feed
            // and two blanks becomes the two blanks.
            if (n->type == XML_TEXT_NODE && !SoBrancos(c)) continue;
            if (c.find_first_of("\r\n") != std::string::npos) {
                std::string s;
                for (char ch : c)
                    if (ch != '\r' && ch != '\n') s += ch;
                // For these node types the new content is stored literally, so an ampersand in it
                // is not read as the start of an entity reference.
                xmlNodeSetContentLen(n, X(s), static_cast<int>(s.size()));
            }
        }
        if (n->type == XML_ELEMENT_NODE) RemoverQuebrasDoConteudo(n->children);
    }
}

struct TSelecao {
    xmlNode* apice;     // null: the whole document
    xmlNode* excluido;  // a subtree left out (the enveloped signature), or null
};

// Follows the parent links upwards, and a node counts as inside itself. This makes both the apex
// and the root of the excluded subtree part of their own subtrees.
bool Dentro(xmlNode* n, xmlNode* alvo) {
    for (; n; n = n->parent)
        if (n == alvo) return true;
    return false;
}

// The node set of the selection. Namespace and attribute nodes count as part of their element, so
// the apex carries the namespaces in scope from its ancestors, as XPath node-set canonicalization does.
int Visivel(void* dados, xmlNodePtr node, xmlNodePtr parent) {
    // Called by libxml2 for each candidate node; 1 keeps it and 0 leaves it out. The exclusion
    // wins over the apex, so a signature inside the signed element disappears from the canonical
    // form together with its descendants.
    const auto* s = static_cast<const TSelecao*>(dados);
    xmlNodePtr n = node;
    // A namespace declaration has no parent link of its own, so the element passed in `parent`
    // stands in for it.
    if (!n || n->type == XML_NAMESPACE_DECL || n->type == XML_ATTRIBUTE_NODE) n = parent;
    if (s->apice && !Dentro(n, s->apice)) return 0;
    return s->excluido && Dentro(n, s->excluido) ? 0 : 1;
}

// Writes one node, or the whole document when `no` is null. The result is empty when libxml2
// cannot create the buffer or the save context.
std::string Serializar(xmlDoc* doc, xmlNode* no) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) return {};
    std::string r;
    // The option writes an empty element as a start and an end tag instead of the short form,
    // which matches how canonical XML writes it.
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_EMPTY);
    if (ctx) {
        if (no)
            xmlSaveTree(ctx, no);
        else
            xmlSaveDoc(ctx, doc);
        // Closing the context flushes what is still pending, so the buffer may be read only after
        // it.
        xmlSaveClose(ctx);
        r.assign(Txt(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    }
    xmlBufferFree(buf);
    return r;
}

// Depth-first search in document order that never returns `pai` itself. A match deep inside the
// first child is therefore found before a match that is the second child.
xmlNode* BuscarDescendente(xmlNode* pai, const std::string& nome, const std::string& ns) {
    for (xmlNode* c = pai->children; c; c = c->next) {
        if (Corresponde(c, nome, ns)) return c;
        if (xmlNode* achado = BuscarDescendente(c, nome, ns)) return achado;
    }
    return nullptr;
}

// Base64 in XML is often wrapped over several lines. Removing the blanks also gives
// CertificadoDoDocumento one cache key for the same certificate, however it was wrapped.
std::string SemBrancos(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') r += c;
    return r;
}

// Serves both the digest and the signature methods, since only the hash function is needed from
// either. An unknown identifier gives null, which ConferirAssinatura reports as a structural
// failure.
const EVP_MD* DigestDoAlgoritmo(const std::string& uri) {
    if (uri == "http://www.w3.org/2000/09/xmldsig#sha1" || uri == "http://www.w3.org/2000/09/xmldsig#rsa-sha1")
        return EVP_sha1();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha256" || uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
        return EVP_sha256();
    if (uri == "http://www.w3.org/2001/04/xmlenc#sha512" || uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512")
        return EVP_sha512();
    return nullptr;
}

// Returns the raw digest bytes, for example 32 for SHA-256, not their Base64 or hexadecimal form;
// the caller decodes DigestValue before comparing. Empty when OpenSSL reports an error.
std::string Resumo(const EVP_MD* md, const std::string& dados) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), out, &n, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), n);
}

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A certificate that a signed document carries (Base64 DER), decoded. OpenSSL 3 spends more on
// decoding a certificate (its key goes through the decoder framework) than on checking a signature
// with it, and the environment signs note after note with the same few certificates, each read
// three times per note (the value, the signer, the chain): the last ones decoded are kept, by their
// exact text, and handed out with a reference of their own.
X509Ptr CertificadoDoDocumento(const std::string& b64) {
    constexpr std::size_t kGuardados = 16;
    static std::mutex m;
    static std::vector<std::pair<std::string, X509Ptr>> guardados;  // the newest last
    {
        std::lock_guard g(m);
        // The extra reference is taken while the mutex is held, so the entry cannot be evicted and
        // freed between finding it and handing it out. The caller's pointer later releases only
        // its own reference.
        for (auto& [texto, cert] : guardados)
            if (texto == b64 && X509_up_ref(cert.get()) == 1) return X509Ptr(cert.get());
    }
    // Decoding runs outside the lock so that other threads can use the cache meanwhile. Two
    // threads that miss the same text may both decode and store it; a later lookup takes the first
    // entry found.
    const std::string der = Base64Decode(b64);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Two references are needed from here on, one for the caller and one for the cache. Unreadable
    // data gives null and is not cached, and if the second reference cannot be taken the
    // certificate is returned without being stored.
    if (!cert || X509_up_ref(cert.get()) != 1) return cert;
    std::lock_guard g(m);
    // The seventeenth text pushes out the one stored first. A hit does not move its entry, so the
    // order is that of insertion, not of last use.
    if (guardados.size() >= kGuardados) guardados.erase(guardados.begin());
    guardados.emplace_back(b64, X509Ptr(cert.get()));
    return cert;
}

// The RSA key of the certificate (Base64 DER) verifies `assinatura` over `dados`.
bool ValorConfere(const std::string& certificadoB64, const EVP_MD* md, const std::string& dados,
                  const std::string& assinatura) {
    const X509Ptr cert = CertificadoDoDocumento(certificadoB64);
    if (!cert) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    // Only RSA keys are accepted; a certificate with another key type makes the check fail before
    // any signature bytes are looked at.
    if (!chave || EVP_PKEY_base_id(chave.get()) != EVP_PKEY_RSA) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, chave.get()) != 1) return false;
    // OpenSSL returns 1 for a match, 0 for a mismatch and may return a negative value for an
    // error, so the result is compared with 1 and not used as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

// Collects the Base64 texts in document order at any depth, skipping empty ones. A null node adds
// nothing, so a signature without KeyInfo leaves the list empty.
void CertificadosAbaixo(xmlNode* no, std::vector<std::string>& saida) {
    for (xmlNode* c = no ? no->children : nullptr; c; c = c->next) {
        if (Corresponde(c, "X509Certificate", kXmlDsigNamespace)) {
            if (std::string b64 = SemBrancos(ConteudoDoNo(c)); !b64.empty()) saida.push_back(std::move(b64));
        } else if (c->type == XML_ELEMENT_NODE) {
            CertificadosAbaixo(c, saida);
        }
    }
}

// More namespace declarations in scope at some element than `limite`. libxml2's canonicalization
// looks up every declaration in scope at every element (inclusive form) and the rendered ones at each
// use (exclusive form), so its cost per element grows with the square of that number.
bool NamespacesEmEscopoAlemDe(xmlDoc* doc, std::size_t limite) {
    // Walks the tree without recursion. The top of `escopo` is the number of declarations
    // inherited by the current node, and a redeclared prefix counts again. With a limit of 2, a
    // root with two declarations gives 2 and passes; a child with one more gives 3 and ends the
    // walk with true.
    std::vector<std::size_t> escopo{0};
    for (xmlNode* n = xmlDocGetRootElement(doc); n;) {
        if (n->type == XML_ELEMENT_NODE) {
            std::size_t total = escopo.back();
            for (xmlNs* ns = n->nsDef; ns; ns = ns->next) ++total;
            if (total > limite) return true;
            if (n->children) {
                // Pushed only when there are children to visit, so each push is matched by the one
                // pop made when the walk climbs back to this element.
                escopo.push_back(total);
                n = n->children;
                continue;
            }
        }
        // Climbs until a node with a next sibling is found, dropping the count of each element
        // whose children are finished. Reaching the document node means that the whole tree was
        // visited within the limit.
        while (n && !n->next) {
            n = n->parent;
            if (!n || n->type != XML_ELEMENT_NODE) return false;
            escopo.pop_back();
        }
        if (n) n = n->next;
    }
    return false;
}

X509Ptr CertificadoDoDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Every certificate of a file: PEM (any number of them) or one DER certificate.
std::vector<X509Ptr> CertificadosDoArquivo(const std::string& caminho) {
    std::vector<X509Ptr> r;
    std::string bytes;
    // A file that cannot be read contributes no certificates and does not stop the reading of the
    // others.
    try {
        bytes = ReadFileString(caminho);
    } catch (const std::exception&) {
        return r;
    }
    // The PEM marker decides the format: without it the bytes are taken as a single DER
    // certificate, and bytes that do not decode give an empty list.
    if (bytes.find("-----BEGIN") == std::string::npos) {
        if (X509Ptr c = CertificadoDoDer(bytes)) r.push_back(std::move(c));
        return r;
    }
    // The BIO reads directly from `bytes` without copying, so `bytes` must outlive it; the order
    // of declaration ensures that.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                  BIO_free);
    while (bio) {
        X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        // The end of the data is also reported as null, with an entry left in OpenSSL's error
        // queue. The queue is cleared after the loop so that this normal ending is not taken for
        // the failure of a later call.
        if (!c) break;
        r.emplace_back(c);
    }
    ERR_clear_error();
    return r;
}

// A file of the roots as it was read: its path, size and modification time.
struct TArquivoRaiz {
    std::string Caminho;
    std::uintmax_t Tamanho = 0;
    // The tick count of the file clock, used only to test for equality with an earlier reading;
    // its unit and epoch do not matter.
    std::int64_t Alterado = 0;
    bool operator==(const TArquivoRaiz&) const = default;
};

// A finished set of roots, shared as const. Verifications hold it through a shared_ptr, so
// replacing or dropping the cache entry does not free a store that is still in use.
struct TRaizesLidas {
    std::vector<TArquivoRaiz> Arquivos;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> Store{nullptr, X509_STORE_free};
    // Certificates accepted into the store. Zero lets AssinanteConfiavel report missing roots
    // instead of blaming the signer's certificate.
    std::size_t Lidos = 0;
};

// The store of the roots' entries, read again only when a file of theirs is added, removed or
// changed (size or modification time): a system bundle costs more to read than the rest of a note's
// check. The folders are listed at every call, so a certificate copied there counts at the next one.
// `Onde` gets the entries named.
std::shared_ptr<const TRaizesLidas> RaizesDoRepositorio(const std::vector<std::string>& Raizes, std::string& Onde) {
    std::vector<TArquivoRaiz> arquivos;
    const auto acrescentar = [&arquivos](const std::string& caminho, std::uintmax_t tamanho, auto alterado) {
        arquivos.push_back({caminho, tamanho, static_cast<std::int64_t>(alterado.time_since_epoch().count())});
    };
    for (const std::string& entrada : Raizes) {
        if (Trim(entrada).empty()) continue;
        // The entry is named before it is looked up, so a path that does not exist still appears
        // in the error message and shows where certificates were expected.
        Onde += (Onde.empty() ? "" : ", ") + entrada;
        std::error_code ec;
        const auto st = std::filesystem::status(entrada, ec);
        if (ec) continue;
        if (std::filesystem::is_directory(st)) {
            for (const FileEntry& f : ListFiles(entrada, "*"))
                acrescentar(f.path, f.size, f.lastWrite);
        } else if (std::filesystem::is_regular_file(st)) {
            const auto tamanho = std::filesystem::file_size(entrada, ec);
            const auto alterado = std::filesystem::last_write_time(entrada, ec);
            if (!ec) acrescentar(entrada, tamanho, alterado);
        }
    }

    static std::mutex guarda;
    static std::map<std::vector<std::string>, std::shared_ptr<const TRaizesLidas>> lidas;
    {
        std::lock_guard<std::mutex> lock(guarda);
        // The cache key is the list of entries as given, order included, and the hit also needs
        // the same files in the same order with equal sizes and times. A new file in a folder
        // makes the lists differ and leads to a fresh reading.
        if (auto it = lidas.find(Raizes); it != lidas.end() && it->second->Arquivos == arquivos) return it->second;
    }
    // The files are read without the lock, so a slow bundle does not hold up threads whose roots
    // are cached. If two threads read the same set at once, each uses its own and the one stored
    // last stays.
    auto novas = std::make_shared<TRaizesLidas>();
    novas->Store.reset(X509_STORE_new());
    if (!novas->Store) return nullptr;
    for (const TArquivoRaiz& a : arquivos)
        for (X509Ptr& c : CertificadosDoArquivo(a.Caminho))
            if (X509_STORE_add_cert(novas->Store.get(), c.get()) == 1) ++novas->Lidos;
    ERR_clear_error();
    novas->Arquivos = std::move(arquivos);
    std::lock_guard<std::mutex> lock(guarda);
    // The whole map is emptied instead of choosing an entry to drop; the cost is one new reading
    // for each set that is used again.
    if (lidas.size() >= 8) lidas.clear();  // a station checks against one or two sets of roots
    lidas[Raizes] = novas;
    return novas;
}

// Gives the first common name of the subject in UTF-8, for messages only. A null certificate or a
// subject without a common name gives an empty text. OpenSSL allocates `utf8`, so it is freed with
// OpenSSL's own function, which accepts null.
std::string NomeDoCertificado(X509* c) {
    X509_NAME* nome = c ? X509_get_subject_name(c) : nullptr;
    const int i = nome ? X509_NAME_get_index_by_NID(nome, NID_commonName, -1) : -1;
    ASN1_STRING* s = i >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)) : nullptr;
    unsigned char* utf8 = nullptr;
    const int n = s ? ASN1_STRING_to_UTF8(&utf8, s) : -1;
    std::string r = n > 0 ? std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n)) : "";
    OPENSSL_free(utf8);
    return r;
}

// Day first and always in UTC, independent of the machine's time zone: 86400 becomes "02/01/1970
// 00:00:00 UTC".
std::string DataUtc(std::int64_t segundos) {
    const std::time_t t = static_cast<std::time_t>(segundos);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S UTC", &tm);
    return buf;
}

}  // namespace

// Tests the starting node itself before its descendants. A blank name means no search and returns
// the starting node, which lets callers leave the element name out and get the root.
_xmlNode* LocalizarNoPorNome(_xmlNode* inicio, const std::string& nome, const std::string& ns) {
    if (!inicio) return nullptr;
    if (Trim(nome).empty() || Corresponde(inicio, nome, ns)) return inicio;
    return BuscarDescendente(inicio, nome, ns);
}

// Looks at direct children only, so an element of the same name deeper in the tree is not mistaken
// for the expected one. A null parent gives null, which lets calls be nested without a check at
// each level.
_xmlNode* FilhoPorNome(_xmlNode* pai, const std::string& nome, const std::string& ns) {
    for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
        if (Corresponde(c, nome, ns)) return c;
    return nullptr;
}

// A missing node, a missing attribute and an empty attribute all give an empty text; callers
// cannot tell them apart. libxml2 returns a copy, which is freed here.
std::string AtributoDoNo(_xmlNode* no, const std::string& nome) {
    xmlChar* v = no ? xmlGetProp(no, X(nome)) : nullptr;
    std::string r = v ? Txt(v) : "";
    xmlFree(v);
    return r;
}

// The texts of all descendants are joined, not only those of direct children. The copy that
// libxml2 allocates is freed after it is moved into the string.
std::string ConteudoDoNo(_xmlNode* no) {
    xmlChar* c = no ? xmlNodeGetContent(no) : nullptr;
    std::string r = c ? Txt(c) : "";
    xmlFree(c);
    return r;
}

// Only the four listed identifiers are recognized, by exact comparison. For any other, such as
// Canonical XML 1.1, the result is false and `c` is left unchanged.
bool CanonicalizacaoDoAlgoritmo(const std::string& uri, TCanonicalizacao& c) {
    struct Algoritmo {
        const char* uri;
        int modo;
        bool comentarios;
    };
    static constexpr Algoritmo kAlgoritmos[] = {
        {kC14N, XML_C14N_1_0, false},
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", XML_C14N_1_0, true},
        {kC14NExclusivo, XML_C14N_EXCLUSIVE_1_0, false},
        {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", XML_C14N_EXCLUSIVE_1_0, true},
    };
    for (const auto& a : kAlgoritmos)
        if (uri == a.uri) {
            c = {a.modo, a.comentarios};
            return true;
        }
    return false;
}

bool Canonicalizar(_xmlDoc* doc, _xmlNode* apice, _xmlNode* excluido, TCanonicalizacao c, std::string& saida) {
    saida.clear();
    xmlChar* texto = nullptr;
    int n = -1;
    xmlResetLastError();
    // Without an apex or an exclusion every node belongs to the result, so the filter callback
    // with its walk up the ancestors is not needed.
    if (!apice && !excluido) {
        n = xmlC14NDocDumpMemory(doc, nullptr, c.Modo, nullptr, c.Comentarios ? 1 : 0, &texto);
    } else {
        xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
        if (!buf) return false;
        TSelecao selecao{apice, excluido};
        if (xmlC14NExecute(doc, Visivel, &selecao, c.Modo, nullptr, c.Comentarios ? 1 : 0, buf) >= 0) {
            const xmlChar* conteudo = xmlOutputBufferGetContent(buf);
            n = static_cast<int>(xmlOutputBufferGetSize(buf));
            // The content belongs to the output buffer and is freed when that is closed, so it is
            // copied first.
            if (conteudo && n > 0) texto = xmlStrndup(conteudo, n);
        }
        xmlOutputBufferClose(buf);
    }
    // An empty canonical form counts as a failure, so a caller never digests nothing. `saida` is
    // then empty.
    const bool ok = n > 0 && texto;
    if (ok) saida.assign(Txt(texto), static_cast<std::size_t>(n));
    xmlFree(texto);
    return ok;
}

// The checks run from cheap to costly and stop at the first failure: structure, reference,
// namespace limit, transforms, digest, then the signature value. The digest ties the content to
// SignedInfo and the value ties SignedInfo to a key; both must hold for Nenhuma.
TAssinaturaConferida ConferirAssinatura(_xmlDoc* doc, _xmlNode* assinatura, _xmlNode* referido) {
    TAssinaturaConferida r;
    auto falha = [&r](TFalhaAssinatura f, std::string motivo) {
        r.Falha = f;
        r.Motivo = std::move(motivo);
        return r;
    };
    const std::string grupo = referido && referido->name ? Txt(referido->name) : "";
    xmlNode* si = FilhoPorNome(assinatura, "SignedInfo", kXmlDsigNamespace);
    xmlNode* ref = FilhoPorNome(si, "Reference", kXmlDsigNamespace);
    if (!si || !ref) return falha(TFalhaAssinatura::Estrutura, "a assinatura não tem SignedInfo/Reference.");
    // Only the first Reference is digested below, so a signature with a second one is refused
    // instead of being accepted with a part unchecked.
    for (xmlNode* c = ref->next; c; c = c->next)
        if (Corresponde(c, "Reference", kXmlDsigNamespace))
            return falha(TFalhaAssinatura::Estrutura, "a assinatura tem mais de uma referência.");

    // The reference names the element by its Id or, empty, the whole document.
    const std::string id = AtributoDoNo(referido, "Id");
    const std::string uri = AtributoDoNo(ref, "URI");
    const bool documentoInteiro = uri.empty() && referido && referido == xmlDocGetRootElement(doc);
    // With Id "N1" the URI must be exactly "#N1". The test for an empty Id is needed because a URI
    // of "#" would otherwise equal "#" followed by nothing. An empty URI is accepted only when the
    // root is the element being checked.
    if (!documentoInteiro && (id.empty() || uri != "#" + id))
        return falha(TFalhaAssinatura::Estrutura,
                     "a assinatura não se refere ao grupo " + grupo + " (Id " + id + ").");

    // Has to come before the first canonicalization, since that is the step whose cost the limit
    // bounds.
    if (NamespacesEmEscopoAlemDe(doc, kMaxNamespacesEmEscopo))
        return falha(TFalhaAssinatura::Estrutura, "o documento declara mais de " +
                                                      std::to_string(kMaxNamespacesEmEscopo) +
                                                      " namespaces em escopo num elemento.");

    // A bare same-document reference leaves comments out, whatever the transform says.
    TCanonicalizacao c14nRef{XML_C14N_1_0, false};
    for (xmlNode* t = FilhoPorNome(FilhoPorNome(ref, "Transforms", kXmlDsigNamespace), "Transform", kXmlDsigNamespace);
         t; t = t->next) {
        if (!Corresponde(t, "Transform", kXmlDsigNamespace)) continue;
        const std::string alg = AtributoDoNo(t, "Algorithm");
        // The enveloped transform needs no work here, because the signature's subtree is left out
        // when the reference is canonicalized below. Any other transform must be a known
        // canonicalization; if several are given, the last one sets the mode.
        if (alg == kEnveloped) continue;
        TCanonicalizacao c;
        if (!CanonicalizacaoDoAlgoritmo(alg, c))
            return falha(TFalhaAssinatura::Estrutura, "transformação de assinatura não reconhecida: " + alg + ".");
        c14nRef.Modo = c.Modo;
    }
    const EVP_MD* mdRef =
        DigestDoAlgoritmo(AtributoDoNo(FilhoPorNome(ref, "DigestMethod", kXmlDsigNamespace), "Algorithm"));
    if (!mdRef) return falha(TFalhaAssinatura::Estrutura, "algoritmo de resumo não reconhecido.");
    std::string canonico;
    // A null apex takes the whole document. When the signature is a sibling of the signed element,
    // leaving it out changes nothing; when it is inside, it must go, since it did not exist when
    // the digest was made.
    if (!Canonicalizar(doc, documentoInteiro ? nullptr : referido, assinatura, c14nRef, canonico))
        return falha(TFalhaAssinatura::Estrutura, "não foi possível canonicalizar o grupo " + grupo + ".");
    const std::string digestValue =
        Base64Decode(SemBrancos(ConteudoDoNo(FilhoPorNome(ref, "DigestValue", kXmlDsigNamespace))));
    // Both sides are raw bytes, so the way DigestValue was wrapped or spaced does not affect the
    // comparison.
    if (Resumo(mdRef, canonico) != digestValue)
        return falha(TFalhaAssinatura::Resumo,
                     "o conteúdo assinado do grupo " + grupo + " foi alterado (o resumo não confere).");

    TCanonicalizacao c14nSI;
    if (!CanonicalizacaoDoAlgoritmo(
            AtributoDoNo(FilhoPorNome(si, "CanonicalizationMethod", kXmlDsigNamespace), "Algorithm"), c14nSI))
        return falha(TFalhaAssinatura::Estrutura, "canonicalização da assinatura não reconhecida.");
    const EVP_MD* mdSI =
        DigestDoAlgoritmo(AtributoDoNo(FilhoPorNome(si, "SignatureMethod", kXmlDsigNamespace), "Algorithm"));
    std::string canonicoSI;
    // SignedInfo is canonicalized in its place in the tree, so inclusive canonicalization also
    // sees the namespaces declared by its ancestors. Here the comment setting of the algorithm is
    // honoured, unlike for the reference.
    if (!mdSI || !Canonicalizar(doc, si, nullptr, c14nSI, canonicoSI))
        return falha(TFalhaAssinatura::Estrutura, "método de assinatura não reconhecido.");

    std::vector<std::string> certificados;
    CertificadosAbaixo(FilhoPorNome(assinatura, "KeyInfo", kXmlDsigNamespace), certificados);
    if (certificados.empty())
        return falha(TFalhaAssinatura::Estrutura, "a assinatura não traz o certificado do assinante.");
    InicializarOpenSSL();
    const std::string valor =
        Base64Decode(SemBrancos(ConteudoDoNo(FilhoPorNome(assinatura, "SignatureValue", kXmlDsigNamespace))));
    // KeyInfo may carry the signer's chain in any order: the signer is the one whose key verifies.
    for (const std::string& cert : certificados)
        if (ValorConfere(cert, mdSI, canonicoSI, valor)) {
            r.Falha = TFalhaAssinatura::Nenhuma;
            r.Certificado = cert;
            r.Cadeia = certificados;
            return r;
        }
    return falha(TFalhaAssinatura::Valor, "o valor da assinatura não confere com o certificado do assinante.");
}

// Builds a chain from the signer through the certificates of the signature to one of the roots.
// Only the roots count as trusted; those in `Cadeia` merely help to find the path. `Momento` is in
// seconds since 1970, and `Motivo` is empty when the result is true.
bool AssinanteConfiavel(const std::string& Certificado, const std::vector<std::string>& Cadeia,
                        const std::vector<std::string>& Raizes, std::int64_t Momento, std::string& Motivo) {
    Motivo.clear();
    InicializarOpenSSL();
    X509Ptr assinante = CertificadoDoDocumento(Certificado);
    if (!assinante) {
        Motivo = "o certificado do assinante não é legível.";
        return false;
    }
    // The stack owns its certificates, and the deleter frees them along with it.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> intermediarios(
        sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
    std::string onde;
    const std::shared_ptr<const TRaizesLidas> raizes = RaizesDoRepositorio(Raizes, onde);
    if (!raizes || !intermediarios) {
        Motivo = "não foi possível preparar a verificação do certificado do assinante.";
        return false;
    }
    if (raizes->Lidos == 0) {
        Motivo = "não há certificados de autoridades confiáveis para conferir o assinante" +
                 (onde.empty() ? std::string(".") : " em " + onde + ".");
        return false;
    }
    for (const std::string& b64 : Cadeia)
        if (X509Ptr c = CertificadoDoDocumento(b64); c && sk_X509_push(intermediarios.get(), c.get()) > 0)
            c.release();

    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), raizes->Store.get(), assinante.get(), intermediarios.get()) != 1) {
        Motivo = "não foi possível preparar a verificação do certificado do assinante.";
        return false;
    }
    // Validity is judged at the document's date and not at the current time, so a document signed
    // while the certificate was valid is still accepted after it expires.
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<std::time_t>(Momento));
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    // The code is kept in the context and not in the error queue, so clearing the queue next does
    // not lose it.
    const int erro = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    if (ok) return true;
    const std::string quem = "o certificado do assinante (" + NomeDoCertificado(assinante.get()) + ")";
    switch (erro) {
        // The code alone does not say which certificate of the chain is out of its dates, so the
        // message names the signer or one of its chain.
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            Motivo = quem + " ou um da sua cadeia não era válido em " + DataUtc(Momento) + ", data do documento.";
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            Motivo = quem + " não foi emitido por uma autoridade confiável (" + onde + ").";
            break;
        default:
            Motivo = quem + " não foi aceito: " + X509_verify_cert_error_string(erro) + ".";
    }
    return false;
}

// Builds the template without blanks between the tags and with DigestValue, SignatureValue and
// X509Certificate empty for Assinar to fill. `IdSignature` and `IdSignatureValue` are inserted raw
// behind a name or attribute, so each must be empty or bring its own leading blank and full
// attribute, such as a blank followed by Id="S1".
std::string MontarModeloAssinatura(const std::string& URI, bool AddX509Data, const std::string& IdSignature,
                                   TSSLDgst Digest, const std::string& IdSignatureValue, bool C14NExclusivo) {
    const std::string c14n = C14NExclusivo ? kC14NExclusivo : kC14N;
    // SHA-1 applies for every digest other than SHA-256 and SHA-512. Method and digest are changed
    // together, so the signature and the reference use the same hash.
    std::string metodo = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
    std::string digest = "http://www.w3.org/2000/09/xmldsig#sha1";
    if (Digest == TSSLDgst::dgstSHA256) {
        metodo = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        digest = "http://www.w3.org/2001/04/xmlenc#sha256";
    } else if (Digest == TSSLDgst::dgstSHA512) {
        metodo = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
        digest = "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    std::string r = "<Signature xmlns=\"" + std::string(kXmlDsigNamespace) + "\"" + IdSignature + ">";
    r += "<SignedInfo>";
    r += "<CanonicalizationMethod Algorithm=\"" + c14n + "\"></CanonicalizationMethod>";
    r += "<SignatureMethod Algorithm=\"" + metodo + "\"></SignatureMethod>";
    // The identifier "N1" becomes "#N1"; an empty one gives an empty URI, which refers to the
    // whole document.
    r += "<Reference URI=\"" + (URI.empty() ? std::string() : "#" + URI) + "\">";
    r += "<Transforms>";
    r += "<Transform Algorithm=\"" + std::string(kEnveloped) + "\"></Transform>";
    r += "<Transform Algorithm=\"" + c14n + "\"></Transform>";
    r += "</Transforms>";
    r += "<DigestMethod Algorithm=\"" + digest + "\"></DigestMethod>";
    r += "<DigestValue></DigestValue>";
    r += "</Reference>";
    r += "</SignedInfo>";
    r += "<SignatureValue" + IdSignatureValue + "></SignatureValue>";
    r += "<KeyInfo>";
    if (AddX509Data) r += "<X509Data><X509Certificate></X509Certificate></X509Data>";
    r += "</KeyInfo>";
    r += "</Signature>";
    return r;
}

// A plain text search that needs no parsed tree: in <NFe><infNFe Id="N1"> with docElement "NFe" it
// starts at "<NFe" and returns N1. A missing element or attribute gives an empty text, which
// Assinar takes as signing the whole document; a missing quote throws.
std::string LocalizarIdReferencia(const std::string& XML, const std::string& docElement, const std::string& IdAttr) {
    const std::string atributo = IdAttr.empty() ? "Id" : IdAttr;
    std::size_t inicio = 0;
    if (!docElement.empty()) {
        inicio = XML.find("<" + docElement);
        if (inicio == std::string::npos) return {};
    }
    auto p = XML.find(atributo + "=", inicio);
    if (p == std::string::npos) return {};
    // Two characters after the match is the equals sign for "Id". For a longer name it is still
    // inside the name, which holds no quote, so the first quote found is the opening one.
    auto abre = XML.find('"', p + 2);
    if (abre == std::string::npos) throw ENorqDFeException("Não encontrei inicio do URI: aspas inicial");
    auto fecha = XML.find('"', abre + 1);
    if (fecha == std::string::npos) throw ENorqDFeException("Não encontrei inicio do URI: aspas final");
    return XML.substr(abre + 1, fecha - abre - 1);
}

// ---------------------------------------------------------------------------------------------------

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL& ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL) {}

// The entry points that parse call this first; the flag makes later calls on the same object
// return at once.
void TDFeSSLXmlSignLibXml2::Iniciar() {
    if (FIniciado) return;
    InicializarLibXml2();
    FIniciado = true;
}

// Overwrites whatever the caller passed, so the signature is searched by the XML-DSig name and
// namespace whatever names were given to Assinar or VerificarAssinatura.
void TDFeSSLXmlSignLibXml2::ForcarPadraoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces) {
    SignatureNode = "Signature";
    SelectionNamespaces = kXmlDsigNamespace;
}

// Nothing is left out here, so an old signature must already be gone and a new one not yet
// inserted when signed content is canonicalized. Comments are dropped, in line with what
// ConferirAssinatura does for the reference.
std::string TDFeSSLXmlSignLibXml2::CanonicalizarNo(_xmlDoc* doc, _xmlNode* no) {
    const TCanonicalizacao c{
        FpDFeSSL.SSLC14NMode() == TSSLC14NMode::cmC14N_EXCLUSIVE ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0, false};
    // A node other than the root is taken in place, as the subtree's node set: the result is what a
    // standard verifier computes for the reference.
    std::string r;
    if (!Canonicalizar(doc, no == xmlDocGetRootElement(doc) ? nullptr : no, nullptr, c, r))
        throw ENorqDFeException("Erro ao aplicar transformação C14N");
    return r;
}

std::string TDFeSSLXmlSignLibXml2::CanonicalizarElemento(_xmlDoc* doc, const std::string& nome) {
    const std::string local = DepoisDoisPontos(nome);
    if (local.empty()) return CanonicalizarNo(doc, nullptr);
    xmlNode* raiz = xmlDocGetRootElement(doc);
    if (!raiz) throw ENorqDFeException("Erro: Falha ao localizar o nó Raiz");
    xmlNode* no = LocalizarNoPorNome(raiz, local);
    if (!no) throw ENorqDFeException("Erro: Falha ao localizar o nó de Assinatura");
    return CanonicalizarNo(doc, no);
}

// In <NFe><infNFe/><Signature/></NFe> with infNFe, the search runs backwards from the last child
// of NFe and stops at infNFe, so a signature before the signed element is not taken. The returned
// node still belongs to the document.
_xmlNode* TDFeSSLXmlSignLibXml2::LocalizarAssinaturaExistente(_xmlDoc* doc, std::string SignatureNode,
                                                              const std::string& infElement,
                                                              std::string SelectionNamespaces) {
    ForcarPadraoAssinatura(SignatureNode, SelectionNamespaces);
    xmlNode* raiz = xmlDocGetRootElement(doc);
    if (!raiz) return nullptr;
    xmlNode* assinado = LocalizarNoPorNome(raiz, DepoisDoisPontos(infElement));
    xmlNode* pai = assinado && assinado->parent && assinado->parent->type == XML_ELEMENT_NODE ? assinado->parent
                                                                                              : nullptr;
    if (pai) {
        for (xmlNode* c = xmlGetLastChild(pai); c && c != assinado; c = c->prev)
            if (Corresponde(c, SignatureNode, SelectionNamespaces)) return c;
    } else if (assinado) {
        for (xmlNode* c = assinado->next; c; c = c->next)
            if (Corresponde(c, SignatureNode, SelectionNamespaces)) return c;
    }
    // The last resort, also used when `infElement` was not found: the signature must be the very
    // last node of the root.
    xmlNode* ultimo = xmlGetLastChild(raiz);
    return ultimo && Corresponde(ultimo, SignatureNode, SelectionNamespaces) ? ultimo : nullptr;
}

_xmlNode* TDFeSSLXmlSignLibXml2::InserirAssinatura(_xmlDoc* doc, const std::string& modelo,
                                                   const std::string& docElement) {
    // The wrapper gives the template the single root that a document needs; it is discarded later.
    // Signature declares its own namespace, so it loses nothing when it leaves the wrapper.
    const std::string envolto = "<a>" + modelo + "</a>";
    std::string erroParse;
    DocPtr separado = Interpretar(envolto, erroParse);
    xmlNode* raizModelo = separado ? xmlDocGetRootElement(separado.get()) : nullptr;
    if (!raizModelo)
        throw ENorqDFeException("Erro: Falha ao interpretar o XML \"xmlParseDoc\"" +
                                (separado ? TextoUltimoErroLibXml2() : erroParse));
    // A deep copy that belongs to `doc`, because the parsed template is freed when this method
    // returns.
    xmlNode* copia = xmlDocCopyNode(raizModelo, doc, 1);
    if (!copia) throw ENorqDFeException("Erro ao selecionar os elementos do XML.");
    xmlNode* raiz = xmlDocGetRootElement(doc);
    const std::string local = DepoisDoisPontos(docElement);
    xmlNode* alvo = local.empty() ? raiz : LocalizarNoPorNome(raiz, local);
    if (!alvo) {
        xmlFreeNode(copia);
        throw ENorqDFeException("Nenhum elemento encontrado");
    }
    xmlNode* assinatura = nullptr;
    // Unlinking removes the first child, so the loop reads the new first child each time until
    // none is left. The signature thus becomes the last child of the target.
    while (xmlNode* filho = copia->children) {
        xmlUnlinkNode(filho);
        // The returned pointer is used instead of `filho` because libxml2 may merge an added text
        // into a neighbouring text node and free the added one.
        xmlNode* adicionado = xmlAddChild(alvo, filho);
        if (!assinatura && adicionado && adicionado->type == XML_ELEMENT_NODE) assinatura = adicionado;
    }
    xmlFreeNode(copia);
    return assinatura;
}

std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                           const std::string& infElement, const std::string& SignatureNode,
                                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                                           const std::string& IdAttr, const std::string& IdSignatureValue) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;

    // The text is parsed under a UTF-8 declaration in every case. One that declares something
    // else, or nothing, gets a temporary declaration, which is removed again from the result, so
    // such a document is returned without any.
    const bool declaraUTF8 = XmlDeclaraUTF8(ConteudoXML);
    std::string trabalho = ConteudoXML;
    if (!declaraUTF8) {
        std::string decl = XmlDeclaracao(trabalho);
        if (!decl.empty()) trabalho.erase(trabalho.find(decl), decl.size());
        trabalho = kDeclaracaoUTF8 + trabalho;
    }

    // Read from the text before the parse. An empty result selects the whole document both for the
    // digest and for the template's URI, which must agree.
    const std::string id = LocalizarIdReferencia(trabalho, docElement, IdAttr);

    std::string erroParse;
    DocPtr doc = Interpretar(trabalho, erroParse);
    if (!doc) throw ENorqDFeException("Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + erroParse);
    RemoverQuebrasDoConteudo(doc->children);

    // Signing again replaces the old signature, which would otherwise be part of the digested
    // content. The node is unlinked before it is freed because freeing does not detach it from its
    // neighbours.
    if (xmlNode* antiga = LocalizarAssinaturaExistente(doc.get(), SignatureNode, infElement, SelectionNamespaces)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    // Must be taken before the new signature is inserted; the content then equals what a verifier
    // gets after leaving the signature out.
    const std::string canonico = !id.empty() ? CanonicalizarElemento(doc.get(), infElement)
                                             : CanonicalizarNo(doc.get(), nullptr);

    const std::string modelo =
        MontarModeloAssinatura(id, true, IdSignature, FpDFeSSL.SSLDgst(), IdSignatureValue,
                               FpDFeSSL.SSLC14NMode() == TSSLC14NMode::cmC14N_EXCLUSIVE);
    xmlNode* assinatura = InserirAssinatura(doc.get(), modelo, docElement);
    if (!assinatura) throw ENorqDFeException("Nenhum elemento encontrado");

    const std::string digest = FpDFeSSL.CalcHash(canonico, FpDFeSSL.SSLDgst(), TSSLHashOutput::outBase64, false);
    xmlNode* noDigest = LocalizarNoPorNome(assinatura, "DigestValue");
    if (!noDigest) throw ENorqDFeException("Node DigestValue não encontrado");
    // DigestValue lies inside SignedInfo, so it must be filled before SignedInfo is canonicalized
    // and signed. With the two steps swapped, the value would cover an empty digest.
    xmlNodeSetContent(noDigest, X(digest));

    xmlNode* signedInfo = LocalizarNoPorNome(assinatura, "SignedInfo");
    if (!signedInfo) throw ENorqDFeException("Node SignedInfo não encontrado");
    // Taken after the insertion, so that the namespaces in scope at the final position are
    // included as a verifier will see them.
    const std::string canonicoSI = CanonicalizarNo(doc.get(), signedInfo);
    const std::string valor = FpDFeSSL.CalcHash(canonicoSI, FpDFeSSL.SSLDgst(), TSSLHashOutput::outBase64, true);

    xmlNode* noValor = LocalizarNoPorNome(assinatura, "SignatureValue");
    if (!noValor) throw ENorqDFeException("Node SignatureValue não encontrado");
    // SignatureValue and the certificate lie outside SignedInfo, so filling them now does not
    // disturb what was signed.
    xmlNodeSetContent(noValor, X(valor));
    xmlNode* noCert = LocalizarNoPorNome(assinatura, "X509Certificate");
    if (!noCert) throw ENorqDFeException("Node X509Certificate não encontrado");
    xmlNodeSetContent(noCert, X(FpDFeSSL.DadosCertificado().DERBase64()));

    std::string r = Serializar(doc.get(), nullptr);
    if (!declaraUTF8) {
        std::string decl = XmlDeclaracao(r);
        if (!decl.empty()) r.erase(r.find(decl), decl.size());
    }
    // Has to be the last step. libxml2 puts line breaks after the declaration and at the end of
    // the document, and those are dropped; line breaks in data become references, which a parser
    // turns back into the same characters, so the digest still matches.
    return QuebrasDeLinhaComoReferencias(r);
}

// Unlike Assinar, an unreadable document is reported through `MsgErro` and false instead of an
// exception. A document without a root counts as unreadable too.
bool TDFeSSLXmlSignLibXml2::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                    std::string& MsgErro) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;
    MsgErro.clear();
    std::string erroParse;
    DocPtr doc = Interpretar(ConteudoXML, erroParse);
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        MsgErro = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + (doc ? TextoUltimoErroLibXml2() : erroParse);
        return false;
    }
    return ValidarDocumentoComSchema(doc.get(), ArqSchema, MsgErro);
}

// Checks the text as it was received, without removing the line breaks that Assinar removes, since
// any change to the tree could alter the digest. True covers the digest and the signature value,
// not the certificate's issuer.
bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string&,
                                                const std::string&) {
    Iniciar();
    TSilenciarErrosLibXml2 silencio;
    MsgErro.clear();

    std::string erroParse;
    DocPtr doc = Interpretar(ConteudoXML, erroParse);
    if (!doc) {
        MsgErro = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"" + erroParse;
        return false;
    }
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    if (!raiz) {
        MsgErro = "Erro: Falha ao localizar o nó Raiz";
        return false;
    }
    xmlNode* assinatura = LocalizarAssinaturaExistente(doc.get(), SignatureNode, infElement, SelectionNamespaces);
    if (!assinatura) {
        MsgErro = "Erro: Falha ao localizar o nó de Assinatura";
        return false;
    }
    // An empty reference signs the whole document; any other names the signed element.
    xmlNode* ref = FilhoPorNome(FilhoPorNome(assinatura, "SignedInfo", kXmlDsigNamespace), "Reference",
                                kXmlDsigNamespace);
    xmlNode* referido = raiz;
    // With a non-empty URI and no `infElement` the root stays selected, and ConferirAssinatura
    // then requires the root's Id to match the URI.
    if (!AtributoDoNo(ref, "URI").empty() && !DepoisDoisPontos(infElement).empty()) {
        referido = LocalizarNoPorNome(raiz, DepoisDoisPontos(infElement));
        if (!referido) {
            MsgErro = "Erro: Falha ao localizar o nó de Assinatura";
            return false;
        }
    }
    const TAssinaturaConferida r = ConferirAssinatura(doc.get(), assinatura, referido);
    // A digest mismatch gets a message that names the element as the caller wrote it; the other
    // failures keep the reason found by ConferirAssinatura.
    if (r.Falha == TFalhaAssinatura::Resumo)
        MsgErro = "DigestValue não confere. Conteúdo de \"" + infElement + "\" foi alterado";
    else if (!r.Valida())
        MsgErro = r.Motivo;
    return r.Valida();
}

}  // namespace talvane
