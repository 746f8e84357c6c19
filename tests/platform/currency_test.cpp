/*
 * Checks Currency, a money type that holds a signed 64-bit count of ten-thousandths, and the
 * functions that compute with it, read it and print it. The tests build values from a raw count or
 * from text, run one operation and compare with an exact expected value. Two rules recur: ties go
 * to the even neighbour in arithmetic and in reading, and a result that does not fit raises
 * instead of wrapping. The tests share no state, so their order does not matter.
 */
#include "platform/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace talvane {
namespace {

// The raw unit is a ten-thousandth, so C(15000) is 1.5 and C(1) is the smallest step, 0.0001.
Currency C(std::int64_t raw) { return Currency::FromRaw(raw); }

TEST(Currency, ExactArithmetic) {
    // 0.1 + 0.2 is exactly 0.3, unlike doubles.
    EXPECT_EQ(StrToCurrInvariant("0.1") + StrToCurrInvariant("0.2"), StrToCurrInvariant("0.3"));
    EXPECT_EQ(C(15000) - C(20000), C(-5000));
    EXPECT_EQ(-C(5), C(-5));
    EXPECT_EQ(C(12345) * 3, C(37035));
    EXPECT_EQ(3 * C(12345), C(37035));
    EXPECT_EQ(Currency::FromInteger(1500), C(15000000));
    Currency total;
    for (int i = 0; i < 1000; ++i) {
        total += StrToCurrInvariant("0.01");
    }
    EXPECT_EQ(total, Currency::FromInteger(10));
    EXPECT_LT(C(-1), C(0));
    EXPECT_GT(C(10001), Currency::FromInteger(1));
    EXPECT_TRUE(Currency{}.IsZero());
}

TEST(Currency, ProductsAndQuotientsRoundHalfEven) {
    struct Case {
        const char* a;
        const char* b;
        const char* product;
        const char* quotient;
    };
    // Each pair gives a product and a quotient that are rounded to four places. The 0.4999 row
    // sits just under a tie: 0.00014997 goes down to 0.0001, while the 0.5 row above it goes up to
    // 0.0002.
    const Case cases[] = {
        {"1000", "2.5", "2500", "400"},
        {"0.0001", "0.5", "0", "0.0002"},          // 0.00005: tie, even neighbour 0
        {"0.0003", "0.5", "0.0002", "0.0006"},     // 0.00015: tie, even neighbour 0.0002
        {"0.0003", "0.4999", "0.0001", "0.0006"},
        {"-0.0003", "0.5", "-0.0002", "-0.0006"},
        {"10", "3", "30", "3.3333"},
        {"20", "3", "60", "6.6667"},
        {"1234.5678", "1.0001", "1234.6913", "1234.4444"},
        {"-1", "-1", "1", "1"},
    };
    for (const Case& c : cases) {
        Currency a = StrToCurrInvariant(c.a), b = StrToCurrInvariant(c.b);
        EXPECT_EQ(CurrToStrInvariant(a * b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ(CurrToStrInvariant(a / b), c.quotient) << c.a << " / " << c.b;
    }
    EXPECT_EQ(C(5) / 2, C(2));   // 2.5 ten-thousandths -> 2
    EXPECT_EQ(C(7) / 2, C(4));   // 3.5 -> 4
    EXPECT_EQ(C(-7) / 2, C(-4));
    // Base times rate divided by 100, the withholding form.
    Currency base = StrToCurrInvariant("1234.56"), rate = StrToCurrInvariant("0.65");
    EXPECT_EQ(CurrToStrInvariant(RoundHalfEven(base * rate / 100, 2)), "8.02");
}

TEST(Currency, RangeAndDivisionErrors) {
    const Currency max = C(std::numeric_limits<std::int64_t>::max());
    const Currency min = C(std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(max + C(1), std::overflow_error);
    EXPECT_THROW(min - C(1), std::overflow_error);
    // Two's complement has one more negative value than positive ones, so the negated minimum has
    // no representation.
    EXPECT_THROW(-min, std::overflow_error);
    EXPECT_THROW(max * 2, std::overflow_error);
    EXPECT_THROW(max * Currency::FromInteger(2), std::overflow_error);
    EXPECT_THROW(max / StrToCurrInvariant("0.5"), std::overflow_error);
    EXPECT_THROW(Currency::FromInteger(std::numeric_limits<std::int64_t>::max()), std::overflow_error);
    EXPECT_THROW(C(1) / 0, std::domain_error);
    EXPECT_THROW(C(1) / Currency{}, std::domain_error);
    // The product of the two raw values is max times 10000, far beyond 64 bits, before the scale
    // is divided out. Overflow must therefore be judged on the final result, not on that
    // intermediate.
    EXPECT_EQ(max * Currency::FromInteger(1), max);
}

TEST(Currency, FromAndToDouble) {
    // Ties are decided on the decimal value: 1.23445 is 12344.5 units and goes to the even 12344,
    // while 1.23455 is 12345.5 units and goes to 12346.
    const std::pair<double, std::int64_t> cases[] = {
        {0, 0},           {1.5, 15000},         {-1.5, -15000},     {0.1 + 0.2, 3000},
        {2.675, 26750},   {1.23456, 12346},     {1.23445, 12344},   {1.23455, 12346},
        {0.00005, 0},     {-0.00015, -2},       {922337203685477.0, 9223372036854770000},
    };
    for (const auto& [value, raw] : cases) {
        EXPECT_EQ(Currency::FromDouble(value).Raw(), raw) << value;
    }
    EXPECT_DOUBLE_EQ(C(26750).ToDouble(), 2.675);
    EXPECT_DOUBLE_EQ(C(-1).ToDouble(), -0.0001);
    EXPECT_THROW(Currency::FromDouble(std::nan("")), EConvertError);
    EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::infinity()), EConvertError);
    EXPECT_THROW(Currency::FromDouble(1e16), EConvertError);
}

TEST(Currency, RoundingToPlaces) {
    struct Case {
        std::int64_t raw;
        int decimals;
        std::int64_t expected;
    };
    // For two places the step is 100 raw units: 26750 is 267.5 steps and goes to 268, while 26650
    // is 266.5 and goes to 266. With four places the step is one unit and nothing changes.
    const Case cases[] = {
        {26750, 2, 26800},  // 2.675 -> 2.68
        {26650, 2, 26600},  // 2.665 -> 2.66
        {26651, 2, 26700},
        {-26750, 2, -26800},
        {25000, 0, 20000},
        {35000, 0, 40000},
        {12345, 4, 12345},
        {12345, 3, 12340},  // 1.2345 -> 1.234
        {12355, 3, 12360},
        {-5000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundHalfEven(C(c.raw), c.decimals).Raw(), c.expected) << c.raw << " @" << c.decimals;
    }
}

TEST(Currency, CentsOfBaseTimesRate) {
    // Rounding the product to four places first and then to cents misses about 0.5 % of amounts.
    struct Case {
        const char* base;
        const char* aliquota;
        const char* centavos;
    };
    // In the first row 6.505005 cut to four places is 6.5050, an apparent tie that would go to the
    // even 6.50; rounding once gives 6.51. In the last row the product of the raw values,
    // 9223372036800000000, lies just below the 64-bit maximum.
    const Case cases[] = {
        {"1000.77", "0.65", "6.51"},     // 6.505005: PIS
        {"1001.67", "1.5", "15.03"},     // 15.02505: IR
        {"1002.59", "2.125", "21.31"},   // 21.3050375
        {"1001.32", "0.375", "3.75"},    // 3.75495
        {"1001.49", "2.0125", "20.15"},  // 20.15498625
        {"1001.53", "0.6525", "6.53"},   // 6.53498325
        {"1000", "0.6525", "6.52"},      // a tie goes to the even cent
        {"1000", "0.6535", "6.54"},
        {"-1000.77", "0.65", "-6.51"},
        {"1000.77", "0", "0"},
        {"922337203.68", "100", "922337203.68"},
    };
    for (const Case& c : cases) {
        const Currency esperado = StrToCurrInvariant(c.centavos);
        EXPECT_EQ(CentavosDePercentual(StrToCurrInvariant(c.base), StrToCurrInvariant(c.aliquota)), esperado)
            << c.base << " x " << c.aliquota << "%";
        EXPECT_EQ(CentavosDePercentual(StrToCurrInvariant(c.base).ToDouble(), StrToCurrInvariant(c.aliquota).ToDouble()), esperado.ToDouble())
            << c.base << " x " << c.aliquota << "% (doubles)";
    }
}

TEST(Currency, RatesTypedAsFractionsBecomePercentages) {
    struct Case {
        const char* aliquota;
        const char* percentual;
    };
    // Values strictly between 0 and 1 are multiplied by 100. The upper bound matters: 0.9999
    // becomes 99.99, but 1 already means one percent and stays 1.
    const Case cases[] = {
        {"0.02", "2"},        {"0.0215", "2.15"}, {"0.0001", "0.01"}, {"0.9999", "99.99"},
        {"1", "1"},           {"2", "2"},         {"5.5", "5.5"},     {"0", "0"},
        {"-0.02", "-0.02"},  // not a rate: left for the validation to refuse
    };
    for (const Case& c : cases) {
        const Currency a = StrToCurrInvariant(c.aliquota);
        const Currency esperado = StrToCurrInvariant(c.percentual);
        EXPECT_EQ(NormalizarAliquotaPercentual(a), esperado) << c.aliquota;
        EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(a.ToDouble()), esperado.ToDouble()) << c.aliquota;
    }
    // A fraction with more places than money keeps four places of the percentage.
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0.021234), 2.1234);
    // Scaling comes before rounding: 2.123456 gives 2.1235, whereas rounding the fraction to four
    // places first would leave 0.0212 and so 2.12.
    EXPECT_DOUBLE_EQ(NormalizarAliquotaPercentual(0.02123456), 2.1235);
}

