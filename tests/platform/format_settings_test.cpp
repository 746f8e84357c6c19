/*
 * Pins down how numbers are written, read and rounded with Brazilian, invariant and user-locale
 * settings. Most cases sit in tables and pass their settings explicitly, so they do not depend on
 * the environment. Two tests touch shared state: one sets LC_ALL, the other replaces the
 * process-wide settings and restores them at its end. Formatting rounds halves away from zero
 * while RoundHalfEven goes to the even digit, so expected values must not be copied from one table
 * to the other.
 */
#include "platform/format_settings.h"

#include "tests/support/env_guard.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace talvane {
namespace {

// ctest runs this program a second time with LC_ALL=pt_BR.UTF-8: that run proves something only
// when the locale is installed and in force ("," as the C library's decimal separator).
TEST(LocaleRun, TheBrazilianRunReallyRunsUnderThatLocale) {
    const char* all = std::getenv("LC_ALL");
    // On a run without that exact value the test passes without checking anything.
    if (all == nullptr || std::string(all) != "pt_BR.UTF-8") return;
    EXPECT_STREQ(std::localeconv()->decimal_point, ",")
        << "pt_BR.UTF-8 is not installed (scripts/install-deps.sh generates it)";
}

using testsupport::EnvGuard;

TEST(FormatSettings, UserLocaleWithBrazilianFallback) {
    {
        EnvGuard all("LC_ALL", "pt_BR.UTF-8");
        TFormatSettings s = TFormatSettings::FromUserLocale();
        EXPECT_EQ(s.DecimalSeparator, ',');
        EXPECT_EQ(s.ThousandSeparator, '.');
        EXPECT_EQ(s.DateSeparator, '/');
        EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy");
        EXPECT_EQ(s.TimeSeparator, ':');
        // Minutes are written "nn", because "mm" already means the month in the date format.
        EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
        EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
    }
    // Neither the neutral locales nor a name that does not exist may change the result: each must
    // give the Brazilian values.
    for (const char* silent : {"C", "POSIX", "C.UTF-8", "C.utf8", "xx_NOWHERE.UTF-8"}) {
        EnvGuard all("LC_ALL", silent);
        TFormatSettings s = TFormatSettings::FromUserLocale();
        EXPECT_EQ(s.DecimalSeparator, ',') << silent;
        EXPECT_EQ(s.ThousandSeparator, '.') << silent;
        EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy") << silent;
    }
}

TEST(FormatSettings, ProcessWideObjectCanBeSet) {
    // The calls without a settings argument below follow this shared object, so it is saved first
    // and put back last; otherwise later tests in the process would see the Brazilian settings.
    TFormatSettings saved = FormatSettings();
    TFormatSettings s = TFormatSettings::Invariant();
    SetFormatSettings(s);
    EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    SetFormatSettings(TFormatSettings::Brazilian());
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    EXPECT_EQ(FormatFloat("0.00", 1.5), "1,50");
    SetFormatSettings(saved);
}

TEST(FormatSettings, FloatToStrGeneralForm) {
    const TFormatSettings br = TFormatSettings::Brazilian();
    // At most 15 significant digits are written: 0.1 + 0.2, stored as 0.30000000000000004, gives
    // "0,3", and the 18-digit value is cut to "1,23456789012346E17". Negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {1234.5, "1234,5"},
        {0.1, "0,1"},
        {-2, "-2"},
        {0, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0,3"},
        {1e20, "1E20"},
        {1.5e-5, "1,5E-5"},
        {123456789012345678.0, "1,23456789012346E17"},
        {2.675, "2,675"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FloatToStr(value, br), text) << value;
    }
    EXPECT_EQ(FloatToStrInvariant(1234.5), "1234.5");
    EXPECT_EQ(FloatToStrInvariant(-0.25), "-0.25");
}

TEST(FormatSettings, FormatFloatPatterns) {
    const TFormatSettings br = TFormatSettings::Brazilian();
    struct Case {
        const char* pattern;
        double value;
        const char* expected;
    };
    // A 0 forces a digit, a # shows one only if needed, and a comma in the pattern turns on
    // grouping; the separators written come from the settings. Sections after a semicolon serve
    // negative and zero values, and a negative section brings its own sign, so -5 gives "(5,00)".
    // Rounding may carry into a new group: 999999.5 becomes "1.000.000".
    const Case cases[] = {
        {"0.00", 1234.5, "1234,50"},
        {"#,##0.00", 1234.5, "1.234,50"},
        {",0.00", 1234.5, "1.234,50"},
        {"#,##0.00", -1234567.891, "-1.234.567,89"},
        {"#,##0.00", 0.5, "0,50"},
        {"#,##0", 999999.5, "1.000.000"},
        {"0.####", 2.5, "2,5"},
        {"0.####", 3, "3"},
        {"0.####", 2.12345, "2,1235"},
        {"0.00", 2.675, "2,68"},    // rounded on the digits as written, half away from zero
        {"0.00", 1.005, "1,01"},
        {"0.00", -1.005, "-1,01"},
        {"0.00", 999.999, "1000,00"},
        {"0.00", -0.001, "0,00"},   // no "-0,00"
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"00000", 42, "00042"},
        {"#.##", 0.5, ",5"},
        {"0.00;(0.00)", -5, "(5,00)"},
        {"0.00;(0.00)", 5, "5,00"},
        {"0.00;-0.00;\"zero\"", 0, "zero"},
        {"0.00\"%\"", 2.5, "2,50%"},
        {"R$ #,##0.00", 1000, "R$ 1.000,00"},
        {"0.00", 1e15, "1000000000000000,00"},
        {"", 1.5, "1,5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloat(c.pattern, c.value, br), c.expected) << c.pattern << " " << c.value;
    }
    EXPECT_EQ(FormatFloatInvariant("#,##0.00", 1234.5), "1,234.50");
    EXPECT_EQ(FormatFloatInvariant("0.00", 2), "2.00");
    // Infinity has no digits to lay out, so the pattern is ignored.
    EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::infinity(), br), "INF");
}

