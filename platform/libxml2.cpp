/*
 * Parses XML from memory with libxml2 while refusing external DTDs and external entities.
 * LerXmlDaMemoria installs its own SAX callbacks, which reach the Guarda of the running parse
 * through the context's _private and either let a declaration through or record a refusal and stop
 * the parser. Separately, a process-wide resource loader asks the reader that
 * TRecursosXmlPermitidos has set for the current thread; with none set it loads nothing.
 */
#include "platform/libxml2.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>

namespace talvane {

namespace {

// Points to the reader inside the innermost live TRecursosXmlPermitidos of this thread and owns
// nothing. A permission given on one thread does not reach another.
thread_local const TRecursosXmlPermitidos::Leitor* tLeitor = nullptr;

// Returning nothing makes libxml2 report the resource as not loaded.
xmlParserInputPtr Carregador(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
    if (!tLeitor || !*tLeitor) return nullptr;
    std::string texto, arquivo;
    if (!(*tLeitor)(url, texto, arquivo)) return nullptr;
    if (texto.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // This call copies the bytes, so the local texto may go away while the parser still reads the
    // buffer.
    xmlParserInputBufferPtr buf =
        xmlParserInputBufferCreateMem(texto.data(), static_cast<int>(texto.size()), XML_CHAR_ENCODING_NONE);
    if (!buf) return nullptr;
    xmlParserInputPtr in = xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
    if (!in) {
        xmlFreeParserInputBuffer(buf);
        return nullptr;
    }
    // libxml2 frees the name together with the input, so it needs an allocation of libxml2's own.
    in->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(arquivo.c_str())));
    return in;
}

// What a parse of ours keeps beside libxml2's context.
struct Guarda {
    bool declaraDtd = false;
    std::string recusa;
};

Guarda& GuardaDe(void* ctx) { return *static_cast<Guarda*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void Recusar(void* ctx, std::string motivo) {
    Guarda& g = GuardaDe(ctx);
    // The first reason is kept; a later refusal in the same parse does not replace it.
    if (g.recusa.empty()) g.recusa = std::move(motivo);
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

std::string Texto(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

void SubconjuntoInterno(void* ctx, const xmlChar* nome, const xmlChar* idExterno, const xmlChar* idSistema) {
    // Set before the check, so a refused document still reports that it declared a DTD.
    GuardaDe(ctx).declaraDtd = true;
    if (idExterno || idSistema) return Recusar(ctx, "DTD externo recusado: " + Texto(idSistema ? idSistema : idExterno));
    xmlSAX2InternalSubset(ctx, nome, idExterno, idSistema);
}

// Only reached without external identifiers (the internal subset refused them): nothing to load.
void SubconjuntoExterno(void* ctx, const xmlChar*, const xmlChar* idExterno, const xmlChar* idSistema) {
    if (idExterno || idSistema) Recusar(ctx, "DTD externo recusado: " + Texto(idSistema ? idSistema : idExterno));
}

void DeclaracaoDeEntidade(void* ctx, const xmlChar* nome, int tipo, const xmlChar* idPublico,
                          const xmlChar* idSistema, xmlChar* conteudo) {
    if (tipo != XML_INTERNAL_GENERAL_ENTITY && tipo != XML_INTERNAL_PARAMETER_ENTITY)
        return Recusar(ctx, "Entidade externa recusada: " + Texto(nome));
    xmlSAX2EntityDecl(ctx, nome, tipo, idPublico, idSistema, conteudo);
}

void DeclaracaoDeEntidadeNaoAnalisada(void* ctx, const xmlChar* nome, const xmlChar*, const xmlChar*,
                                      const xmlChar*) {
    // An unparsed entity is external by definition in XML, so no identifier needs checking.
    Recusar(ctx, "Entidade externa recusada: " + Texto(nome));
}

}  // namespace

void InicializarLibXml2() {
    static std::once_flag once;
    // The loader is global to libxml2, so it also answers for parses in this process that do not
    // go through LerXmlDaMemoria.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(Carregador);
    });
}

int OpcoesParseXml(TEntidadesXml entidades) noexcept {
    const int base = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Despite its name, XML_PARSE_NOENT makes libxml2 replace entity references with their
    // content.
    return entidades == TEntidadesXml::Substituidas ? base | XML_PARSE_NOENT : base;
}

std::string TXmlLido::TextoErro() const {
    std::string r = " --> " + std::to_string(codigoErro);
    if (!erro.empty()) r += " - " + erro;
    return r;
}

TXmlLido LerXmlDaMemoria(std::string_view texto, TEntidadesXml entidades, int opcoesAdicionais) {
    InicializarLibXml2();
    TXmlLido r;
    if (texto.size() > static_cast<std::size_t>(INT_MAX)) {
        r.erro = "Documento XML grande demais.";
        return r;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt || !ctxt->sax) {
        if (ctxt) xmlFreeParserCtxt(ctxt);
        r.erro = "Não foi possível carregar a biblioteca LibXml2.";
        return r;
    }
    Guarda guarda;
    // The guard lives on this stack frame and must be attached before parsing, since the callbacks
    // dereference _private without a test.
    ctxt->_private = &guarda;
    ctxt->sax->internalSubset = SubconjuntoInterno;
    ctxt->sax->externalSubset = SubconjuntoExterno;
    ctxt->sax->entityDecl = DeclaracaoDeEntidade;
    ctxt->sax->unparsedEntityDecl = DeclaracaoDeEntidadeNaoAnalisada;
    constexpr int kCarregam = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                              XML_PARSE_XINCLUDE | XML_PARSE_HUGE | XML_PARSE_RECOVER;
    // Flags listed in kCarregam are removed from the caller's extras, so XML_PARSE_HUGE passed
    // there has no effect and entity substitution can come only from entidades.
    const int opcoes = OpcoesParseXml(entidades) | (opcoesAdicionais & ~kCarregam);
    xmlResetLastError();
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, texto.data(), static_cast<int>(texto.size()), nullptr, nullptr, opcoes);
    r.declaraDtd = guarda.declaraDtd;
    // A refusal is tested before the parser's own verdict, so the message names what was refused
    // and not the stop that followed.
    if (!guarda.recusa.empty()) {
        r.codigoErro = XML_IO_LOAD_ERROR;
        r.erro = guarda.recusa;
    } else if (!doc || !ctxt->wellFormed) {
        // The error record belongs to the context, so its fields are copied before the context is
        // freed.
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        r.codigoErro = e ? e->code : 0;
        r.erro = e && e->message ? e->message : "";
        r.linha = e ? e->line : 0;
    }
    xmlFreeParserCtxt(ctxt);
    if (r.erro.empty() && r.codigoErro == 0) {
        r.doc = doc;
    } else if (doc) {
        // libxml2 can hand back a tree even for a parse that counts as failed here; it is not
        // passed on, so it is freed.
        xmlFreeDoc(doc);
    }
    return r;
}

// The previous reader is saved before being replaced, so scopes nest. They must end in reverse
// order on the thread that opened them, and the object must stay in place because tLeitor points
// into it.
TRecursosXmlPermitidos::TRecursosXmlPermitidos(Leitor leitor) : anterior_(tLeitor), leitor_(std::move(leitor)) {
    InicializarLibXml2();
    tLeitor = &leitor_;
}

TRecursosXmlPermitidos::~TRecursosXmlPermitidos() { tLeitor = anterior_; }

}  // namespace talvane