TEST(Currency, SumOfMoneyHeldAsDoubles) {
    // Plain double addition gives 0.30000000000000004 here, so exact equality shows that the sum
    // is not made that way.
    EXPECT_EQ(SomarMoeda({0.1, 0.2}), 0.3);
    EXPECT_EQ(SomarMoeda({1234.56, 10.51, 5.09}), 1250.16);
    EXPECT_EQ(SomarMoeda({}), 0);
}

TEST(Currency, Texts) {
    const TFormatSettings br = TFormatSettings::Brazilian();
    const std::pair<std::int64_t, const char*> shortest[] = {
        {12345000, "1234,5"}, {-1, "-0,0001"}, {120000, "12"}, {0, "0"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477,5807"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477,5808"},
    };
    for (const auto& [raw, text] : shortest) {
        EXPECT_EQ(CurrToStr(C(raw), br), text);
        // The minimum is the hard one to read back: its digits without the sign,
        // 9223372036854775808 units, do not fit a signed 64-bit integer.
        EXPECT_EQ(StrToCurr(text, br), C(raw)) << text;
    }
    EXPECT_EQ(CurrToStrInvariant(C(12345000)), "1234.5");
    EXPECT_EQ(FormatCurr("0.00", C(15000000), br), "1500,00");
    EXPECT_EQ(FormatCurr("#,##0.00", C(12345000), br), "1.234,50");
    EXPECT_EQ(FormatCurr("0.00", C(26750), br), "2,68");
    // -0.005 is a tie that prints as -0,01, so FormatCurr rounds this half away from zero, where
    // RoundHalfEven would give 0.
    EXPECT_EQ(FormatCurr("0.00", C(-50), br), "-0,01");
    EXPECT_EQ(FormatCurr("#,##0.00", C(std::numeric_limits<std::int64_t>::max()), br), "922.337.203.685.477,58");
}

