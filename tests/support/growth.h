// Growth checks: the cost of an input of size 8n against size n, measured in the same run, so that
// the machine's speed and load cancel out. A linear reader costs about 8 times as much; a quadratic
// one about 64 times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

namespace talvane::testsupport {

// CPU seconds of the calling thread: unlike wall time, it doesn't count the time the thread waits
// for a core, so other work on a loaded machine does not inflate one run against the other.
inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of the fastest of a few runs: the fastest is the least disturbed by other work.
inline double FastestSeconds(const std::function<void()>& run, int repeats = 3) {
    double best = 1e18;
    for (int i = 0; i < repeats; ++i) {
        const double start = ThreadCpuSeconds();
        run();
        best = std::min(best, ThreadCpuSeconds() - start);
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
