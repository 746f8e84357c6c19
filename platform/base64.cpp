/*
 * Converts between bytes and Base64 text for both strings and byte vectors. The encoding overloads
 * share one routine over a raw pointer and length, and the decoding functions share one template
 * that differs only in its output container. Decoding is lenient: it works from a lookup table
 * built at compile time, passes over characters outside the alphabet and reports no error.
 */
#include "platform/base64.h"

#include <array>

namespace talvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kSkip = -1;
constexpr std::int8_t kPad = -2;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = kSkip;
    // The position in kAlphabet is the 6-bit value. The unsigned cast matters because a plain char
    // may be negative.
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    t[static_cast<unsigned char>('=')] = kPad;
    return t;
}

constexpr auto kDecode = MakeDecodeTable();

std::string Encode(const unsigned char* p, std::size_t n) {
    std::string out;
    // Each started group of 3 bytes takes 4 characters, so 4 bytes need 8.
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit indexes: "Man" is 0x4D616E and gives
        // "TWFu".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    if (n - i == 1) {
        // The missing bytes count as zero bits: "M" gives "TQ==", and in the two-byte case "Ma"
        // gives "TWE=".
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.append("==");
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back('=');
    }
    return out;
}

template <typename Out>
void Decode(std::string_view text, Out& out) {
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int count = 0;
    // For "TQ" the values 19 and 16 make acc 1232, and shifting by 12 - 8 = 4 gives 77, the byte
    // "M". A single leftover character holds too few bits and is dropped.
    auto flush = [&] {
        // A partial group of c characters carries c*6 bits: two give one byte, three give two.
        if (count >= 2) out.push_back(static_cast<typename Out::value_type>((acc >> (count * 6 - 8)) & 0xFF));
        if (count == 3) out.push_back(static_cast<typename Out::value_type>((acc >> 2) & 0xFF));
        acc = 0;
        count = 0;
    };
    for (char ch : text) {
        const std::int8_t v = kDecode[static_cast<unsigned char>(ch)];
        if (v == kSkip) continue;
        // Padding closes the group without ending the text, so "TQ==TQ==" decodes to "MM"; a
        // second '=' finds count at 0 and adds nothing.
        if (v == kPad) {
            flush();
            continue;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<typename Out::value_type>((acc >> 16) & 0xFF));
            out.push_back(static_cast<typename Out::value_type>((acc >> 8) & 0xFF));
            out.push_back(static_cast<typename Out::value_type>(acc & 0xFF));
            acc = 0;
            count = 0;
        }
    }
    // Writes the last group of a text that comes without padding.
    flush();
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) { return Encode(bytes.data(), bytes.size()); }

std::string Base64Decode(std::string_view text) {
    std::string out;
    Decode(text, out);
    return out;
}

std::vector<std::uint8_t> Base64DecodeBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    Decode(text, out);
    return out;
}

}  // namespace talvane
