/*
 * Checks the text helpers for UTF-8 validation, counting and slicing, Latin-1 letter case, CP1252
 * conversion, and small parsing and formatting jobs. Most tests walk a table of inputs and
 * expected results and put the failing row in a trace or message, so a new edge case is usually
 * one more row. Malformed bytes are a recurring input: counting, slicing and conversion take each
 * one as a unit of its own instead of failing. The last test has no expected values and instead
 * checks the helpers against one another on random mixtures of bytes.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace talvane {
namespace {

// The text is a std::string because some rows carry a NUL, which would end a C string early. The
// length is also checked for invalid text.
struct LengthCase {
    std::string text;
    bool valid;
    std::size_t length;
};

// A rejected sequence counts one unit per byte, an accepted one counts one in all: F4 8F BF BF
// gives 1, while F4 90 80 80, just above the last code point, gives 4.
TEST(Utf8Test, ValidityAndLengthOnTheEdges) {
    const LengthCase cases[] = {
        {"", true, 0},
        {"abc", true, 3},
        {"ação", true, 4},
        {"º", true, 1},                          // C2 BA: one code point, not two
        {"€", true, 1},                          // three bytes
        {"\xF0\x9F\x98\x80", true, 1},          // four bytes (emoji)
        {"\xF4\x8F\xBF\xBF", true, 1},          // U+10FFFF, the last code point
        {"\xF4\x90\x80\x80", false, 4},         // above U+10FFFF
        {"\xC0\xAF", false, 2},                 // overlong "/"
        {"\xE0\x80\xAF", false, 3},             // overlong, three bytes
        {"\xED\xA0\x80", false, 3},             // surrogate
        {"a\xC3", false, 2},                    // truncated at the end
        {"\xC3(", false, 2},                    // lead byte without continuation
        {"\x80", false, 1},                     // stray continuation
        {"\xFF\xFE", false, 2},
        {"a\xE7\xE3o", false, 4},               // CP1252 "ação" without the first letter
        {std::string("a\0b", 3), true, 3},      // NUL is a code point like any other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidUtf8(c.text), c.valid);
        EXPECT_EQ(Utf8Length(c.text), c.length);
    }
}

// ASCII is scanned eight bytes at a time: every case reads the same at each place of that scan.
TEST(Utf8Test, TheEdgesReadTheSameAfterAndBeforeAnyRunOfAscii) {
    // The lone lead byte C3 stays invalid in every combination because the padding after it is
    // 'Y', which is ASCII and cannot complete it. A row here must not change meaning when ASCII is
    // put around it.
    const LengthCase cases[] = {
        {"ação", true, 4},           {"€", true, 1},           {"\xF0\x9F\x98\x80", true, 1},
        {"\xF4\x90\x80\x80", false, 4}, {"\xC0\xAF", false, 2},  {"\xED\xA0\x80", false, 3},
        {"\xC3", false, 1},          {"\x80", false, 1},       {"\xE7\xE3", false, 2},
        {"\x7F", true, 1},          {std::string("\0", 1), true, 1},
    };
    for (const auto& c : cases) {
        // Lengths 0 to 17 put the piece at every offset of an eight-byte block, with up to two
        // whole blocks before it.
        for (std::size_t antes = 0; antes <= 17; ++antes) {
            // These lengths end the text right after the piece, one byte past it, and just under,
            // at and just over a full block.
            for (std::size_t depois : {0, 1, 7, 8, 9}) {
                SCOPED_TRACE(c.text + " " + std::to_string(antes) + "+" + std::to_string(depois));
                const std::string a(antes, 'x'), d(depois, 'Y');
                const std::string t = a + c.text + d;
                EXPECT_EQ(IsValidUtf8(t), c.valid);
                EXPECT_EQ(Utf8Length(t), antes + c.length + depois);
                // Decoding yields one element per counted unit, invalid bytes included, so both
                // functions must split the text in the same places.
                EXPECT_EQ(Utf8Length(t), Utf8ToU32(t).size());
                // ASCII passes through unchanged, so converting the joined text must equal the
                // padding around the piece converted alone.
                EXPECT_EQ(Utf8ToCp1252(t), a + Utf8ToCp1252(c.text) + d);
            }
        }
    }
}

// Positions are zero-based code points. In "Não é só" the é is number 4 although it starts at byte
// 5, because ã takes two bytes. A start at or past the end gives an empty text, and a count that
// is too large stops at the end.
TEST(Utf8Test, SubstringCountsCodePointsAndNeverSplitsOne) {
    const std::string t = "Não é só";
    EXPECT_EQ(Utf8Substr(t, 0, 3), "Não");
    EXPECT_EQ(Utf8Substr(t, 4, 1), "é");
    EXPECT_EQ(Utf8Substr(t, 6), "só");
    EXPECT_EQ(Utf8Substr(t, 7, 100), "ó");
    EXPECT_EQ(Utf8Substr(t, 8), "");
    EXPECT_EQ(Utf8Substr(t, 50, 2), "");
    EXPECT_EQ(Utf8Substr(t, 2, 0), "");
    EXPECT_EQ(Utf8Left("çççç", 2), "çç");
    // Invalid bytes are units of their own and come through unchanged.
    EXPECT_EQ(Utf8Substr("a\xE7z", 1, 1), "\xE7");
    EXPECT_EQ(Utf8Left("\xC3", 5), "\xC3");
}

// Valid text survives the trip to UTF-32 and back. Invalid input does not: bad bytes, surrogates
// and values above U+10FFFF become U+FFFD, so the source bytes cannot be recovered.
TEST(Utf8Test, CodePointRoundTrip) {
    const std::string t = "R$ 1.000,00 – ç€\xF0\x9F\x98\x80";
    EXPECT_EQ(U32ToUtf8(Utf8ToU32(t)), t);
    EXPECT_EQ(Utf8ToU32("a\xFF"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(U32ToUtf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), "\uFFFD\uFFFD");
}

TEST(TextTest, TrimRemovesControlsAndBlanksOnly) {
    EXPECT_EQ(Trim(" \t\r\n abc \x01\n"), "abc");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim(" a b "), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Trim("\u00A0a\u00A0"), "\u00A0a\u00A0");  // no-break space is text, not a blank
    // The first byte of ç is C3, negative where char is signed, so comparing it with the space as
    // a signed value would wrongly trim it.
    EXPECT_EQ(Trim(" ção "), "ção");
}

// Latin-1 pairs lie 0x20 apart, as with ç U+00E7 and Ç U+00C7, but so do × and ÷, and ß and ÿ.
// Those four are exceptions to the offset: without them ÿ would turn into ß.
TEST(TextTest, PortugueseLetterCase) {
    struct Case {
        const char* lower;
        const char* upper;
    };
    const Case cases[] = {
        {"abc xyz 123", "ABC XYZ 123"},
        {"ação", "AÇÃO"},
        {"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"},
        {"×÷", "×÷"},  // signs, not letters
        {"ß", "ß"},
        {"ÿ", "ÿ"},
        {"€ œ", "€ œ"},  // outside Latin-1: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower);
        EXPECT_EQ(UpperCase(c.lower), c.upper);
        EXPECT_EQ(LowerCase(c.upper), c.lower);
    }
    EXPECT_EQ(UpperCase("a\xE7z"), "A\xE7Z");  // invalid byte kept
}

TEST(TextTest, SameTextAndCompareTextIgnoreCase) {
    EXPECT_TRUE(SameText("Município", "MUNICÍPIO"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("Municipio", "MUNICÍPIO"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("abd", "ABC"), 0);
    EXPECT_LT(CompareText("ab", "ABC"), 0);
    EXPECT_EQ(CompareText("çÃO", "ÇãO"), 0);
    EXPECT_FALSE(SameText("\xE7", "ç"));  // an invalid byte equals no letter
    // Letters, digits and signs of ASCII against each other and against what is not ASCII.
    struct Case {
        const char* a;
        const char* b;
        int sinal;
    };
    // The underscore rows fix the direction of folding: "_" is 5F, above "A" (41) but below "a"
    // (61), so letters compare as capitals. "@" and "`" also lie 0x20 apart, yet are not letters
    // and must stay different.
    const Case cases[] = {
        {"Url_Producao", "URL_PRODUCAO", 0}, {"[a]", "[A]", 0}, {"_", "a", 1}, {"_", "A", 1},
        {"a", "á", -1}, {"z", "Á", -1}, {"Zé", "ZÉ", 0}, {"ãb", "Ãa", 1}, {"a\xE7", "A\xE7", 0},
        {"\xE7", "b", 1}, {"a\xE7", "aé", 1}, {"abc", "ab", 1}, {"", "a", -1}, {"@", "`", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const int r = CompareText(c.a, c.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sinal);
        // Swapping the arguments must flip the sign, which sorting with this function depends on.
        const int inversa = CompareText(c.b, c.a);
        EXPECT_EQ((inversa > 0) - (inversa < 0), -c.sinal);
    }
}

TEST(Cp1252Test, TheHighRangeMapsAsWindowsDoes) {
    struct Case {
        unsigned char byte;
        char32_t cp;
    };
    const Case cases[] = {
        {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026},
        {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160},
        {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8E, 0x017D}, {0x91, 0x2018}, {0x92, 0x2019},
        {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014},
        {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A}, {0x9C, 0x0153},
        {0x9E, 0x017E}, {0x9F, 0x0178},
        // undefined in the code page: C1 control of the same value
        {0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90}, {0x9D, 0x9D},
        // Latin-1 range is the identity
        {0xA0, 0xA0}, {0xBA, 0xBA}, {0xC7, 0xC7}, {0xE3, 0xE3}, {0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        const std::string byte(1, static_cast<char>(c.byte));
        std::string utf8;
        // The expected UTF-8 is built from the code point, so each row checks both directions of
        // the mapping from one pair of numbers.
        AppendUtf8(utf8, c.cp);
        EXPECT_EQ(Cp1252ToUtf8(byte), utf8);
        EXPECT_EQ(Utf8ToCp1252(utf8), byte);
    }
}

TEST(Cp1252Test, WholeTextsBothWays) {
    EXPECT_EQ(Cp1252ToUtf8("Servi\xE7o \x96 R\x80 10"), "Serviço – R€ 10");
    EXPECT_EQ(Utf8ToCp1252("Serviço – R€ 10"), "Servi\xE7o \x96 R\x80 10");
    // Not representable: replaced, one mark per code point or invalid byte.
    EXPECT_EQ(Utf8ToCp1252("a\xF0\x9F\x98\x80 Ω"), "a? ?");
    // Byte 80 is the euro sign, so U+0080 has no byte left to map to. U+0081 does convert, because
    // byte 81 is undefined and stands for the control of the same value.
    EXPECT_EQ(Utf8ToCp1252("\u0080"), "?");  // C1 control that the code page does not carry
    EXPECT_EQ(Utf8ToCp1252("a\xC3z", '_'), "a_z");
    std::string all;
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_TRUE(IsValidUtf8(Cp1252ToUtf8(all)));
    // The full round trip works only because the five undefined bytes map to controls and back. If
    // they became replacement marks, they would be lost.
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

// The decision covers the whole text: one invalid byte makes all of it CP1252. So C3 A7 E7 reads
// as "Ã§ç", although its first two bytes alone are a valid ç. The BOM goes in both cases, or it
// would show up as three stray characters in CP1252 text.
TEST(Cp1252Test, EnsureUtf8ReadsUtf8ElseCp1252) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"ação", "ação"},                        // valid UTF-8 stays (no double encoding)
        {"a\xE7\xE3o", "ação"},                  // CP1252
        {"\xEF\xBB\xBF" "ação", "ação"},            // BOM removed
        {"\xEF\xBB\xBF" "a\xE7\xE3o", "ação"},
        {"\x93x\x94", "“x”"},
        {"ç\xE7", "Ã§ç"},                        // mixed: the whole text is CP1252
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(EnsureUtf8(c.bytes), c.expected);
    }
}

// Letters and digits are kept in their order and case, and a NUL in the middle does not end the
// scan.
TEST(TextTest, DigitsAndLettersOnly) {
    struct Case {
        std::string text, digits, lettersAndDigits;
    };
    const Case cases[] = {
        {"", "", ""},
        {"12.345.678/0001-95", "12345678000195", "12345678000195"},
        {"12.ABC.345/01DE-35", "1234501" "35", "12ABC34501DE35"},
        {" a-b_c ", "", "abc"},
        {"São 1º", "1", "So1"},  // accented letters and the ordinal sign are not ASCII
        {std::string("9\0" "8\xFF", 4), "98", "98"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DigitsOnly(c.text), c.digits) << c.text;
        EXPECT_EQ(LettersAndDigitsOnly(c.text), c.lettersAndDigits) << c.text;
    }
}

// A line end closes a line and does not open another, so "a\n" is one line and an empty text has
// none. CR LF counts as one end: in "a\r\r\n" the first CR closes "a" and the pair closes an empty
// line.
TEST(TextTest, SplitLinesOnEveryLineEnd) {
    using Lines = std::vector<std::string>;
    const std::pair<std::string, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\r\n", {"a", ""}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {" x \r\n", {" x "}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines) << testing::PrintToString(text);
}

TEST(TextTest, NonEmptyDigitsPredicate) {
    // There is no limit on length or value: the 22-digit row exceeds a 64-bit integer and still
    // passes, so true does not mean the number fits. The last literal is split because "\02" would
    // be read as a single octal escape.
    const std::pair<std::string, bool> cases[] = {
        {"", false},  // an empty text is not a number
        {"0", true},
        {"0012345678901234567890", true},
        {" 12", false},
        {"12 ", false},
        {"-1", false},
        {"1.0", false},
        {"12a", false},
        {"\xD9\xA1", false},  // an Arabic-Indic digit is not ASCII
        {std::string("1\0" "2", 3), false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(IsNonEmptyDigits(text), expected) << testing::PrintToString(text);
}

// Folding covers accented Latin-1 letters as well as ASCII, and an empty prefix matches any text,
// even an empty one.
TEST(TextTest, StartsWithIgnoringCase) {
    const struct {
        std::string text, prefix;
        bool expected;
    } cases[] = {
        {"HTTPS://a", "https://", true}, {"https://a", "HTTP", true}, {"http", "https", false},
        {"", "", true},                  {"abc", "", true},           {"", "a", false},
        {"Ção x", "ção", true},          {"ab", "b", false},          {"AM/PM", "am/pm", true},
    };
    for (const auto& c : cases) EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
}

// The search resumes after the text just inserted, so it ends even when the replacement contains
// the pattern. Matches do not overlap: "aaaa" holds two "aa", not three.
TEST(TextTest, ReplaceAllLeftToRight) {
    const struct {
        std::string text, from, to, expected;
    } cases[] = {
        {"a%X%b%X%", "%X%", "1", "a1b1"},
        {"aaa", "a", "aa", "aaaaaa"},  // what was put in is not looked into again
        {"aaaa", "aa", "b", "bb"},
        {"abc", "", "x", "abc"},       // an empty pattern changes nothing
        {"&amp;lt;", "&amp;", "&", "&lt;"},
        {"xyz", "q", "r", "xyz"},
        {"", "a", "b", ""},
        {"a.b.c", ".", "", "abc"},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        ReplaceAll(t, c.from, c.to);
        EXPECT_EQ(t, c.expected) << c.text << " / " << c.from << " -> " << c.to;
    }
}

// Breaks are deleted, not turned into spaces, so words on two lines join: "ção\n€" becomes "ção€".
// Indentation after a break stays.
TEST(TextTest, WithoutLineBreaksDropsCrAndLfOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"<a>\r\n  <b/>\n</a>\r", "<a>  <b/></a>"},
        {"a\tb c", "a\tb c"},
        {"\n\r\n", ""},
        {"ção\n€", "ção€"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(WithoutLineBreaks(text), expected) << testing::PrintToString(text);
}

// The width is a minimum that counts digits and not the sign, so -5 at width 3 takes four
// characters. INT64_MIN has a magnitude that does not fit in int64_t, so it cannot simply be
// negated; its 19 digits get one zero at width 20.
TEST(TextTest, ZeroPaddedPutsTheSignBeforeTheZeros) {
    const struct {
        std::int64_t value;
        std::size_t width;
        const char* expected;
    } cases[] = {
        {5, 3, "005"},
        {-5, 3, "-005"},
        {0, 3, "000"},
        {1234, 3, "1234"},
        {-1234, 2, "-1234"},
        {7, 0, "7"},
        {42, 15, "000000000000042"},
        {INT64_MIN, 20, "-09223372036854775808"},
        {INT64_MAX, 1, "9223372036854775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZeroPadded(c.value, c.width), c.expected) << c.value << " / " << c.width;
}

// Blanks around the number are ignored, and anything else that is not an optional minus and digits
// gives 0, as does a value out of range. A caller cannot tell a bad text from a real zero.
TEST(TextTest, IntegerOrZeroReadsTheWholeText) {
    const std::pair<std::string, std::int64_t> cases[] = {
        {"", 0},
        {"42", 42},
        {"  0042\r\n", 42},
        {"-7", -7},
        {"+7", 0},
        {"12a", 0},
        {"1 2", 0},
        {"1.5", 0},
        {"999999999999999", 999999999999999},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},  // out of range
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(IntegerOrZero(text), expected) << testing::PrintToString(text);
}

TEST(Utf8Test, ArbitraryBytesKeepTheHelpersConsistent) {
    // The fixed seed and the plain remainder, instead of a library distribution, give the same
    // sequence everywhere, so the traced round number is enough to reproduce a failure.
    std::mt19937 rng(2026);
    // Broken pieces can join into valid ones: C3 followed by 80 is À. Validity is therefore asked
    // of each finished text and not assumed from its pieces.
    const std::string pieces[] = {"a", "ç", "€", "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xE2\x82", "\xFF", " ", "\x96"};
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        for (unsigned n = rng() % 12; n > 0; --n) t += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(i);
        const std::size_t len = Utf8Length(t);
        EXPECT_EQ(Utf8ToU32(t).size(), len);
        // An empty text has no position to draw, and a remainder by zero would be undefined.
        const std::size_t cut = len ? rng() % len : 0;
        EXPECT_EQ(Utf8Left(t, cut) + Utf8Substr(t, cut), t);
        const std::string fixed = EnsureUtf8(t);
        EXPECT_TRUE(IsValidUtf8(fixed));
        if (IsValidUtf8(t)) {
            // This equality holds because no mixture of these pieces can form a BOM, which
            // EnsureUtf8 would remove.
            EXPECT_EQ(fixed, t);
            EXPECT_EQ(LowerCase(UpperCase(LowerCase(t))), LowerCase(t));
        }
        EXPECT_EQ(UpperCase(t).size(), t.size());  // Latin-1 pairs keep their byte length
        EXPECT_TRUE(SameText(UpperCase(t), LowerCase(t)));
    }
}

}  // namespace
}  // namespace talvane
