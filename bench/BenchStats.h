#pragma once

// Figures of the samples that benchmarks timing both sides of a comparison
// in turns collect.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

// The sample of rank p (0..1) in sorted order; 0 when there is none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The time from a to b in microseconds.
inline double micros(std::chrono::steady_clock::time_point a,
                     std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

inline double median(const std::vector<double>& v) {
  return percentile(v, 0.5);
}

// Counters p50_us and p99_us of samples in microseconds.
inline void latencyCounters(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

}  // namespace bench
