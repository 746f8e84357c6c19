/*
 * Hashes text under a random key drawn once per process. KeyedHash seeds four state words from the
 * key, absorbs the text eight bytes at a time plus a closing word, and folds the state into one
 * number. Results differ between runs, so they must not be stored or exchanged between processes.
 */
#include "platform/keyed_hash.h"

#include <cstdint>
#include <random>

namespace talvane {

namespace {

struct TKey {
    std::uint64_t k0, k1;
};

const TKey& ProcessKey() {
    // A local static is initialised once even when threads race for it; a key that changed later
    // would make entries of live tables unfindable.
    static const TKey key = [] {
        std::random_device rd;
        const auto word = [&rd] { return (std::uint64_t{rd()} << 32) ^ rd(); };
        return TKey{word(), word()};
    }();
    return key;
}

constexpr std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct TState {
    std::uint64_t v0, v1, v2, v3;
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    void Absorb(std::uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

std::uint64_t LittleEndian64(const unsigned char* p) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    return m;
}

}  // namespace

std::size_t KeyedHash(std::string_view text) noexcept {
    const TKey& key = ProcessKey();
    TState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
             key.k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.Absorb(LittleEndian64(p + i));
    // The closing word holds the length modulo 256 in its top byte and the leftover bytes below:
    // "abc" gives 0x0300000000636261.
    std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t i = whole; i < n; ++i) last |= std::uint64_t{p[i]} << (8 * (i - whole));
    s.Absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.Round();
    return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace talvane
