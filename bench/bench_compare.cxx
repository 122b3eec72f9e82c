// Frame comparison of each shared frame, unchanged and with a few changed
// blocks, against memcmp over the same bytes; and with every block changed,
// against memcpy of the frame.
//
// BM_CompareInTurns/<frame>: in every iteration, in turns, a memcpy of the
// frame, the comparison of a frame whose every block changed (the frame and
// its inverse alternate) at the widest vector level and at the portable
// one, the same while a reader holds the compared copy (as encoders on
// other threads do, so the comparison writes a fresh one), and memcmp of
// the frame beside the comparison of an unchanged one. Counters: medians
// in microseconds and the ratios x_changed_memcpy, x_held_memcpy,
// x_portable_memcpy and x_unchanged_memcmp.

#include <benchmark/benchmark.h>

#include "BenchFramePixelBuffer.h"
#include "BenchFrames.h"
#include "BenchStats.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBufferComparer.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

namespace {

using bench::framePixelBuffer;

// The yardstick: one memcmp of the frame against an equal copy.
void benchMemcmp(benchmark::State& state, std::string name) {
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  size_t bytes = size_t(in.sizeBytes());
  std::vector<uint8_t> copy(in.getData(), in.getData() + bytes);
  for (auto _ : state) {
    int r = std::memcmp(copy.data(), in.getData(), bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void benchCompareUnchanged(benchmark::State& state, std::string name) {
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&in);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  rfb::Region whole(in.getRect());
  for (auto _ : state) {
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer.compare(u);
    if (!u.changed.isEmpty()) state.SkipWithError("unchanged frame reported a change");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}

// Eight single pixels, changed each round, in different bands.
void benchCompareFewChanged(benchmark::State& state, std::string name) {
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&in);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  rfb::Region whole(in.getRect());
  const plat::Point spots[] = {{100, 50},   {700, 200},  {1500, 300}, {40, 500},
                               {1000, 640}, {1900, 800}, {300, 950},  {1200, 1070}};
  uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 0x010101;
    for (const auto& p : spots)
      in.setPixel(p, in.getPixel(p) ^ 0x010101);
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer.compare(u);
    if (u.changed.numRects() != 8) state.SkipWithError("expected eight changed blocks");
  }
  // Leave the shared frame as it was.
  if (flip)
    for (const auto& p : spots)
      in.setPixel(p, in.getPixel(p) ^ 0x010101);
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}
// The copy of a whole frame: what a comparison that finds every block
// changed must at least do, as it refreshes its copy.
void benchMemcpy(benchmark::State& state, std::string name) {
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  const size_t bytes = size_t(in.sizeBytes());
  std::vector<uint8_t> copy(bytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), in.getData(), bytes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The frame and the same frame with every pixel inverted in turns: every
// block changes each round, as with a full-screen put.
void benchCompareAllChanged(benchmark::State& state, std::string name) {
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  rfb::ManagedPixelBuffer inverted(in.getPF(), in.getRect());
  for (size_t i = 0; i < size_t(in.sizeBytes()); i++)
    inverted.getData()[i] = uint8_t(~in.getData()[i]);
  rfb::ManagedPixelBuffer* sides[2] = {&in, &inverted};
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&in);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  rfb::Region whole(in.getRect());
  int turn = 0;
  for (auto _ : state) {
    turn ^= 1;
    comparer.setPixelBuffer(sides[turn]);
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer.compare(u);
    if (!u.changed.equals(whole)) state.SkipWithError("a changed block was missed");
  }
  comparer.setPixelBuffer(nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}

// One comparer with its own copy, over the frame and its inverse in turn.
class AllChanged {
 public:
  AllChanged(rfb::ManagedPixelBuffer* a, rfb::ManagedPixelBuffer* b) : sides_{a, b} {
    comparer_.setPixelBuffer(a);
    comparer_.copyFromBuffer(comparer_.syncBuffer(nullptr));
  }
  ~AllChanged() { comparer_.setPixelBuffer(nullptr); }
  AllChanged(const AllChanged&) = delete;
  AllChanged& operator=(const AllChanged&) = delete;

  // False when a changed block was missed. held: a reader holds the
  // compared copy meanwhile.
  bool compare(int turn, bool held) {
    comparer_.setPixelBuffer(sides_[turn]);
    std::shared_ptr<rfb::ManagedPixelBuffer> reader;
    if (held) reader = comparer_.shareSavedCopy();
    const rfb::Region whole(sides_[turn]->getRect());
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer_.compare(u);
    return u.changed.equals(whole);
  }

 private:
  rfb::ManagedPixelBuffer* sides_[2];
  rfb::PixelBufferComparer comparer_;
};

void benchInTurns(benchmark::State& state, std::string name) {
  using Clock = std::chrono::steady_clock;
  if (!framePixelBuffer(name)) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::ManagedPixelBuffer& in = *framePixelBuffer(name);
  const size_t bytes = size_t(in.sizeBytes());
  rfb::ManagedPixelBuffer inverted(in.getPF(), in.getRect());
  for (size_t i = 0; i < bytes; i++)
    inverted.getData()[i] = uint8_t(~in.getData()[i]);
  rfb::ManagedPixelBuffer* sides[2] = {&in, &inverted};
  std::vector<uint8_t> scratch(bytes);
  std::vector<uint8_t> equalCopy(in.getData(), in.getData() + bytes);
  AllChanged widest(&in, &inverted), portable(&in, &inverted), held(&in, &inverted);
  rfb::PixelBufferComparer unchanged;
  unchanged.setPixelBuffer(&in);
  unchanged.copyFromBuffer(unchanged.syncBuffer(nullptr));
  const rfb::Region whole(in.getRect());

  std::vector<double> memcpyUs, changedUs, portableUs, heldUs, memcmpUs, unchangedUs;
  auto timed = [](std::vector<double>& into, auto&& work) {
    const auto t0 = Clock::now();
    work();
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  int turn = 0;
  bool missed = false;
  for (auto _ : state) {
    turn ^= 1;
    timed(memcpyUs, [&] {
      std::memcpy(scratch.data(), sides[turn]->getData(), bytes);
      benchmark::DoNotOptimize(scratch.data());
    });
    timed(changedUs, [&] { missed |= !widest.compare(turn, false); });
    timed(heldUs, [&] { missed |= !held.compare(turn, true); });
    {
      const auto cap = rfb::PixelBufferComparer::limitSimd(rfb::PixelBufferComparer::Simd::kNone);
      timed(portableUs, [&] { missed |= !portable.compare(turn, false); });
      rfb::PixelBufferComparer::limitSimd(cap);
    }
    timed(memcmpUs, [&] {
      int r = std::memcmp(equalCopy.data(), in.getData(), bytes);
      benchmark::DoNotOptimize(r);
    });
    timed(unchangedUs, [&] {
      rfb::UpdateInfo u;
      u.changed = whole;
      unchanged.compare(u);
      missed |= !u.changed.isEmpty();
    });
  }
  unchanged.setPixelBuffer(nullptr);
  if (missed) {
    state.SkipWithError("a comparison gave the wrong region");
    return;
  }
  const double mc = bench::median(memcpyUs), mm = bench::median(memcmpUs);
  state.counters["memcpy_us"] = mc;
  state.counters["changed_us"] = bench::median(changedUs);
  state.counters["held_us"] = bench::median(heldUs);
  state.counters["portable_us"] = bench::median(portableUs);
  state.counters["memcmp_us"] = mm;
  state.counters["unchanged_us"] = bench::median(unchangedUs);
  state.counters["x_changed_memcpy"] = bench::median(changedUs) / mc;
  state.counters["x_held_memcpy"] = bench::median(heldUs) / mc;
  state.counters["x_portable_memcpy"] = bench::median(portableUs) / mc;
  state.counters["x_unchanged_memcmp"] = bench::median(unchangedUs) / mm;
}

struct Registrar {
  Registrar() {
    for (const std::string& f : bench::frameNames()) {
      const std::string frame(f);
      benchmark::RegisterBenchmark(("BM_MemcmpFrame/" + frame).c_str(), benchMemcmp, f);
      benchmark::RegisterBenchmark(("BM_CompareUnchangedFrame_vsMemcmp/" + frame).c_str(),
                                   benchCompareUnchanged, f);
      benchmark::RegisterBenchmark(("BM_CompareFewChangedBlocks_vsMemcmp/" + frame).c_str(),
                                   benchCompareFewChanged, f);
      benchmark::RegisterBenchmark(("BM_MemcpyFrame/" + frame).c_str(), benchMemcpy, f);
      benchmark::RegisterBenchmark(("BM_CompareAllChanged_vsMemcpy/" + frame).c_str(),
                                   benchCompareAllChanged, f);
      benchmark::RegisterBenchmark(("BM_CompareInTurns/" + frame).c_str(), benchInTurns, f)
          ->Unit(benchmark::kMicrosecond);
    }
  }
} registrar;

}  // namespace
