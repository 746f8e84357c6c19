// Growth checks: the cost of an input of size 8n against size n, measured in the same run, so that
// the machine's speed and load cancel out. A linear reader costs about 8 times as much; a quadratic
// one about 64 times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace talvane::testsupport {

// Seconds of the fastest of a few runs: the fastest is the least disturbed by other work.
inline double FastestSeconds(const std::function<void()>& run, int repeats = 3) {
    double best = 1e18;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// `prepare(size)` builds the input and returns the work to time on it. The factor is generous (24
// against the 8 of a linear cost) so that noise never fails a sound reader, while a quadratic one
// (64) always does. `floor` seconds are added to the small run's cost so that timer resolution on a
// very fast small run cannot fail the check.
inline void ExpectLinear(const std::string& what, int n,
                         const std::function<std::function<void()>(int size)>& prepare, double floor = 0.002) {
    const std::function<void()> small = prepare(n);
    const std::function<void()> large = prepare(8 * n);
    small();  // warm caches and allocators
    const double tSmall = FastestSeconds(small);
    const double tLarge = FastestSeconds(large);
    EXPECT_LT(tLarge, 24 * (tSmall + floor)) << what << ": " << n << " -> " << tSmall << " s, " << 8 * n << " -> "
                                             << tLarge << " s";
}

}  // namespace talvane::testsupport
