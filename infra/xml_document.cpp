#include "infra/xml_document.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <vector>

// AddressSanitizer builds: GCC defines __SANITIZE_ADDRESS__, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TALVANE_XML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVANE_XML_ASAN 1
#endif
#endif

#if defined(TALVANE_XML_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/libxml2.h"
#include "platform/text.h"

namespace talvane {

namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string fromXml(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Contents and values: UTF-8, or Windows-1252 when the bytes are not UTF-8.
std::string textoDecodificado(xmlChar* owned) {
    std::string s = fromXml(owned);
    xmlFree(owned);
    if (IsValidUtf8(s)) return s;
    return Cp1252ToUtf8(s);
}

std::string_view nomeDe(const xmlNode* n) {
    return n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

std::string_view localDe(std::string_view nome) {
    const auto p = nome.find(':');
    return p == std::string_view::npos ? nome : nome.substr(p + 1);
}

[[noreturn]] void lancar(const char* msg) { throw ENorqXmlException(msg); }

// A namespace URI is an IRI: controls, blanks and these marks have no place in it, and libxml2 saves
// the URI unescaped, so any of them would give a text that does not parse or names another namespace.
void conferirUriNamespace(std::string_view uri) {
    if (Trim(uri).empty()) lancar("Erro Namespace não pode ser vazio ou nulo");
    for (unsigned char c : uri)
        if (c <= 0x20 || c == 0x7F || std::string_view("<>\"{}|\\^`").find(static_cast<char>(c)) != std::string_view::npos)
            lancar("Erro Namespace com caractere inválido em um URI");
}

std::string ultimoErroGlobal() {
    const xmlError* e = xmlGetLastError();
    return (e && e->message) ? std::string(e->message) : std::string();
}

constexpr const char* kItemForaDaLista = "Item não se encontra na lista.";

// libxml2 2.9 still lets a few per-thread defaults reach a parse or a save that passes explicit
// options (entity substitution, external subsets, blanks, empty tags, indentation). Whatever another
// layer of this thread set, our calls run with libxml2's own defaults, restored afterwards.
class PadroesLibXml2 {
public:
    PadroesLibXml2()
        : substituir_(xmlSubstituteEntitiesDefaultValue),
          dtdExterno_(xmlLoadExtDtdDefaultValue),
          validar_(xmlDoValidityCheckingDefaultValue),
          brancos_(xmlKeepBlanksDefaultValue),
          pedante_(xmlPedanticParserDefaultValue),
          semVazios_(xmlSaveNoEmptyTags),
          indentar_(xmlIndentTreeOutput),
          recuo_(xmlTreeIndentString) {
        xmlSubstituteEntitiesDefaultValue = 0;
        xmlLoadExtDtdDefaultValue = 0;
        xmlDoValidityCheckingDefaultValue = 0;
        xmlKeepBlanksDefaultValue = 1;
        xmlPedanticParserDefaultValue = 0;
        xmlSaveNoEmptyTags = 0;
        xmlIndentTreeOutput = 1;
        xmlTreeIndentString = "  ";
    }
    ~PadroesLibXml2() {
        xmlSubstituteEntitiesDefaultValue = substituir_;
        xmlLoadExtDtdDefaultValue = dtdExterno_;
        xmlDoValidityCheckingDefaultValue = validar_;
        xmlKeepBlanksDefaultValue = brancos_;
        xmlPedanticParserDefaultValue = pedante_;
        xmlSaveNoEmptyTags = semVazios_;
        xmlIndentTreeOutput = indentar_;
        xmlTreeIndentString = recuo_;
    }
    PadroesLibXml2(const PadroesLibXml2&) = delete;
    PadroesLibXml2& operator=(const PadroesLibXml2&) = delete;

private:
    int substituir_, dtdExterno_, validar_, brancos_, pedante_, semVazios_, indentar_;
    const char* recuo_;
};

// libxml2 writes a namespace name between quotes as it stands, so a name holding "<" or "&" (read
// from "&lt;" or "&amp;") would come out as markup that no parser reads. For the time of a save,
// each such name is swapped for its escaped form; the tree refers to namespaces by pointer, so
// nothing else sees the swap.
class NomesDeNamespaceEscapados {
public:
    explicit NomesDeNamespaceEscapados(xmlNodePtr raiz) {
        for (xmlNodePtr n = raiz; n;) {
            if (n->type == XML_ELEMENT_NODE)
                for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) Escapar(ns);
            if (n->type == XML_ELEMENT_NODE && n->children) {
                n = n->children;
                continue;
            }
            while (n && n != raiz && !n->next) n = n->parent;
            n = n && n != raiz ? n->next : nullptr;
        }
    }
    ~NomesDeNamespaceEscapados() {
        for (auto& [ns, original] : trocados_) {
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = original;
        }
    }
    NomesDeNamespaceEscapados(const NomesDeNamespaceEscapados&) = delete;
    NomesDeNamespaceEscapados& operator=(const NomesDeNamespaceEscapados&) = delete;

private:
    void Escapar(xmlNsPtr ns) {
        if (!ns->href) return;
        const std::string_view nome(reinterpret_cast<const char*>(ns->href));
        if (nome.find_first_of("&<>\"\t\n\r") == std::string_view::npos) return;
        std::string e;
        for (std::size_t i = 0; i < nome.size(); ++i) {
            const char c = nome[i];
            switch (c) {
                // libxml2 keeps a "&" it read from "&amp;" as "&#38;": a reference stays as it is.
                case '&': e += ReferenciaEm(nome, i) ? "&" : "&amp;"; break;
                case '<': e += "&lt;"; break;
                case '>': e += "&gt;"; break;
                case '"': e += "&quot;"; break;
                case '\t': e += "&#9;"; break;
                case '\n': e += "&#10;"; break;
                case '\r': e += "&#13;"; break;
                default: e += c;
            }
        }
        xmlChar* copia = xmlStrdup(reinterpret_cast<const xmlChar*>(e.c_str()));
        if (!copia) throw std::bad_alloc();
        trocados_.emplace_back(ns, ns->href);
        ns->href = copia;
    }

    // A character reference ("&#38;", "&#x26;") starts at `i`.
    static bool ReferenciaEm(std::string_view t, std::size_t i) {
        std::size_t j = i + 1;
        if (j >= t.size() || t[j] != '#') return false;
        ++j;
        const bool hex = j < t.size() && t[j] == 'x';
        if (hex) ++j;
        const std::size_t digitos = j;
        while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) ||
                                (hex && std::isxdigit(static_cast<unsigned char>(t[j])))))
            ++j;
        return j > digitos && j < t.size() && t[j] == ';';
    }

    std::vector<std::pair<xmlNsPtr, const xmlChar*>> trocados_;
};

