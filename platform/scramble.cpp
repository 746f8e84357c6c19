/*
 * XORs a copy of the text with the repeating key.
 */
#include "platform/scramble.h"

namespace talvane {

std::string ScrambleText(std::string_view text, std::string_view key) {
    std::string out(text);
    if (key.empty()) {
        return out;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        // With key "ab", bytes 0 and 2 meet 'a', 1 and 3 'b'.
        char k = key[i % key.size()];
        if (out[i] != k) {
            out[i] = static_cast<char>(out[i] ^ k);
        }
    }
    return out;
}

}  // namespace talvane
