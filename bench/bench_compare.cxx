// Frame comparison of each shared frame, unchanged and with a few changed
// blocks, against memcmp over the same bytes; and with every block changed,
// against memcpy of the frame.

#include <benchmark/benchmark.h>

#include "BenchFramePixelBuffer.h"
#include "BenchFrames.h"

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
    }
  }
} registrar;

}  // namespace
