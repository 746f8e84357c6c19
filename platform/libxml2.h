// libxml2 for the whole program: its one initialisation, its external-entity loader and the parse
// options and parse of the tree, the signature, the schema validation and the xlsx reader.
//
// A parse never reads anything from outside the text: no network (XML_PARSE_NONET), no external DTD
// subset (no XML_PARSE_DTDLOAD), libxml2's amplification limits kept (no XML_PARSE_HUGE), and a
// document that declares an external entity or names an external DTD is refused at that declaration,
// before anything could load it. On top of that the loader installed here refuses every external
// resource unless the current thread has opened a TRecursosXmlPermitidos scope (the schema compiler's
// includes and imports). Entities declared inside the document stay references in the tree
// (TEntidadesXml::Referencias) or are substituted (TEntidadesXml::Substituidas, the signature's and
// the schema validation's parse); either way a document whose entities multiply past libxml2's limits
// is refused by libxml2 itself ("Detected an entity reference loop").
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct _xmlDoc;

namespace talvane {

// Initialises libxml2 and installs the loader, once per process, under a process-wide lock. Every
// function here calls it; callers that use libxml2 directly call it first.
void InicializarLibXml2();

enum class TEntidadesXml {
    Referencias,   // entity references stay nodes of the tree
    Substituidas,  // internal entities substituted (XML_PARSE_NOENT)
};

// The parse options: XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING, plus
// XML_PARSE_NOENT for TEntidadesXml::Substituidas.
int OpcoesParseXml(TEntidadesXml entidades) noexcept;

// A parse's outcome. The document, when there is one, belongs to the caller (xmlFreeDoc).
struct TXmlLido {
    _xmlDoc* doc = nullptr;
    bool declaraDtd = false;  // the text has a document type declaration
    int codigoErro = 0;       // libxml2's error code, or XML_IO_LOAD_ERROR for a refused declaration
    std::string erro;         // libxml2's message as it gives it, or the refusal; empty on success
    int linha = 0;            // line of libxml2's error, 0 when it gives none

    // " --> " + code + " - " + message, the way the signature and the schema validation report it.
    std::string TextoErro() const;
};

// Parses a whole document from memory (the encoding of its declaration, UTF-8 without one).
// `opcoesAdicionais` may add layout options (XML_PARSE_COMPACT, XML_PARSE_NOBLANKS), never loading
// ones. A text that does not parse, or that is refused, gives no document and the error.
TXmlLido LerXmlDaMemoria(std::string_view texto, TEntidadesXml entidades, int opcoesAdicionais = 0);

// Serves external resources to the parses of this thread for the lifetime of the object (the
// innermost scope serves; the outer one again once it ends). The reader gets the URL libxml2 asks
// for and answers with the text and the file name it stands for (includes relative to it resolve
// against that name), or false to refuse it.
class TRecursosXmlPermitidos {
public:
    using Leitor = std::function<bool(const char* url, std::string& texto, std::string& arquivo)>;
    explicit TRecursosXmlPermitidos(Leitor leitor);
    ~TRecursosXmlPermitidos();
    TRecursosXmlPermitidos(const TRecursosXmlPermitidos&) = delete;
    TRecursosXmlPermitidos& operator=(const TRecursosXmlPermitidos&) = delete;

private:
    const Leitor* anterior_;
    Leitor leitor_;
};

}  // namespace talvane
