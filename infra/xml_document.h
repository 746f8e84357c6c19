// XML document tree over libxml2.
//
// TNorqXmlDocument wraps one libxml2 document; every libxml2 node of the tree has one TNorqXmlNode
// wrapper, built eagerly, which owns its node and three lists (children of every kind, attributes,
// namespace declarations). Items of a list belong to the list; nodes made by CreateElement and
// CreateCDATA belong to the caller until appended. Texts are UTF-8 both ways.
//
// Parsing never loads an external DTD or entity and never touches the network; entity references
// stay references (internal ones read through Content), and libxml2's amplification limits hold.
// A document and its wrappers are used by one thread at a time; nodes must not outlive their
// document object.
//
// A document loaded from text serializes as it was written where libxml2 alone would not: the
// XML declaration (when it declares UTF-8 or no encoding), what follows the root element, and
// namespace declarations that stood after other attributes keep their place. Saving never
// changes the libxml2 tree. Documents built by code serialize as libxml2 writes them.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "infra/exceptions.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;
struct _xmlNs;

namespace talvane {

class TNorqXmlDocument;
class TNorqXmlNode;
class TNorqXmlAttribute;
class TNorqXmlNamespace;
struct TNorqXmlDocumentFormaDoTexto;

// Mirrors libxml2's node type numbers.
enum class TNorqXmlNodeType : std::uint8_t {
    ntUnknown = 0,
    ntElement = 1,
    ntAttribute,
    ntText,
    ntCData,
    ntEntityRef,
    ntEntity,
    ntProcessingInstr,
    ntComment,
    ntDocument,
    ntDocType,
    ntDocFragment,
    ntNotation,
    ntHtmlDocument,
    ntDtd,
    ntElementDeclaration,
    ntAttributeDeclaration,
    ntEntityDeclaration,
    ntNamespaceDeclaration,
    ntXIncludeStart,
    ntXIncludeEnd,
    ntDocbDocument = 21
};

TNorqXmlNodeType NodeTypeFromLibXml(int type) noexcept;

// libxml2 save options.
namespace xso {
inline constexpr int Format = 1;
inline constexpr int NoDecl = 2;
inline constexpr int NoEmpty = 4;
inline constexpr int NoXHtml = 8;
inline constexpr int XHtml = 16;
inline constexpr int AsXml = 32;
inline constexpr int AsHtml = 64;
inline constexpr int WsNonSig = 128;
}  // namespace xso

// A set over 0..135 whose members are libxml2 save-option values; libxml2 gets their sum.
class TSaveOptions {
public:
    TSaveOptions() = default;
    TSaveOptions(std::initializer_list<int> members);
    void Include(int member);
    void Exclude(int member);
    bool Contains(int member) const;
    bool operator==(const TSaveOptions& o) const { return bits_ == o.bits_; }
    // Sum of the members 0..128.
    int Soma() const;

private:
    std::bitset<136> bits_;
};

using TNorqXmlNodeArray = std::vector<TNorqXmlNode*>;

namespace xmlpool {
// Memory of the wrappers and their lists. Small blocks (up to kMaior bytes) come from size-class
// pools, larger ones from the heap; while a loaded tree is being wrapped, everything comes from that
// tree's arena instead, which goes all at once with the tree. Blocks of an arena are never freed
// one by one (Liberar is not called for them).
inline constexpr std::size_t kMaior = 256;
void* Alocar(std::size_t bytes);
void Liberar(void* p, std::size_t bytes) noexcept;
// Whether this thread's allocations go to an arena now.
bool NaArena() noexcept;
// An arena block no longer in use (stays allocated until its arena goes).
void Descartar(void* p, std::size_t bytes) noexcept;
class Arena;

// The items of a wrapper list: a growable array of owners in the order of the libxml2 lists, kept
// small (16 bytes) because every wrapper holds three.
template <typename T>
class Itens {
public:
    using Dono = std::unique_ptr<T>;
    Itens() = default;
    Itens(const Itens&) = delete;
    Itens& operator=(const Itens&) = delete;
    ~Itens() {
        clear();
        soltar();
    }

