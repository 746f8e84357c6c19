/*
 * Decodes, encodes, measures, compares and converts UTF-8 text held in plain byte strings.
 * Utf8DecodeAt is the base of the character-wise functions: inside the text it consumes at least
 * one byte, even for an invalid sequence, so their loops end on malformed input. Validation,
 * counting and the Windows-1252 encoder skip runs of ASCII through AsciiRunEnd. The trimming,
 * digit and line helpers work on bytes, which cannot split a character because the bytes they look
 * for are ASCII and multi-byte sequences contain none.
 */
#include "platform/text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace talvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; the undefined five keep the C1 control of the same value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The end of the run of ASCII bytes from `pos`, eight at a time while they last.
std::size_t AsciiRunEnd(std::string_view text, std::size_t pos) noexcept {
    while (text.size() - pos >= 8) {
        // memcpy reads the block without needing alignment, and the mask tests the top bit of the
        // eight bytes at once, whatever the byte order. A block with a non-ASCII byte is left to
        // the byte loop, which finds the exact end.
        std::uint64_t w;
        std::memcpy(&w, text.data() + pos, sizeof w);
        if (w & 0x8080808080808080ull) break;
        pos += 8;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

bool IsContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Control characters count as blank along with the space; the unsigned cast keeps bytes from 0x80
// up from looking negative and being trimmed.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= 0x20; }

template <typename Map>
std::string MapCodePoints(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Unit u = Utf8DecodeAt(text, pos);
        if (u.valid) {
            AppendUtf8(out, map(u.codePoint));
        } else {
            // An invalid byte is copied as it is, so changing case does not damage text in another
            // encoding.
            out.push_back(text[pos]);
        }
        pos += u.length;
    }
    return out;
}

// Case-folded code point for comparisons; an invalid byte folds to a value above every code point
// so that it sorts after valid text and never equals one.
char32_t FoldAt(std::string_view text, std::size_t& pos) noexcept {
    const Utf8Unit u = Utf8DecodeAt(text, pos);
    // Read before `pos` moves on; the caller guarantees that `pos` is inside the text.
    const auto byte = static_cast<unsigned char>(text[pos]);
    pos += u.length;
    return u.valid ? UpperCaseCodePoint(u.codePoint) : 0x110000 + byte;
}

}  // namespace

// Past the end the length is 0; an invalid or cut sequence gives U+FFFD with length 1, so decoding
// resumes at the very next byte. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, with length 2.
Utf8Unit Utf8DecodeAt(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return {0, 0, false};
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes; C0 80 would decode to 0, below 0x80, and
    // is refused as an overlong form.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    // The lead byte and `need` more must fit: a three-byte lead with only two bytes left is
    // refused before anything is read past the end.
    if (text.size() - pos <= need) return {kReplacement, 1, false};
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!IsContinuation(b)) return {kReplacement, 1, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters, even when their bytes are well
    // formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
    return {cp, need + 1, true};
}

// A surrogate or out-of-range value is written as U+FFFD, so the appended bytes are valid UTF-8.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            pos = AsciiRunEnd(text, pos);
            continue;
        }
        const Utf8Unit u = Utf8DecodeAt(text, pos);
        if (!u.valid) return false;
        pos += u.length;
    }
    return true;
}

std::size_t Utf8Length(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            const std::size_t fim = AsciiRunEnd(text, pos);
            n += fim - pos;
            pos = fim;
        } else {
            // Each invalid byte counts as one character, the same unit that Utf8Substr steps over.
            pos += Utf8DecodeAt(text, pos).length;
            ++n;
        }
    }
    return n;
}

// Both arguments count characters, and running off the end just shortens the result. For "ação"
// with start 1 and count 2, the first loop stops at byte 1 and the second at byte 5, giving "çã".
std::string Utf8Substr(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < start && pos < text.size(); ++i) pos += Utf8DecodeAt(text, pos).length;
    const std::size_t from = pos;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) pos += Utf8DecodeAt(text, pos).length;
    return std::string(text.substr(from, pos - from));
}

std::string Utf8Left(std::string_view text, std::size_t count) { return Utf8Substr(text, 0, count); }

std::u32string Utf8ToU32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Unit u = Utf8DecodeAt(text, pos);
        // An invalid byte becomes U+FFFD here, so converting back with U32ToUtf8 does not restore
        // it.
        out.push_back(u.codePoint);
        pos += u.length;
    }
    return out;
}

