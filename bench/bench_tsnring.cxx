// tsnUpperBound over rings of 64 and 4096 TSN ranges (the ring wrapped in
// its storage and the serial numbers wrapped past zero), against
// std::upper_bound over a plain sorted array of as many numbers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "io/TsnRing.h"

namespace {

constexpr uint32_t kBase = 0xFFFFF000;  // wraps past zero inside 4096 entries

std::vector<uint32_t> keys(int64_t n) {
  std::vector<uint32_t> k(1024);
  uint32_t x = 12345;
  for (auto& key : k) {
    x = x * 1664525 + 1013904223;
    key = kBase + (x % uint32_t(2 * n + 2));
  }
  return k;
}

void BM_TsnUpperBound(benchmark::State& state) {
  const int64_t n = state.range(0);
  const uint64_t capacity = uint64_t(n) * 2;
  std::vector<io::TsnRange> storage(capacity);
  const uint64_t head = capacity - uint64_t(n) / 2;  // the range wraps in the storage
  for (int64_t i = 0; i < n; i++)
    storage[(head + uint64_t(i)) & (capacity - 1)] = {kBase + uint32_t(2 * i),
                                                      kBase + uint32_t(2 * i + 1)};
  io::TsnRing ring{storage.data(), capacity - 1, head};
  const std::vector<uint32_t> k = keys(n);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(io::tsnUpperBound(ring, 0, n, k[i++ & 1023]).position);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TsnUpperBound)->Arg(64)->Arg(4096);

void BM_StdUpperBound(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<uint32_t> sorted(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++)
    sorted[size_t(i)] = uint32_t(2 * i);
  // The same keys, moved to the array's plain order.
  std::vector<uint32_t> k = keys(n);
  for (auto& key : k)
    key -= kBase;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::upper_bound(sorted.begin(), sorted.end(), k[i++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdUpperBound)->Arg(64)->Arg(4096);

}  // namespace
