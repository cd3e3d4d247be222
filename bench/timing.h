// Wall-clock timing shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace tavlora::bench {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since start, in fractional milliseconds.
inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's vector in recorded order.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // With an even count, the two middle values are averaged: {1, 3, 5, 7} gives (3 + 5) / 2 = 4.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tavlora::bench
