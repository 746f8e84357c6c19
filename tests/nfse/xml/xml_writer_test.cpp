// The writer base: field formatting by kind, the occurrence and length rules, the alert lines and the
// CNPJ/CPF field.
#include <gtest/gtest.h>

#include <clocale>

#include <string>
#include <vector>

#include "nfse/xml/xml_writer.h"
#include "platform/datetime.h"

namespace talvane {
namespace {

// Gives the tests access to the writer's options and turns its results into strings that can be
// compared. Virtual calls made from this constructor's body reach the CriarOpcoes below; made from
// the base constructor they would not.
class Escritor : public TNorqXmlWriter {
public:
    Escritor() {
        Iniciar();
        // Each placeholder gets its own delimiter, so a wrong part shows in the comparison. Campo
        // passes no description, which is why the expected lines read "#1/xNome() - ...".
        OpcoesBase().FormatoAlerta = "%ID%/%TAG%(%DESCRICAO%) - %MSG%";
    }
    TNorqXmlWriterOptions& Op() { return OpcoesBase(); }
    bool GerarXml() override { return true; }

    // The element as XML ("" when none was created) and the alert lines joined.
    std::string Campo(TNorqTipoCampo tipo, int min, int max, int ocorrencia, const TNorqValorCampo& valor,
                      std::string_view tag = "xNome") {
        auto no = AdicionarCampo(tipo, "#1", tag, min, max, ocorrencia, valor);
        return no ? no->OuterXml() : std::string();
    }
    std::string Alertas() const {
        std::string r;
        for (const auto& a : ListaDeAlertas) r += (r.empty() ? "" : "\n") + a;
        return r;
    }

protected:
    std::unique_ptr<TNorqXmlWriterOptions> CriarOpcoes() override { return std::make_unique<TNorqXmlWriterOptions>(); }
};

// One call of Campo and what it must give. An ocorrencia of 1 writes the element even when the
// value is empty, 0 leaves an empty value out, and a negative one writes nothing even for "abc".
struct Caso {
    const char* nome;
    TNorqTipoCampo tipo;
    int min, max, ocorrencia;
    TNorqValorCampo valor;
    // An empty string means that no element was created, which differs from an element without
    // content, "<xNome></xNome>".
    std::string elemento;
    std::string alerta;
};

TEST(XmlWriterTest, FieldsByKindOccurrenceAndLength) {
    using T = TNorqTipoCampo;
    // An alert does not stop the writing: 21 letters against a maximum of 20 come out whole.
    // Lengths count characters, so "ção", five bytes, fits a maximum of 3. For integers the
    // minimum is a width: 42 with 5 becomes 00042. Zero counts as empty for optional numbers and
    // for dates, while a required decimal writes 0.00. Times are cut to the second: 23:59:59.999
    // stays 23:59:59 instead of moving to the next day. An optional time field given a date
    // without a time is left out.
    const std::vector<Caso> casos = {
        {"obrigatorio vazio com minimo", T::tcStr, 1, 60, 1, "", "<xNome></xNome>", "#1/xNome() - Nenhum valor informado"},
        {"obrigatorio vazio sem minimo", T::tcStr, 0, 60, 1, "  ", "<xNome></xNome>", ""},
        {"opcional vazio", T::tcStr, 1, 60, 0, "", "", ""},
        {"ocorrencia negativa", T::tcEsp, 1, 60, -1, "abc", "", ""},
        {"curto demais", T::tcStr, 3, 60, 1, "AB", "<xNome>AB</xNome>",
         "#1/xNome() - Tamanho menor que o mínimo permitido [AB]"},
        {"um caractere nunca e curto", T::tcStr, 3, 60, 1, "A", "<xNome>A</xNome>", ""},
        {"longo demais e escrito inteiro", T::tcStr, 1, 20, 1, std::string(21, 'z'),
         "<xNome>" + std::string(21, 'z') + "</xNome>",
         "#1/xNome() - Tamanho maior que o máximo permitido [" + std::string(21, 'z') + "]"},
        {"caracteres, nao bytes", T::tcStr, 1, 3, 1, "ção", "<xNome>cao</xNome>", ""},
        {"texto aparado", T::tcStr, 1, 60, 1, "  Rua   A  ", "<xNome>Rua A</xNome>", ""},
        {"inteiro preenchido", T::tcInt, 5, 5, 1, 42, "<xNome>00042</xNome>", ""},
        {"inteiro de texto invalido", T::tcInt, 1, 5, 1, "x", "<xNome>0</xNome>", ""},
        {"inteiro de texto", T::tcInt, 1, 5, 1, "00001", "<xNome>1</xNome>", ""},
        {"inteiro zero opcional", T::tcInt, 1, 5, 0, 0, "", ""},
        {"decimal", T::tcDe2, 1, 15, 1, 1234.5, "<xNome>1234.50</xNome>", ""},
        {"decimal zero opcional", T::tcDe2, 1, 15, 0, 0.0, "", ""},
        {"decimal zero obrigatorio", T::tcDe2, 1, 15, 1, 0.0, "<xNome>0.00</xNome>", ""},
        {"decimal de texto invalido", T::tcDe2, 1, 15, 1, "abc", "<xNome>0.00</xNome>", ""},
        {"decimal conta o separador", T::tcDe2, 1, 3, 1, 123.0, "<xNome>123.00</xNome>",
         "#1/xNome() - Tamanho maior que o máximo permitido [123]"},
        {"quatro casas", T::tcDe4, 1, 15, 1, 0.12345, "<xNome>0.1235</xNome>", ""},
        {"data zero obrigatoria", T::tcDat, 10, 10, 1, 0.0, "<xNome></xNome>", "#1/xNome() - Nenhum valor informado"},
        {"data", T::tcDat, 10, 10, 1, EncodeDate(2026, 2, 28), "<xNome>2026-02-28</xNome>", ""},
        {"data e hora", T::tcDatHor, 19, 19, 1, EncodeDateTime(2026, 2, 28, 23, 59, 59, 999),
         "<xNome>2026-02-28T23:59:59</xNome>", ""},
        {"data de vencimento", T::tcDatVcto, 10, 10, 1, EncodeDate(2026, 2, 3), "<xNome>03/02/2026</xNome>", ""},
        {"hora zero", T::tcHor, 8, 8, 0, EncodeDate(2026, 2, 3), "", ""},
        {"hora", T::tcHor, 8, 8, 1, EncodeTime(9, 5, 7), "<xNome>09:05:07</xNome>", ""},
        {"booleano", T::tcBool, 1, 5, 1, 1, "<xNome>true</xNome>", ""},
        {"texto numerico preenchido", T::tcNumStr, 6, 6, 1, " 101", "<xNome>000101</xNome>", ""},
        {"especial com letras", T::tcEsp, 1, 10, 1, "12a", "<xNome>12a</xNome>", "#1/xNome() - Conteúdo inválido"},
        // Digits alone, and at least one: an empty special text is not valid content either.
        {"especial vazio", T::tcEsp, 0, 10, 1, "  ", "<xNome></xNome>", "#1/xNome() - Conteúdo inválido"},
        {"especial so digitos", T::tcEsp, 1, 10, 1, " 0123 ", "<xNome>0123</xNome>", ""},
        {"escape de marcacao", T::tcStr, 1, 60, 1, "a <b> & <![CDATA[c]]>",
         "<xNome>a &lt;b&gt; &amp; &lt;![CDATA[c]]&gt;</xNome>", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new writer for each case, since the alerts accumulate in the writer's list and would
        // mix with those of the case before.
        Escritor w;
        EXPECT_EQ(w.Campo(c.tipo, c.min, c.max, c.ocorrencia, c.valor), c.elemento);
        EXPECT_EQ(w.Alertas(), c.alerta);
    }
}

// The options are read at each field, so changing them between calls on one writer affects the
// next field.
TEST(XmlWriterTest, DecimalOptions) {
    Escritor w;
    w.Op().DecimalChar = ',';
    EXPECT_EQ(w.Campo(TNorqTipoCampo::tcDe2, 1, 15, 1, 1234.5), "<xNome>1234,50</xNome>");
    w.Op().DecimalChar = '.';
    // The decimals go only when they are all zero: 100.0 becomes 100, but 100.5 keeps both places
    // as 100.50.
    w.Op().SuprimirDecimais = true;
    EXPECT_EQ(w.Campo(TNorqTipoCampo::tcDe2, 1, 15, 1, 100.0), "<xNome>100</xNome>");
    EXPECT_EQ(w.Campo(TNorqTipoCampo::tcDe2, 1, 15, 1, 100.5), "<xNome>100.50</xNome>");
}

TEST(XmlWriterTest, DecimalsRoundHalfAwayFromZeroOnFifteenDigitsAndNeverNegativeZero) {
    // 2.675 and 1.005 are stored as doubles slightly below their written value, so rounding the
    // exact binary value would give 2.67 and 1.00. Rounding from fifteen significant digits
    // restores the half, which then goes away from zero: 2.68 and 1.01. The tie 0.125 is exact and
    // gives 0.13, not the 0.12 of rounding to even. A result of zero loses its sign, so -0.001
    // gives 0.00. With no places there is no separator either.
    const struct {
        double v;
        int casas;
        const char* texto;
    } casos[] = {
        {2.675, 2, "2.68"},  {1.005, 2, "1.01"},        {0.125, 2, "0.13"},   {-2.675, 2, "-2.68"},
        {-0.001, 2, "0.00"}, {-0.0, 2, "0.00"},         {0.1 + 0.2, 2, "0.30"}, {999.995, 2, "1000.00"},
        {1e15, 2, "1000000000000000.00"}, {123456789.125, 2, "123456789.13"}, {0.5, 0, "1"},
        {80.255, 2, "80.26"}, {1.23456789, 10, "1.2345678900"},
    };
    for (const auto& c : casos) EXPECT_EQ(FormatarDecimalCampo(c.v, c.casas), c.texto) << c.v;
}

// The program runs under the user's locale, whose decimal separator may be ",".
TEST(XmlWriterTest, DecimalsIgnoreTheProcessLocale) {
    // Copied into a string because the pointer setlocale returns may be invalidated by the next
    // call. When the locale is not installed, the failed call changes nothing, so skipping needs
    // no restoring.
    const std::string antes = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") == nullptr) GTEST_SKIP() << "pt_BR.UTF-8 is not installed";
    // All values are formatted under the comma locale, and the old one is restored before any
    // check, because the locale belongs to the whole process and would reach the tests that
    // follow.
    const std::string a = FormatarDecimalCampo(1234.5, 2), b = FormatarDecimalCampo(-0.125, 3), c = FormatarDecimalCampo(2.675, 2, ',');
    std::setlocale(LC_NUMERIC, antes.c_str());
    EXPECT_EQ(a, "1234.50");
    EXPECT_EQ(b, "-0.125");
    EXPECT_EQ(c, "2,68");
}

TEST(XmlWriterTest, CleanTextOptionsAndAttribute) {
    Escritor w;
    // The pair CR LF counts as one line break and gives a single "|".
    w.Op().QuebraLinha = "|";
    // The attribute text is split at "=", both sides are trimmed and the value is quoted: " versao
    // = 1.01 " becomes versao="1.01".
    auto no = w.AdicionarCampo(TNorqTipoCampo::tcStr, "#1", "x", 1, 99, 1, "Ação\r\nlinha  dois", "", true,
                               " versao = 1.01 ");
    EXPECT_EQ(no->OuterXml(), "<x versao=\"1.01\">Acao|linha dois</x>");
    // With both options off, the accents and the double space reach the element unchanged.
    w.Op().RetirarAcentos = false;
    w.Op().RetirarEspacos = false;
    no = w.AdicionarCampo(TNorqTipoCampo::tcStr, "#1", "x", 1, 99, 1, "Ação  x");
    EXPECT_EQ(no->OuterXml(), "<x>Ação  x</x>");
    no = w.AdicionarCampo(TNorqTipoCampo::tcStr, "#1", "x", 1, 99, 1, "Ação  x", "", false);
    EXPECT_EQ(no->OuterXml(), "<x>Ação  x</x>");
}

TEST(XmlWriterTest, OnlyValidatingCreatesNothingAndGivesTheSameAlerts) {
    // Both writers get the same calls, one empty, one too long and one invalid document, and
    // differ only in SomenteValidar.
    Escritor a, b;
    b.Op().SomenteValidar = true;
    for (Escritor* w : {&a, &b}) {
        w->Campo(TNorqTipoCampo::tcStr, 1, 2, 1, "");
        w->Campo(TNorqTipoCampo::tcStr, 1, 2, 1, "abc");
        w->AdicionarCampoCNPJCPF("#1", "#1", "123");
    }
    EXPECT_EQ(a.Alertas(), b.Alertas());
    // Two empty lists would also be equal, so the comparison means something only when there are
    // alerts.
    EXPECT_FALSE(a.Alertas().empty());
    // The value is valid, so the empty result comes from the option alone.
    EXPECT_EQ(b.Campo(TNorqTipoCampo::tcStr, 1, 2, 1, "x"), "");
}

TEST(XmlWriterTest, DefaultAlertPatternAndDescription) {
    // The Escritor constructor runs first and sets the short pattern; this one puts back the
    // default, taken from a newly made options object.
    struct Padrao : Escritor {
        Padrao() { OpcoesBase().FormatoAlerta = TNorqXmlWriterOptions().FormatoAlerta; }
    } w;
    // Identifier, tag and description are trimmed before they enter the alert.
    w.AdicionarCampo(TNorqTipoCampo::tcStr, " #1 ", " dhEmi ", 25, 25, 1, "", "  Data de emissão ");
    EXPECT_EQ(w.Alertas(), "TAG:dhEmi ID:#1/dhEmi(Data de emissão) - Nenhum valor informado.");
    w.ListaDeAlertas.clear();
    // A message of blanks alone records no alert.
    w.RegistrarAlerta("#1", "x", "", "   ");
    EXPECT_TRUE(w.ListaDeAlertas.empty());
}

TEST(XmlWriterTest, CnpjOrCpfFromOneText) {
    // Punctuation is dropped and the number of digits picks the element: 11 digits or 3 give a
    // CPF, 13 a CNPJ, and an empty text a CNPJ too. Short numbers are filled with zeros on the
    // left, so 123 becomes 00000000123, and a fifteenth digit is cut off. The alert depends on the
    // check digits: 52998224725 passes, while the same number ending in 6 is written and reported.
    const struct {
        const char* doc;
        const char* elemento;
        const char* alerta;
    } casos[] = {
        {"529.982.247-25", "<CPF>52998224725</CPF>", ""},
        {"11.222.333/0001-81", "<CNPJ>11222333000181</CNPJ>", ""},
        {"", "<CNPJ>00000000000000</CNPJ>", "#1/CNPJ(CNPJ) - Conteúdo inválido"},
        {"1222333000181", "<CNPJ>01222333000181</CNPJ>", "#1/CNPJ(CNPJ) - Conteúdo inválido"},
        {"123", "<CPF>00000000123</CPF>", "#1/CPF(CPF) - Conteúdo inválido"},
        {"112223330001810", "<CNPJ>11222333000181</CNPJ>", ""},
        {"52998224726", "<CPF>52998224726</CPF>", "#1/CPF(CPF) - Conteúdo inválido"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.doc);
        Escritor w;
        auto no = w.AdicionarCampoCNPJCPF("#1", "#1", c.doc);
        ASSERT_TRUE(no);
        EXPECT_EQ(no->OuterXml(), c.elemento);
        EXPECT_EQ(w.Alertas(), c.alerta);
    }
    Escritor w;
    // With true and false at the end, the twelve digits stay as they are, where 1222333000181
    // above gains a zero. Two alerts follow, the second joining both identifiers.
    auto no = w.AdicionarCampoCNPJCPF("#A", "#B", "123456789012", true, false);
    EXPECT_EQ(no->OuterXml(), "<CNPJ>123456789012</CNPJ>");
    EXPECT_EQ(w.Alertas(), "#A/CNPJ(CNPJ) - Conteúdo inválido\n#A-#B/CNPJ-CPF(CNPJ/CPF) - Conteúdo inválido");
}

TEST(XmlWriterTest, PrefixedElementsAndTheDocumentSaveOptions) {
    Escritor w;
    w.PrefixoPadrao = "ns";
    auto no = w.CriarElemento("tag");
    EXPECT_EQ(no->Name(), "ns:tag");
    // Cleared before the tree is built, or raiz and vazio would carry the prefix as well.
    w.PrefixoPadrao.clear();
    w.Document().SetRoot(w.CriarElemento("raiz"));
    // An element without content is serialized as an opening and a closing tag, not in the short
    // form.
    w.Document().Root()->AppendChild(w.CriarElemento("vazio"));
    // The tree ends its serialization with a line break, which the provider removes before signing.
    EXPECT_EQ(w.Document().Xml(), "<raiz><vazio></vazio></raiz>\n");
}

}  // namespace
}  // namespace talvane