// Serializes one node (level 0, no formatting) with empty elements as a start and an end tag.
void despejarNo(xmlNodePtr node, std::string& out) {
    PadroesLibXml2 padroes;
    NomesDeNamespaceEscapados escapados(node);
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::bad_alloc();
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_EMPTY | XML_SAVE_NO_DECL);
    if (!ctxt) {
        xmlBufferFree(buf);
        throw ENorqXmlException(ultimoErroGlobal());
    }
    // Without a document encoding libxml2 writes characters of attribute values as references;
    // the document serialization sets it for the time of the dump, and so does this.
    xmlDocPtr doc = node->doc;
    const bool semCodificacao = doc && !doc->encoding;
    if (semCodificacao) doc->encoding = reinterpret_cast<const xmlChar*>("UTF-8");
    xmlSaveTree(ctxt, node);
    xmlSaveClose(ctxt);
    if (semCodificacao) doc->encoding = nullptr;
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
}

// Parses a whole document from memory; raises libxml2's message on failure.
xmlDocPtr analisar(std::string_view xml) {
    PadroesLibXml2 padroes;
    TXmlLido lido = LerXmlDaMemoria(xml, TEntidadesXml::Referencias);
    if (!lido.doc) throw ENorqXmlException(lido.erro);
    return lido.doc;
}

// Takes a declaration out of a node's list of declarations (not freed).
void desligarNs(xmlNodePtr node, xmlNsPtr ns) {
    xmlNsPtr* p = &node->nsDef;
    while (*p) {
        if (*p == ns) {
            *p = ns->next;
            ns->next = nullptr;
            return;
        }
        p = &(*p)->next;
    }
}

// Elements and attributes of the subtree that are in `antigo` move to `novo` (may be nothing).
void reapontarNs(xmlNodePtr node, xmlNsPtr antigo, xmlNsPtr novo) {
    if (node->type != XML_ELEMENT_NODE) return;
    if (node->ns == antigo) node->ns = novo;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        if (a->ns == antigo) a->ns = novo;
    for (xmlNodePtr c = node->children; c; c = c->next) reapontarNs(c, antigo, novo);
}

}  // namespace

// ---- source form of a loaded text ----

// A namespace declaration that the text wrote after an ordinary attribute.
struct NsNaFonte {
    std::string nome;     // "xmlns" or "xmlns:p"
    std::string depoisDe;  // the ordinary attribute right before it
};

struct TNorqXmlDocumentFormaDoTexto {
    std::string declaracao;   // "<?xml ...?>", empty when libxml2's own is to be written
    std::string aposRaiz;     // the blanks after the last markup
    bool temAposRaiz = false;
    std::unordered_map<const xmlNode*, std::vector<NsNaFonte>> ordem;
};

namespace {

bool ehBranco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a tag name as written is the element's prefix and name.
bool mesmoNome(std::string_view escrito, const xmlNode* n) {
    if (n->ns && n->ns->prefix) {
        const std::string_view prefixo(reinterpret_cast<const char*>(n->ns->prefix));
        if (escrito.size() <= prefixo.size() || escrito.substr(0, prefixo.size()) != prefixo ||
            escrito[prefixo.size()] != ':')
            return false;
        escrito.remove_prefix(prefixo.size() + 1);
    }
    return escrito == nomeDe(n);
}

std::string nomeQualificado(const xmlAttr* a) {
    std::string r;
    if (a->ns && a->ns->prefix) r.append(reinterpret_cast<const char*>(a->ns->prefix)).push_back(':');
    if (a->name) r.append(reinterpret_cast<const char*>(a->name));
    return r;
}

std::string nomeDeclaracao(const xmlNs* ns) {
    return ns->prefix ? "xmlns:" + fromXml(ns->prefix) : std::string("xmlns");
}

bool ehDeclaracaoNs(std::string_view nome) { return nome == "xmlns" || nome.substr(0, 6) == "xmlns:"; }

// The element after `n` in document order within `raiz`'s subtree, as libxml2 writes start tags.
xmlNodePtr proximoElemento(xmlNodePtr n, xmlNodePtr raiz) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    while (n && n != raiz) {
        for (xmlNodePtr i = n->next; i; i = i->next)
            if (i->type == XML_ELEMENT_NODE) return i;
        n = n->parent;
    }
    return nullptr;
}

// A start tag as written: its name and each attribute (blank before it included) by position.
struct Peca {
    std::size_t inicio, fim;  // [inicio, fim) in the text, leading blanks included
    std::string_view nome;
};
struct Etiqueta {
    std::size_t inicio;  // at '<'
    std::string_view nome;
    std::vector<Peca> pecas;
    std::size_t fim;  // just past '>'
};

// Reads the start tag at text[lt] == '<'; false when it is not well formed.
bool lerEtiqueta(std::string_view t, std::size_t lt, Etiqueta& e) {
    std::size_t i = lt + 1;
    const auto fimDeNome = [&](std::size_t j) {
        while (j < t.size() && !ehBranco(t[j]) && t[j] != '=' && t[j] != '>' && t[j] != '/') ++j;
        return j;
    };
    std::size_t f = fimDeNome(i);
    e.inicio = lt;
    e.nome = t.substr(i, f - i);
    e.pecas.clear();
    i = f;
    for (;;) {
        const std::size_t ini = i;
        while (i < t.size() && ehBranco(t[i])) ++i;
        if (i >= t.size()) return false;
        if (t[i] == '>') {
            e.fim = i + 1;
            return true;
        }
        if (t[i] == '/') {
            if (i + 1 >= t.size() || t[i + 1] != '>') return false;
            e.fim = i + 2;
            return true;
        }
        if (i == ini) return false;  // attributes are separated by blanks
        f = fimDeNome(i);
        if (f == i) return false;
        const std::string_view nome = t.substr(i, f - i);
        i = f;
        while (i < t.size() && ehBranco(t[i])) ++i;
        if (i >= t.size() || t[i] != '=') return false;
        ++i;
        while (i < t.size() && ehBranco(t[i])) ++i;
        if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return false;
        const std::size_t fecha = t.find(t[i], i + 1);
        if (fecha == std::string_view::npos) return false;
        i = fecha + 1;
        e.pecas.push_back({ini, i, nome});
    }
}

// Walks the markup of a text from `pos`, calling `porEtiqueta` for each start tag in order until it
// answers false. Answers false when the text holds something it does not follow (a DOCTYPE or
// malformed markup).
template <typename F>
bool percorrerEtiquetas(std::string_view t, std::size_t pos, F&& porEtiqueta) {
    Etiqueta e;
    std::size_t i = pos;
    for (;;) {
        const std::size_t lt = t.find('<', i);
        if (lt == std::string_view::npos) return true;
        const std::string_view resto = t.substr(lt);
        std::size_t fim;
        if (resto.substr(0, 4) == "<!--") {
            fim = t.find("-->", lt + 4);
            if (fim == std::string_view::npos) return false;
            i = fim + 3;
        } else if (resto.substr(0, 9) == "<![CDATA[") {
            fim = t.find("]]>", lt + 9);
            if (fim == std::string_view::npos) return false;
            i = fim + 3;
        } else if (resto.substr(0, 2) == "<?") {
            fim = t.find("?>", lt + 2);
            if (fim == std::string_view::npos) return false;
            i = fim + 2;
        } else if (resto.substr(0, 2) == "<!") {
            return false;
        } else if (resto.substr(0, 2) == "</") {
            fim = t.find('>', lt + 2);
            if (fim == std::string_view::npos) return false;
            i = fim + 1;
        } else {
            if (!lerEtiqueta(t, lt, e)) return false;
            if (!porEtiqueta(e)) return true;
            i = e.fim;
        }
    }
}

