/*
 * Checks a UTF-8 regular expression wrapper that is compiled once and then used to test, find,
 * list or replace matches, with static forms for single use. A missing match is an ordinary result
 * with empty values. Bad patterns, bad replacements and runaway matching raise RegexError instead.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(RegexTest, MatchTestWithAndWithoutCase) {
    struct Case {
        const char* pattern;
        bool ignoreCase;
        const char* subject;
        bool match;
    };
    // In the first row one digit, two groups of a dot and three digits, and ",89" fit.
    // "1234.567,89" fails because at most three digits may come before the first dot.
    const Case cases[] = {
        {"^\\d{1,3}(\\.\\d{3})*,\\d{2}$", false, "1.234.567,89", true},
        {"^\\d{1,3}(\\.\\d{3})*,\\d{2}$", false, "1234.567,89", false},
        {"<nProt>", false, "<NPROT>", false},
        {"<nProt>", true, "<NPROT>", true},
        {"serviço", true, "SERVIÇO", true},  // case folding beyond ASCII
        {"serviço", false, "SERVIÇO", false},
        {"^.{4}$", false, "ação", true},     // dot takes a code point, not a byte
        {"x", false, "", false},
        {"", false, "", true},
        {"b", false, "a\xE7" "b", true},     // invalid UTF-8 in the subject is no error
        {"a.b", false, "a\xE7" "b", false},  // and its byte matches nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
        EXPECT_EQ(Regex(c.pattern, c.ignoreCase).IsMatch(c.subject), c.match);
        // The static form takes the subject first and the pattern second, both as strings, so
        // swapped arguments would still compile.
        EXPECT_EQ(Regex::IsMatch(c.subject, c.pattern, c.ignoreCase), c.match);
    }
}

TEST(RegexTest, FirstMatchWithNumberedGroups) {
    // The \1 makes the closing tag repeat the opening name, and the optional third group gives a
    // case of a group that takes no part.
    const Regex re("<(\\w+)>(\\d+)(x)?</\\1>");
    EXPECT_EQ(re.GroupCount(), 3u);
    const RegexMatch m = re.Match("ev: <nSeqEvento>12</nSeqEvento> <a>3</a>");
    ASSERT_TRUE(m.success);
    EXPECT_EQ(m.Value(), "<nSeqEvento>12</nSeqEvento>");
    EXPECT_EQ(m.position, 4u);
    EXPECT_EQ(m.length, m.Value().size());
    EXPECT_EQ(m.Group(1), "nSeqEvento");
    EXPECT_EQ(m.Group(2), "12");
    EXPECT_EQ(m.Group(3), "");   // took no part
    EXPECT_EQ(m.Group(99), "");  // no such group
    // The whole match plus three groups; the group that took no part keeps its entry, so the
    // numbering stays stable.
    ASSERT_EQ(m.groups.size(), 4u);

    // The search resumes where the last match ended: 4 + 27 = 31, an offset into the same subject.
    const RegexMatch next = re.Match("ev: <nSeqEvento>12</nSeqEvento> <a>3</a>", m.position + m.length);
    ASSERT_TRUE(next.success);
    EXPECT_EQ(next.Group(1), "a");

    const RegexMatch none = re.Match("nothing here");
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.Value(), "");
    // A start beyond the subject's 8 bytes means no match, not an error.
    EXPECT_FALSE(re.Match("<a>1</a>", 100).success);  // start past the end
}

TEST(RegexTest, AllMatchesIncludingEmptyOnes) {
    const auto ms = Regex("\\d+").Matches("a1b22c333");
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].Value(), "1");
    EXPECT_EQ(ms[2].Value(), "333");
    EXPECT_EQ(ms[2].position, 6u);

    EXPECT_TRUE(Regex("z").Matches("abc").empty());
    // Empty matches advance by one character, multi-byte ones included.
    EXPECT_EQ(Regex("x*").Matches("çax").size(), 4u);  // "", "", "x", ""
    const auto v = Regex("(?i)V(\\d+)_(\\d+)").Matches("tabela_v1_02.xlsx e V2_10");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].Group(1), "1");
    EXPECT_EQ(v[1].Group(2), "10");
}

TEST(RegexTest, ReplaceAll) {
    struct Case {
        const char* pattern;
        bool ignoreCase;
        const char* subject;
        const char* replacement;
        const char* expected;
    };
    // In the "[${2}]" row the match "a" leaves group 2 unset and gives "[]", then "b" gives "[b]".
    // "$$" stands for one plain dollar sign, and the empty pattern matches before, between and
    // after the letters.
    const Case cases[] = {
        {"<[^>]*>", false, "<html><b>Erro</b> 500</html>", "", "Erro 500"},
        {"\\.", false, "1.234.567,89", "", "1234567,89"},
        {"(\\d+)/(\\d+)", false, "12/05 e 1/2", "$2-$1", "05-12 e 2-1"},
        {"(a)|(b)", false, "ab", "[${2}]", "[][b]"},
        {"x", false, "axbx", "$$", "a$b$"},
        {"Ç", true, "ção Ção", "c", "cão cão"},
        {"q", false, "abc", "z", "abc"},
        {"", false, "ab", "-", "-a-b-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Regex(c.pattern, c.ignoreCase).Replace(c.subject, c.replacement), c.expected);
    }
    // Results longer than the first guess of the output size.
    EXPECT_EQ(Regex::Replace(std::string(1000, 'a'), "a", "bbbb"), std::string(4000, 'b'));
}

TEST(RegexTest, BadPatternsAndReplacementsRaise) {
    // In turn: an open group, an open class, a reversed range, a trailing backslash, a duplicate
    // group name and a quantifier with nothing to repeat.
    for (const char* bad : {"(", "[a-", "a{2,1}", "\\", "(?<n>a)(?<n>b)", "*a"}) {
        SCOPED_TRACE(bad);
        try {
            Regex re(bad);
            FAIL() << "compiled";
        } catch (const RegexError& e) {
            // The message must quote the pattern, so that the caller can see which one failed.
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos);
        }
    }
    // The pattern has a single group, so $9 refers to nothing; it raises instead of inserting an
    // empty text.
    EXPECT_THROW(Regex("(a)").Replace("a", "$9"), RegexError);
    EXPECT_THROW(Regex("a").Replace("a", "${1"), RegexError);
}

TEST(RegexTest, RunawayBacktrackingIsAnErrorNotAHang) {
    // The nested quantifiers can split forty letters in exponentially many ways, and the final "b"
    // makes every one of them fail.
    const Regex re("^(a+)+$");
    const std::string subject = std::string(40, 'a') + "b";
    // Raising keeps "gave up" distinct from "does not match", which a plain false would hide.
    EXPECT_THROW(re.IsMatch(subject), RegexError);
}

}  // namespace
}  // namespace talvane
