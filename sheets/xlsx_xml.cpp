/*
 * Reads and writes the XML parts of an xlsx package over libxml2. A part is read either into a
 * whole tree owned by an XmlPart or through a pull reader that hands out one subtree at a time.
 * Both routes refuse texts above INT32_MAX bytes, malformed XML and document type declarations
 * with an EXlsxError that names the part. The lookup functions work on borrowed nodes from either
 * route and return copies of the text they find. In the other direction, XmlOut grows a tree from
 * its root and ToText serializes it; the nodes it hands out belong to that tree and die with it.
 */
#include "sheets/xlsx_xml.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/libxml2.h"
#include "platform/text.h"
#include "sheets/xlsx_text_out.h"
#include "sheets/xlsx_workbook.h"

namespace talvane::xlsx_detail {

namespace {

// A null libxml2 string becomes an empty view, so callers can compare and append without a check
// of their own.
std::string_view View(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Folds a-z alone, byte by byte, so the result does not depend on the locale: "R:ID" equals
// "r:id", but the UTF-8 bytes of accented letters must match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Compares in place instead of building prefix:local. For prefix "r" and name "id", "r:id" passes
// the length test 4 == 1 + 1 + 2, then each piece is compared. The size test comes first so that
// the index and substr calls below stay within `qname`.
bool QualifiedEquals(const xmlNs* ns, const xmlChar* local, std::string_view qname) {
    std::string_view prefix = ns != nullptr ? View(ns->prefix) : std::string_view();
    std::string_view name = View(local);
    if (prefix.empty()) return name == qname;
    return qname.size() == prefix.size() + 1 + name.size() && qname.substr(0, prefix.size()) == prefix &&
           qname[prefix.size()] == ':' && qname.substr(prefix.size() + 1) == name;
}

std::string_view LocalPart(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Collects text in document order. Comments, processing instructions and entity reference nodes
// match neither branch and add nothing.
void AppendDescendantText(const xmlNode* n, std::string& out) {
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += View(c->content);
        else if (c->type == XML_ELEMENT_NODE)
            AppendDescendantText(c, out);
    }
}

// An attribute with this qualified name whose trimmed value is not empty.
bool TrimmedAttr(const xmlNode* n, std::string_view qname, std::string& out) {
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        if (!QualifiedEquals(a->ns, a->name, qname)) continue;
        const std::string value = AttrValue(a);
        const std::string_view trimmed = TrimView(value);
        // A blank value ends the search as a miss and leaves `out` untouched, which lets
        // LerAtributoXml go on to its looser matches.
        if (trimmed.empty()) return false;
        out.assign(trimmed);
        return true;
    }
    return false;
}

}  // namespace

XmlPart XmlPart::Parse(std::string_view text, std::string_view partName) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        throw EXlsxError("Arquivo xlsx inválido: a parte " + std::string(partName) + " e grande demais");
    // Entity references stay references; the program's parse refuses external entities and lets
    // libxml2's limits refuse entities that multiply.
    const TXmlLido lido = LerXmlDaMemoria(text, TEntidadesXml::Referencias, XML_PARSE_COMPACT);
    std::string error;
    const std::string detail(lido.erro.empty() ? std::string_view("erro desconhecido") : TrimView(lido.erro));
    // Tested before the missing tree, so a part that both declares a DTD and fails to parse is
    // reported for the DTD, with the parser's message as the detail.
    if (lido.declaraDtd) {
        error = "a parte " + std::string(partName) + " declara um DTD, o que arquivos xlsx não podem conter (" +
                (lido.doc == nullptr ? detail : std::string("entidades recusadas")) + ")";
    } else if (lido.doc == nullptr) {
        error = "a parte " + std::string(partName) + " não é um XML válido: " + detail;
        if (lido.linha > 0) error += " (linha " + std::to_string(lido.linha) + ")";
    }
    if (!error.empty()) {
        // No XmlPart owns the tree yet, so it must be freed here before the throw.
        if (lido.doc != nullptr) xmlFreeDoc(lido.doc);
        throw EXlsxError("Arquivo xlsx inválido: " + error);
    }
    return XmlPart(lido.doc);
}

namespace {

struct TStreamError {
    std::string message;
    int line = 0;
};

// Later errors are often consequences of the first, so a message already held is kept. Warnings
// fall below XML_ERR_ERROR and do not make a part invalid.
void KeepFirstError(void* arg, xmlErrorPtr e) {
    auto* err = static_cast<TStreamError*>(arg);
    if (e == nullptr || !err->message.empty() || e->level < XML_ERR_ERROR) return;
    err->message = e->message != nullptr ? std::string(TrimView(e->message)) : std::string("erro desconhecido");
    err->line = e->line;
}

struct TReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

}  // namespace