// Cheap test: where does the last namespace declaration that follows an attribute value stand in
// the text (npos: none)? Texts that merely look like it only cost the closer reading.
std::size_t ultimoNsAposAtributo(std::string_view t) {
    const char* base = t.data();
    std::size_t pos = 0, ultimo = std::string_view::npos;
    while (pos < t.size()) {
        const void* p = std::memchr(base + pos, 'x', t.size() - pos);
        if (!p) break;
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(p) - base);
        if (t.compare(i, 5, "xmlns") != 0) {
            pos = i + 1;
            continue;
        }
        std::size_t j = i;
        while (j > 0 && ehBranco(t[j - 1])) --j;
        if (j < i && j > 0 && (t[j - 1] == '"' || t[j - 1] == '\'')) ultimo = i;
        pos = i + 5;
    }
    return ultimo;
}

// Records the start tags whose namespace declarations come after other attributes, reading the
// text up to the last place where that can be. The text's start tags and the tree's elements go in
// step; any disagreement records nothing.
void lerOrdemDosAtributos(std::string_view t, xmlDocPtr doc, TNorqXmlDocument::FormaDoTexto& forma) {
    if (doc->intSubset || doc->extSubset) return;
    const std::size_t ultimo = ultimoNsAposAtributo(t);
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (ultimo == std::string_view::npos || !raiz) return;
    std::unordered_map<const xmlNode*, std::vector<NsNaFonte>> ordem;
    xmlNodePtr el = raiz;
    bool emPasso = true;
    const bool lido = percorrerEtiquetas(t, 0, [&](const Etiqueta& e) {
        if (e.inicio > ultimo) return false;
        if (!el || !mesmoNome(e.nome, el)) {
            emPasso = false;
            return false;
        }
        std::vector<NsNaFonte> nss;
        std::string_view anterior;
        bool aposAtributo = false;
        for (const Peca& p : e.pecas) {
            if (ehDeclaracaoNs(p.nome)) {
                nss.push_back({std::string(p.nome), std::string(anterior)});
                aposAtributo = aposAtributo || !anterior.empty();
            } else {
                anterior = p.nome;
            }
        }
        if (aposAtributo) ordem.emplace(el, std::move(nss));
        el = proximoElemento(el, raiz);
        return true;
    });
    if (lido && emPasso) forma.ordem = std::move(ordem);
}

// What the loaded text looks like where libxml2 writes its own form.
std::unique_ptr<TNorqXmlDocument::FormaDoTexto> lerForma(std::string_view t, xmlDocPtr doc) {
    auto forma = std::make_unique<TNorqXmlDocument::FormaDoTexto>();
    std::string_view semBom = t.substr(0, 3) == "\xEF\xBB\xBF" ? t.substr(3) : t;
    if (semBom.substr(0, 5) == "<?xml" && semBom.size() > 5 && ehBranco(semBom[5])) {
        const std::size_t fim = semBom.find("?>");
        if (fim != std::string_view::npos) {
            const std::string_view decl = semBom.substr(0, fim + 2);
            // Kept only when it says what is written: UTF-8.
            const std::size_t enc = decl.find("encoding");
            bool utf8 = enc == std::string_view::npos;
            if (!utf8) {
                const std::size_t aspa = decl.find_first_of("\"'", enc);
                if (aspa != std::string_view::npos) {
                    const std::size_t fecha = decl.find(decl[aspa], aspa + 1);
                    if (fecha != std::string_view::npos) utf8 = SameText(decl.substr(aspa + 1, fecha - aspa - 1), "UTF-8");
                }
            }
            if (utf8) forma->declaracao = std::string(decl);
        }
    }
    // What follows the root goes with the declaration: a text that is a whole document of its own
    // is written back with both; any other ends as libxml2 ends every document, with a line break.
    std::size_t fim = t.size();
    while (fim > 0 && ehBranco(t[fim - 1])) --fim;
    if (!forma->declaracao.empty() && fim > 0 && t[fim - 1] == '>') {
        forma->aposRaiz = std::string(t.substr(fim));
        forma->temAposRaiz = true;
    }
    lerOrdemDosAtributos(t, doc, *forma);
    return forma;
}

// Puts the namespace declarations of the recorded start tags back where the text had them. The
// libxml2 output from `pos` holds the start tags of `raiz`'s subtree in document order; each
// recorded tag is checked against the tree (declarations first, then attributes) before its pieces
// are swapped in place. `registrados`: how many records the subtree can hold at most.
void reordenarSaida(std::string& out, std::size_t pos, xmlNodePtr raiz,
                    const TNorqXmlDocument::FormaDoTexto* forma, std::size_t registrados = SIZE_MAX) {
    if (!forma || forma->ordem.empty() || !raiz || raiz->type != XML_ELEMENT_NODE) return;
    xmlNodePtr el = raiz;
    std::size_t vistos = 0;
    std::vector<std::string> esperados;
    std::string novo;
    percorrerEtiquetas(out, pos, [&](const Etiqueta& e) {
        if (!el || vistos >= registrados || !mesmoNome(e.nome, el)) return false;
        const auto reg = forma->ordem.find(el);
        el = proximoElemento(el, raiz);
        if (reg == forma->ordem.end()) return true;
        ++vistos;
        const xmlNode* atual = reg->first;
        esperados.clear();
        std::size_t nNs = 0;
        for (xmlNsPtr ns = atual->nsDef; ns; ns = ns->next, ++nNs) esperados.push_back(nomeDeclaracao(ns));
        for (xmlAttrPtr a = atual->properties; a; a = a->next) esperados.push_back(nomeQualificado(a));
        if (esperados.size() != e.pecas.size() || e.pecas.empty()) return true;
        for (std::size_t i = 0; i < esperados.size(); ++i)
            if (e.pecas[i].nome != esperados[i]) return true;
        // Declarations without a recorded place (or whose attribute is gone) stay in front.
        std::vector<std::size_t> ancora(nNs, SIZE_MAX);
        for (std::size_t n = 0; n < nNs; ++n) {
            for (const NsNaFonte& f : reg->second) {
                if (f.nome != esperados[n] || f.depoisDe.empty()) continue;
                for (std::size_t a = nNs; a < esperados.size(); ++a)
                    if (esperados[a] == f.depoisDe) ancora[n] = a;
            }
        }
        std::vector<std::size_t> ordemNova;
        for (std::size_t n = 0; n < nNs; ++n)
            if (ancora[n] == SIZE_MAX) ordemNova.push_back(n);
        for (std::size_t a = nNs; a < esperados.size(); ++a) {
            ordemNova.push_back(a);
            for (std::size_t n = 0; n < nNs; ++n)
                if (ancora[n] == a) ordemNova.push_back(n);
        }
        const std::size_t ini = e.pecas.front().inicio, fim = e.pecas.back().fim;
        novo.clear();
        for (std::size_t i : ordemNova) novo.append(out, e.pecas[i].inicio, e.pecas[i].fim - e.pecas[i].inicio);
        if (novo.size() == fim - ini) out.replace(ini, fim - ini, novo);
        return true;
    });
}