    Dono* begin() noexcept { return dados_; }
    Dono* end() noexcept { return dados_ + n_; }
    const Dono* begin() const noexcept { return dados_; }
    const Dono* end() const noexcept { return dados_ + n_; }
    std::size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    Dono& operator[](std::size_t i) noexcept { return dados_[i]; }
    const Dono& operator[](std::size_t i) const noexcept { return dados_[i]; }
    Dono& back() noexcept { return dados_[n_ - 1]; }

    void reserve(std::size_t n) {
        if (n > cap_) realocar(n);
    }
    void push_back(Dono item) {
        if (n_ == cap_) realocar(cap_ ? 2 * std::size_t{cap_} : 1);
        ::new (static_cast<void*>(dados_ + n_)) Dono(std::move(item));
        ++n_;
    }
    // As std::vector: the items after `pos` move down one place.
    Dono* erase(Dono* pos) noexcept {
        for (Dono* p = pos; p + 1 != end(); ++p) *p = std::move(p[1]);
        dados_[--n_].~Dono();
        return pos;
    }
    // Destroys the items from the first to the last.
    void clear() noexcept {
        for (std::uint32_t i = 0; i < n_; ++i) dados_[i].~Dono();
        n_ = 0;
    }

private:
    void realocar(std::size_t cap) {
        if (cap > INT32_MAX) throw std::length_error("xmlpool::Itens");
        const bool naArena = NaArena();
        auto* novos = static_cast<Dono*>(Alocar(cap * sizeof(Dono)));
        for (std::uint32_t i = 0; i < n_; ++i) {
            ::new (static_cast<void*>(novos + i)) Dono(std::move(dados_[i]));
            dados_[i].~Dono();
        }
        soltar();
        dados_ = novos;
        cap_ = static_cast<std::uint32_t>(cap);
        naArena_ = naArena;
    }
    void soltar() noexcept {
        if (!dados_) return;
        naArena_ ? Descartar(dados_, cap_ * sizeof(Dono)) : Liberar(dados_, cap_ * sizeof(Dono));
    }
    Dono* dados_ = nullptr;
    std::uint32_t n_ = 0;
    std::uint32_t cap_ : 31 = 0;
    std::uint32_t naArena_ : 1 = 0;
};
}  // namespace xmlpool

// Cursor over a list: index starting at -1; after the last item MoveNext answers false and resets.
template <typename Lista, typename Item>
class TNorqXmlListEnumerator {
public:
    explicit TNorqXmlListEnumerator(const Lista* lista) : lista_(lista) {}
    bool MoveNext() {
        if (index_ + 1 < lista_->Count()) {
            ++index_;
            return true;
        }
        index_ = -1;
        return false;
    }
    Item* Current() const { return (index_ >= 0 && index_ < lista_->Count()) ? lista_->itemAt(index_) : nullptr; }
    void Reset() { index_ = -1; }

private:
    const Lista* lista_;
    int index_ = -1;
};

class TNorqXMLNodeList;
class TNorqXMLAttributeList;
class TNorqXMLNamespaceList;
using TNorqXMLNodeListEnumerator = TNorqXmlListEnumerator<TNorqXMLNodeList, TNorqXmlNode>;
using TNorqXMLAttributeListEnumerator = TNorqXmlListEnumerator<TNorqXMLAttributeList, TNorqXmlAttribute>;
using TNorqXMLNamespaceListEnumerator = TNorqXmlListEnumerator<TNorqXMLNamespaceList, TNorqXmlNamespace>;

class TNorqXMLNodeList {
public:
    explicit TNorqXMLNodeList(TNorqXmlNode* parent) : parent_(parent) {}
    TNorqXmlNode* Parent() const { return parent_; }
    int Count() const { return static_cast<int>(items_.size()); }
    TNorqXmlNode* Items(int index) const;
    TNorqXmlNode* operator[](int index) const { return Items(index); }
    TNorqXmlNode* Find(std::string_view name) const;
    TNorqXmlNodeArray FindAll(std::string_view name) const;
    TNorqXmlNode* FindAnyNs(std::string_view name) const;
    TNorqXmlNodeArray FindAllAnyNs(std::string_view name) const;
    // Unlinks and frees the item's subtree; "Item não se encontra na lista." when it is not here.
    void Remove(TNorqXmlNode* item);
    std::unique_ptr<TNorqXMLNodeListEnumerator> GetEnumerator() const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    TNorqXmlNode* itemAt(int i) const { return items_[static_cast<std::size_t>(i)].get(); }

private:
    friend class TNorqXmlNode;
    TNorqXmlNode* parent_;
    xmlpool::Itens<TNorqXmlNode> items_;
};

class TNorqXMLAttributeList {
public:
    explicit TNorqXMLAttributeList(TNorqXmlNode* parent) : parent_(parent) {}
    TNorqXmlNode* Parent() const { return parent_; }
    int Count() const { return static_cast<int>(items_.size()); }
    // The first attribute whose Name equals the text exactly, or nothing.
    TNorqXmlAttribute* Items(std::string_view name) const;
    TNorqXmlAttribute* operator[](std::string_view name) const { return Items(name); }
    TNorqXmlAttribute* At(int index) const;
    void Remove(TNorqXmlAttribute* item);
    std::unique_ptr<TNorqXMLAttributeListEnumerator> GetEnumerator() const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    TNorqXmlAttribute* itemAt(int i) const { return items_[static_cast<std::size_t>(i)].get(); }

private:
    friend class TNorqXmlNode;
    friend class TNorqXmlAttribute;
    TNorqXmlNode* parent_;
    xmlpool::Itens<TNorqXmlAttribute> items_;
};

class TNorqXMLNamespaceList {
public:
    explicit TNorqXMLNamespaceList(TNorqXmlNode* parent) : parent_(parent) {}
    TNorqXmlNode* Parent() const { return parent_; }
    int Count() const { return static_cast<int>(items_.size()); }
    TNorqXmlNamespace* Items(int index) const;
    TNorqXmlNamespace* operator[](int index) const { return Items(index); }
    // Declares the namespace on the node (blank prefix: the default one) and puts the node in it.
    TNorqXmlNamespace* Add(std::string_view aNamespace, std::string_view aPrefix = {});
    // Takes the declaration out of the node and frees it. Elements and attributes that were in it
    // move to an equal declaration in scope above the node, or to no namespace.
    void Remove(TNorqXmlNamespace* item);
    std::unique_ptr<TNorqXMLNamespaceListEnumerator> GetEnumerator() const;

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    TNorqXmlNamespace* itemAt(int i) const { return items_[static_cast<std::size_t>(i)].get(); }

private:
    friend class TNorqXmlNode;
    TNorqXmlNode* parent_;
    xmlpool::Itens<TNorqXmlNamespace> items_;
};

class TNorqXmlAttribute {
public:
    TNorqXmlAttribute(TNorqXmlNode* node, _xmlAttr* attr) : node_(node), attr_(attr), naArena_(xmlpool::NaArena()) {}
    TNorqXmlAttribute(const TNorqXmlAttribute&) = delete;
    TNorqXmlAttribute& operator=(const TNorqXmlAttribute&) = delete;
    static void* operator new(std::size_t size) { return xmlpool::Alocar(size); }
    static void operator delete(TNorqXmlAttribute* p, std::destroying_delete_t) noexcept {
        const bool naArena = p->naArena_;
        p->~TNorqXmlAttribute();
        naArena ? xmlpool::Descartar(p, sizeof(TNorqXmlAttribute)) : xmlpool::Liberar(p, sizeof(TNorqXmlAttribute));
    }
    // Only for a construction that failed.
    static void operator delete(void* p, std::size_t size) noexcept {
        if (!xmlpool::NaArena()) xmlpool::Liberar(p, size);
    }