void StreamPart(std::string_view text, std::string_view partName,
                const std::function<TStreamStep(int depth, std::string_view qname, std::string_view local)>& choose,
                const std::function<void(int depth, const xmlNode* element)>& take) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX))
        throw EXlsxError("Arquivo xlsx inválido: a parte " + std::string(partName) + " e grande demais");
    InicializarLibXml2();
    const std::string url(partName);
    std::unique_ptr<xmlTextReader, TReaderFree> reader(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), url.c_str(), nullptr,
                           OpcoesParseXml(TEntidadesXml::Referencias) | XML_PARSE_COMPACT));
    if (!reader) throw EXlsxError("Falha ao ler a parte " + url + " do arquivo xlsx");
    TStreamError err;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), KeepFirstError, &err);
    // Captures by reference and builds the message only when called, so it reports whatever error
    // the handler has stored by then.
    const auto invalid = [&] {
        std::string msg = "Arquivo xlsx inválido: a parte " + url + " não é um XML válido: " +
                          (err.message.empty() ? std::string("erro desconhecido") : err.message);
        if (err.line > 0) msg += " (linha " + std::to_string(err.line) + ")";
        return EXlsxError(msg);
    };
    const auto name = [](const xmlChar* n) { return n != nullptr ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view(); };
    // A document type declaration is refused as XmlPart::Parse refuses it, with its reasons.
    const auto refuseDtd = [&] {
        (void)XmlPart::Parse(text, partName);
        // Reached only if the full parse did not throw; that parse is run for its more detailed
        // message.
        return EXlsxError("Arquivo xlsx inválido: a parte " + url +
                          " declara um DTD, o que arquivos xlsx não podem conter (entidades recusadas)");
    };
    xmlTextReader* r = reader.get();
    bool element = false;
    int ret = xmlTextReaderRead(r);
    while (ret == 1) {
        const int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) throw refuseDtd();
        element = element || type == XML_READER_TYPE_ELEMENT;
        const int depth = xmlTextReaderDepth(r);
        // Moves one node at a time over text, end tags and the document element itself (depth 0),
        // whose children are the first elements offered to `choose`.
        if (type != XML_READER_TYPE_ELEMENT || depth == 0) {
            ret = xmlTextReaderRead(r);
            continue;
        }
        TStreamStep step = choose(depth, name(xmlTextReaderConstName(r)), name(xmlTextReaderConstLocalName(r)));
        // Descending is limited to depth 1; a deeper request is treated as a skip, so `choose`
        // never sees a depth above 2.
        if (step == TStreamStep::Descend && depth != 1) step = TStreamStep::Skip;
        if (step == TStreamStep::Descend) {
            // A plain read enters the element, and its children come round the loop at depth 2.
            ret = xmlTextReaderRead(r);
            continue;
        }
        if (step == TStreamStep::Expand) {
            const xmlNode* node = xmlTextReaderExpand(r);
            if (node == nullptr) throw invalid();
            take(depth, node);
        }
        // Steps over the whole subtree, whether skipped or already taken, so its inner elements
        // are not offered to `choose`. The expanded node is no longer valid after this call.
        ret = xmlTextReaderNext(r);
    }
    // A clean end gives 0 and a failure a negative value; a recorded error also counts as failure.
    // `take` may already have received the elements before the fault, so callers must expect an
    // exception after partial data.
    if (ret < 0 || !err.message.empty()) {
        // A DTD can only stand before the document element, so the text is searched for one only
        // when no element was reached. Later, "<!DOCTYPE" could just be character data.
        if (!element && text.find("<!DOCTYPE") != std::string_view::npos) throw refuseDtd();
        throw invalid();
    }
}

