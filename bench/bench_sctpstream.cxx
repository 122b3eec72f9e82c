// The datagram transport's send and receive streams joined by the in-process
// relay on a simulated clock: 4 MiB written, cut into chunks, sent in paced
// packets, checksummed, acknowledged and read back in order, at 0% and 5%
// loss. The yardstick makes and checks the same bytes with one memcpy in
// between, timed in the same run: the ratio is the transport's cost. A
// second figure is the goodput over a 10 Mbit/s, 40 ms bottleneck in
// simulated time. And the checksum alone over packets of a full path's
// size (every sent and every received packet goes through it), against a
// memcpy of the same packets, in turns.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "SctpLink.h"
#include "io/sctp/Crc32c.h"

namespace {

constexpr uint64_t kBytes = 4 << 20;

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src(8192), dst(8192);
  const int n = int(src.size());
  for (auto _ : state) {
    bool corrupt = false;
    for (uint64_t done = 0; done < kBytes; done += uint64_t(n)) {
      sctptest::fillPattern(src.data(), n, done);
      std::memcpy(dst.data(), src.data(), size_t(n));
      corrupt |= !sctptest::checkPattern(dst.data(), n, done);
    }
    benchmark::DoNotOptimize(corrupt);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_StreamLink(benchmark::State& state) {
  sctptest::LinkConditions c;
  c.loss = double(state.range(0)) / 100;
  c.delayMs = 5;
  uint32_t seed = 1;
  int64_t simulatedMs = 0, packets = 0;
  for (auto _ : state) {
    sctptest::StreamLink link(c, kBytes, 0, seed++);
    if (!link.run(3600000) || link.corrupt) state.SkipWithError("transfer failed");
    benchmark::DoNotOptimize(link.received);
    simulatedMs += link.ms_;
    packets += int64_t(link.toReceiver_.sent + link.toSender_.sent);
  }
  // Per transfer: the simulated time it took and the packets both ways.
  state.counters["sim_ms"] =
      benchmark::Counter(double(simulatedMs), benchmark::Counter::kAvgIterations);
  state.counters["packets"] =
      benchmark::Counter(double(packets), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The same over a 10 Mbit/s bottleneck with 40 ms round trips: the figure
// is the goodput in simulated time over the bottleneck's rate.
void BM_StreamLinkBottleneck(benchmark::State& state) {
  sctptest::LinkConditions c;
  c.loss = double(state.range(0)) / 100;
  c.delayMs = 20;
  c.rateBytesPerMs = 1250;
  const uint64_t bytes = 8 << 20;
  uint32_t seed = 1;
  double ratio = 0;
  for (auto _ : state) {
    sctptest::StreamLink link(c, bytes, 0, seed++);
    if (!link.run(3600000) || link.corrupt) state.SkipWithError("transfer failed");
    ratio += double(bytes) / double(link.ms_) / double(c.rateBytesPerMs);
  }
  state.counters["goodput_over_rate"] =
      benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
}

// 1452-byte packets (a 1500-byte path's) at every alignment of 8, out of
// 64 KiB that stay in the cache.
constexpr int kPacket = 1452;
constexpr int kPackets = 44;

void BM_Crc32cPackets(benchmark::State& state) {
  std::vector<uint8_t> b(size_t(kPackets) * (kPacket + 8));
  sctptest::fillPattern(b.data(), int(b.size()), 0);
  uint32_t acc = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPackets; i++)
      acc += io::crc32c(b.data() + size_t(i) * (kPacket + 8) + size_t(i % 8), kPacket);
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * kPacket);
}

void BM_MemcpyPackets(benchmark::State& state) {
  std::vector<uint8_t> b(size_t(kPackets) * (kPacket + 8)), dst(kPacket);
  sctptest::fillPattern(b.data(), int(b.size()), 0);
  for (auto _ : state) {
    for (int i = 0; i < kPackets; i++) {
      std::memcpy(dst.data(), b.data() + size_t(i) * (kPacket + 8) + size_t(i % 8), kPacket);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * kPacket);
}

}  // namespace

BENCHMARK(BM_MemcpyPackets);
BENCHMARK(BM_Crc32cPackets);
BENCHMARK(BM_MemcpyPackets);
BENCHMARK(BM_Crc32cPackets);
BENCHMARK(BM_StreamLinkBottleneck)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLink)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
