// The engine's reversible text scramble, used to keep passwords out of memory in clear: each byte is
// combined by exclusive-or with the byte at the same position of the repeated key, except that a byte
// equal to its key byte is left unchanged (so the result never holds a zero byte). Scrambling the
// result again with the same key gives the original text back, for any text without zero bytes.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

// An empty key leaves the text unchanged.
std::string ScrambleText(std::string_view text, std::string_view key);

}  // namespace talvane
