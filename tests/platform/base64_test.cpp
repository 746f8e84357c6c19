/*
 * Checks that Base64 encoding gives padded text on one line, and that decoding returns the
 * original bytes and tolerates damaged text. Known pairs fix the alphabet and the padding, and
 * round trips cover all byte values and random lengths. Odd input is expected to give whatever
 * bytes can be recovered, not an error.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace talvane {
namespace {

TEST(Base64Test, EncodesTheStandardVectors) {
    struct Case {
        const char* raw;
        const char* b64;
    };
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(Base64Encode(std::string_view(c.raw)), c.b64);
        EXPECT_EQ(Base64Decode(c.b64), c.raw);
    }
}

TEST(Base64Test, AllBytesRoundTripOnOneLine) {
    std::string all;
    // 7 is odd, so any 256 consecutive steps give each byte value once. The extra byte leaves a
    // remainder of one, which ends the text in padding.
    for (int i = 0; i < 3 * 256 + 1; ++i) all.push_back(static_cast<char>(i * 7));
    const std::string b64 = Base64Encode(all);
    EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(b64.find('+'), std::string::npos);
    EXPECT_NE(b64.find('/'), std::string::npos);
    EXPECT_EQ(Base64Decode(b64), all);
    const std::vector<std::uint8_t> bytes(all.begin(), all.end());
    EXPECT_EQ(Base64Encode(bytes), b64);
    EXPECT_EQ(Base64DecodeBytes(b64), bytes);
}

TEST(Base64Test, LenientDecodingOfOddInput) {
    struct Case {
        std::string text;
        std::string raw;
    };
    // The last case passes its length, 5, because the constructor taking only a pointer would stop
    // at the zero byte.
    const Case cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},        // line breaks skipped
        {" Zm 9v\tYg = = ", "foob"},      // blanks skipped
        {"Zm9v*Y!m#F-y", "foobar"},        // anything outside the alphabet skipped
        {"Zm9vYg", "foob"},                // padding missing
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},                  // a lone closing character is dropped
        {"Z", ""},
        {"====", ""},
        {"!!!", ""},
        {"Zg==Zm8=", "ffo"},               // joined texts decode piece by piece
        {"Zh==", "f"},                     // spare bits ignored
        {"Zm9v====YmFy", "foobar"},
        {std::string("Zm\0" "9v", 5), "foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Decode(c.text), c.raw);
    }
}

TEST(Base64Test, RandomBytesRoundTripAndRandomTextNeverFails) {
    // The fixed seed repeats the same inputs on each run.
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        std::string raw(rng() % 100, '\0');
        for (auto& c : raw) c = static_cast<char>(rng());
        const std::string b64 = Base64Encode(raw);
        EXPECT_EQ(b64.size() % 4, 0u);
        // The 2 is slack above the integer division: 7 characters allow 5 + 2 bytes.
        EXPECT_EQ(Base64Decode(b64), raw);
        // Arbitrary text decodes to at most three bytes per four characters.
        EXPECT_LE(Base64Decode(raw).size(), raw.size() * 3 / 4 + 2);
    }
}

}  // namespace
}  // namespace talvane