TEST(FormatSettings, StrToFloatWithSeparators) {
    const TFormatSettings br = TFormatSettings::Brazilian();
    const std::pair<const char*, double> good[] = {
        {"1234,5", 1234.5}, {" -2,5 ", -2.5}, {"+3", 3},       {"1,5E3", 1500},
        {",5", 0.5},        {"5,", 5},        {"0", 0},        {"1e-2", 0.01},
        {"007", 7},
    };
    for (const auto& [text, value] : good) {
        EXPECT_DOUBLE_EQ(StrToFloat(text, br), value) << text;
    }
    // Thousand separators are refused on input although FormatFloat writes them. "1e999" is well
    // formed but too large for a double. StrToFloat must throw and TryStrToFloat come back empty
    // for the same texts.
    for (const char* text : {"1.234,5", "1.5", "abc", "", " ", "1,2,3", "1e", "inf", "nan", "1 000", "--1", ",", "1,5x",
                             "1e999"}) {
        EXPECT_THROW(StrToFloat(text, br), EConvertError) << text;
        EXPECT_FALSE(TryStrToFloat(text, br).has_value()) << text;
    }
    EXPECT_DOUBLE_EQ(StrToFloatInvariant("1234.5"), 1234.5);
    EXPECT_THROW(StrToFloatInvariant("1,5"), EConvertError);
    EXPECT_FALSE(TryStrToFloatInvariant("1,5").has_value());
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbourOnTheWrittenDigits) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    // At two decimals 2.665 lies midway between 2.66 and 2.67 and goes to the even 6. 1234.56775
    // and 1234.56785 meet at 1234.5678 from both sides. Negative decimals round to the left of the
    // point: 1250 at -2 is 12.5 hundreds, hence 1200.
    const Case cases[] = {
        {2.675, 2, 2.68},   // the double is a hair below 2.675, but 2.675 is what was written
        {2.665, 2, 2.66},
        {0.125, 2, 0.12},
        {0.135, 2, 0.14},
        {99.995, 2, 100.0},
        {2.5, 0, 2},
        {3.5, 0, 4},
        {-2.5, 0, -2},
        {-3.5, 0, -4},
        {0.5, 0, 0},
        {1.0049, 2, 1.0},
        {1.0051, 2, 1.01},
        {1234.56785, 4, 1234.5678},
        {1234.56775, 4, 1234.5678},
        {0.035 * 100, 4, 3.5},
        {0.00005, 4, 0},
        {0.00015, 4, 0.0002},
        {1250, -2, 1200},
        {1350, -2, 1400},
        {1.23, 6, 1.23},
        {0, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RoundHalfEven(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
    }
    // A number this large has no decimals left to round, so it must come back unchanged; NaN
    // likewise stays NaN.
    EXPECT_DOUBLE_EQ(RoundHalfEven(1e300, 2), 1e300);
    EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""), 2)));
}

}  // namespace
}  // namespace talvane
