// A hash of texts keyed once per process: names that arrive from outside (JSON members, ranges of a
// sheet) cannot be chosen to fall into one bucket of a hash table, as they can for a hash whose seed
// is fixed and known.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvane {

// SipHash-2-4 of the bytes under the process's random key.
std::size_t KeyedHash(std::string_view text) noexcept;

struct TKeyedTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return KeyedHash(s); }
};

}  // namespace talvane