// Erases the records of the subtree's elements (they are about to be freed).
void esquecerOrdem(xmlNodePtr n, std::unordered_map<const xmlNode*, std::vector<NsNaFonte>>& ordem) {
    if (n->type != XML_ELEMENT_NODE) return;
    ordem.erase(n);
    for (xmlNodePtr c = n->children; c; c = c->next) esquecerOrdem(c, ordem);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TNorqXmlNodeType NodeTypeFromLibXml(int type) noexcept {
    if (type >= 1 && type <= 21) return static_cast<TNorqXmlNodeType>(type);
    return TNorqXmlNodeType::ntUnknown;
}

// ---- TSaveOptions ----

TSaveOptions::TSaveOptions(std::initializer_list<int> members) {
    for (int m : members) Include(m);
}
void TSaveOptions::Include(int m) {
    if (m >= 0 && m < 136) bits_.set(static_cast<std::size_t>(m));
}
void TSaveOptions::Exclude(int m) {
    if (m >= 0 && m < 136) bits_.reset(static_cast<std::size_t>(m));
}
bool TSaveOptions::Contains(int m) const { return m >= 0 && m < 136 && bits_.test(static_cast<std::size_t>(m)); }
int TSaveOptions::Soma() const {
    int s = 0;
    for (int m = 0; m <= 128; ++m)
        if (bits_.test(static_cast<std::size_t>(m))) s += m;
    return s;
}

// ---- lists ----

TNorqXmlNode* TNorqXMLNodeList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

TNorqXmlNode* TNorqXMLNodeList::Find(std::string_view name) const {
    for (const auto& n : items_)
        if (nomeDe(n->node_) == name) return n.get();
    return nullptr;
}

TNorqXmlNodeArray TNorqXMLNodeList::FindAll(std::string_view name) const {
    TNorqXmlNodeArray r;
    for (const auto& n : items_)
        if (nomeDe(n->node_) == name) r.push_back(n.get());
    return r;
}

TNorqXmlNode* TNorqXMLNodeList::FindAnyNs(std::string_view name) const {
    for (const auto& n : items_)
        if (localDe(nomeDe(n->node_)) == name) return n.get();
    return nullptr;
}

TNorqXmlNodeArray TNorqXMLNodeList::FindAllAnyNs(std::string_view name) const {
    TNorqXmlNodeArray r;
    for (const auto& n : items_)
        if (localDe(nomeDe(n->node_)) == name) r.push_back(n.get());
    return r;
}

void TNorqXMLNodeList::Remove(TNorqXmlNode* item) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (!item || it == items_.end()) lancar(kItemForaDaLista);
    auto dono = std::move(*it);
    items_.erase(it);
    parent_->childCursor_ = -1;
    dono.reset();  // unlinks and frees the subtree
}

std::unique_ptr<TNorqXMLNodeListEnumerator> TNorqXMLNodeList::GetEnumerator() const {
    return std::make_unique<TNorqXMLNodeListEnumerator>(this);
}

TNorqXmlAttribute* TNorqXMLAttributeList::Items(std::string_view name) const {
    for (const auto& a : items_)
        if (a->attr_ && std::string_view(reinterpret_cast<const char*>(a->attr_->name)) == name) return a.get();
    return nullptr;
}

TNorqXmlAttribute* TNorqXMLAttributeList::At(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

void TNorqXMLAttributeList::Remove(TNorqXmlAttribute* item) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (!item || it == items_.end()) lancar(kItemForaDaLista);
    if (item->attr_) xmlRemoveProp(item->attr_);
    items_.erase(it);
    parent_->attributeCursor_ = -1;
}

std::unique_ptr<TNorqXMLAttributeListEnumerator> TNorqXMLAttributeList::GetEnumerator() const {
    return std::make_unique<TNorqXMLAttributeListEnumerator>(this);
}

TNorqXmlNamespace* TNorqXMLNamespaceList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

TNorqXmlNamespace* TNorqXMLNamespaceList::Add(std::string_view aNamespace, std::string_view aPrefix) {
    TNorqXmlNamespace* n = parent_->SetNamespace(aNamespace, aPrefix);
    xmlNodePtr node = parent_->node_;
    // A name created as "p:x" put into the namespace of prefix p would be written "p:p:x".
    if (n->ns_->prefix) {
        const std::string nome(nomeDe(node));
        const std::string prefixo = fromXml(n->ns_->prefix) + ":";
        if (nome.compare(0, prefixo.size(), prefixo) == 0) xmlNodeSetName(node, X(nome.substr(prefixo.size())));
    }
    xmlSetNs(node, n->ns_);
    return n;
}

void TNorqXMLNamespaceList::Remove(TNorqXmlNamespace* item) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (!item || it == items_.end()) lancar(kItemForaDaLista);
    xmlNodePtr node = parent_->node_;
    xmlNsPtr ns = item->ns_;
    desligarNs(node, ns);
    // Whatever was in the freed declaration must not keep pointing at it.
    xmlNsPtr acima = nullptr;
    if (node->parent && node->parent->type == XML_ELEMENT_NODE) {
        acima = xmlSearchNs(node->doc, node->parent, ns->prefix);
        if (acima && !xmlStrEqual(acima->href, ns->href)) acima = nullptr;
    }
    reapontarNs(node, ns, acima);
    xmlFreeNs(ns);
    items_.erase(it);
    parent_->namespaceCursor_ = -1;
}

std::unique_ptr<TNorqXMLNamespaceListEnumerator> TNorqXMLNamespaceList::GetEnumerator() const {
    return std::make_unique<TNorqXMLNamespaceListEnumerator>(this);
}

// ---- TNorqXmlAttribute ----

std::string TNorqXmlAttribute::Name() const { return attr_ ? fromXml(attr_->name) : std::string(); }

void TNorqXmlAttribute::SetName(std::string_view name) {
    if (name.empty()) lancar("O nome do atributo não pode ser vazio.");
    if (!attr_) lancar("Erro ao adicionar atributo");
    xmlNodePtr node = node_->node_;
    std::string valor = textoDecodificado(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr_)));
    xmlRemoveProp(attr_);
    attr_ = nullptr;
    xmlAttrPtr novo = xmlSetProp(node, X(std::string(name)), X(valor));
    if (!novo) lancar("Erro ao adicionar atributo");
    attr_ = novo;
    // The new name may be that of another attribute, whose value libxml2 has just replaced.
    auto& itens = node_->attributes_.items_;
    for (auto it = itens.begin(); it != itens.end(); ++it) {
        if (it->get() != this && (*it)->attr_ == novo) {
            itens.erase(it);
            node_->attributeCursor_ = -1;
            break;
        }
    }
}

