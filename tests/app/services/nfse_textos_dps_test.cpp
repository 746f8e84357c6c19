/*
 * Checks, by direct calls and mostly with tables of input and expected output, the text rules
 * applied to a DPS and the lookup of a state by postal code. Typed text is first reduced to plain
 * punctuation; what still lies outside the accepted range is then reported with its field and code
 * point. Schema errors from libxml2 are turned into Portuguese sentences, and anything not
 * recognised is passed on unchanged.
 */
#include <gtest/gtest.h>

#include "app/services/nfse_textos_dps.h"
#include "app/services/regras_recepcao.h"

namespace talvane {
namespace {

// Only punctuation with a plain equivalent is replaced. The euro and trademark signs stay, so that
// the range check can report them instead of text vanishing silently. The result may be longer
// than the input: "Sala 2" with an ellipsis grows from 7 characters to 9.
TEST(TextosSimplesDaDPS, TypographicPunctuationBecomesItsPlainForm) {
    const struct {
        const char* digitado;
        const char* enviado;
    } casos[] = {
        {"A \u2013 B \u2014 C \u2012 D \u2212 E", "A - B - C - D - E"},
        {"\u201cAspas\u201d \u201eBaixas\u201f", "\"Aspas\" \"Baixas\""},
        {"D\u2019\u00c1vila \u2018x\u2019 \u201ay", "D'\u00c1vila 'x' 'y"},
        {"Sala 2\u2026", "Sala 2..."},
        // Within U+0020-U+00FF: kept as typed.
        {"Jo\u00e3o \u00abn\u00ba 5\u00bb \u00a7 \u00bd", "Jo\u00e3o \u00abn\u00ba 5\u00bb \u00a7 \u00bd"},
        {"Sala \u20ac5 \u2122", "Sala \u20ac5 \u2122"},
    };
    for (const auto& c : casos) EXPECT_EQ(FormaSimplesDeTexto(c.digitado), c.enviado) << c.digitado;
}

TEST(TextosSimplesDaDPS, TheFirstCharacterOutsideTheRangeIsNamed) {
    EXPECT_EQ(PrimeiroCaractereForaDoPadrao("Rua \u00c1gua 12\u00bd"), "");
    // Only the first offender is returned, so the trademark sign after the euro goes unreported.
    // An empty result means that the whole text is within the range.
    EXPECT_EQ(PrimeiroCaractereForaDoPadrao("Sala \u20ac5 \u2122"), "\u20ac");
    EXPECT_EQ(PrimeiroCaractereForaDoPadrao("Casa \xF0\x9F\x8F\xA0"), "\xF0\x9F\x8F\xA0");
    // C3 opens a two-byte sequence that never ends, so it is returned as a written escape, which
    // can be shown in a message, and not as a raw byte.
    EXPECT_EQ(PrimeiroCaractereForaDoPadrao("Bad \xC3"), "\\xC3");

    TNFSeConfig c = TNFSeConfig::Empty();
    c.Email = "fiscal\u2122@empresa.com.br";
    TNFSeNota n = TNFSeNota::Empty();
    n.Tomador.Endereco.Bairro = "Vila \u201cNova\u201d";  // plain form: passes
    n.Servico.EventoNome = "Feira \u2605";
    const auto erros = ConferirTextosSimples(c, n);
    // Both records start empty, so only the three fields set here can fail. The district passes
    // because its quotes are reduced before the check, and the error from the configuration comes
    // before the one from the note.
    ASSERT_EQ(erros.size(), 2u);
    EXPECT_EQ(erros[0].rfind("Campo \"E-mail do prestador\" (email): o caractere \"\u2122\" (U+2122)", 0), 0u) << erros[0];
    EXPECT_EQ(erros[1].rfind("Campo \"Nome do evento\" (xNome): o caractere \"\u2605\" (U+2605)", 0), 0u) << erros[1];
}

TEST(TextosSimplesDaDPS, SchemaRefusalNamesTheFieldAndTheReasonInPortuguese) {
    // libxml2 writes this namespace before each element and type name; none of it may remain in
    // the Portuguese sentence.
    const std::string ns = "{http://www.sped.fazenda.gov.br/nfse}";
    const struct {
        std::string engine;
        const char* portugues;
    } casos[] = {
        {"Erro de Validação:  --> 1824 - Element '" + ns + "xLgr': 'Rua \u2013 A' is not a valid value of the atomic "
         "type '" + ns + "TSLogradouro'.",
         "A DPS não passou na validação do leiaute nacional, campo \"xLgr\": o valor \"Rua \u2013 A\" não tem o formato "
         "que o campo aceita (caracteres, dígitos ou tamanho)."},
        {"Erro de Validação:  --> 1832 - Element '" + ns + "nro': [facet 'maxLength'] The value '123' has a length of "
         "'61'; this exceeds the allowed maximum length of '60'.",
         "A DPS não passou na validação do leiaute nacional, campo \"nro\": o valor \"123\" é mais longo que o máximo "
         "do campo."},
        {"Erro de Validação:  --> 1840 - Element '" + ns + "tpAmb': [facet 'enumeration'] The value '7' is not an "
         "element of the set {'1', '2'}.",
         "A DPS não passou na validação do leiaute nacional, campo \"tpAmb\": o valor \"7\" não é um dos códigos "
         "aceitos."},
        {"Erro de Validação:  --> 1871 - Element '" + ns + "infDPS': Missing child element(s). Expected is ( " + ns +
             "serv ).",
         "A DPS não passou na validação do leiaute nacional, campo \"infDPS\": falta o campo \"serv\"."},
        {"Erro de Validação:  --> 1871 - Element '" + ns + "dhEmi': This element is not expected. Expected is ( " + ns +
             "tpAmb ).",
         "A DPS não passou na validação do leiaute nacional, campo \"dhEmi\": o campo não era esperado nesta posição "
         "(esperado: \"tpAmb\")."},
        // Not a schema message of libxml2: as it came.
        {"Erro de Validação: Arquivo de Schema não especificado", "Erro de Validação: Arquivo de Schema não especificado"},
    };
    // Code 1871 covers both a missing child and a misplaced element, so the wording has to decide
    // between them and not the number.
    for (const auto& c : casos) EXPECT_EQ(MotivoSchemaEmPortugues(c.engine), c.portugues) << c.engine;
}

// Two digits are not enough to tell the state: 69000 is AM, 69301 is RR and 69900 is AC. A code
// that is too short or below the first range gives an empty state.
TEST(RegrasRecepcao, PostalCodesBelongToTheirStates) {
    const struct {
        const char* cep;
        const char* uf;
    } casos[] = {{"01310-200", "SP"}, {"69000-000", "AM"}, {"69301-000", "RR"}, {"69900-000", "AC"},
                 {"70040-010", "DF"}, {"73700-000", "GO"}, {"76801-000", "RO"}, {"80010-000", "PR"},
                 {"99999-999", "RS"}, {"00999-999", ""},   {"1234", ""}};
    for (const auto& c : casos) EXPECT_EQ(UFDoCEP(c.cep), c.uf) << c.cep;
}

}  // namespace
}  // namespace talvane