    TNorqXmlNode* Node() const { return node_; }
    _xmlAttr* XmlAttr() const { return attr_; }
    std::string Name() const;
    // Keeps the value under the new name; an attribute that already had that name is replaced, and
    // its wrapper leaves the list.
    void SetName(std::string_view name);
    // The value of the node's attribute of this name without namespace (empty when it lies in one).
    std::string Content() const;
    void SetContent(std::string_view value);

private:
    friend class TNorqXMLAttributeList;
    friend class TNorqXmlNode;
    TNorqXmlNode* node_;
    _xmlAttr* attr_;
    bool naArena_;
};

class TNorqXmlNamespace {
public:
    TNorqXmlNamespace(TNorqXmlNode* node, _xmlNs* ns) : node_(node), ns_(ns), naArena_(xmlpool::NaArena()) {}
    TNorqXmlNamespace(const TNorqXmlNamespace&) = delete;
    TNorqXmlNamespace& operator=(const TNorqXmlNamespace&) = delete;
    static void* operator new(std::size_t size) { return xmlpool::Alocar(size); }
    static void operator delete(TNorqXmlNamespace* p, std::destroying_delete_t) noexcept {
        const bool naArena = p->naArena_;
        p->~TNorqXmlNamespace();
        naArena ? xmlpool::Descartar(p, sizeof(TNorqXmlNamespace)) : xmlpool::Liberar(p, sizeof(TNorqXmlNamespace));
    }
    static void operator delete(void* p, std::size_t size) noexcept {
        if (!xmlpool::NaArena()) xmlpool::Liberar(p, size);
    }

