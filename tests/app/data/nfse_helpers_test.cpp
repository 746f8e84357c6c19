/*
 * Checks the text helpers for CPF and CNPJ numbers, state codes, folder names and joined text. The
 * two registration tests walk tables in which one row gives an input and the answer expected from
 * several functions, so the helpers are held consistent with one another, and the input is
 * streamed into the failure message. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "app/data/nfse_helpers.h"

namespace talvane {
namespace {

// For AB222333000136, A counts 17 and B 18: the weighted sum of the first twelve characters is
// 250, which leaves 8 when divided by 11, so the digit is 11 - 8 = 3. With that 3 the second sum
// is 291, remainder 5, digit 6. Equal digits need a refusal of their own, because fourteen zeros
// satisfy this arithmetic.
TEST(NFSeHelpersTest, RegistrationNumbers) {
    struct Case {
        const char* text;
        bool cnpj, cpf, any;
    };
    const Case cases[] = {
        {"11.222.333/0001-81", true, false, true},
        {"11222333000181", true, false, true},
        {"11.222.333/0001-82", false, false, false},   // wrong check digit
        {"00000000000000", false, false, false},        // all equal
        {"111.444.777-35", false, true, true},
        {"111.444.777-36", false, false, false},
        {"11111111111", false, false, false},
        {"123456789012", false, false, false},          // 12 digits
        {"1234567890123", false, false, false},         // 13 digits
        {"", false, false, false},
        // Alphanumeric CNPJs: each letter is worth its code minus 48, the check digits are digits.
        {"12ABC34501DE35", true, false, true},          // the registry's own example
        {"12.ABC.345/01DE-35", true, false, true},
        {"AB222333000136", true, false, true},
        {"A1.B2C.3D4/E5F6-68", true, false, true},
        {"1234567800AB11", true, false, true},          // letters in the branch part only
        {"ZZZZZZZZ000191", true, false, true},
        {"AB.222.333/0001-81", false, false, false},    // the check digits of the digits alone
        {"12ABC34501DE53", false, false, false},
        {"12ABC34501DE3A", false, false, false},        // a check digit is never a letter
        {"12abc34501de35", false, false, false},        // kept in upper case (NormalizarCPFCNPJ)
        {"12ABC34501DÉ35", false, false, false},
        {"5299822472A", false, false, false},           // 11 characters, not a CPF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CNPJValido(c.text), c.cnpj) << c.text;
        EXPECT_EQ(CPFValido(c.text), c.cpf) << c.text;
        EXPECT_EQ(CPFCNPJValido(c.text), c.any) << c.text;
    }
}

// The kind is judged by shape after normalising, so fourteen zeros count as a CNPJ here although
// CNPJValido refuses them. Lower case has to be normalised before validating.
TEST(NFSeHelpersTest, RegistrationKinds) {
    struct Case {
        const char* text;
        const char* normal;
        bool ehCnpj, ehCpf, alfanumerico;
    };
    const Case cases[] = {
        {"11.222.333/0001-81", "11222333000181", true, false, false},
        {"00.000.000/0000-00", "00000000000000", true, false, false},  // no check-digit test
        {"12.abc.345/01de-35", "12ABC34501DE35", true, false, true},
        {" 12ABC34501DE35 ", "12ABC34501DE35", true, false, true},
        {"1234567800AB11", "1234567800AB11", true, false, true},
        {"000.000.000-00", "00000000000", false, true, false},
        {"529.982.247-2A", "5299822472A", false, false, false},
        {"1234567890", "1234567890", false, false, false},
        {"", "", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizarCPFCNPJ(c.text), c.normal) << c.text;
        EXPECT_EQ(EhCNPJ(c.text), c.ehCnpj) << c.text;
        EXPECT_EQ(EhCPF(c.text), c.ehCpf) << c.text;
        EXPECT_EQ(CnpjAlfanumerico(c.text), c.alfanumerico) << c.text;
    }
    // What is kept passes the same test as what was typed.
    EXPECT_TRUE(CNPJValido(NormalizarCPFCNPJ("12.abc.345/01de-35")));
}

TEST(NFSeHelpersTest, DigitsBlanksAndRepeats) {
    // The literal is split before the last 4 because a hex escape takes as many hex digits as
    // follow; joined, it would read \x944.
    EXPECT_EQ(SomenteDigitos("a1-2 3\xd9\xa3\xef\xbc\x94" "4"), "1234");  // Arabic and fullwidth digits dropped
    EXPECT_TRUE(DigitosRepetidos(""));
    EXPECT_TRUE(DigitosRepetidos("7"));
    EXPECT_TRUE(DigitosRepetidos("777"));
    EXPECT_FALSE(DigitosRepetidos("778"));
    for (const auto& [texto, numero] : std::initializer_list<std::pair<const char*, bool>>{
             {"123", true}, {"-12", true}, {"", true}, {"12 3", false}, {"12a", false}, {"1.2", false}})
        EXPECT_EQ(SoDigitosOuHifen(texto), numero) << texto;
    EXPECT_FALSE(TemTexto(" \t\r\n"));
    EXPECT_TRUE(TemTexto(" x "));
}

TEST(NFSeHelpersTest, JoinStatesAndFolders) {
    // The separator is held back only while the joined text is still empty. After "A", the empty
    // item still adds one, giving "AS", and "B" adds another.
    EXPECT_EQ(JuntarTextos({"", "A", "", "B"}, "S"), "ASSB");
    EXPECT_EQ(JuntarTextos({}, "S"), "");
    EXPECT_EQ(JuntarTextos({"", ""}, ", "), "");
    EXPECT_EQ(NormalizarUF("  sp "), "SP");
    EXPECT_EQ(NormalizarUF("Sergipe"), "SE");
    // The cut is at two characters, not two bytes: the accented letter takes two bytes in UTF-8.
    EXPECT_EQ(NormalizarUF("ámazonas"), "ÁM");
    EXPECT_EQ(NormalizarDiretorio("  /tmp/xml  "), "/tmp/xml/");
    EXPECT_EQ(NormalizarDiretorio("/tmp/xml/"), "/tmp/xml/");
    // An empty folder stays empty; adding the slash would turn it into the root.
    EXPECT_EQ(NormalizarDiretorio(""), "");
}

}  // namespace
}  // namespace talvane
