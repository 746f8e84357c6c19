// The program's one libxml2 parse: options with and without entity substitution, the refusals, and
// external resources served only inside a scope of the thread that opened it.
#include "platform/libxml2.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <thread>

namespace talvane {
namespace {

// Both parse modes give the same text here, because xmlNodeGetContent follows entity references
// that were left in the tree. Missing content becomes an empty string.
std::string ConteudoDaRaiz(const TXmlLido& lido) {
    // xmlNodeGetContent returns an allocated copy, so it must be released with xmlFree once it has
    // been copied into r.
    xmlChar* c = xmlNodeGetContent(xmlDocGetRootElement(lido.doc));
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return r;
}

TEST(LibXml2Test, OptionsNeverLoadAndSubstituteOnlyWhenAsked) {
    for (TEntidadesXml e : {TEntidadesXml::Referencias, TEntidadesXml::Substituidas}) {
        const int o = OpcoesParseXml(e);
        EXPECT_TRUE(o & XML_PARSE_NONET);
        EXPECT_FALSE(o & (XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_HUGE |
                          XML_PARSE_XINCLUDE));
        EXPECT_EQ((o & XML_PARSE_NOENT) != 0, e == TEntidadesXml::Substituidas);
    }
    // The entity is internal, so nothing has to be fetched and both modes must accept the
    // document.
    const std::string xml = "<!DOCTYPE r [<!ENTITY i \"interna\">]><r>&i;</r>";
    for (TEntidadesXml e : {TEntidadesXml::Referencias, TEntidadesXml::Substituidas}) {
        TXmlLido lido = LerXmlDaMemoria(xml, e);
        ASSERT_NE(lido.doc, nullptr) << lido.erro;
        EXPECT_TRUE(lido.declaraDtd);
        EXPECT_EQ(ConteudoDaRaiz(lido), "interna");
        // The text alone cannot tell the modes apart. The root's first child can: substitution
        // leaves a text node, otherwise an entity reference node stands there.
        const xmlNode* filho = xmlDocGetRootElement(lido.doc)->children;
        EXPECT_EQ(filho->type, e == TEntidadesXml::Substituidas ? XML_TEXT_NODE : XML_ENTITY_REF_NODE);
        xmlFreeDoc(lido.doc);
    }
    // Loading options asked for on top are dropped.
    TXmlLido lido = LerXmlDaMemoria(xml, TEntidadesXml::Referencias, XML_PARSE_NOENT | XML_PARSE_COMPACT);
    // The extra XML_PARSE_NOENT must not turn Referencias into substitution, so the reference node
    // has to survive.
    ASSERT_NE(lido.doc, nullptr);
    EXPECT_EQ(xmlDocGetRootElement(lido.doc)->children->type, XML_ENTITY_REF_NODE);
    xmlFreeDoc(lido.doc);
}

TEST(LibXml2Test, FailuresGiveNoDocumentAndTheCause) {
    // Every row runs in both entity modes. The PUBLIC and NDATA rows declare x but never use it,
    // so the declaration alone must be enough for a refusal.
    const struct {
        std::string xml;
        std::string erro;
        int codigo;
    } casos[] = {
        {"<r><a></r>", "Premature end of data in tag r line 1\n", XML_ERR_TAG_NOT_FINISHED},  // the last error
        {"", "Document is empty\n", XML_ERR_DOCUMENT_EMPTY},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>", "Entidade externa recusada: x",
         XML_IO_LOAD_ERROR},
        {"<!DOCTYPE r [<!ENTITY x PUBLIC \"-//X//\" \"http://127.0.0.1:9/x\">]><r/>", "Entidade externa recusada: x",
         XML_IO_LOAD_ERROR},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"a.gif\" NDATA gif>]><r/>", "Entidade externa recusada: x",
         XML_IO_LOAD_ERROR},
        {"<!DOCTYPE r PUBLIC \"-//X//\" \"x.dtd\"><r/>", "DTD externo recusado: x.dtd", XML_IO_LOAD_ERROR},
    };
    for (const auto& c : casos) {
        for (TEntidadesXml e : {TEntidadesXml::Referencias, TEntidadesXml::Substituidas}) {
            TXmlLido lido = LerXmlDaMemoria(c.xml, e);
            EXPECT_EQ(lido.doc, nullptr) << c.xml;
            EXPECT_EQ(lido.erro, c.erro) << c.xml;
            EXPECT_EQ(lido.codigoErro, c.codigo) << c.xml;
            // The text joins code and message: the empty input, with code 4, gives " --> 4 -
            // Document is empty" and its line break.
            EXPECT_EQ(lido.TextoErro(), " --> " + std::to_string(c.codigo) + " - " + c.erro);
            // Reached with a document only when the expectation above has failed; freeing it keeps
            // such a failure from leaking too.
            if (lido.doc) xmlFreeDoc(lido.doc);
        }
    }
}

// What libxml2 loads itself (a schema's include, here an external entity read by the loader through
// xmlReadMemory with loading options) is served only inside the scope, and only on its thread.
TEST(LibXml2Test, ExternalResourcesOnlyInsideTheScopeOfThisThread) {
    // Called explicitly because ler goes straight to xmlReadMemory instead of through
    // LerXmlDaMemoria.
    InicializarLibXml2();
    const std::string xml = "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://recurso/x\">]><r>&x;</r>";
    // XML_PARSE_NOENT makes the parser ask for the external entity. A parse without a document and
    // a root without content both return "", so a refused load reads the same either way.
    const auto ler = [&xml] {
        xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                    XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        std::string r;
        if (d) {
            xmlChar* c = xmlNodeGetContent(xmlDocGetRootElement(d));
            r = c ? reinterpret_cast<const char*>(c) : "";
            xmlFree(c);
            xmlFreeDoc(d);
        }
        return r;
    };
    EXPECT_EQ(ler(), "");
    std::string pedido;
    {
        TRecursosXmlPermitidos recursos([&pedido](const char* url, std::string& texto, std::string& arquivo) {
            pedido = url;
            texto = "servido";
            arquivo = "/x";
            return true;
        });
        EXPECT_EQ(ler(), "servido");
        // The starting value differs from "", so the check below also proves that the other thread
        // ran and stored its result.
        std::string outraThread = "nao lido";
        // Joining at once keeps the captured locals alive for the thread and makes the result
        // readable without a lock, while the scope is still open here.
        std::thread([&] { outraThread = ler(); }).join();
        EXPECT_EQ(outraThread, "");
        {
            // The inner scope replaces the outer one: its refusal is final and does not fall back
            // to the outer handler.
            TRecursosXmlPermitidos recusa([](const char*, std::string&, std::string&) { return false; });
            EXPECT_EQ(ler(), "");
        }
        // Leaving the inner block must bring the outer handler back, not leave the thread with
        // none.
        EXPECT_EQ(ler(), "servido");
    }
    // pedido is declared outside the block so that it outlives the handler that writes to it.
    EXPECT_EQ(pedido, "http://recurso/x");
    EXPECT_EQ(ler(), "");
}

}  // namespace
}  // namespace talvane