    TNorqXmlNode* Node() const { return node_; }
    _xmlNs* XmlNs() const { return ns_; }
    std::string Prefixo() const;
    void SetPrefixo(std::string_view prefix);
    std::string Content() const;
    void SetContent(std::string_view uri);

private:
    friend class TNorqXMLNamespaceList;
    TNorqXmlNode* node_;
    _xmlNs* ns_;
    bool naArena_;
};

class TNorqXmlNode {
public:
    // Wraps an existing node of the document with its whole subtree.
    TNorqXmlNode(TNorqXmlDocument* xmlDoc, _xmlNode* xmlNode);
    ~TNorqXmlNode();
    TNorqXmlNode(const TNorqXmlNode&) = delete;
    TNorqXmlNode& operator=(const TNorqXmlNode&) = delete;

    // Wrappers come from the pool (a loaded tree makes one per libxml2 node) or the tree's arena.
    static void* operator new(std::size_t size) { return xmlpool::Alocar(size); }
    static void operator delete(TNorqXmlNode* p, std::destroying_delete_t) noexcept {
        const bool naArena = p->naArena_;
        p->~TNorqXmlNode();
        naArena ? xmlpool::Descartar(p, sizeof(TNorqXmlNode)) : xmlpool::Liberar(p, sizeof(TNorqXmlNode));
    }
    // Only for a construction that failed.
    static void operator delete(void* p, std::size_t size) noexcept {
        if (!xmlpool::NaArena()) xmlpool::Liberar(p, size);
    }

    TNorqXmlDocument* Document() const { return document_; }
    _xmlNode* XmlNode() const { return node_; }
    TNorqXMLNodeList& Childrens() { return childrens_; }
    const TNorqXMLNodeList& Childrens() const { return childrens_; }
    TNorqXMLAttributeList& Attributes() { return attributes_; }
    const TNorqXMLAttributeList& Attributes() const { return attributes_; }
    TNorqXMLNamespaceList& Namespaces() { return namespaces_; }
    const TNorqXMLNamespaceList& Namespaces() const { return namespaces_; }

    bool FloatIsIntString = false;

private:
    // Next to the public flag, so that the wrapper packs tight.
    bool dono_ = true;
    bool naArena_;
    // The node's three shared cursors (GetNextChild, GetNextAttribute, GetNextNamespace).
    int childCursor_ = -1;
    int attributeCursor_ = -1;
    int namespaceCursor_ = -1;

public:
    std::string Name() const;
    void SetName(std::string_view name);
    std::string LocalName() const;
    std::string Content() const;
    // Plain text is appended to the existing text; a value holding "<![CDATA[" becomes one CDATA
    // child with the section's inner text.
    void SetContent(std::string_view value);
    std::string OuterXml() const;
    std::string InnerXml() const;
    TNorqXmlNodeType NodeType() const;