XmlPart& XmlPart::operator=(XmlPart&& other) noexcept {
    // Without this test, assigning a part to itself would free the tree it keeps.
    if (this != &other) {
        if (doc_ != nullptr) xmlFreeDoc(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

XmlPart::~XmlPart() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
}

const xmlNode* XmlPart::Root() const { return doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr; }

bool HasQualifiedName(const xmlNode* n, std::string_view qname) {
    return n != nullptr && QualifiedEquals(n->ns, n->name, qname);
}

const xmlNode* FirstChildNamed(const xmlNode* parent, std::string_view name) {
    if (parent == nullptr) return nullptr;
    // Document order decides, with no preference for a qualified match: for "row", an earlier
    // "x:row" wins over a later "row".
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (IsElement(c) && (View(c->name) == name || QualifiedEquals(c->ns, c->name, name))) return c;
    return nullptr;
}

std::string ElementText(const xmlNode* n) {
    std::string out;
    if (n == nullptr) return out;
    const xmlNode* c = n->children;
    // The common case of a single text node is copied directly; the recursive walk would give the
    // same result.
    if (c != nullptr && c->next == nullptr && c->type == XML_TEXT_NODE) return std::string(View(c->content));
    AppendDescendantText(n, out);
    return out;
}

std::string QualifiedName(const xmlNode* n) {
    std::string out;
    // An element in a default namespace has a namespace but a null prefix, and gets no colon.
    if (n->ns != nullptr && n->ns->prefix != nullptr) (out += View(n->ns->prefix)) += ':';
    return out += View(n->name);
}

std::string QualifiedName(const xmlAttr* a) {
    std::string out;
    if (a->ns != nullptr && a->ns->prefix != nullptr) (out += View(a->ns->prefix)) += ':';
    return out += View(a->name);
}

std::string AttrValue(const xmlAttr* a) {
    const xmlNode* c = a->children;
    if (c == nullptr) return {};
    if (c->next == nullptr && c->type == XML_TEXT_NODE) return std::string(View(c->content));
    // The value is split into several nodes when it holds entity references, since the parse keeps
    // them. This call joins them with the references replaced, in a buffer that must be released
    // with xmlFree.
    xmlChar* s = xmlNodeListGetString(a->doc, a->children, 1);
    std::string out(View(s));
    xmlFree(s);
    return out;
}

// With AName "r:id" and an attribute rel:id="rId3", the first two passes look for "r:id" and "id"
// and fail, then the loop matches the local part "id" and returns "rId3". A blank attribute misses
// the trimmed passes but is found by the loop, so it yields its blank value and not ADefault.
std::string LerAtributoXml(const xmlNode* ANode, std::string_view AName, std::string_view ADefault) {
    if (!IsElement(ANode)) return std::string(ADefault);
    std::string out;
    if (TrimmedAttr(ANode, AName, out)) return out;
    const std::string_view local = LocalPart(AName);
    if (local != AName && TrimmedAttr(ANode, local, out)) return out;
    for (const xmlAttr* a = ANode->properties; a != nullptr; a = a->next) {
        const std::string name = QualifiedName(a);
        if (SameAscii(name, AName) || SameAscii(LocalPart(name), local)) return AttrValue(a);
    }
    return std::string(ADefault);
}

// ---- XmlOut ----

XmlOut::XmlOut(const char* rootName, const char* namespaceUri) {
    doc_ = xmlNewDoc(X("1.0"));
    root_ = xmlNewDocNode(doc_, nullptr, X(rootName), nullptr);
    xmlDocSetRootElement(doc_, root_);
    // The declaration needs a node to hang on, so the root is made without a namespace first. A
    // null prefix makes this the default namespace.
    ns_ = xmlNewNs(root_, X(namespaceUri), nullptr);
    // Declaring a namespace does not place the element in it; without this call the root would
    // belong to none.
    xmlSetNs(root_, ns_);
}

XmlOut::~XmlOut() { xmlFreeDoc(doc_); }

// The declaration covers this element and its descendants, so the returned pointer should be used
// for attributes within that subtree. The element owns it.
xmlNs* XmlOut::DeclarePrefix(xmlNode* element, const char* prefix, const char* namespaceUri) {
    return xmlNewNs(element, X(namespaceUri), X(prefix));
}

// Content is left null because xmlNewChild would read "&" in it as the start of an entity
// reference; text goes through SetText instead.
xmlNode* XmlOut::Add(xmlNode* parent, const char* name) { return xmlNewChild(parent, ns_, X(name), nullptr); }

xmlNode* XmlOut::AddText(xmlNode* parent, const char* name, std::string_view text) {
    xmlNode* n = Add(parent, name);
    SetText(n, text);
    return n;
}

// xmlNewProp does not look for an existing attribute, so setting the same name twice on an element
// would write it twice and make the part malformed.
void XmlOut::Attr(xmlNode* element, const char* name, std::string_view value) {
    const std::string v = XmlChars(value);
    xmlNewProp(element, X(name), X(v.c_str()));
}

void XmlOut::Attr(xmlNode* element, xmlNs* ns, const char* name, std::string_view value) {
    const std::string v = XmlChars(value);
    xmlNewNsProp(element, ns, X(name), X(v.c_str()));
}

// Appends to what the element already holds, so a second call extends the text. The content is
// taken literally and escaped on output: "a & b" is written as "a &amp; b".
void XmlOut::SetText(xmlNode* element, std::string_view text) {
    const std::string t = XmlChars(text);
    xmlNodeAddContentLen(element, reinterpret_cast<const xmlChar*>(t.data()), static_cast<int>(t.size()));
}

// Writes xml:space="preserve", which tells readers to keep leading and trailing blanks.
void XmlOut::PreserveSpace(xmlNode* element) { xmlNodeSetSpacePreserve(element, 1); }

std::string XmlOut::ToText() const {
    xmlChar* buf = nullptr;
    int size = 0;
    // The final 1 turns on indentation. libxml2 allocates the buffer and leaves it null on
    // failure; `size` counts bytes.
    xmlDocDumpFormatMemoryEnc(doc_, &buf, &size, "UTF-8", 1);
    if (buf == nullptr) throw EXlsxError("Falha ao gerar o XML de uma parte do arquivo xlsx");
    std::string out(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size));
    xmlFree(buf);
    return out;
}

}  // namespace talvane::xlsx_detail
