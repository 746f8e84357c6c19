// Rounds and medians shared by the benches that time whole runs themselves.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace talvane {

inline double Mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

inline double Media(const std::vector<double>& v) {
    double soma = 0;
    for (double x : v) soma += x;
    return v.empty() ? 0 : soma / static_cast<double>(v.size());
}

// TALVANE_BENCH_RODADAS when set to a positive number, otherwise `padrao`.
inline int Rodadas(int padrao) {
    const char* env = std::getenv("TALVANE_BENCH_RODADAS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : padrao;
}

}  // namespace talvane
