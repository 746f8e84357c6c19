/*
 * Tests an XML document class built over libxml2 by loading or building trees, changing them
 * through node wrappers and comparing the saved text byte by byte. Most cases follow one path:
 * LoadFromXml or the constructor makes the tree, Root and Childrens lead to the nodes, and Xml,
 * OuterXml or InnerXml write them back. Others check that a failed load leaves the previous tree
 * in place, that wrappers and libxml2 nodes agree on who owns what, and that external entities are
 * not read. Error cases compare the exact message, so wording and trailing line breaks matter.
 */
#include "infra/xml_document.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include "platform/datetime.h"
#include "platform/format_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/project_files.h"

namespace talvane {
namespace {

// The set the comments below call the engine's options: no XML declaration, and empty elements
// written as a start and an end tag. Format is not in it, so nothing is indented.
const TSaveOptions kOpcoesDoEscritor{xso::NoDecl, xso::NoEmpty};

// Reads in binary so that the bytes can be compared as stored. A file that cannot be opened gives
// an empty string and no error, so callers have to check for that.
std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Expects f to throw an ENorqXmlException with exactly this message. A call that returns normally
// is recorded as a failure without ending the test; an exception of another type escapes and fails
// it.
template <typename F>
void esperarErro(F&& f, const std::string& mensagem) {
    try {
        f();
        ADD_FAILURE() << "sem exceção, esperava: " << mensagem;
    } catch (const ENorqXmlException& e) {
        EXPECT_EQ(std::string(e.what()), mensagem);
    }
}

// ---- round trips ------------------------------------------------------------------------------

const std::string kDps =
    "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infDPS Id=\"DPS355030820000000000000100001\">"
    "<xLocEmi>São Paulo</xLocEmi><vazio></vazio><xDescServ>Manutenção &amp; suporte: 10 € &lt;mês&gt;</xDescServ>"
    "</infDPS></DPS>\n";

// The text ends in a line break because Xml() ends that way too. Content() returns the decoded
// characters, whereas the saved text carries the references &amp;, &lt; and &gt;.
TEST(XmlDocumento, FragmentoDpsVoltaIgualByteAByteNasOpcoesDoEscritor) {
    TNorqXmlDocument doc;
    doc.SaveOptions = kOpcoesDoEscritor;
    doc.LoadFromXml(kDps);
    EXPECT_EQ(doc.Xml(), kDps);
    EXPECT_EQ(doc.Root()->Childrens().Find("infDPS")->Childrens().Find("xDescServ")->Content(),
              "Manutenção & suporte: 10 € <mês>");

    // The same document built through the tree.
    TNorqXmlDocument novo("DPS", "http://www.sped.fazenda.gov.br/nfse");
    // The save options belong to each document, so the built one needs them too before the two
    // texts can be equal.
    novo.SaveOptions = kOpcoesDoEscritor;
    novo.Root()->SetAttribute("versao", "1.00");
    auto* inf = novo.Root()->AddChild("infDPS");
    inf->SetAttribute("Id", "DPS355030820000000000000100001");
    inf->AddChild("xLocEmi")->SetContent("São Paulo");
    // Left without content on purpose: it must come out as two tags, as in the loaded text.
    inf->AddChild("vazio");
    inf->AddChild("xDescServ")->SetContent("Manutenção & suporte: 10 € <mês>");
    EXPECT_EQ(novo.Xml(), kDps);
    // A node's own text has no line break at the end, so it is added for the comparison.
    EXPECT_EQ(novo.Root()->OuterXml() + "\n", kDps);
}

TEST(XmlDocumento, NotaRealVoltaIgualByteAByte) {
    TALVANE_SHARED_SAMPLE(amostra, "nfse-v1.00-restricted-2022.xml");
    const std::string original = lerArquivo(amostra);
    ASSERT_FALSE(original.empty());
    // `versao` stands before `xmlns` on NFSe and DPS, the declaration says "utf-8" and nothing
    // follows the root: all kept as written.
    ASSERT_NE(original.find("<DPS versao=\"1.00\" xmlns="), std::string::npos);
    TNorqXmlDocument doc;
    doc.LoadFromXml(original);
    EXPECT_EQ(doc.Xml(), original);

    // The engine's options drop the declaration and write empty elements as a start and an end tag;
    // nothing else changes.
    std::string semDeclaracao = original.substr(original.find("?>\n") + 3);
    // Builds the expected text by hand instead of trusting the class: every "/>" is replaced by
    // ">" and an end tag of the same name. For <c/>, lt finds the "<", the name stops at the "/"
    // and gives c, and <c></c> is appended. This holds as long as "/>" occurs only at the end of
    // tags in the sample.
    std::string esperado;
    for (std::size_t i = 0;;) {
        const std::size_t fim = semDeclaracao.find("/>", i);
        if (fim == std::string::npos) {
            esperado.append(semDeclaracao, i);
            break;
        }
        const std::size_t lt = semDeclaracao.rfind('<', fim);
        const std::string nome = semDeclaracao.substr(lt + 1, semDeclaracao.find_first_of(" \t/", lt) - lt - 1);
        esperado.append(semDeclaracao, i, fim - i).append("></" + nome + ">");
        // Goes on after the two characters of "/>", which were already replaced.
        i = fim + 2;
    }
    doc.SaveOptions = kOpcoesDoEscritor;
    // No line break is expected at the end, since the sample has nothing after its root and the
    // loaded form is kept.
    EXPECT_EQ(doc.Xml(), esperado);
    EXPECT_NE(esperado.find("<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform>"),
              std::string::npos);
    auto* dps = doc.Root()->Childrens().FindAnyNs("infNFSe")->Childrens().FindAnyNs("DPS");
    ASSERT_NE(dps, nullptr);
    // 63 is the length of the expected start tag. Saving an inner node alone must also keep versao
    // before xmlns.
    EXPECT_EQ(dps->OuterXml().substr(0, 63), "<DPS versao=\"1.00\" xmlns=\"http://www.sped.fazenda.gov.br/nfse\">");
    // The inner text runs from the end of the root's start tag to its end tag, cut from the
    // expected text by the same rule.
    EXPECT_EQ(doc.Root()->InnerXml(), esperado.substr(esperado.find('>') + 1, esperado.rfind("</NFSe>") - esperado.find('>') - 1));

    // Reading it back through the tree.
    auto* inf = doc.Root()->Childrens().FindAnyNs("infNFSe");
    ASSERT_NE(inf, nullptr);
    EXPECT_EQ(inf->Attributes().Items("Id")->Content(), "NFS14001591201761135000132000000000000022097781063609");
    EXPECT_EQ(inf->Childrens().Find("xTribNac")->Content(), "Análise e desenvolvimento de sistemas.");
    // The root carries versao and xmlns; the declaration counts as a namespace and only versao as
    // an attribute.
    EXPECT_EQ(doc.Root()->Namespaces().Count(), 1);
    EXPECT_EQ(doc.Root()->Attributes().Count(), 1);
}

// A namespace name holding markup characters (read from their references) is saved escaped, so that the saved text parses again to the same name, whole or node by node.
TEST(XmlDocumento, NomesDeNamespaceComMarcacaoSalvamLegiveis) {
    const char* textos[] = {
        "<a xmlns=\"u&lt;\"/>",
        "<p:a xmlns:p=\"a&amp;b&quot;c'd&gt;\"><p:b/></p:a>",
        "<a xmlns=\"x&#10;y&#9;z\"/>",
    };
    // libxml2 keeps a "&" read from "&amp;" as "&#38;"; `relido` is the name as read back.
    const auto confere = [](TNorqXmlDocument& doc, const std::string& relido) {
        // Remembers the name held in the tree, to show at the end that escaping happened in the
        // saved text and not in the node.
        const std::string antes = doc.Root()->Namespaces().Items(0)->Content();
        // Document and node are saved by separate calls, and each text has to parse again to the
        // same name.
        for (const std::string& salvo : {doc.Xml(), doc.Root()->OuterXml()}) {
            TNorqXmlDocument lido;
            ASSERT_NO_THROW(lido.LoadFromXml(salvo)) << salvo;
            EXPECT_EQ(lido.Root()->Namespaces().Items(0)->Content(), relido) << salvo;
        }
        EXPECT_EQ(doc.Root()->Namespaces().Items(0)->Content(), antes);  // the tree is unchanged
    };
    for (const char* texto : textos) {
        SCOPED_TRACE(texto);
        TNorqXmlDocument doc;
        doc.LoadFromXml(texto);
        confere(doc, doc.Root()->Namespaces().Items(0)->Content());
    }
    // The loop compares names only with each other, so this one is checked against a literal: the
    // reference &lt; was decoded to "<".
    TNorqXmlDocument lt;
    lt.LoadFromXml(textos[0]);
    EXPECT_EQ(lt.Root()->Namespaces().Items(0)->Content(), "u<");
}

// libxml2 keeps namespace declarations in a list apart from the attributes and writes them first,
// so the tree alone cannot tell that xmlns stood after b. The order has to come from the loaded
// text. The cases also show what is not kept: single quotes and extra blanks inside tags are
// normalised.
TEST(XmlDocumento, TextoCarregadoGuardaOrdemDasDeclaracoesDeNamespace) {
    struct Caso {
        const char* texto;
        const char* esperado;  // in the engine's options
    };
    const Caso casos[] = {
        {"<a b=\"1\" xmlns=\"urn:u\"><c/></a>", "<a b=\"1\" xmlns=\"urn:u\"><c></c></a>\n"},
        // Declarations before, between and after attributes; libxml2 writes blanks and quotes its way.
        {"<p:a xmlns:q=\"urn:q\" b=\"1\" xmlns:p=\"urn:p\" c='2' p:d=\"3\"\n   xmlns=\"urn:d\"></p:a>\n",
         "<p:a xmlns:q=\"urn:q\" b=\"1\" xmlns:p=\"urn:p\" c=\"2\" p:d=\"3\" xmlns=\"urn:d\"></p:a>\n"},
        // Markup-like text in comments, CDATA, instructions and values is not taken for tags.
        {"<r><x a=\"1\" xmlns:x=\"urn:x\"/><!-- <y a=\"1\" xmlns=\"z\"> --><![CDATA[<q b=\"2\" xmlns=\"w\">]]>"
         "<?pi <z c=\"3\" xmlns=\"v\"?><x a=\"&gt;/>\" xmlns=\"urn:x2\">t&lt;</x></r>  \n",
         "<r><x a=\"1\" xmlns:x=\"urn:x\"></x><!-- <y a=\"1\" xmlns=\"z\"> --><![CDATA[<q b=\"2\" xmlns=\"w\">]]>"
         "<?pi <z c=\"3\" xmlns=\"v\"?><x a=\"&gt;/&gt;\" xmlns=\"urn:x2\">t&lt;</x></r>\n"},
        // A text that only looks like the pattern.
        {"<a xmlns=\"urn:u\" b=\"1\">\"q\" xmlns</a>", "<a xmlns=\"urn:u\" b=\"1\">\"q\" xmlns</a>\n"},
    };
    for (const auto& c : casos) {
        TNorqXmlDocument doc;
        doc.SaveOptions = kOpcoesDoEscritor;
        doc.LoadFromXml(c.texto);
        EXPECT_EQ(doc.Xml(), c.esperado) << c.texto;
    }

    // Changed after loading: a new attribute goes last; a declaration whose attribute left goes first.
    TNorqXmlDocument doc;
    doc.SaveOptions = kOpcoesDoEscritor;
    // Two declarations, each standing right after an attribute, so that removing b below affects
    // one of them and leaves the other behind c.
    doc.LoadFromXml("<a b=\"1\" xmlns=\"urn:u\" c=\"2\" xmlns:p=\"urn:p\"/>");
    doc.Root()->SetAttribute("e", "5");
    EXPECT_EQ(doc.Xml(), "<a b=\"1\" xmlns=\"urn:u\" c=\"2\" xmlns:p=\"urn:p\" e=\"5\"></a>\n");
    // xmlns followed b in the text. With b gone it moves to the front, while xmlns:p stays behind
    // c.
    doc.Root()->Attributes().Remove(doc.Root()->Attributes().Items("b"));
    auto* filho = doc.Root()->AddChild("f");
    // The attribute is set before the namespace, yet xmlns is written first: an element added by
    // code has no loaded order to follow.
    filho->SetAttribute("g", "1");
    filho->SetNamespace("urn:f");
    EXPECT_EQ(doc.Xml(), "<a xmlns=\"urn:u\" c=\"2\" xmlns:p=\"urn:p\" e=\"5\"><f xmlns=\"urn:f\" g=\"1\"></f></a>\n");
    EXPECT_EQ(doc.Root()->OuterXml(), "<a xmlns=\"urn:u\" c=\"2\" xmlns:p=\"urn:p\" e=\"5\"><f xmlns=\"urn:f\" g=\"1\"></f></a>");

    // A text that does not load keeps the previous one's form; a new root is a document built by code.
    EXPECT_THROW(doc.LoadFromXml("<a"), ENorqXmlException);
    // The failed load must leave both the tree and the remembered order of its declarations
    // untouched.
    EXPECT_EQ(doc.Xml(), "<a xmlns=\"urn:u\" c=\"2\" xmlns:p=\"urn:p\" e=\"5\"><f xmlns=\"urn:f\" g=\"1\"></f></a>\n");
    // The new root repeats the name, attribute and namespace of the loaded one, so an order left
    // over from that text would show. The declaration now comes first although b was set before
    // it.
    auto raiz = doc.CreateElement("a");
    raiz->SetAttribute("b", "1");
    raiz->SetNamespace("urn:u");
    doc.SetRoot(std::move(raiz));
    EXPECT_EQ(doc.Xml(), "<a xmlns=\"urn:u\" b=\"1\"></a>\n");
}

// When the text declares UTF-8 or no encoding, its declaration is kept as written, down to the
// quotes and the case of the name. One naming another encoding is replaced, because the output is
// UTF-8: the single byte E7 becomes C3 A7.
TEST(XmlDocumento, DeclaracaoDoTextoCarregado) {
    const TSaveOptions comDeclaracao{xso::Format, xso::AsXml};
    struct Caso {
        const char* texto;
        const char* esperado;
    };
    const Caso casos[] = {
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<a/>",
         "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<a/>"},
        {"<?xml version=\"1.0\"?>\n<a/>\n", "<?xml version=\"1.0\"?>\n<a/>\n"},
        // Written as UTF-8, so a declaration of another encoding is not kept.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE7</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xC3\xA7</a>\n"},
        // Without one in the text, libxml2's own, and its line break at the end.
        {"<a/>\r\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\n\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n\n"},
    };
    // The end of the text matters too. In the first case nothing follows the root and nothing is
    // added, and in the last the two line breaks are kept, while a break is put between
    // declaration and root.
    for (const auto& c : casos) {
        TNorqXmlDocument doc;
        doc.SaveOptions = comDeclaracao;
        doc.LoadFromXml(c.texto);
        EXPECT_EQ(doc.Xml(), c.esperado) << c.texto;
    }
}

// ---- names and lookups ------------------------------------------------------------------------

TEST(XmlDocumento, NomesELocalizacaoDeElementosComPrefixo) {
    TNorqXmlDocument doc;
    // The root gets five children in the end: the element a at 0, a blank text at 1, the comment
    // at 2, b at 3 and the element added by code at 4.
    doc.LoadFromXml("<ns2:r xmlns:ns2=\"urn:x\"><ns2:a>1</ns2:a> <!-- c --><b>2</b></ns2:r>");
    auto* r = doc.Root();
    // A name given to AddChild is taken as it stands, prefix included. A parsed element holds its
    // prefix in the namespace, so its Name is only "a". The lookups below differ because of this.
    auto* criado = r->AddChild("ns2:a");
    struct Caso {
        TNorqXmlNode* no;
        const char* nome;
        const char* local;
    };
    const Caso casos[] = {{r->Childrens()[0], "a", "a"}, {criado, "ns2:a", "a"}, {r, "r", "r"}};
    for (const auto& c : casos) {
        EXPECT_EQ(c.no->Name(), c.nome);
        EXPECT_EQ(c.no->LocalName(), c.local);
    }
    // Text and comment children count and are scanned.
    EXPECT_EQ(r->Childrens().Count(), 5);
    EXPECT_EQ(r->Childrens()[1]->NodeType(), TNorqXmlNodeType::ntText);
    EXPECT_EQ(r->Childrens()[2]->NodeType(), TNorqXmlNodeType::ntComment);
    EXPECT_EQ(r->Childrens().Find("a"), r->Childrens()[0]);
    // Find compares the full Name, so each of the two elements answers to a different text.
    // FindAllAnyNs compares the local name and returns both.
    EXPECT_EQ(r->Childrens().Find("ns2:a"), criado);
    EXPECT_EQ(r->Childrens().FindAll("a").size(), 1u);
    EXPECT_EQ(r->Childrens().FindAllAnyNs("a").size(), 2u);
    EXPECT_EQ(r->Childrens().FindAnyNs("b")->Content(), "2");
    // Names are case-sensitive, and a name that is not there gives a null pointer and no
    // exception.
    EXPECT_EQ(r->Childrens().Find("A"), nullptr);
    EXPECT_TRUE(r->Childrens().FindAll("zz").empty());
    // Declarations are namespaces, never attributes.
    EXPECT_EQ(r->Attributes().Count(), 0);
    EXPECT_EQ(r->Namespaces().Count(), 1);
    EXPECT_EQ(r->Namespaces()[0]->Prefixo(), "ns2");
    EXPECT_EQ(r->Namespaces()[0]->Content(), "urn:x");
    EXPECT_EQ(r->Attributes().Items("xmlns:ns2"), nullptr);
}

// Checks both ends of the known range, 1 and 21, and the numbers just outside it, 0 and 22, which
// must become ntUnknown.
TEST(XmlDocumento, TiposDeNoSeguemOsNumerosDaLibXml2) {
    EXPECT_EQ(NodeTypeFromLibXml(1), TNorqXmlNodeType::ntElement);
    EXPECT_EQ(NodeTypeFromLibXml(4), TNorqXmlNodeType::ntCData);
    EXPECT_EQ(NodeTypeFromLibXml(21), TNorqXmlNodeType::ntDocbDocument);
    EXPECT_EQ(NodeTypeFromLibXml(0), TNorqXmlNodeType::ntUnknown);
    EXPECT_EQ(NodeTypeFromLibXml(22), TNorqXmlNodeType::ntUnknown);
}

TEST(XmlDocumento, AtributosPorNomeValorEmNamespaceETroca) {
    TNorqXmlDocument doc;
    doc.LoadFromXml("<r xmlns:x=\"urn:x\" a=\"1\" x:b=\"2\"/>");
    auto* r = doc.Root();
    EXPECT_EQ(r->Attributes().Count(), 2);
    EXPECT_EQ(r->Attributes().Items("a")->Content(), "1");
    // The attribute is found by its local name but its value reads as empty, unlike a name that
    // does not exist, which gives a null pointer.
    EXPECT_EQ(r->Attributes().Items("b")->Content(), "");  // lies in a namespace
    EXPECT_EQ(r->Attributes().Items("c"), nullptr);

    // Setting an existing attribute replaces its value and adds no second entry, so the count
    // stays at two.
    r->SetAttribute("a", "um");
    r->SetAttribute("a", "dois");
    EXPECT_EQ(r->Attributes().Count(), 2);
    EXPECT_EQ(r->Attributes().Items("a")->Content(), "dois");

    auto* a = r->Attributes().Items("a");
    // Renaming keeps the wrapper usable: the same pointer shows the new name and the old value,
    // and the old name is no longer found.
    a->SetName("c");
    EXPECT_EQ(a->Name(), "c");
    EXPECT_EQ(a->Content(), "dois");
    EXPECT_EQ(r->Attributes().Items("a"), nullptr);
    // Renaming onto an existing name leaves a single entry, with the renamed one's value.
    r->SetAttribute("d", "4");
    // Before this there are three entries, x:b, c and d. Giving d the name c leaves two, and c now
    // reads "4".
    r->Attributes().Items("d")->SetName("c");
    EXPECT_EQ(r->Attributes().Count(), 2);
    // Looked up again, because only one of the two entries that met under this name remains.
    a = r->Attributes().Items("c");
    EXPECT_EQ(a->Content(), "4");
    a->SetContent("três");
    EXPECT_EQ(r->OuterXml(), "<r xmlns:x=\"urn:x\" x:b=\"2\" c=\"três\"></r>");

    esperarErro([&] { a->SetName(""); }, "O nome do atributo não pode ser vazio.");
    r->Attributes().Remove(a);
    esperarErro([&] { r->Attributes().Remove(a); }, "Item não se encontra na lista.");
    EXPECT_EQ(r->Attributes().Count(), 1);
}

// ---- contents, texts and the libxml2 merges ---------------------------------------------------

TEST(XmlDocumento, ConteudoAcumulaTextoECDataFicaSoComOMiolo) {
    // SetContent adds to what is there. Two plain texts in a row become a single text child, so
    // the count stays at one.
    TNorqXmlDocument doc("r");
    auto* e = doc.Root()->AddChild("e");
    e->SetContent("abc");
    e->SetContent("def");
    EXPECT_EQ(e->Content(), "abcdef");
    EXPECT_EQ(e->Childrens().Count(), 1);
    EXPECT_EQ(e->InnerXml(), "abcdef");

    auto* c = doc.Root()->AddChild("c");
    // When the text holds a CDATA section only its inside is stored; "antes" and "depois" are
    // dropped. The markup characters stay literal and are not escaped on saving.
    c->SetContent("antes<![CDATA[<x>&</x>]]>depois");
    ASSERT_EQ(c->Childrens().Count(), 1);
    EXPECT_EQ(c->Childrens()[0]->NodeType(), TNorqXmlNodeType::ntCData);
    EXPECT_EQ(c->Content(), "<x>&</x>");
    EXPECT_EQ(c->InnerXml(), "<![CDATA[<x>&</x>]]>");
    // An opening marker without its end adds a second section, which is empty.
    c->SetContent("<![CDATA[sem fim");
    EXPECT_EQ(c->Childrens().Count(), 2);
    EXPECT_EQ(c->Childrens()[1]->Content(), "");
    // Text written after a CDATA section is a child of its own and is kept in the list.
    c->SetContent("fim");
    // Three children now: two CDATA sections and the text "fim". The text does not merge, because
    // its neighbour is CDATA and not text.
    EXPECT_EQ(c->Childrens().Count(), 3);
    EXPECT_EQ(c->InnerXml(), "<![CDATA[<x>&</x>]]><![CDATA[]]>fim");
}

// libxml2 joins a text with the text node next to it and frees the one it was given. The wrappers
// must follow, or two of them would own one node. The counts below show that each merged text has
// one wrapper.
TEST(XmlDocumento, TextosFundidosPelaLibXml2TemUmSoDono) {
    TNorqXmlDocument doc("r");
    auto* r = doc.Root();
    // An element added and removed first, so the text steps work on a child list that has already
    // been emptied once.
    auto* t1 = r->AppendChild(doc.CreateElement("x"));
    ASSERT_NE(t1, nullptr);
    r->Childrens().Remove(t1);
    r->SetContent("a");
    r->SetText("b");  // removes "a", appends "b"
    EXPECT_EQ(r->Content(), "b");
    r->SetContent("c");  // libxml2 appends to the text node "b"
    EXPECT_EQ(r->Childrens().Count(), 1);
    // The single text child is "bc" by now; SetText removes it whole and puts "d" in its place.
    r->SetText("d");
    EXPECT_EQ(r->Content(), "d");
    EXPECT_EQ(r->Childrens().Count(), 1);

    // A text appended next to a text is merged into it: the wrapper given stands for the old one.
    auto* e = r->AddChild("e");
    // Traced: "1", then the CDATA "2", then "3", which cannot join the CDATA, then "4", which
    // joins "3". That makes three children: "1", CDATA and "34".
    e->SetContent("1");
    auto cdata = doc.CreateCDATA("2");
    e->AppendChild(std::move(cdata));
    e->SetContent("3");
    e->SetContent("4");
    EXPECT_EQ(e->Childrens().Count(), 3);
    EXPECT_EQ(e->InnerXml(), "1<![CDATA[2]]>34");
    // SetText removes the first text child and appends the new text, which joins the last one:
    // "34" becomes "34x" and two children remain.
    e->SetText("x");  // the first text child ("1") goes
    EXPECT_EQ(e->InnerXml(), "<![CDATA[2]]>34x");
    EXPECT_EQ(e->Childrens().Count(), 2);
    // Parsed trees: SetText after Content, then removal and destruction (ASan watches).
    TNorqXmlDocument p;
    // The children are "um", b and "dois". SetContent extends the last text to "doistrês"; SetText
    // removes "um" and extends it again.
    p.LoadFromXml("<r>um<b/>dois</r>");
    p.Root()->SetContent("três");
    p.Root()->SetText("quatro");
    // InnerXml writes b as two tags although this document has the default options, under which
    // Xml() would write <b/>.
    EXPECT_EQ(p.Root()->InnerXml(), "<b></b>doistrêsquatro");
    p.Root()->Childrens().Remove(p.Root()->Childrens()[1]);
    EXPECT_EQ(p.Root()->Childrens().Count(), 1);
}

TEST(XmlDocumento, RemoverMantemAOrdemECursoresRecomecam) {
    TNorqXmlDocument doc;
    doc.LoadFromXml("<r><a/><b/><c/></r>");
    auto& filhos = doc.Root()->Childrens();
    // Removing the middle child closes the gap, so c moves from index 2 to 1 and the order stays.
    filhos.Remove(filhos[1]);
    ASSERT_EQ(filhos.Count(), 2);
    EXPECT_EQ(filhos[0]->Name(), "a");
    EXPECT_EQ(filhos[1]->Name(), "c");
    auto* c = filhos[1];
    filhos.Remove(c);
    esperarErro([&] { filhos.Remove(c); }, "Item não se encontra na lista.");
    EXPECT_EQ(doc.Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a/>\n</r>\n");

    TNorqXmlDocument d2;
    d2.LoadFromXml("<r><a/><b/></r>");
    TNorqXmlNode* n = nullptr;
    // The position is held by the node, not by n. At the end the call returns false and sets n to
    // null, and the next call starts over at the first child. A loop left halfway would therefore
    // go on from where it stopped.
    ASSERT_TRUE(d2.Root()->GetNextChild(n));
    EXPECT_EQ(n->Name(), "a");
    ASSERT_TRUE(d2.Root()->GetNextChild(n));
    EXPECT_EQ(n->Name(), "b");
    EXPECT_FALSE(d2.Root()->GetNextChild(n));
    EXPECT_EQ(n, nullptr);
    ASSERT_TRUE(d2.Root()->GetNextChild(n));
    EXPECT_EQ(n->Name(), "a");
    auto en = d2.Root()->Childrens().GetEnumerator();
    int vistos = 0;
    while (en->MoveNext()) ++vistos;
    EXPECT_EQ(vistos, 2);
    // The enumerator behaves the same way: after MoveNext has returned false it starts again.
    EXPECT_TRUE(en->MoveNext());
}

// A loaded tree, changed or not, dropped in each way the document drops a tree (ASan and LSan watch
// that nothing is freed twice, read after it goes or left behind).
TEST(XmlDocumento, ArvoreCarregadaAlteradaOuNaoSaiInteira) {
    // One element with text and 100 empty ones give the tree enough nodes for an ownership mistake
    // to show. The root also carries a declaration and an attribute for the removal case.
    std::string muitos = "<r xmlns:p=\"urn:p\" k=\"1\"><a>t</a>";
    for (int i = 0; i < 100; ++i) muitos += "<f/>";
    muitos += "</r>";
    // Each entry touches the tree in a different way: none, a new element, attribute or namespace,
    // contents, imported nodes, and removals. The first leaves the tree as the parser built it.
    const std::vector<std::function<void(TNorqXmlDocument&)>> mudancas = {
        [](TNorqXmlDocument&) {},
        [](TNorqXmlDocument& d) { d.Root()->AddChild("g")->SetAttribute("x", "1"); },
        [](TNorqXmlDocument& d) { d.Root()->SetAttribute("novo", "2"); },
        [](TNorqXmlDocument& d) { d.Root()->Childrens()[0]->SetNamespace("urn:q", "q"); },
        [](TNorqXmlDocument& d) { d.Root()->Childrens()[0]->SetContent("<![CDATA[c]]>"); },
        [](TNorqXmlDocument& d) { d.Root()->Childrens()[0]->SetContent("u"); },
        [](TNorqXmlDocument& d) { d.Root()->Childrens()[0]->SetText("v"); },
        [](TNorqXmlDocument& d) { d.Root()->ImportXml("<h><i/></h>"); },
        [](TNorqXmlDocument& d) {
            auto& filhos = d.Root()->Childrens();
            filhos.Remove(filhos[0]);
            d.Root()->Attributes().Remove(d.Root()->Attributes().Items("k"));
            d.Root()->Namespaces().Remove(d.Root()->Namespaces()[0]);
        },
    };
    // The ways a tree is given up: destroying the document, clearing it, setting another root and
    // loading another text.
    const std::vector<std::function<void(std::unique_ptr<TNorqXmlDocument>&)>> saidas = {
        [](std::unique_ptr<TNorqXmlDocument>& d) { d.reset(); },
        [](std::unique_ptr<TNorqXmlDocument>& d) { d->Clear(); },
        [](std::unique_ptr<TNorqXmlDocument>& d) { d->SetRoot(d->CreateElement("s")); },
        [](std::unique_ptr<TNorqXmlDocument>& d) { d->LoadFromXml("<s/>"); },
    };
    // Every change is paired with every way out, nine by four, each pair on a freshly loaded
    // document.
    for (std::size_t m = 0; m < mudancas.size(); ++m) {
        for (std::size_t s = 0; s < saidas.size(); ++s) {
            SCOPED_TRACE("mudança " + std::to_string(m) + ", saída " + std::to_string(s));
            auto doc = std::make_unique<TNorqXmlDocument>();
            doc->LoadFromXml(muitos);
            auto* a = doc->Root()->Childrens()[0];
            mudancas[m](*doc);
            const std::string antes = doc->Xml();
            EXPECT_NE(antes.find("<f/>"), std::string::npos);
            // Only in the unchanged case is this wrapper read again, since the last change removes
            // the very child it points to.
            if (m == 0) {
                EXPECT_EQ(a->Content(), "t");
            }
            saidas[s](doc);
            // After reset there is no document left to ask, and after Clear there is no root,
            // hence the two checks.
            if (doc) {
                EXPECT_EQ(doc->Xml().find("<f/>"), std::string::npos);
                if (doc->Root()) {
                    EXPECT_EQ(doc->Root()->Name(), "s");
                }
            }
        }
    }
}

// ---- namespaces -------------------------------------------------------------------------------

TEST(XmlDocumento, DeclaracoesDeNamespace) {
    TNorqXmlDocument doc("r");
    auto* r = doc.Root();
    // A URI of blanks alone counts as empty.
    esperarErro([&] { r->SetNamespace("  "); }, "Erro Namespace não pode ser vazio ou nulo");
    r->SetNamespace("urn:a", "p");
    // The prefix p is already declared on this element, and one element cannot declare the same
    // prefix twice.
    esperarErro([&] { r->SetNamespace("urn:b", "p"); }, "Erro ao adicionar namespace");
    // A blank prefix is taken as no prefix, so this becomes the default namespace.
    r->SetNamespace("urn:d", " ");
    EXPECT_EQ(r->Namespaces().Count(), 2);
    EXPECT_EQ(r->Namespaces()[1]->Prefixo(), "");
    // SetNamespace only declares; Namespaces.Add also puts the node in it.
    EXPECT_EQ(r->OuterXml(), "<r xmlns:p=\"urn:a\" xmlns=\"urn:d\"></r>");
    // The name already carries the prefix q. Putting the node in the namespace of that prefix must
    // write q:e and not repeat it.
    auto* e = r->AddChild("q:e");
    e->Namespaces().Add("urn:q", "q");
    EXPECT_EQ(e->OuterXml(), "<q:e xmlns:q=\"urn:q\"></q:e>");
    esperarErro([&] { doc.Root()->SetName(""); }, "O nome do nó não pode ser vazio.");
    // Both arguments of the wrapper's constructor are checked, each with its own message, and the
    // document comes first.
    esperarErro([&] { TNorqXmlNode n(nullptr, doc.Root()->XmlNode()); }, "XmlDocument não pode ser nulo.");
    esperarErro([&] { TNorqXmlNode n(&doc, nullptr); }, "XmlNode não pode ser nulo.");
    auto* texto = doc.Root()->AddChild("t");
    texto->SetContent("x");
    // The child is a text node, and attributes belong to elements only.
    esperarErro([&] { texto->Childrens()[0]->SetAttribute("a", "1"); }, "Erro ao adicionar atributo");
}

// libxml2 saves namespace URIs unescaped: a URI that would give a broken or different text is
// refused on every road that sets one, and the tree stays as it was.
TEST(XmlDocumento, UriDeNamespaceComCaractereForaDeUmIriERecusada) {
    // The last entry holds a zero byte, so its length of 7 is given explicitly; without it the
    // string would end at "urn:a" and count as valid.
    const std::string recusadas[] = {"urn:a<b", "urn:a\tb", "urn:a\nb", "urn:a\rb", "urn:a b", "urn:a\"b",
                                     "urn:a>b", "urn:{a}", "urn:a\x7F", std::string("urn:a\0b", 7)};
    const std::string erro = "Erro Namespace com caractere inválido em um URI";
    for (const auto& uri : recusadas) {
        SCOPED_TRACE(uri);
        TNorqXmlDocument doc("r");
        auto* r = doc.Root();
        // The four calls that set a URI are tried in turn: SetNamespace, Add, AddChild, and
        // SetContent on an existing declaration.
        esperarErro([&] { r->SetNamespace(uri, "p"); }, erro);
        esperarErro([&] { r->Namespaces().Add(uri); }, erro);
        esperarErro([&] { r->AddChild("e", uri); }, erro);
        auto* ns = r->SetNamespace("urn:ok", "q");
        esperarErro([&] { ns->SetContent(uri); }, erro);
        EXPECT_EQ(ns->Content(), "urn:ok");
        // Loading the saved text again shows that a single declaration exists, so none of the
        // refused ones left a trace in the tree.
        TNorqXmlDocument relido;
        relido.LoadFromXml(doc.Xml());
        EXPECT_EQ(relido.Root()->Namespaces().Count(), 1);
        EXPECT_EQ(relido.Root()->Namespaces()[0]->Content(), "urn:ok");
    }
    // The counterpart: ordinary URIs, a web address and a URN with several colons, must still be
    // accepted.
    TNorqXmlDocument doc("r", "http://www.sped.fazenda.gov.br/nfse");
    doc.Root()->AddChild("e", "urn:isbn:0-395-36341-1");
    TNorqXmlDocument relido;
    relido.LoadFromXml(doc.Xml());
    EXPECT_EQ(relido.Root()->Namespaces()[0]->Content(), "http://www.sped.fazenda.gov.br/nfse");
}

TEST(XmlDocumento, CodificacaoDeclaradaViraUtf8) {
    TNorqXmlDocument doc;
    doc.SaveOptions = kOpcoesDoEscritor;
    // The bytes E9, E7 and E3 are Latin-1 letters. Text and attribute values are both turned into
    // UTF-8 on loading.
    doc.LoadFromXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">a\xE7\xE3o</r>");
    EXPECT_EQ(doc.Root()->Content(), "ação");
    EXPECT_EQ(doc.Root()->Attributes().Items("a")->Content(), "é");
    EXPECT_EQ(doc.Xml(), "<r a=\"é\">ação</r>\n");
}

TEST(XmlDocumento, ReescreverOuRemoverDeclaracaoEmUsoNaoDeixaPonteiroSolto) {
    TNorqXmlDocument doc;
    doc.LoadFromXml("<p:r xmlns:p=\"urn:p\"><p:a p:x=\"1\"><p:b/></p:a></p:r>");
    auto* ns = doc.Root()->Namespaces()[0];
    // In libxml2 elements and attributes point to the declaration they use, so rewriting it
    // changes the prefix of all of them at once: r, a, its attribute x and b.
    ns->SetPrefixo("n");
    ns->SetContent("urn:n");
    EXPECT_EQ(doc.Root()->OuterXml(), "<n:r xmlns:n=\"urn:n\"><n:a n:x=\"1\"><n:b></n:b></n:a></n:r>");
    esperarErro([&] { ns->SetContent(""); }, "Erro Namespace não pode ser vazio ou nulo");

    // A declaration below an equal one: users move up to it.
    TNorqXmlDocument d2;
    // Both declarations bind p to the same URI, and a and b use the inner one. Removing it must
    // point them at the outer one first, or they would keep a pointer to freed memory.
    d2.LoadFromXml("<p:r xmlns:p=\"urn:p\"><p:a xmlns:p=\"urn:p\"><p:b/></p:a></p:r>");
    auto* a = d2.Root()->Childrens()[0];
    a->Namespaces().Remove(a->Namespaces()[0]);
    EXPECT_EQ(d2.Root()->OuterXml(), "<p:r xmlns:p=\"urn:p\"><p:a><p:b></p:b></p:a></p:r>");
    // No equal declaration above: they leave the namespace.
    d2.Root()->Namespaces().Remove(d2.Root()->Namespaces()[0]);
    // With the last declaration gone the elements are written without a prefix. The engine's
    // options keep the expected text on one line.
    d2.SaveOptions = kOpcoesDoEscritor;
    EXPECT_EQ(d2.Xml(), "<r><a><b></b></a></r>\n");
    // A null item is answered like any item that is not in the list.
    esperarErro([&] { d2.Root()->Namespaces().Remove(nullptr); }, "Item não se encontra na lista.");
}

// ---- documents, loading and errors ------------------------------------------------------------

TEST(XmlDocumento, DocumentoVazioRaizETrocaDeRaiz) {
    // A document without a root still saves its declaration, and its Name is empty.
    TNorqXmlDocument vazio;
    EXPECT_EQ(vazio.Root(), nullptr);
    EXPECT_EQ(vazio.Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    EXPECT_EQ(vazio.Name(), "");
    vazio.SetRoot(vazio.CreateElement("a"));
    // The second root replaces the first, since a document holds a single root element.
    vazio.SetRoot(vazio.CreateElement("b"));
    EXPECT_EQ(vazio.Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<b/>\n");
    vazio.Clear();
    EXPECT_EQ(vazio.Root(), nullptr);

    // A node made by one document and appended into another is copied in.
    TNorqXmlDocument a("a");
    // The giver loads its own text, so it has a tree of its own apart from the one its loose node
    // will join.
    TNorqXmlDocument b;
    b.LoadFromXml("<b/>");
    auto solto = b.CreateElement("x");
    solto->SetAttribute("k", "v");
    a.Root()->AppendChild(std::move(solto));
    EXPECT_EQ(a.Root()->OuterXml(), "<a><x k=\"v\"></x></a>");
    // An unattached node survives a reload of its document.
    auto orfao = b.CreateElement("o");
    // CreateElement returns a node its caller owns. It is not in the tree, so replacing the tree
    // must not free it or its attribute.
    orfao->SetAttribute("k", "v");
    b.LoadFromXml("<c/>");
    EXPECT_EQ(orfao->OuterXml(), "<o k=\"v\"></o>");
}

TEST(XmlDocumento, TextoMalFormadoMantemAArvoreAnterior) {
    TNorqXmlDocument doc;
    doc.LoadFromXml("<r><a>1</a></r>");
    // The pointer is compared after each failed load: the new text is parsed apart, and the old
    // tree is given up only once that succeeds.
    auto* antes = doc.Root();
    // The message is libxml2's own, line break included.
    esperarErro([&] { doc.LoadFromXml("<r><a>1</b></r>"); },
                "Opening and ending tag mismatch: a line 1 and b\n");
    EXPECT_EQ(doc.Root(), antes);
    EXPECT_EQ(doc.Root()->Childrens()[0]->Content(), "1");
    esperarErro([&] { doc.LoadFromXml(""); }, "Document is empty\n");
    EXPECT_EQ(doc.Root(), antes);
    // The message names a tag a that the fragment does not hold, so the fragment is parsed inside
    // an element of that name. Nothing of it is added, as the count shows.
    esperarErro([&] { doc.Root()->ImportXml("<x>"); }, "Premature end of data in tag a line 1\n");
    EXPECT_EQ(doc.Root()->Childrens().Count(), 1);
}

TEST(XmlDocumento, ImportarFragmentoCopiaSoOsElementos) {
    TNorqXmlDocument doc("r");
    // An empty fragment is accepted and adds nothing.
    doc.Root()->ImportXml("");
    // The text between the two elements is dropped, whereas attributes and nested elements come
    // along.
    doc.Root()->ImportXml("<a>1</a> texto <b x=\"2\"><c/></b>");
    EXPECT_EQ(doc.Root()->Childrens().Count(), 2);
    EXPECT_EQ(doc.Root()->OuterXml(), "<r><a>1</a><b x=\"2\"><c></c></b></r>");
    EXPECT_EQ(doc.Root()->Childrens()[1]->Childrens()[0]->Name(), "c");
}

TEST(XmlDocumento, ArquivosEStreams) {
    // The process id in the folder name keeps parallel runs from writing over each other.
    const auto pasta = std::filesystem::temp_directory_path() / ("talvane_xml_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    const std::string arq = (pasta / "d.xml").string();
    TNorqXmlDocument doc("r");
    doc.Root()->AddChild("a")->SetContent("ção");
    doc.SaveToFile(arq);
    // The default options write the declaration and indent. An element holding only text stays on
    // one line.
    EXPECT_EQ(lerArquivo(arq), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a>ção</a>\n</r>\n");
    TNorqXmlDocument lido;
    lido.LoadFromFile(arq);
    EXPECT_EQ(lido.Root()->Childrens().Find("a")->Content(), "ção");
    std::stringstream ss("lixo<x>1</x>");
    // Skips the four letters of "lixo", which would make the text malformed if the load went back
    // to the start of the stream.
    ss.seekg(4);  // from the stream's position to its end
    lido.LoadFromStream(ss);
    EXPECT_EQ(lido.Root()->Name(), "x");
    std::ostringstream out;
    lido.SaveToStream(out);
    EXPECT_EQ(out.str(), lido.Xml());
    const std::string faltando = (pasta / "nao-existe.xml").string();
    // Reading reports libxml2's message, while writing reports the system's text for a missing
    // path, as the next check shows.
    esperarErro([&] { lido.LoadFromFile(faltando); }, "failed to load external entity \"" + faltando + "\"\n");
    esperarErro([&] { lido.SaveToFile((pasta / "sem" / "pasta.xml").string()); }, std::strerror(ENOENT));
    std::filesystem::remove_all(pasta);
}

TEST(XmlDocumento, OpcoesDeGravacaoSaoSomadas) {
    TSaveOptions o{xso::Format, xso::AsXml};
    // Format counts 1 and AsXml 32, which gives 33.
    EXPECT_EQ(o.Soma(), 33);
    o.Include(135);  // beyond 128: a member, but not handed to libxml2
    EXPECT_TRUE(o.Contains(135));
    EXPECT_EQ(o.Soma(), 33);
    // Options can also be given as bare numbers: 1 is Format, so 32 is left. The writer's two
    // options give 2 + 4 = 6.
    o.Exclude(1);
    EXPECT_EQ(o.Soma(), 32);
    EXPECT_EQ(kOpcoesDoEscritor.Soma(), 6);
}

TEST(XmlDocumento, LeituraDeValoresDoConteudo) {
    // Number reading follows the process's format settings, so they are fixed here: with a comma
    // as decimal separator "1234,5" is a number and "1.5" is not.
    SetFormatSettings(TFormatSettings::Brazilian());
    TNorqXmlDocument doc;
    doc.LoadFromXml("<r><i> 42</i><n>-7</n><d>1234,5</d><p>1.5</p><t>2025-03-04T10:20:30-03:00</t><x>abc</x></r>");
    auto& f = doc.Root()->Childrens();
    // A blank before the number is accepted.
    EXPECT_EQ(f.Find("i")->AsInteger(), 42);
    EXPECT_EQ(f.Find("n")->AsInteger(), -7);
    EXPECT_EQ(f.Find("x")->AsString(), "abc");
    EXPECT_THROW(f.Find("x")->AsInteger(), EConvertError);
    EXPECT_DOUBLE_EQ(f.Find("d")->AsDouble(), 1234.5);
    EXPECT_THROW(f.Find("p")->AsDouble(), EConvertError);  // the process's separator is ","
    // The pattern has slashes and the text has dashes, and the text is still read. The offset
    // -03:00 is not applied: the result is 10:20:30 as written.
    const double dt = f.Find("t")->AsDateTime("YYYY/MM/DD");
    EXPECT_DOUBLE_EQ(dt, EncodeDateTime(2025, 3, 4, 10, 20, 30, 0));
    EXPECT_DOUBLE_EQ(f.Find("t")->AsDate("YYYY/MM/DD"), EncodeDate(2025, 3, 4));
    // The time is the fraction of a day left after a large day count, so some precision is lost.
    // The tolerance of 1e-9 day is under a tenth of a millisecond.
    EXPECT_NEAR(f.Find("t")->AsTime("YYYY/MM/DD"), EncodeTime(10, 20, 30), 1e-9);
    EXPECT_THROW(f.Find("x")->AsDateTime("YYYY/MM/DD"), EConvertError);
}

// Each document is built on one thread, read on a second and destroyed on a third, so nothing in a
// tree may depend on the thread that made it.
TEST(XmlDocumento, ArvoresCriadasNumaThreadEDestruidasNoutra) {
    // Sized beforehand, so that each thread fills a slot of its own and the vector does not move
    // while they run.
    std::vector<std::unique_ptr<TNorqXmlDocument>> docs(8);
    std::vector<std::thread> ts;
    for (std::size_t i = 0; i < docs.size(); ++i)
        ts.emplace_back([&docs, i] {
            docs[i] = std::make_unique<TNorqXmlDocument>();
            std::string xml = "<r>";
            for (int k = 0; k < 2000; ++k) xml += "<a n=\"" + std::to_string(k) + "\">x</a>";
            docs[i]->LoadFromXml(xml + "</r>");
        });
    for (auto& t : ts) t.join();
    for (auto& d : docs) {
        EXPECT_EQ(d->Root()->Childrens().Count(), 2000);
        EXPECT_EQ(d->Root()->Childrens()[1999]->Attributes().Items("n")->Content(), "1999");
    }
    // Clearing happens on a new thread, which is joined before the test goes on.
    std::thread([&docs] { docs.clear(); }).join();
    // Loading once more shows that libxml2 still works on this thread after the others have ended.
    TNorqXmlDocument outro;
    outro.LoadFromXml("<r><a/><b/></r>");
    EXPECT_EQ(outro.Root()->Childrens().Count(), 2);
}

// ---- hostile documents ------------------------------------------------------------------------

TEST(XmlDocumento, EntidadeExternaNaoLeArquivoNemAbreARede) {
    // The file holds a marker that appears nowhere in the XML text, so finding it in a tree would
    // prove that the file was read.
    const auto segredo = std::filesystem::temp_directory_path() / ("talvane_xxe_" + std::to_string(::getpid()));
    { std::ofstream(segredo) << "SEGREDO_LOCAL"; }

    // A loopback listener that must never see a connection.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    // The port was left at 0 for the system to choose; getsockname reads back the one it chose,
    // for use in the addresses below.
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    const std::string porta = std::to_string(ntohs(addr.sin_port));

    // Four entities: one naming the local file, one naming the listener, a parameter entity
    // fetched from the listener and used at once, and an internal one, which must still resolve to
    // "ok".
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n"
                            "<!ENTITY arq SYSTEM \"file://" + segredo.string() + "\">\n"
                            "<!ENTITY rede SYSTEM \"http://127.0.0.1:" + porta + "/x\">\n"
                            "<!ENTITY % dtd SYSTEM \"http://127.0.0.1:" + porta + "/d.dtd\"> %dtd;\n"
                            "<!ENTITY interna \"ok\">\n]>\n<r><a>&arq;</a><b>&rede;</b><c>&interna;</c></r>";
    TNorqXmlDocument doc;
    try {
        doc.LoadFromXml(xml);
    } catch (const ENorqXmlException&) {
        // Refusing the document is as good as not reading the entity.
    }
    // The document was empty before, so there is a root only if the load succeeded.
    if (doc.Root()) {
        EXPECT_EQ(doc.Root()->Content().find("SEGREDO_LOCAL"), std::string::npos);
        EXPECT_EQ(doc.Xml().find("SEGREDO_LOCAL"), std::string::npos);
        EXPECT_EQ(doc.Root()->Childrens().Find("c")->Content(), "ok");
    }
    // An external parameter entity on disk that would declare an entity: never read either.
    const auto dtd = std::filesystem::temp_directory_path() / ("talvane_xxe_" + std::to_string(::getpid()) + ".dtd");
    { std::ofstream(dtd) << "<!ENTITY seg \"SEGREDO_DTD\">"; }
    TNorqXmlDocument comDtd;
    try {
        // The entity seg exists only inside the external file, so its text could appear only if
        // %pe; had been read from disk.
        comDtd.LoadFromXml("<!DOCTYPE r [<!ENTITY % pe SYSTEM \"file://" + dtd.string() + "\"> %pe;]><r>&seg;</r>");
    } catch (const ENorqXmlException&) {
    }
    if (comDtd.Root()) {
        EXPECT_EQ(comDtd.Xml().find("SEGREDO_DTD"), std::string::npos);
        EXPECT_EQ(comDtd.Root()->Content().find("SEGREDO_DTD"), std::string::npos);
    }
    std::filesystem::remove(dtd);

    TNorqXmlDocument imp("r");
    try {
        // A fragment has no declarations of its own, so this entity is unknown here. The import
        // may raise or not, as long as the file's text does not appear.
        imp.Root()->ImportXml("<a>&arq;</a>");
    } catch (const ENorqXmlException&) {
    }
    EXPECT_EQ(imp.Xml().find("SEGREDO_LOCAL"), std::string::npos);
    // The listener does not block, so accept returns at once. A connection made earlier would be
    // waiting in the queue and give a valid descriptor.
    EXPECT_LT(::accept(s, nullptr, nullptr), 0);
    ::close(s);
    std::filesystem::remove(segredo);
}

TEST(XmlDocumento, PadroesGlobaisDaLibXml2NaoAlcancamArvore) {
    const auto segredo = std::filesystem::temp_directory_path() / ("talvane_glob_" + std::to_string(::getpid()));
    { std::ofstream(segredo) << "SEGREDO_GLOBAL"; }
    // What another layer of the same thread might have set.
    const int substituir = xmlSubstituteEntitiesDefault(1);
    // The old value of each setting is kept, so that it can be put back at the end.
    const int dtd = xmlLoadExtDtdDefaultValue;
    xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
    // Blanks between elements would be dropped by parsers that follow this default; the count of
    // three children below shows that the class does not.
    const int brancos = xmlKeepBlanksDefault(0);
    const int vazios = xmlSaveNoEmptyTags;
    // Would make libxml2 write <a></a>, whereas the expected text below has <a/>.
    xmlSaveNoEmptyTags = 1;

    TNorqXmlDocument doc;
    try {
        doc.LoadFromXml("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + segredo.string() + "\">]><r>&x;</r>");
    } catch (const ENorqXmlException&) {
    }
    if (doc.Root()) {
        EXPECT_EQ(doc.Root()->Content().find("SEGREDO_GLOBAL"), std::string::npos);
    }
    // Three children are expected: the line break with its indent, the element a and the last line
    // break.
    doc.LoadFromXml("<r>\n  <a/>\n</r>");
    EXPECT_EQ(doc.Root()->Childrens().Count(), 3);  // blanks kept
    EXPECT_EQ(doc.Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a/>\n</r>\n");
    // The globals are as they were set.
    EXPECT_EQ(xmlSaveNoEmptyTags, 1);
    EXPECT_EQ(xmlSubstituteEntitiesDefaultValue, 1);

    // These settings are global to libxml2, so later tests would run under them if they were not
    // restored.
    xmlSaveNoEmptyTags = vazios;
    xmlKeepBlanksDefault(brancos);
    xmlLoadExtDtdDefaultValue = dtd;
    xmlSubstituteEntitiesDefault(substituir);
    std::filesystem::remove(segredo);
}

TEST(XmlDocumento, BilhaoDeRisadasFalhaLimpo) {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    // Each level refers ten times to the one below, so nine levels would expand to 10 to the 9th
    // copies of "lol", about 3 GB, from a text of a few hundred bytes.
    for (int i = 1; i <= 9; ++i) {
        xml += "<!ENTITY lol" + std::to_string(i) + " \"";
        // The first level refers to the base entity lol, which has no number.
        const std::string ant = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        for (int k = 0; k < 10; ++k) xml += "&" + ant + ";";
        xml += "\">\n";
    }
    xml += "]>\n<lolz>&lol9;</lolz>";
    TNorqXmlDocument doc("anterior");
    // libxml2 stops the expansion itself and its message is passed on. The document built before
    // the load is still there.
    esperarErro([&] { doc.LoadFromXml(xml); }, "Detected an entity reference loop\n");
    EXPECT_EQ(doc.Root()->Name(), "anterior");
}

}  // namespace
}  // namespace talvane