std::string U32ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) AppendUtf8(out, cp);
    return out;
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view TrimView(std::string_view text) noexcept {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string TrimLeft(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && IsBlank(text[b])) ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

char32_t UpperCaseCodePoint(char32_t c) noexcept {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // Latin-1 letters lie 0x20 apart, as in ASCII: 0xE9 becomes 0xC9. 0xF7 is the division sign,
    // and 0xFF stays because its capital is outside this block. Letters beyond Latin-1 are left
    // unchanged.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    return c;
}

char32_t LowerCaseCodePoint(char32_t c) noexcept {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    // 0xD7 is the multiplication sign, not a letter; 0xDF has no capital in this block and lies
    // outside the range.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    return c;
}

std::string UpperCase(std::string_view text) { return MapCodePoints(text, UpperCaseCodePoint); }

std::string LowerCase(std::string_view text) { return MapCodePoints(text, LowerCaseCodePoint); }

// Orders by folded code point, not by the rules of a language, and builds no folded copies, which
// lets it be noexcept.
int CompareText(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // The OR is below 0x80 only when both bytes are.
        if ((ca | cb) < 0x80) {
            // Both ASCII: the fold is the ASCII upper case, and each is a whole unit.
            const char32_t x = ca >= 'a' && ca <= 'z' ? ca - 0x20 : ca;
            const char32_t y = cb >= 'a' && cb <= 'z' ? cb - 0x20 : cb;
            ++i, ++j;
            if (x != y) return x < y ? -1 : 1;
            continue;
        }
        const char32_t x = FoldAt(a, i);
        const char32_t y = FoldAt(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    // One text ran out with everything equal so far, so the shorter sorts first: "abc" against
    // "ABCD" gives -1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool SameText(std::string_view a, std::string_view b) noexcept { return CompareText(a, b) == 0; }

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b < 0xA0) {
            AppendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            // From 0xA0 up the byte value is the code point itself.
            AppendUtf8(out, b);
        }
    }
    return out;
}

// A character gives one output byte, or `replacement` when Windows-1252 lacks it; an invalid input
// byte gives one `replacement` as well.
std::string Utf8ToCp1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            // A run of ASCII goes as it is.
            const std::size_t fim = AsciiRunEnd(text, pos);
            out.append(text.data() + pos, fim - pos);
            pos = fim;
            continue;
        }
        const Utf8Unit u = Utf8DecodeAt(text, pos);
        pos += u.length;
        const char32_t cp = u.codePoint;
        if (!u.valid) {
            out.push_back(replacement);
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
        } else {
            char mapped = replacement;
            // Searches the decoding table backwards: U+20AC is at index 0 and gives 0x80. U+0085
            // is not in the table, as byte 0x85 stands for U+2026, so it is replaced.
            for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
                if (kCp1252High[i] == cp) {
                    mapped = static_cast<char>(0x80 + i);
                    break;
                }
            }
            out.push_back(mapped);
        }
    }
    return out;
}

bool HasUtf8Bom(std::string_view bytes) noexcept { return bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom; }

std::string EnsureUtf8(std::string_view bytes) {
    if (HasUtf8Bom(bytes)) bytes.remove_prefix(kUtf8Bom.size());
    // Valid UTF-8 is tested first because the Windows-1252 conversion accepts every byte and would
    // garble it. A lone E9 fails the test and becomes C3 A9.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

std::string DigitsOnly(std::string_view text) {
    std::string r;
    for (char c : text)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

std::string LettersAndDigitsOnly(std::string_view text) {
    std::string r;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) r += c;
    return r;
}

bool IsNonEmptyDigits(std::string_view text) noexcept {
    // Without this the loop would accept an empty text.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    // Cutting by bytes works because the case folding keeps a character's encoded length.
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Built into a new text: replacing in place moves the rest of the text at every match.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty `from` matches everywhere and would never move the search forward.
    if (from.empty()) return;
    std::size_t p = text.find(from);
    if (p == std::string::npos) return;
    std::string r;
    r.reserve(text.size());
    std::size_t start = 0;
    for (; p != std::string::npos; p = text.find(from, start)) {
        r.append(text, start, p - start);
        r.append(to);
        // The search goes on in the source text after the match, so inserted text is not scanned
        // again: "a" to "aa" turns "aba" into "aabaa".
        start = p + from.size();
    }
    r.append(text, start, std::string::npos);
    text = std::move(r);
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') r += c;
    return r;
}

std::string ZeroPadded(std::int64_t value, std::size_t width) {
    // The magnitude as unsigned, so that the lowest value has one too.
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string s = std::to_string(magnitude);
    // The width counts digits only and the sign is added afterwards: -5 with width 3 gives "-005".
    // Longer numbers are not cut.
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return value < 0 ? "-" + s : s;
}

std::int64_t IntegerOrZero(std::string_view text) noexcept {
    text = TrimView(text);
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must fill the whole trimmed text: " 42 " gives 42, while "12a", "+5", an empty
    // text and a value beyond 64 bits give 0.
    return ec != std::errc() || p != text.data() + text.size() ? 0 : v;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        // CR LF counts as one break, while a lone CR or LF ends a line by itself. "a\r\nb\n\nc"
        // gives "a", "b", "" and "c"; a break at the very end adds no empty line.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

}  // namespace talvane
