// UTF-8 text helpers: code-point counting, trimming, Portuguese letter case and the CP1252 bridge.
//
// Text is UTF-8 in std::string throughout. Where bytes are not valid UTF-8, every helper here treats
// each offending byte as one unit of its own and leaves it untouched, so nothing is lost or reordered
// and no helper throws on bad input. None of these depends on the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

// One step of UTF-8 decoding at a byte position.
struct Utf8Unit {
    char32_t codePoint = 0;  // U+FFFD when the unit is an invalid byte
    std::size_t length = 0;  // bytes taken: 1..4, 0 only at the end of the text
    bool valid = false;
};

// Decodes the unit starting at byte `pos`. Overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid and take exactly one byte.
Utf8Unit Utf8DecodeAt(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

bool IsValidUtf8(std::string_view text) noexcept;

// Number of code points; each invalid byte counts as one.
std::size_t Utf8Length(std::string_view text) noexcept;

// The code points [start, start + count) as bytes (count npos: to the end). Positions beyond the end
// give an empty or shortened result, never an error; a valid sequence is never split.
std::string Utf8Substr(std::string_view text, std::size_t start,
                       std::size_t count = std::string_view::npos);

// Whole code points from the start, at most `count` of them.
std::string Utf8Left(std::string_view text, std::size_t count);

// Code points as UTF-32; invalid bytes become U+FFFD.
std::u32string Utf8ToU32(std::string_view text);
std::string U32ToUtf8(std::u32string_view text);

// Removes leading / trailing bytes at or below the blank (controls, CR, LF, TAB and the blank).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string_view TrimView(std::string_view text) noexcept;

// Letter case for Portuguese text: ASCII letters and the accented letters of Latin-1
// (U+00C0..U+00DE <-> U+00E0..U+00FE, without the multiplication and division signs). Other code
// points, U+00DF and U+00FF among them, and invalid bytes are kept as they are.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
char32_t UpperCaseCodePoint(char32_t codePoint) noexcept;
char32_t LowerCaseCodePoint(char32_t codePoint) noexcept;

// Equality and ordering with letter case ignored, by the same rules as UpperCase.
bool SameText(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;

// Windows-1252 bytes to UTF-8. The five bytes that code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 controls of the same value, as Windows does, so they round-trip.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252 bytes. Code points the code page cannot hold, and invalid bytes, become
// `replacement`.
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');

// Bytes from outside: kept as they are when valid UTF-8 (a leading BOM removed), read as
// Windows-1252 otherwise.
std::string EnsureUtf8(std::string_view bytes);

// The ASCII digits of the text / its ASCII letters and digits, in order; everything else (masks,
// blanks, accented letters) is dropped.
std::string DigitsOnly(std::string_view text);
std::string LettersAndDigitsOnly(std::string_view text);

// True when the text has at least one character and every one is an ASCII digit: "" is false.
bool IsNonEmptyDigits(std::string_view text) noexcept;

// True when the text starts with `prefix`, letter case ignored by the rules of SameText.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

// Every occurrence of `from` replaced by `to`, left to right, without looking again into what was
// put in; an empty `from` changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// The text without its CR and LF bytes.
std::string WithoutLineBreaks(std::string_view text);

// The decimal digits of the value left-filled with "0" to `width`, the minus sign before them:
// (5, 3) gives "005" and (-5, 3) "-005".
std::string ZeroPadded(std::int64_t value, std::size_t width);

// The whole text, blanks around it aside, read as a 64-bit decimal integer with an optional minus
// sign; 0 when it is not one (empty, other characters, out of range).
std::int64_t IntegerOrZero(std::string_view text) noexcept;

// The lines of a text: CR LF, LF and a lone CR each end a line; a line end at the very end of the
// text opens no further line, so "" gives no line and "a\n" one.
std::vector<std::string> SplitLines(std::string_view text);

// True when the text starts with the UTF-8 byte-order mark.
bool HasUtf8Bom(std::string_view bytes) noexcept;
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace talvane
