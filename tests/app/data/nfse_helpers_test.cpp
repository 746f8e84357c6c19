#include <gtest/gtest.h>

#include "app/data/nfse_helpers.h"

namespace talvane {
namespace {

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
        {"AB.222.333/0001-81", false, false, false},    // letters never count
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CNPJValido(c.text), c.cnpj) << c.text;
        EXPECT_EQ(CPFValido(c.text), c.cpf) << c.text;
        EXPECT_EQ(CPFCNPJValido(c.text), c.any) << c.text;
    }
    EXPECT_TRUE(EhCNPJ("00.000.000/0000-00"));
    EXPECT_TRUE(EhCPF("000.000.000-00"));
    EXPECT_FALSE(EhCPF("1234567890"));
}

TEST(NFSeHelpersTest, DigitsBlanksAndRepeats) {
    EXPECT_EQ(SomenteDigitos("a1-2 3\xd9\xa3\xef\xbc\x94" "4"), "1234");  // Arabic and fullwidth digits dropped
    EXPECT_TRUE(DigitosRepetidos(""));
    EXPECT_TRUE(DigitosRepetidos("7"));
    EXPECT_TRUE(DigitosRepetidos("777"));
    EXPECT_FALSE(DigitosRepetidos("778"));
    EXPECT_FALSE(TemTexto(" \t\r\n"));
    EXPECT_TRUE(TemTexto(" x "));
}

TEST(NFSeHelpersTest, JoinStatesAndFolders) {
    EXPECT_EQ(JuntarTextos({"", "A", "", "B"}, "S"), "ASSB");
    EXPECT_EQ(JuntarTextos({}, "S"), "");
    EXPECT_EQ(JuntarTextos({"", ""}, ", "), "");
    EXPECT_EQ(NormalizarUF("  sp "), "SP");
    EXPECT_EQ(NormalizarUF("Sergipe"), "SE");
    EXPECT_EQ(NormalizarUF("ámazonas"), "ÁM");
    EXPECT_EQ(NormalizarDiretorio("  /tmp/xml  "), "/tmp/xml/");
    EXPECT_EQ(NormalizarDiretorio("/tmp/xml/"), "/tmp/xml/");
    EXPECT_EQ(NormalizarDiretorio(""), "");
}

TEST(NFSeHelpersTest, EventCatalogueAndGroups) {
    const auto tipos = TiposEventoNacional();
    ASSERT_EQ(tipos.size(), 16u);
    EXPECT_EQ(tipos[0].Codigo, "101101");
    EXPECT_EQ(tipos[0].Descricao, "Cancelamento de NFS-e");
    EXPECT_EQ(tipos[1].Descricao, "Cancelamento de NFS-e por Substituição");
    EXPECT_EQ(tipos[15].Codigo, "305103");
    EXPECT_EQ(tipos[15].Descricao, "Desbloqueio de NFS-e por Ofício");
    const std::pair<int, const char*> grupos[] = {
        {101101, "CANCELAMENTO"}, {105102, "CANCELAMENTO"}, {105105, "CANCELAMENTO"},
        {202201, "CONFIRMACAO"},  {205204, "CONFIRMACAO"},  {203206, "REJEICAO"},
        {205208, "REJEICAO"},     {305101, "OFICIO"},       {305103, "OFICIO"},
        {0, "EVENTO"},            {999999, "EVENTO"},       {-101101, "EVENTO"},
    };
    for (const auto& [codigo, grupo] : grupos) EXPECT_EQ(GrupoEvento(codigo), grupo) << codigo;
    for (const auto& t : tipos) EXPECT_NE(GrupoEvento(std::stoi(t.Codigo)), "EVENTO") << t.Codigo;
}

}  // namespace
}  // namespace talvane
