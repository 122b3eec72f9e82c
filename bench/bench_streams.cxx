// Memory streams against memcpy of the same bytes: small items, where the
// per-call overhead shows, and large blocks, where only the copy should.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

constexpr int kItem = 64;
constexpr int kTotal = 8 * 1024 * 1024;
constexpr int kItems = kTotal / kItem;

std::vector<char> pattern(int n) {
  std::vector<char> v(n);
  for (int i = 0; i < n; i++)
    v[i] = char(i * 131 + 7);
  return v;
}

// Yardstick: 64-byte items copied into a buffer of the same total size.
void BM_Memcpy_Items64(benchmark::State& state) {
  std::vector<char> src = pattern(kItem), dst(kTotal);
  for (auto _ : state) {
    for (int i = 0; i < kItems; i++)
      memcpy(dst.data() + i * kItem, src.data(), kItem);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_Memcpy_Items64);

// The stream keeps its grown buffer across iterations.
void BM_MemOutStream_Write_Items64(benchmark::State& state) {
  std::vector<char> src = pattern(kItem);
  rdr::MemOutStream out(kTotal);
  for (auto _ : state) {
    out.reset();
    for (int i = 0; i < kItems; i++)
      out.writeBytes(src.data(), kItem);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_MemOutStream_Write_Items64);

// A fresh stream each time: the buffer grows from 256 bytes by doubling.
void BM_MemOutStream_WriteGrowing_Items64(benchmark::State& state) {
  std::vector<char> src = pattern(kItem);
  for (auto _ : state) {
    rdr::MemOutStream out;
    for (int i = 0; i < kItems; i++)
      out.writeBytes(src.data(), kItem);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_MemOutStream_WriteGrowing_Items64);

// Yardstick for the growing stream: a standard vector growing by doubling.
void BM_VectorInsertGrowing_Items64(benchmark::State& state) {
  std::vector<char> src = pattern(kItem);
  for (auto _ : state) {
    std::vector<char> v;
    for (int i = 0; i < kItems; i++)
      v.insert(v.end(), src.begin(), src.end());
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_VectorInsertGrowing_Items64);

// Each item is read and copied out, so the yardstick is the same memcpy.
void BM_MemInStream_Read_Items64(benchmark::State& state) {
  std::vector<char> src = pattern(kTotal), dst(kTotal);
  for (auto _ : state) {
    rdr::MemInStream in(src.data(), kTotal);
    char item[kItem];
    for (int i = 0; i < kItems; i++)
      memcpy(dst.data() + i * kItem, in.readBytes(item, kItem), kItem);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_MemInStream_Read_Items64);

void BM_Memcpy_Items64_From8MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kTotal), dst(kTotal);
  for (auto _ : state) {
    for (int i = 0; i < kItems; i++)
      memcpy(dst.data() + i * kItem, src.data() + i * kItem, kItem);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_Memcpy_Items64_From8MiB);

void BM_Memcpy_Block8MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kTotal), dst(kTotal);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kTotal);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_Memcpy_Block8MiB);

void BM_MemOutStream_Write_Block8MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kTotal);
  rdr::MemOutStream out(kTotal);
  for (auto _ : state) {
    out.reset();
    out.writeBytes(src.data(), kTotal);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_MemOutStream_Write_Block8MiB);

void BM_MemInStream_Read_Block8MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kTotal), dst(kTotal);
  for (auto _ : state) {
    rdr::MemInStream in(src.data(), kTotal);
    memcpy(dst.data(), in.readBytes(dst.data(), kTotal), kTotal);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}
BENCHMARK(BM_MemInStream_Read_Block8MiB);

}  // namespace
