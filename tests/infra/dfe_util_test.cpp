/*
 * Pins down with literal inputs and results how municipality codes are corrected or refused, how
 * state codes are recognised or picked out of text, and which random numeric codes may not be
 * drawn. The functions are called directly, without a fixture.
 */
#include <gtest/gtest.h>

#include <set>

#include "infra/dfe_util.h"

namespace talvane {
namespace {

TEST(NorqDFeUtilTest, MunicipalityCodes) {
    struct Caso {
        int codigo;
        const char* esperado;
    } casos[] = {
        {3550308, "3550308"}, {3304557, "3304557"}, {5300108, "5300108"}, {4314902, "4314902"},
        {3550300, "3550308"},  // wrong check digit: the right one
        {2201910, "2201919"},  // accepted code whose digit breaks the rule
        {5203960, "5203962"},  {9999999, "9999999"},
        {3500001, "Codigo Invalido"},  // characters 3 to 6 "0000"
        {9950308, "Codigo Invalido"},  // no such state
        {35503, "Codigo Invalido"},    // too short
    };
    for (const auto& c : casos) EXPECT_EQ(ValidarCodigoMunicipio(c.codigo), c.esperado) << c.codigo;
}

TEST(NorqDFeUtilTest, StateCodes) {
    int validos = 0;
    // Each accepted code adds 1, so the sum is the number of state codes accepted from 0 to 99.
    for (int i = 0; i < 100; ++i) validos += ValidarCodigoUF(i);
    EXPECT_EQ(validos, 29);
    EXPECT_TRUE(ValidarCodigoUF(35));
    EXPECT_TRUE(ValidarCodigoUF(91));
    EXPECT_FALSE(ValidarCodigoUF(10));
    EXPECT_EQ(CodigoUFDoTexto("UF: 35 SP"), 35);
    // The lone 1 is passed over for the first two adjacent digits; "1a2b" has no such pair and
    // gives 0.
    EXPECT_EQ(CodigoUFDoTexto("a1b23c"), 23);
    EXPECT_EQ(CodigoUFDoTexto("1a2b"), 0);
    EXPECT_EQ(CodigoUFDoTexto(""), 0);
}

TEST(NorqDFeUtilTest, RandomCodesAvoidTheExcludedOnes) {
    // 123456 stands for 0123456, whose leading zero is lost in an integer.
    const std::set<std::int64_t> excluidos7 = {0,       1111111, 2222222, 3333333, 4444444, 5555555, 6666666,
                                               7777777, 8888888, 9999999, 1234567, 2345678, 3456789, 4567890,
                                               5678901, 6789012, 7890123, 8901234, 9012345, 123456};
    for (int i = 0; i < 2000; ++i) {
        auto c = GerarCodigoNumericoAleatorio(42, 7);
        ASSERT_GE(c, 0);
        ASSERT_LT(c, 9999999);
        ASSERT_EQ(excluidos7.count(c), 0u) << c;
        ASSERT_NE(c, 42);
    }
    // With one digit the only draws left are 0..8 without the given code.
    std::set<std::int64_t> vistos;
    // With eight possible values, 500 draws make missing one of them practically impossible.
    for (int i = 0; i < 500; ++i) vistos.insert(GerarCodigoNumericoAleatorio(3, 1));
    EXPECT_EQ(vistos, (std::set<std::int64_t>{0, 1, 2, 4, 5, 6, 7, 8}));
    auto c8 = GerarCodigoNumericoAleatorio(0, 8);
    EXPECT_LT(c8, 99999999);
    EXPECT_NE(c8, 12345678);
}

}  // namespace
}  // namespace talvane