    TNorqXmlNode* AddChild(std::string_view name, std::string_view aNamespace = {},
                           std::string_view prefix = {});
    // Takes the node over as the last child and gives the wrapper that now stands for it in
    // Childrens (a text merged by libxml2 into the previous text child gives that child).
    TNorqXmlNode* AppendChild(std::unique_ptr<TNorqXmlNode> node);
    TNorqXmlAttribute* SetAttribute(std::string_view name, std::string_view content);
    // Declares the namespace (default one for a blank prefix) without moving the node into it.
    TNorqXmlNamespace* SetNamespace(std::string_view href, std::string_view prefix = {});
    void SetText(std::string_view content);
    void ImportXml(std::string_view xml);

    bool GetNextChild(TNorqXmlNode*& node);
    bool GetNextAttribute(TNorqXmlAttribute*& attribute);
    bool GetNextNamespace(TNorqXmlNamespace*& ns);

    std::string AsString() const { return Content(); }
    // These let the number and date conversion errors (EConvertError) through.
    int AsInteger() const;
    double AsDouble() const;
    double AsDateTime(std::string_view format) const;
    double AsDate(std::string_view format) const;
    double AsTime(std::string_view format) const;

private:
    friend class TNorqXmlDocument;
    friend class TNorqXMLNodeList;
    friend class TNorqXMLNamespaceList;
    friend class TNorqXMLAttributeList;
    friend class TNorqXmlAttribute;
    friend class TNorqXmlNamespace;

    void wrapSubtree();
    void abandonar() noexcept;  // the libxml2 subtree goes away with an ancestor's
    void syncLastChild();
    // How the loaded text of this node's document was written (nothing when built by code).
    const TNorqXmlDocumentFormaDoTexto* formaDoTexto() const;
    TNorqXmlNode* appendWrapped(std::unique_ptr<TNorqXmlNode> node);

    TNorqXmlDocument* document_;
    _xmlNode* node_;
    std::shared_ptr<_xmlDoc> keepAlive_;  // only while the node is not attached
    TNorqXMLNodeList childrens_;
    TNorqXMLAttributeList attributes_;
    TNorqXMLNamespaceList namespaces_;
};

class TNorqXmlDocument {
public:
    explicit TNorqXmlDocument(std::string_view aName = {}, std::string_view aNamespace = {},
                              std::string_view aPrefix = {});
    ~TNorqXmlDocument();
    TNorqXmlDocument(const TNorqXmlDocument&) = delete;
    TNorqXmlDocument& operator=(const TNorqXmlDocument&) = delete;

    _xmlDoc* XmlDoc() const { return doc_.get(); }
    TSaveOptions SaveOptions{xso::Format, xso::AsXml};

    std::string Name() const;
    TNorqXmlNode* Root() const { return root_.get(); }
    void SetRoot(std::unique_ptr<TNorqXmlNode> root);
    void Clear();

    std::unique_ptr<TNorqXmlNode> CreateElement(std::string_view name, std::string_view aNamespace = {},
                                                std::string_view prefix = {});
    std::unique_ptr<TNorqXmlNode> CreateCDATA(std::string_view content);

    std::string Xml() const;
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(std::ostream& stream) const;
    void LoadFromXml(std::string_view xml);
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(std::istream& stream);

    using FormaDoTexto = TNorqXmlDocumentFormaDoTexto;

private:
    friend class TNorqXmlNode;
    void adopt(_xmlDoc* parsed);
    void aplicarForma(std::string& xml) const;
    // Drops the tree of wrappers (and the root's libxml2 subtree).
    void soltarArvore() noexcept;
    std::shared_ptr<_xmlDoc> doc_;
    // How the loaded text was written; nothing for a document built by code.
    std::unique_ptr<FormaDoTexto> forma_;
    // The memory of the loaded tree's wrappers; outlives root_.
    std::unique_ptr<xmlpool::Arena> arena_;
    // Whether every wrapper of the tree and its lists still lie in arena_ (nothing added since the
    // load), so that dropping the tree needs no walk over its wrappers.
    bool soArena_ = false;
    std::unique_ptr<TNorqXmlNode> root_;
};

}  // namespace talvane