std::string TNorqXmlAttribute::Content() const {
    if (!attr_) return {};
    xmlChar* v = xmlGetNoNsProp(node_->node_, attr_->name);
    return v ? textoDecodificado(v) : std::string();
}

void TNorqXmlAttribute::SetContent(std::string_view value) {
    if (!attr_) lancar("Erro ao adicionar atributo");
    xmlAttrPtr a = xmlSetNsProp(node_->node_, attr_->ns, attr_->name, X(std::string(value)));
    if (!a) lancar("Erro ao adicionar atributo");
    attr_ = a;
}

// ---- TNorqXmlNamespace ----

std::string TNorqXmlNamespace::Prefixo() const { return fromXml(ns_->prefix); }
std::string TNorqXmlNamespace::Content() const {
    xmlChar* href = ns_->href ? xmlStrdup(ns_->href) : nullptr;
    return href ? textoDecodificado(href) : std::string();
}

// Rewritten in place: elements and attributes of the subtree point at this declaration.
void TNorqXmlNamespace::SetPrefixo(std::string_view prefix) {
    const std::string p = Trim(prefix);
    for (xmlNsPtr o = node_->node_->nsDef; o; o = o->next) {
        if (o == ns_) continue;
        const bool igual = p.empty() ? o->prefix == nullptr : (o->prefix && fromXml(o->prefix) == p);
        if (igual) lancar("Erro ao adicionar namespace");
    }
    if (ns_->prefix) xmlFree(const_cast<xmlChar*>(ns_->prefix));
    ns_->prefix = p.empty() ? nullptr : xmlStrdup(X(p));
}

void TNorqXmlNamespace::SetContent(std::string_view uri) {
    conferirUriNamespace(uri);
    if (ns_->href) xmlFree(const_cast<xmlChar*>(ns_->href));
    ns_->href = xmlStrdup(X(std::string(uri)));
}

// ---- TNorqXmlNode ----

namespace {

// Blocks of a few fixed sizes carved from large slabs and recycled through free lists: one per
// thread and size in front of a shared one. Slabs live as long as the process, so a block may be
// freed on any thread; a thread that ends hands its free blocks back.
constexpr std::size_t kPasso = 16;
constexpr std::size_t kClasses = xmlpool::kMaior / kPasso;
static_assert(kPasso % alignof(TNorqXmlNode) == 0 && kPasso >= sizeof(void*));

struct Livre {
    Livre* proximo;
};

class PoolDeBlocos {
public:
    // Up to `quantos` blocks of class `c` from the shared list, carving a new slab when it is empty.
    Livre* retirar(std::size_t c, std::size_t quantos) {
        std::lock_guard<std::mutex> trava(mutex_);
        Livre*& livres = livres_[c];
        if (!livres) abastecer(c);
        Livre* cabeca = livres;
        Livre* l = cabeca;
        for (std::size_t i = 1; i < quantos && l->proximo; ++i) l = l->proximo;
        livres = l->proximo;
        l->proximo = nullptr;
        return cabeca;
    }
    void devolverLista(std::size_t c, Livre* cabeca) noexcept {
        if (!cabeca) return;
        Livre* fim = cabeca;
        while (fim->proximo) fim = fim->proximo;
        std::lock_guard<std::mutex> trava(mutex_);
        fim->proximo = livres_[c];
        livres_[c] = cabeca;
    }

private:
    static constexpr std::size_t kPlaca = 64 * 1024;
    void abastecer(std::size_t c) {
        const std::size_t bloco = (c + 1) * kPasso;
        const std::size_t n = kPlaca / bloco;
        // Aligned to a cache line: a wrapper of two lines' size takes exactly two.
        placas_.reserve(placas_.size() + 1);
        auto* base = static_cast<unsigned char*>(::operator new(bloco * n, std::align_val_t{64}));
        placas_.push_back(base);
        Livre*& livres = livres_[c];
        for (std::size_t i = n; i-- > 0;) {
            auto* l = reinterpret_cast<Livre*>(base + i * bloco);
            l->proximo = livres;
            livres = l;
        }
    }
    std::mutex mutex_;
    Livre* livres_[kClasses] = {};
    std::vector<unsigned char*> placas_;  // never freed
};

PoolDeBlocos& poolDeBlocos() {
    static PoolDeBlocos* pool = new PoolDeBlocos;  // never destroyed: wrappers may die during exit
    return *pool;
}

struct CacheDeBlocos {
    Livre* livres[kClasses] = {};
    ~CacheDeBlocos() {
        for (std::size_t c = 0; c < kClasses; ++c) {
            poolDeBlocos().devolverLista(c, livres[c]);
            livres[c] = nullptr;
        }
    }
};

[[maybe_unused]] CacheDeBlocos& cacheDeBlocos() {
    thread_local CacheDeBlocos cache;
    return cache;
}

constexpr std::size_t classeDe(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kPasso; }

// The pieces arenas are carved from, kept for the next arena (up to a limit).
constexpr std::size_t kPedaco = 256 * 1024;
constexpr std::size_t kPedacosGuardados = 64;

class PedacosLivres {
public:
    void* pegar() {
        {
            std::lock_guard<std::mutex> trava(mutex_);
            if (!livres_.empty()) {
                void* p = livres_.back();
                livres_.pop_back();
                return p;
            }
        }
        return ::operator new(kPedaco, std::align_val_t{64});
    }
    void devolver(void* p) noexcept {
        {
            std::lock_guard<std::mutex> trava(mutex_);
            if (livres_.size() < kPedacosGuardados) {
                livres_.push_back(p);  // never reallocates: reserved up front
                return;
            }
        }
        ::operator delete(p, std::align_val_t{64});
    }
    PedacosLivres() { livres_.reserve(kPedacosGuardados); }

private:
    std::mutex mutex_;
    std::vector<void*> livres_;
};

PedacosLivres& pedacosLivres() {
    static PedacosLivres* p = new PedacosLivres;  // never destroyed: trees may die during exit
    return *p;
}

}  // namespace

// Bump allocation over pieces; blocks too big for a piece get their own.
class xmlpool::Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (void* p : pedacos_) pedacosLivres().devolver(p);
        for (void* p : grandes_) ::operator delete(p, std::align_val_t{64});
    }
    void* alocar(std::size_t bytes) {
#if defined(TALVANE_XML_ASAN)
        return proprio(bytes);  // each block of its own, so that overruns and stale reads are caught
#endif
        bytes = (bytes + kPasso - 1) / kPasso * kPasso;
        if (bytes > kPedaco / 4) return proprio(bytes);
        if (static_cast<std::size_t>(fim_ - topo_) < bytes) {
            pedacos_.reserve(pedacos_.size() + 1);
            topo_ = static_cast<unsigned char*>(pedacosLivres().pegar());
            fim_ = topo_ + kPedaco;
            pedacos_.push_back(topo_);
        }
        void* p = topo_;
        topo_ += bytes;
        return p;
    }

