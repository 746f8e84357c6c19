// The small XML layer of the xlsx parts, directly over libxml2: a hardened parse of part texts and
// the few tree operations the reader and writer need. Not a general XML library.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>
#include <string_view>

namespace talvane::xlsx_detail {

// A parsed part. Parts come from files downloaded from the internet: the program's hardened parse
// (platform/libxml2.h) without entity substitution, and a document type declaration, which packages
// never carry, is refused as well.
class XmlPart {
public:
    // Raises EXlsxError naming the part when the text is not well-formed or declares a DTD.
    static XmlPart Parse(std::string_view text, std::string_view partName);

    XmlPart(XmlPart&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    XmlPart& operator=(XmlPart&& other) noexcept;
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;
    ~XmlPart();

    // The document element, or nullptr.
    const xmlNode* Root() const;

private:
    explicit XmlPart(xmlDoc* doc) : doc_(doc) {}
    xmlDoc* doc_ = nullptr;
};

enum class TStreamStep { Skip, Expand, Descend };

// A part read as a stream, for parts as large as their data (worksheets, shared strings): the same
// hardened parse and refusals as XmlPart::Parse, but only one child of the document element is held
// at a time, or, for a child that `choose` descends into, one of its children at a time. `choose`
// gets the depth (1 for children of the document element, 2 inside one descended into), the element's
// qualified and local names, and says whether to skip it, hand it to `take` as a subtree, or (depth
// 1 only) walk its children. The subtree given to `take` is freed once `take` returns.
void StreamPart(std::string_view text, std::string_view partName,
                const std::function<TStreamStep(int depth, std::string_view qname, std::string_view local)>& choose,
                const std::function<void(int depth, const xmlNode* element)>& take);

inline bool IsElement(const xmlNode* n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }

// The element's qualified name (prefix:local, or local without a prefix) equals `qname`.
bool HasQualifiedName(const xmlNode* n, std::string_view qname);

// First child element whose qualified name or local name equals `name`; nullptr when none.
const xmlNode* FirstChildNamed(const xmlNode* parent, std::string_view name);

// Calls f(child) for each child element whose qualified name is exactly `qname`.
template <class F>
void ForEachChildNamed(const xmlNode* parent, std::string_view qname, F&& f) {
    if (parent == nullptr) return;
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (IsElement(c) && HasQualifiedName(c, qname)) f(c);
}

// The concatenated text of the element and its descendants.
std::string ElementText(const xmlNode* n);

std::string QualifiedName(const xmlNode* n);
std::string QualifiedName(const xmlAttr* a);
std::string AttrValue(const xmlAttr* a);

// Namespace-tolerant attribute reading: the trimmed value of an attribute named AName (prefix
// included) or, failing that, of its local name; then the untrimmed value of the first attribute
// whose name or local name matches with A-Z case ignored; else ADefault. So "r:id" is found
// whatever prefix the file binds to the relationships namespace.
std::string LerAtributoXml(const xmlNode* ANode, std::string_view AName, std::string_view ADefault);

// A part being written: indentation on, UTF-8 declared, every element in the document element's
// default namespace.
class XmlOut {
public:
    XmlOut(const char* rootName, const char* namespaceUri);
    XmlOut(const XmlOut&) = delete;
    XmlOut& operator=(const XmlOut&) = delete;
    ~XmlOut();

    xmlNode* Root() const { return root_; }
    xmlNs* DeclarePrefix(xmlNode* element, const char* prefix, const char* namespaceUri);
    xmlNode* Add(xmlNode* parent, const char* name);
    xmlNode* AddText(xmlNode* parent, const char* name, std::string_view text);
    void Attr(xmlNode* element, const char* name, std::string_view value);
    void Attr(xmlNode* element, xmlNs* ns, const char* name, std::string_view value);
    void SetText(xmlNode* element, std::string_view text);
    void PreserveSpace(xmlNode* element);
    std::string ToText() const;

private:
    xmlDoc* doc_ = nullptr;
    xmlNode* root_ = nullptr;
    xmlNs* ns_ = nullptr;
};

}  // namespace talvane::xlsx_detail
