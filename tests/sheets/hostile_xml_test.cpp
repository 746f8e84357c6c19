// The same hostile documents through every parse of the program: the XML tree, the signature check,
// the schema validation and the xlsx reader refuse each one for the same cause, and nothing outside
// the text is ever read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "infra/xml_document.h"
#include "sheets/xlsx_io.h"
#include "sheets/xlsx_workbook.h"
#include "tests/sheets/sheets_fixture.h"

namespace talvane {
namespace {

using namespace sheets_test;

// Marker stored in a file on disk. Finding it in a reader's answer would prove that an entity was
// resolved from outside the text.
constexpr const char* kSegredo = "SEGREDO-DO-DISCO";

struct Documento {
    const char* nome;
    std::string xml;
    std::string causa;  // what every refusal says
};

// The doctype goes between the XML declaration and the root, where the grammar wants it. The body
// lands inside the root element, so an entity reference there has to be expanded by a parser that
// accepts the document.
std::string Planilha(const std::string& doctype, const std::string& corpo) {
    return "<?xml version=\"1.0\"?>\n" + doctype + "\n<worksheet xmlns=\"" + kMainNs + "\"><sheetData/>" + corpo +
           "</worksheet>";
}

std::vector<Documento> Hostis(const std::string& arquivoSecreto) {
    // Each level names the one before it ten times, so r10 would expand to ten thousand million
    // copies of "lol", about 30 GB. No entity refers back to itself, yet the expected message
    // speaks of a loop.
    std::string risadas = "<!DOCTYPE worksheet [<!ENTITY r0 \"lol\">";
    for (int i = 1; i <= 10; ++i) {
        risadas += "<!ENTITY r" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) risadas += "&r" + std::to_string(i - 1) + ";";
        risadas += "\">";
    }
    risadas += "]>";
    const std::string url = "file://" + arquivoSecreto;
    return {
        {"entidade externa", Planilha("<!DOCTYPE worksheet [<!ENTITY x SYSTEM \"" + url + "\">]>", "&x;"),
         "Entidade externa recusada: x"},
        {"entidade de parametro externa",
         Planilha("<!DOCTYPE worksheet [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]>", ""),
         "Entidade externa recusada: p"},
        {"DTD externo", Planilha("<!DOCTYPE worksheet SYSTEM \"" + url + "\">", ""), "DTD externo recusado: " + url},
        {"bilhao de risadas", Planilha(risadas, "<x>&r10;</x>"), "Detected an entity reference loop"},
    };
}

class Refusals : public testing::Test {
protected:
    // The temporary stream is closed at the end of its statement, so the marker is on disk before
    // a test starts.
    void SetUp() override {
        std::ofstream(dir_.File("segredo.txt")) << kSegredo;
        ssl_.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl_.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    }
    TempDir dir_;
    TDFeSSL ssl_;
};

// Each reader returns its error message, or a text starting with "aceito", which contains none of
// the expected causes. A refusal alone is not enough: these documents carry no signature, for
// instance, so the message must name the cause to show that parsing stopped them.
TEST_F(Refusals, EveryParseRefusesTheSameHostileDocumentForTheSameCause) {
    const std::string esquema =
        std::string(TALVANE_SCHEMAS_DIR) + "/PadraoNacional/1.01/DPS_v1.01.xsd";
    for (const Documento& d : Hostis(dir_.File("segredo.txt"))) {
        SCOPED_TRACE(d.nome);
        // The lambdas hold references to the current document, so the list is rebuilt and used up
        // within one pass of the loop.
        const std::vector<std::pair<const char*, std::function<std::string()>>> leitores = {
            {"arvore",
             [&] {
                 TNorqXmlDocument doc;
                 try {
                     doc.LoadFromXml(d.xml);
                 } catch (const ENorqXmlException& e) {
                     return std::string(e.what());
                 }
                 // Returns the serialised tree, so that the marker check below would also see an
                 // entity that was expanded.
                 return "aceito: " + doc.Xml();
             }},
            {"assinatura",
             [&] {
                 std::string erro;
                 return ssl_.VerificarAssinatura(d.xml, erro, "worksheet") ? "aceito" : erro;
             }},
            {"schema",
             [&] {
                 std::string erro;
                 return ssl_.Validar(d.xml, esquema, erro) ? "aceito" : erro;
             }},
            {"xlsx",
             [&] {
                 const std::string caminho = dir_.File("hostil.xlsx");
                 // The hostile text becomes the sheet part, while the workbook and relationships
                 // around it are well formed. Writing truncates, so one file name serves all
                 // documents.
                 WriteZip(caminho, OneSheetPackage(d.xml));
                 try {
                     TXlsxIO::LoadFromFile(caminho);
                 } catch (const EXlsxError& e) {
                     return std::string(e.what());
                 }
                 return std::string("aceito");
             }},
        };
        for (const auto& [leitor, ler] : leitores) {
            const std::string r = ler();
            EXPECT_NE(r.find(d.causa), std::string::npos) << leitor << ": " << r;
            EXPECT_EQ(r.find(kSegredo), std::string::npos) << leitor << ": " << r;
        }
    }
}

}  // namespace
}  // namespace talvane