private:
    void* proprio(std::size_t bytes) {
        grandes_.reserve(grandes_.size() + 1);
        void* p = ::operator new(bytes, std::align_val_t{64});
        grandes_.push_back(p);
        return p;
    }
    unsigned char* topo_ = nullptr;
    unsigned char* fim_ = nullptr;
    std::vector<void*> pedacos_;
    std::vector<void*> grandes_;
};

namespace {
thread_local xmlpool::Arena* arenaAtiva = nullptr;

// While alive, this thread's wrapper allocations go to the arena.
class UsandoArena {
public:
    explicit UsandoArena(xmlpool::Arena* a) noexcept : anterior_(arenaAtiva) { arenaAtiva = a; }
    ~UsandoArena() { arenaAtiva = anterior_; }
    UsandoArena(const UsandoArena&) = delete;
    UsandoArena& operator=(const UsandoArena&) = delete;

private:
    xmlpool::Arena* anterior_;
};
}  // namespace

bool xmlpool::NaArena() noexcept { return arenaAtiva != nullptr; }

#if defined(TALVANE_XML_ASAN)
// Under AddressSanitizer every block is a heap block of its own, so that a stale one is caught.
void* xmlpool::Alocar(std::size_t bytes) {
    if (arenaAtiva) return arenaAtiva->alocar(bytes);
    return ::operator new(bytes);
}
void xmlpool::Liberar(void* p, std::size_t) noexcept { ::operator delete(p); }
void xmlpool::Descartar(void* p, std::size_t bytes) noexcept { ASAN_POISON_MEMORY_REGION(p, bytes); }
#else
void xmlpool::Descartar(void*, std::size_t) noexcept {}

void* xmlpool::Alocar(std::size_t bytes) {
    if (arenaAtiva) return arenaAtiva->alocar(bytes);
    if (bytes > kMaior) return ::operator new(bytes);
    const std::size_t c = classeDe(bytes);
    Livre*& livres = cacheDeBlocos().livres[c];
    if (!livres) livres = poolDeBlocos().retirar(c, std::max<std::size_t>(16, 4096 / ((c + 1) * kPasso)));
    Livre* l = livres;
    livres = l->proximo;
    // The next block's link is read by the next call: fetched while this block is being filled.
    if (livres) __builtin_prefetch(livres);
    return l;
}
void xmlpool::Liberar(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes > kMaior) {
        ::operator delete(p);
        return;
    }
    Livre*& livres = cacheDeBlocos().livres[classeDe(bytes)];
    auto* l = static_cast<Livre*>(p);
    l->proximo = livres;
    livres = l;
}
#endif

TNorqXmlNode::TNorqXmlNode(TNorqXmlDocument* xmlDoc, _xmlNode* xmlNode)
    : naArena_(xmlpool::NaArena()),
      document_(xmlDoc),
      node_(xmlNode),
      childrens_(this),
      attributes_(this),
      namespaces_(this) {
    if (!xmlDoc) lancar("XmlDocument não pode ser nulo.");
    if (!xmlNode) lancar("XmlNode não pode ser nulo.");
    wrapSubtree();
}

void TNorqXmlNode::wrapSubtree() {
    // An entity reference's children belong to the entity declaration, not to this node.
    if (node_->type == XML_ENTITY_REF_NODE) return;
    // The attribute and namespace lists lie in the node's second cache line, read after the children.
    __builtin_prefetch(&node_->properties);
    std::size_t n = 0;
    for (xmlNodePtr c = node_->children; c; c = c->next) ++n;
    childrens_.items_.reserve(n);
    for (xmlNodePtr c = node_->children; c; c = c->next)
        childrens_.items_.push_back(std::make_unique<TNorqXmlNode>(document_, c));
    if (node_->type != XML_ELEMENT_NODE) return;
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
        attributes_.items_.push_back(std::make_unique<TNorqXmlAttribute>(this, a));
    for (xmlNsPtr ns = node_->nsDef; ns; ns = ns->next)
        namespaces_.items_.push_back(std::make_unique<TNorqXmlNamespace>(this, ns));
}

void TNorqXmlNode::abandonar() noexcept { dono_ = false; }

TNorqXmlNode::~TNorqXmlNode() {
    // The whole libxml2 subtree goes with this node's one free; child wrappers only let go.
    for (auto& c : childrens_.items_) {
        c->abandonar();
        c.reset();
    }
    childrens_.items_.clear();
    attributes_.items_.clear();
    namespaces_.items_.clear();
    if (dono_ && node_) {
        // A node made later at the same address must not inherit the records.
        auto* forma = document_->forma_.get();
        if (forma && !forma->ordem.empty() && node_->doc == document_->doc_.get()) esquecerOrdem(node_, forma->ordem);
        xmlUnlinkNode(node_);
        xmlFreeNode(node_);
    }
}

std::string TNorqXmlNode::Name() const { return std::string(nomeDe(node_)); }

void TNorqXmlNode::SetName(std::string_view name) {
    if (name.empty()) lancar("O nome do nó não pode ser vazio.");
    xmlNodeSetName(node_, X(std::string(name)));
}

std::string TNorqXmlNode::LocalName() const { return std::string(localDe(nomeDe(node_))); }

std::string TNorqXmlNode::Content() const {
    xmlChar* c = xmlNodeGetContent(node_);
    return c ? textoDecodificado(c) : std::string();
}

void TNorqXmlNode::syncLastChild() {
    xmlNodePtr last = node_->last;
    if (!last || node_->type == XML_ENTITY_REF_NODE) return;
    auto& itens = childrens_.items_;
    if (!itens.empty() && itens.back()->node_ == last) return;
    document_->soArena_ = false;
    auto w = std::make_unique<TNorqXmlNode>(document_, last);
    itens.push_back(std::move(w));
}

void TNorqXmlNode::SetContent(std::string_view value) {
    const auto ini = value.find("<![CDATA[");
    if (ini == std::string_view::npos) {
        if (value.empty()) return;
        xmlNodeAddContentLen(node_, reinterpret_cast<const xmlChar*>(value.data()), static_cast<int>(value.size()));
        syncLastChild();
        return;
    }
    const auto comeco = ini + 9;
    const auto fim = value.find("]]>", comeco);
    const std::string_view dentro = fim == std::string_view::npos ? std::string_view() : value.substr(comeco, fim - comeco);
    xmlNodePtr cd = xmlNewCDataBlock(node_->doc, reinterpret_cast<const xmlChar*>(dentro.data()), static_cast<int>(dentro.size()));
    if (!cd) throw std::bad_alloc();
    std::unique_ptr<TNorqXmlNode> w;
    try {
        w = std::make_unique<TNorqXmlNode>(document_, cd);
    } catch (...) {
        xmlFreeNode(cd);
        throw;
    }
    AppendChild(std::move(w));
}

const TNorqXmlDocument::FormaDoTexto* TNorqXmlNode::formaDoTexto() const {
    return document_->forma_ && node_->doc == document_->doc_.get() ? document_->forma_.get() : nullptr;
}

