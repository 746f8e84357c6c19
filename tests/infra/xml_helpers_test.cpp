/*
 * Checks the text and XML helpers by feeding them short literals and comparing whole results,
 * mostly from tables of cases. The first tests work on plain strings: accents, blanks, line
 * breaks, escapes and tag prefixes. The later ones load or fill a small document and read
 * attributes or typed values from its root. Each test builds its own data, so order does not
 * matter, except that the typed reader consults a global hook, which the last test sets and must
 * clear.
 */
#include "infra/xml_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "infra/xml_document.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {
namespace {

TEST(TextoXml, RemoverAcentosPorCodigoDeCaractere) {
    EXPECT_EQ(RemoverAcentos("Ação Çé ÀÉÎÕÜ ñ ő Ł"), "Acao Ce AEIOU n o L");
    // One blank per character outside printable ASCII, whatever its byte length.
    EXPECT_EQ(RemoverAcentos("nº 5 – 10€ §"), "n  5   10   ");
    // Tab and 0x7F turn into blanks, while backspace, line feed and carriage return pass through.
    // The literal is split after \x08 because a hex escape takes every hex digit that follows, so
    // the letter c would otherwise join it.
    EXPECT_EQ(RemoverAcentos("a\tb\x08" "c\nd\re\x7F"), "a b\x08" "c\nd\re ");
    EXPECT_EQ(RemoverAcentos("x\xE7y"), "x y");  // a byte that is not UTF-8
}

// The ends are trimmed even when espacos is false; that flag only collapses inner runs. Accents
// must go before blanks are collapsed: in " Ação  º " the º becomes a blank, which then has to
// vanish with its neighbours to leave "Acao". A CRLF pair counts as one break, and a text of
// breaks alone gives an empty string, not a lone ";".
TEST(TextoXml, FiltrarTexto) {
    struct Caso {
        bool espacos;
        std::string texto;
        bool acentos;
        bool quebras;
        std::string quebra;
        std::string esperado;
    };
    const Caso casos[] = {
        {true, "a    b", false, true, ";", "a b"},
        {false, "  a    b  ", false, true, ";", "a    b"},
        {false, "um\r\ndois", false, true, ";", "um;dois"},
        {false, "um\rdois\nt", false, true, "|", "um|dois|t"},
        {false, "um\r\ndois", false, true, "\n", "um\ndois"},
        {false, "um\r\ndois", false, false, ";", "um\r\ndois"},
        {true, " Ação  º ", true, true, ";", "Acao"},
        {true, "Serviço  –  técnico", true, true, ";", "Servico tecnico"},
        {false, "\r\n", false, true, ";", ""},
        // Kept as typed, except the controls XML cannot carry.
        {false, "1º — 2ª\t€", false, true, "|", "1º — 2ª\t€"},
        {false, "a\x0B" "b\x01" "c", false, true, "|", "a b c"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(FiltrarTexto(c.espacos, c.texto, c.acentos, c.quebras, c.quebra), c.esperado) << c.texto;
}

TEST(TextoXml, LimpezasDeRespostas) {
    // Only the line breaks and blanks between tags go, along with the blanks around a tag's text.
    // The tab before <b> stays, as the first expectation shows.
    const std::string resposta = "<r>\r\n  <a> texto  </a>\n\t<b>x</b> </r>";
    EXPECT_EQ(LimparEspacosEntreTags(resposta), "<r><a>texto</a>\t<b>x</b></r>");
    EXPECT_EQ(LimparEspacosEntreTags("   "), "   ");
    // The br variants each become ";", whereas the carriage return references, the doubly escaped
    // "&amp;lt;" and the raw tab and line break vanish, so d, e and f end up adjacent.
    EXPECT_EQ(NormalizarTextoRetorno("a<br>b<br >c</br>d&#xD;&#xd;&#13;&amp;lt;e\t\r\nf"), "a;b;c;def");
    EXPECT_EQ(EscaparMenorMaior("<a>"), "&lt;a&gt;");
    EXPECT_EQ(ReverterEscapes("&lt;a x=&quot;1&quot;&gt;"), "<a x=\"1\">");
    EXPECT_EQ(EnvolverEmCDATA("x<y"), "<![CDATA[x<y]]>");
    EXPECT_EQ(RemoverCDATA("<a><![CDATA[x]]></a><![CDATA[y]]>"), "<a>x</a>y");
}

// One line out, the texts' line breaks kept: the parsed document must hold the same texts.
TEST(TextoXml, QuebrasDeLinhaComoReferencias) {
    struct Caso {
        const char* nome;
        std::string xml, esperado;
    };
    // Where a break stands decides what replaces it. In element text each character becomes its
    // own reference, so CRLF gives "&#13;&#10;". Inside a tag, quoted values included, each
    // becomes one blank, so CRLF gives two. Outside the root element it is dropped, because XML
    // allows no character references there. The quoted ">" case makes sure that such a character
    // does not end the tag early.
    const Caso casos[] = {
        {"text", "<a>um\ndois\r\ntres</a>", "<a>um&#10;dois&#13;&#10;tres</a>"},
        {"declaration and epilogue", "<?xml version=\"1.0\"?>\n<a>x</a>\n", "<?xml version=\"1.0\"?><a>x</a>"},
        {"inside a tag", "<a\n  b=\"1\"\n/>", "<a   b=\"1\" />"},
        {"quoted >", "<a b=\"x>y\">1\n2</a>", "<a b=\"x>y\">1&#10;2</a>"},
        {"after an empty element", "<r><e/>\n<f>a\nb</f></r>\n", "<r><e/>&#10;<f>a&#10;b</f></r>"},
        {"comment and CDATA", "<r><!-- a\nb --><![CDATA[c\nd]]></r>", "<r><!-- ab --><![CDATA[cd]]></r>"},
        {"breaks at a run's ends", "\r\n<a>\nx\r</a>y\n", "<a>&#10;x&#13;</a>y"},
        {"quoted value over lines", "<a b='1\r\n2'>t</a>", "<a b='1  2'>t</a>"},
        {"unclosed tag", "<a>x</a\nb", "<a>x</a b"},
    };
    for (const Caso& c : casos) EXPECT_EQ(QuebrasDeLinhaComoReferencias(c.xml), c.esperado) << c.nome;
}

TEST(TextoXml, RemoverPrefixosSoDasTags) {
    const std::string dps =
        "<ns2:DPS xmlns:ns2=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><ns2:infDPS>"
        "<ns2:tpAmb>2</ns2:tpAmb></ns2:infDPS></ns2:DPS>";
    // The xmlns:ns2 declaration keeps its name because a prefix is removed only straight after "<"
    // or "</".
    EXPECT_EQ(RemoverPrefixosNamespace(dps),
              "<DPS xmlns:ns2=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infDPS>"
              "<tpAmb>2</tpAmb></infDPS></DPS>");
    EXPECT_EQ(RemoverPrefixosDeTags("<p:a><q:b/></p:a>", {"q:", "p:"}), "<a><b/></a>");
    EXPECT_EQ(RemoverPrefixosNamespace(""), "");
}

// The tags' prefixes go in one pass: the text is the one that replacing "<p" and then "</p" for each
// prefix in turn over the whole text gives, stacked prefixes and odd tags included.
TEST(TextoXml, RemoverPrefixosEmUmaPassadaDaOMesmoTexto) {
    // Slow reference version, working on its own copy of the text. List order matters:
    // "<ns1:ns2:a>" becomes "<a>" with ns1: before ns2:, but only "<ns2:a>" the other way round,
    // since ns2: was tried before it touched the "<".
    auto porSubstituicoes = [](std::string r, const std::vector<std::string>& prefixos) {
        for (const auto& p : prefixos) {
            ReplaceAll(r, "<" + p, "<");
            ReplaceAll(r, "</" + p, "</");
        }
        return r;
    };
    // The lists include awkward prefixes: a repeated one, an empty one that changes nothing, and
    // "/" which turns "</ns1:a>" into "<ns1:a>" so that the next prefix can then match.
    const std::vector<std::vector<std::string>> listas = {
        {"ns1:", "ns2:", "tc:", "a/"}, {"ns2:", "ns1:"}, {"ns1:", "ns1:"}, {"x", ""}, {"/", "ns1:"}, {"<ns1:", "tc:"}, {}};
    const char* const casos[] = {
        "<ns1:a><ns2:b/></ns1:a>", "<ns1:ns2:a>", "<ns2:ns1:a>", "<ns1:ns1:a>", "</ns1:ns2:a>", "<ns1:/ns2:a>",
        "<ns1:/ns1:a>", "<a/tc:b>", "<ns1:", "<", "</", "a < b", "<<ns1:a>", "<tc:x>ns1:</tc:x>", "<x/>",
    };
    for (const auto& prefixos : listas)
        for (const char* c : casos) EXPECT_EQ(RemoverPrefixosDeTags(c, prefixos), porSubstituicoes(c, prefixos)) << c;

    // The fixed seed makes the generator give the same sequence on every run, so a failing text
    // can be reproduced. Each text joins zero to nine fragments, which also covers the empty
    // string.
    std::mt19937 rng(47);
    const char* const pedacos[] = {"<", "</", "/", "ns1:", "ns2:", "tc:", "ns1", ":", "a", ">", " ", "x"};
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        for (unsigned k = rng() % 10; k > 0; --k) t += pedacos[rng() % std::size(pedacos)];
        const auto& prefixos = listas[rng() % listas.size()];
        EXPECT_EQ(RemoverPrefixosDeTags(t, prefixos), porSubstituicoes(t, prefixos)) << t;
    }
}

TEST(TextoXml, LerConteudoDeAtributo) {
    TNorqXmlDocument doc;
    doc.LoadFromXml("<r a=\"  1 \"/>");
    EXPECT_EQ(LerConteudoAtributo(doc.Root()->Attributes().Items("a")), "1");
    // An attribute that the element does not have reads as an empty string.
    EXPECT_EQ(LerConteudoAtributo(doc.Root()->Attributes().Items("b")), "");
}

TEST(TextoXml, LerConteudoTipadoPorTipo) {
    using T = TNorqTipoCampo;
    struct Caso {
        std::string texto;
        T tipo;
        bool inteiro;
        TNorqValor esperado;
    };
    // Integers keep digits only, so "-15" and "1.5" both give 15, and a value too big for the type
    // gives 0. Decimals take the last separator as the decimal mark, so "1.234,56" and "1,234.56"
    // agree. With inteiro set, tcDe2 treats the last two digits as decimals: "1234" is 12.34 and
    // "5" is 0.05. Dates and times come back as doubles, with 0.0 for empty text.
    const Caso casos[] = {
        {" abc ", T::tcStr, false, std::string("abc")},
        {"007", T::tcNumStr, false, std::string("007")},
        {"-15", T::tcInt, false, std::int32_t{15}},
        {"1.5", T::tcInt, false, std::int32_t{15}},
        {"", T::tcInt, false, std::int32_t{0}},
        {"x", T::tcInt, false, std::int32_t{0}},
        {"99999999999", T::tcInt, false, std::int32_t{0}},
        {"99999999999", T::tcInt64, false, std::int64_t{99999999999}},
        {"1234", T::tcDe2, true, 12.34},
        {"1234", T::tcDe2, false, 1234.0},
        {"5", T::tcDe2, true, 0.05},
        {"1.234,56", T::tcDe2, false, 1234.56},
        {"1,234.56", T::tcDe2, false, 1234.56},
        {"10.5", T::tcDe10, false, 10.5},
        {"", T::tcDe2, false, 0.0},
        {"abc", T::tcDe2, false, 0.0},
        {"TRUE", T::tcBool, false, true},
        {"1", T::tcBool, false, false},
        {"", T::tcBoolStr, false, false},
        {"", T::tcDat, false, 0.0},
        {"0000-00-00", T::tcDat, false, 0.0},
        {"lixo", T::tcDatHor, false, 0.0},
        {"2025-03-04", T::tcDat, false, EncodeDate(2025, 3, 4)},
        {"2025/03/04 10:20:30", T::tcDatHor, false, EncodeDateTime(2025, 3, 4, 10, 20, 30, 0)},
        {"04/03/2025", T::tcDatVcto, false, EncodeDate(2025, 3, 4)},
        {"03/04/2025", T::tcDatUSA, false, EncodeDate(2025, 3, 4)},
        {"04032025", T::tcDatBol, false, EncodeDate(2025, 3, 4)},
        {"10:20:30", T::tcHor, false, EncodeTime(10, 20, 30)},
        {"10:20:xx", T::tcHor, false, EncodeTime(10, 20, 0)},
        {"102030", T::tcHorCFe, false, EncodeTime(10, 20, 30)},
        {"", T::tcHor, false, 0.0},
    };
    for (const auto& c : casos) {
        TNorqXmlDocument doc("v");
        doc.Root()->SetContent(c.texto);
        doc.Root()->FloatIsIntString = c.inteiro;
        const TNorqValor v = LerConteudoTipado(doc.Root(), c.tipo);
        // Stops the test if the variant holds another type, because std::get below would throw on
        // a mismatch.
        ASSERT_EQ(v.index(), c.esperado.index()) << c.texto;
        // Doubles need a tolerance for rounding. For dates, counted in days, 1e-9 is under a tenth
        // of a millisecond, so an error of one second still fails.
        if (std::holds_alternative<double>(v))
            EXPECT_NEAR(std::get<double>(v), std::get<double>(c.esperado), 1e-9) << c.texto;
        else
            EXPECT_EQ(v, c.esperado) << c.texto;
    }
}

TEST(TextoXml, LerConteudoTipadoSemNoEComErros) {
    using T = TNorqTipoCampo;
    // A null node is accepted and gives the empty value of the requested type, even for tcDatBol,
    // which throws below when the text is not a date.
    EXPECT_EQ(LerConteudoTipado(nullptr, T::tcStr), TNorqValor(std::string()));
    EXPECT_EQ(LerConteudoTipado(nullptr, T::tcInt), TNorqValor(std::int32_t{0}));
    EXPECT_EQ(LerConteudoTipado(nullptr, T::tcDe2), TNorqValor(0.0));
    EXPECT_EQ(LerConteudoTipado(nullptr, T::tcBool), TNorqValor(false));
    EXPECT_EQ(LerConteudoTipado(nullptr, T::tcDatBol), TNorqValor(0.0));

    TNorqXmlDocument doc("hora");
    doc.Root()->SetContent("ab:30");
    // A bad hour throws, unlike the bad seconds in "10:20:xx" above, which count as zero.
    EXPECT_THROW(LerConteudoTipado(doc.Root(), T::tcHor), EConvertError);
    EXPECT_THROW(LerConteudoTipado(doc.Root(), T::tcDatBol), EConvertError);
    try {
        // A type outside the handled ones raises an error naming the node and its text. The try
        // block is used so that the message can be compared; FAIL catches the case where nothing
        // is thrown.
        LerConteudoTipado(doc.Root(), static_cast<T>(200));
        FAIL();
    } catch (const ENorqException& e) {
        EXPECT_STREQ(e.what(), "Node <hora> com conteúdo inválido. ab:30");
    }
}

TEST(TextoXml, GanchoDaLeituraTipada) {
    TNorqXmlDocument doc("v");
    doc.Root()->SetContent(" 12 ");
    std::string visto;
    // The hook runs before the normal conversion. Setting tratado makes r the result; leaving it
    // alone lets the usual reading go on, as the tcStr call shows.
    LerConteudoTipadoGancho = [&](const TNorqXmlNode*, TNorqTipoCampo tipo, const std::string& texto, bool& tratado,
                                  TNorqValor& r) {
        visto = texto;
        if (tipo == TNorqTipoCampo::tcInt) {
            tratado = true;
            r = std::int32_t{99};
        }
    };
    EXPECT_EQ(LerConteudoTipado(doc.Root(), TNorqTipoCampo::tcInt), TNorqValor(std::int32_t{99}));
    // The hook receives the text already trimmed, not the raw " 12 ".
    EXPECT_EQ(visto, "12");
    EXPECT_EQ(LerConteudoTipado(doc.Root(), TNorqTipoCampo::tcStr), TNorqValor(std::string("12")));
    // Must be cleared before returning: the lambda holds a reference to the local visto, and the
    // global hook would outlive it and affect later reads.
    LerConteudoTipadoGancho = nullptr;
}

}  // namespace
}  // namespace talvane
