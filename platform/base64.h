// Base64 of bytes: standard alphabet, "=" padding, one line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Lenient decoding that never fails:
// - characters outside the alphabet (line breaks, blanks, anything else) are skipped;
// - "=" closes the current group, so texts joined after their padding decode piece by piece;
// - a closing group of two or three characters gives one or two bytes, its spare bits ignored;
// - a lone closing character (six bits, less than a byte) is dropped.
// Text that holds no alphabet character gives an empty result.
std::string Base64Decode(std::string_view text);
std::vector<std::uint8_t> Base64DecodeBytes(std::string_view text);

}  // namespace talvane