std::string TNorqXmlNode::OuterXml() const {
    std::string r;
    despejarNo(node_, r);
    reordenarSaida(r, 0, node_, formaDoTexto());
    return r;
}

std::string TNorqXmlNode::InnerXml() const {
    std::string r;
    const auto* forma = formaDoTexto();
    for (const auto& c : childrens_.items_) {
        const std::size_t antes = r.size();
        despejarNo(c->node_, r);
        reordenarSaida(r, antes, c->node_, forma);
    }
    return r;
}

TNorqXmlNodeType TNorqXmlNode::NodeType() const { return NodeTypeFromLibXml(static_cast<int>(node_->type)); }

TNorqXmlNode* TNorqXmlNode::AddChild(std::string_view name, std::string_view aNamespace, std::string_view prefix) {
    return AppendChild(document_->CreateElement(name, aNamespace, prefix));
}

TNorqXmlNode* TNorqXmlNode::AppendChild(std::unique_ptr<TNorqXmlNode> node) {
    if (!node || !node->node_) return nullptr;
    if (node->node_->doc != node_->doc) {
        // Nodes of another libxml2 document are copied in, so that no string of its dictionary
        // ends up freed by this one.
        xmlNodePtr copia = xmlDocCopyNode(node->node_, node_->doc, 1);
        if (!copia) throw std::bad_alloc();
        node.reset();
        try {
            node = std::make_unique<TNorqXmlNode>(document_, copia);
        } catch (...) {
            xmlFreeNode(copia);
            throw;
        }
    }
    return appendWrapped(std::move(node));
}

TNorqXmlNode* TNorqXmlNode::appendWrapped(std::unique_ptr<TNorqXmlNode> node) {
    document_->soArena_ = false;
    xmlNodePtr filho = node->node_;
    xmlNodePtr r = xmlAddChild(node_, filho);
    if (!r) return nullptr;  // the wrapper frees the node it still owns
    if (r != filho) {
        // libxml2 merged the text into an existing text node and freed the one given.
        node->node_ = nullptr;
        node->dono_ = false;
        node.reset();
        if (r == node_) return this;
        syncLastChild();
        return childrens_.items_.back().get();
    }
    node->document_ = document_;
    node->keepAlive_.reset();
    childrens_.items_.push_back(std::move(node));
    return childrens_.items_.back().get();
}

TNorqXmlAttribute* TNorqXmlNode::SetAttribute(std::string_view name, std::string_view content) {
    xmlAttrPtr a = xmlSetProp(node_, X(std::string(name)), X(std::string(content)));
    if (!a) lancar("Erro ao adicionar atributo");
    for (const auto& w : attributes_.items_)
        if (w->attr_ == a) return w.get();
    document_->soArena_ = false;
    attributes_.items_.push_back(std::make_unique<TNorqXmlAttribute>(this, a));
    return attributes_.items_.back().get();
}

TNorqXmlNamespace* TNorqXmlNode::SetNamespace(std::string_view href, std::string_view prefix) {
    conferirUriNamespace(href);
    const std::string p = Trim(prefix);
    xmlNsPtr ns = xmlNewNs(node_, X(std::string(href)), p.empty() ? nullptr : X(p));
    if (!ns) lancar("Erro ao adicionar namespace");
    document_->soArena_ = false;
    namespaces_.items_.push_back(std::make_unique<TNorqXmlNamespace>(this, ns));
    return namespaces_.items_.back().get();
}

void TNorqXmlNode::SetText(std::string_view content) {
    for (const auto& c : childrens_.items_) {
        if (c->node_->type == XML_TEXT_NODE) {
            childrens_.Remove(c.get());
            break;
        }
    }
    xmlNodePtr t = xmlNewDocTextLen(node_->doc, reinterpret_cast<const xmlChar*>(content.data()), static_cast<int>(content.size()));
    if (!t) throw std::bad_alloc();
    std::unique_ptr<TNorqXmlNode> w;
    try {
        w = std::make_unique<TNorqXmlNode>(document_, t);
    } catch (...) {
        xmlFreeNode(t);
        throw;
    }
    appendWrapped(std::move(w));
}

void TNorqXmlNode::ImportXml(std::string_view xml) {
    if (xml.empty()) return;
    std::string texto;
    texto.reserve(xml.size() + 7);
    texto.append("<a>").append(xml).append("</a>");
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> separado(analisar(texto), xmlFreeDoc);
    xmlNodePtr raiz = xmlDocGetRootElement(separado.get());
    if (!raiz) return;
    for (xmlNodePtr c = raiz->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        xmlNodePtr copia = xmlDocCopyNode(c, node_->doc, 1);
        if (!copia) throw std::bad_alloc();
        std::unique_ptr<TNorqXmlNode> w;
        try {
            w = std::make_unique<TNorqXmlNode>(document_, copia);
        } catch (...) {
            xmlFreeNode(copia);
            throw;
        }
        appendWrapped(std::move(w));
    }
}

namespace {
// Advances a cursor; past the last item it answers false and starts over.
template <typename Lista>
auto avancar(int& cursor, const Lista& lista) -> decltype(lista.itemAt(0)) {
    if (cursor + 1 < lista.Count()) return lista.itemAt(++cursor);
    cursor = -1;
    return nullptr;
}
}  // namespace

bool TNorqXmlNode::GetNextChild(TNorqXmlNode*& node) {
    node = avancar(childCursor_, childrens_);
    return node != nullptr;
}

bool TNorqXmlNode::GetNextAttribute(TNorqXmlAttribute*& attribute) {
    attribute = avancar(attributeCursor_, attributes_);
    return attribute != nullptr;
}

bool TNorqXmlNode::GetNextNamespace(TNorqXmlNamespace*& ns) {
    ns = avancar(namespaceCursor_, namespaces_);
    return ns != nullptr;
}

int TNorqXmlNode::AsInteger() const {
    const std::string texto = Content();
    const std::string t = Trim(texto);
    const char* ini = t.data();
    const char* fim = t.data() + t.size();
    if (ini != fim && *ini == '+') ++ini;
    int v = 0;
    const auto r = std::from_chars(ini, fim, v);
    if (t.empty() || r.ec != std::errc() || r.ptr != fim) throw EConvertError("'" + texto + "' is not a valid integer value");
    return v;
}

double TNorqXmlNode::AsDouble() const { return StrToFloat(Content()); }

double TNorqXmlNode::AsDateTime(std::string_view format) const { return ReadDateTimeByLayout(Content(), format); }
double TNorqXmlNode::AsDate(std::string_view format) const { return DateOf(ReadDateTimeByLayout(Content(), format)); }
double TNorqXmlNode::AsTime(std::string_view format) const { return TimeOf(ReadDateTimeByLayout(Content(), format)); }

// ---- TNorqXmlDocument ----