TEST(Currency, ReadingTexts) {
    const TFormatSettings br = TFormatSettings::Brazilian();
    // Digits past the fourth place are rounded, not refused: 0,00015 is 1.5 units and becomes 2,
    // while 0,00005 is half a unit and becomes 0. Leading zeros do not count towards the range.
    const std::pair<const char*, std::int64_t> good[] = {
        {"1500,00", 15000000}, {"-2,5", -25000},   {"+3", 30000},      {" 12,34 ", 123400},
        {",5", 5000},          {"5,", 50000},      {"0,00005", 0},     {"0,00015", 2},
        {"1,23456", 12346},    {"000000000000000000000001", 10000}, {"-0", 0},
    };
    for (const auto& [text, raw] : good) {
        EXPECT_EQ(StrToCurr(text, br).Raw(), raw) << text;
    }
    // A thousands separator is refused even where it is well placed, and 922337203685478 is
    // refused because the largest amount is 922337203685477,5807.
    for (const char* text : {"", "-", ",", "1.500,00", "1.5", "1,2,3", "abc", "1e3", "1 000", "R$ 5",
                             "922337203685478", "99999999999999999999"}) {
        EXPECT_THROW(StrToCurr(text, br), EConvertError) << text;
        EXPECT_FALSE(TryStrToCurr(text, br).has_value()) << text;
    }
    EXPECT_EQ(StrToCurrInvariant("1234.5678").Raw(), 12345678);
    EXPECT_THROW(StrToCurrInvariant("1,5"), EConvertError);
}

}  // namespace
}  // namespace talvane