TNorqXmlDocument::TNorqXmlDocument(std::string_view aName, std::string_view aNamespace, std::string_view aPrefix) {
    InicializarLibXml2();
    xmlDocPtr d = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!d) lancar("XmlNode não pode ser nulo.");
    doc_ = std::shared_ptr<xmlDoc>(d, xmlFreeDoc);
    if (!aName.empty()) SetRoot(CreateElement(aName, aNamespace, aPrefix));
}

// The records of the loaded text go first: the whole tree goes, so no node needs its own erased.
TNorqXmlDocument::~TNorqXmlDocument() {
    forma_.reset();
    soltarArvore();
}

void TNorqXmlDocument::soltarArvore() noexcept {
    if (root_ && arena_ && soArena_ && (!forma_ || forma_->ordem.empty())) {
        // Wrappers holding nothing but arena memory need no destructor: what the root's would do
        // beyond that is freeing the libxml2 subtree.
        TNorqXmlNode* r = root_.release();
        if (r->dono_ && r->node_) {
            xmlUnlinkNode(r->node_);
            xmlFreeNode(r->node_);
        }
    }
    root_.reset();
    arena_.reset();
    soArena_ = false;
}

std::string TNorqXmlDocument::Name() const { return doc_->name ? std::string(doc_->name) : std::string(); }

void TNorqXmlDocument::SetRoot(std::unique_ptr<TNorqXmlNode> root) {
    forma_.reset();  // a new root: no longer the loaded text
    soltarArvore();
    if (!root || !root->node_) return;
    if (root->node_->doc != doc_.get()) {
        xmlNodePtr copia = xmlDocCopyNode(root->node_, doc_.get(), 1);
        if (!copia) throw std::bad_alloc();
        root.reset();
        try {
            root = std::make_unique<TNorqXmlNode>(this, copia);
        } catch (...) {
            xmlFreeNode(copia);
            throw;
        }
    }
    xmlDocSetRootElement(doc_.get(), root->node_);
    root->document_ = this;
    root->keepAlive_.reset();
    root_ = std::move(root);
}

void TNorqXmlDocument::Clear() {
    forma_.reset();
    soltarArvore();
}

std::unique_ptr<TNorqXmlNode> TNorqXmlDocument::CreateElement(std::string_view name, std::string_view aNamespace,
                                                              std::string_view prefix) {
    xmlNodePtr n = xmlNewDocNode(doc_.get(), nullptr, X(std::string(name)), nullptr);
    if (!n) lancar("XmlNode não pode ser nulo.");
    std::unique_ptr<TNorqXmlNode> w;
    try {
        w = std::make_unique<TNorqXmlNode>(this, n);
    } catch (...) {
        xmlFreeNode(n);
        throw;
    }
    // Until attached, the node keeps its libxml2 document (and dictionary) alive.
    w->keepAlive_ = doc_;
    if (!aNamespace.empty()) w->SetNamespace(aNamespace, prefix);
    return w;
}

std::unique_ptr<TNorqXmlNode> TNorqXmlDocument::CreateCDATA(std::string_view content) {
    xmlNodePtr n = xmlNewCDataBlock(doc_.get(), reinterpret_cast<const xmlChar*>(content.data()), static_cast<int>(content.size()));
    if (!n) lancar("XmlNode não pode ser nulo.");
    std::unique_ptr<TNorqXmlNode> w;
    try {
        w = std::make_unique<TNorqXmlNode>(this, n);
    } catch (...) {
        xmlFreeNode(n);
        throw;
    }
    w->keepAlive_ = doc_;
    return w;
}

std::string TNorqXmlDocument::Xml() const {
    PadroesLibXml2 padroes;
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::bad_alloc();
    xmlResetLastError();
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", SaveOptions.Soma());
    if (!ctxt) {
        xmlBufferFree(buf);
        throw ENorqXmlException(ultimoErroGlobal());
    }
    long rc = 0;
    int rcClose = 0;
    {
        NomesDeNamespaceEscapados escapados(xmlDocGetRootElement(doc_.get()));
        rc = xmlSaveDoc(ctxt, doc_.get());
        rcClose = xmlSaveClose(ctxt);
    }
    if (rc < 0 || rcClose < 0) {
        xmlBufferFree(buf);
        throw ENorqXmlException(ultimoErroGlobal());
    }
    std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    if (forma_) aplicarForma(r);
    return r;
}

void TNorqXmlDocument::aplicarForma(std::string& r) const {
    const FormaDoTexto& f = *forma_;
    std::size_t inicio = 0;
    if (!f.declaracao.empty() && r.compare(0, 6, "<?xml ") == 0) {
        const std::size_t fim = r.find("?>");
        if (fim != std::string::npos) {
            r.replace(0, fim + 2, f.declaracao);
            inicio = f.declaracao.size();
        }
    }
    if (f.temAposRaiz && !r.empty() && r.back() == '\n') {
        r.pop_back();
        r += f.aposRaiz;
    }
    if (xmlNodePtr raiz = xmlDocGetRootElement(doc_.get()); raiz && !SaveOptions.Contains(xso::XHtml) &&
                                                             !SaveOptions.Contains(xso::AsHtml))
        reordenarSaida(r, inicio, raiz, forma_.get(), forma_->ordem.size());
}

void TNorqXmlDocument::SaveToFile(const std::string& fileName) const {
    const std::string bytes = Xml();
    std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
    if (!f) throw ENorqXmlException(std::strerror(errno));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) throw ENorqXmlException(std::strerror(errno));
}

void TNorqXmlDocument::SaveToStream(std::ostream& stream) const {
    const std::string bytes = Xml();
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TNorqXmlDocument::adopt(_xmlDoc* parsed) {
    soltarArvore();
    doc_ = std::shared_ptr<xmlDoc>(parsed, xmlFreeDoc);
    xmlNodePtr raiz = xmlDocGetRootElement(parsed);
    if (!raiz) throw ENorqXmlException(ultimoErroGlobal());
    // The loaded tree's wrappers are made in one go and usually dropped in one go: from an arena.
    auto arena = std::make_unique<xmlpool::Arena>();
    std::unique_ptr<TNorqXmlNode> root;
    {
        UsandoArena usando(arena.get());
        root = std::make_unique<TNorqXmlNode>(this, raiz);
    }
    arena_ = std::move(arena);
    root_ = std::move(root);
    soArena_ = true;
}

void TNorqXmlDocument::LoadFromXml(std::string_view xml) {
    // Parsed aside first: a text that does not parse leaves the current tree as it was.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> lido(analisar(xml), xmlFreeDoc);
    auto forma = lerForma(xml, lido.get());
    forma_.reset();
    adopt(lido.release());
    forma_ = std::move(forma);
}

void TNorqXmlDocument::LoadFromFile(const std::string& fileName) {
    std::ifstream f(fileName, std::ios::binary);
    if (!f) throw ENorqXmlException("failed to load external entity \"" + fileName + "\"\n");
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LoadFromXml(bytes);
}

void TNorqXmlDocument::LoadFromStream(std::istream& stream) {
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    LoadFromXml(bytes);
}

}  // namespace talvane
