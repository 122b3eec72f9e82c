// The update scheduler's cost per recorded change: addChanged followed by
// scheduleUpdate for 10000 random 16x16 rectangles on a 1920x1080 desktop,
// for typing (8x16 character cells along lines) and for scrolling (one
// large copy and a changed strip), and the cost of taking the accumulated
// update. Yardstick in the same run: the same rectangles united into a bare
// rfb::Region one at a time, and in bulk.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "agent/SServer.h"
#include "agent/UpdateScheduler.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/Region.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChanges = 10000;

std::vector<rfb::Rect> randomRects() {
  std::mt19937 rng(1);
  std::vector<rfb::Rect> rects;
  for (int i = 0; i < kChanges; i++) {
    int x = int(rng() % (kWidth - 16)), y = int(rng() % (kHeight - 16));
    rects.emplace_back(x, y, x + 16, y + 16);
  }
  return rects;
}

std::vector<rfb::Rect> typingRects() {
  std::vector<rfb::Rect> rects;
  for (int i = 0; i < kChanges; i++) {
    int x = (i % (kWidth / 8)) * 8, y = ((i / (kWidth / 8)) % (kHeight / 16)) * 16;
    rects.emplace_back(x, y, x + 8, y + 16);
  }
  return rects;
}

std::vector<rfb::Region> asRegions(const std::vector<rfb::Rect>& rects) {
  std::vector<rfb::Region> regions;
  for (const rfb::Rect& r : rects)
    regions.emplace_back(r);
  return regions;
}

// Always wants an update and drops it.
struct SinkServer : agent::SServer {
  void setPixelBuffer(rfb::PixelBuffer*) override {}
  void setColourMapEntries(int, int) override {}
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return true; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void addUpdate(const rfb::UpdateInfo& info) override {
    benchmark::DoNotOptimize(info.changed.numRects());
    updates++;
  }
  void setCursor(const rfb::Cursor*) override {}
  void setCursorPos(const plat::Point&) override {}
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}
  long updates = 0;
};

// No pacing: the batch timer is due at the next pass, no period.
struct NoPacing {
  NoPacing() {
    plat::Configuration::global()->setParam("UpdatePeriod", "0", 1000);
    plat::Configuration::global()->setParam("UpdateBatchDelay", "0", 1000);
  }
  ~NoPacing() {
    plat::Configuration::global()->findParam("UpdatePeriod")->unset(1000, false);
    plat::Configuration::global()->findParam("UpdateBatchDelay")->unset(1000, false);
  }
};

// Records every change and takes one update at the end, which unites what
// was collected: the whole cost of the changes.
void recordAndTake(benchmark::State& state, const std::vector<rfb::Region>& changes) {
  NoPacing pacing;
  io::FdSelectManager loop(true);
  SinkServer server;
  for (auto _ : state) {
    agent::UpdateScheduler scheduler;
    scheduler.setServer(&server);
    for (const rfb::Region& r : changes) {
      scheduler.addChanged(r);
      scheduler.scheduleUpdate();
    }
    loop.processEvents(0);
    benchmark::DoNotOptimize(server.updates);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(changes.size()));
}

void BM_SchedulerRandomRects(benchmark::State& state) {
  recordAndTake(state, asRegions(randomRects()));
}
BENCHMARK(BM_SchedulerRandomRects)->Unit(benchmark::kMillisecond);

void BM_SchedulerTyping(benchmark::State& state) {
  recordAndTake(state, asRegions(typingRects()));
}
BENCHMARK(BM_SchedulerTyping)->Unit(benchmark::kMillisecond);

// 100 scrolls by one text line, each a large copy and the new line.
void BM_SchedulerScroll(benchmark::State& state) {
  NoPacing pacing;
  io::FdSelectManager loop(true);
  SinkServer server;
  const rfb::Region moved(rfb::Rect(0, 0, kWidth, kHeight - 16));
  const rfb::Region strip(rfb::Rect(0, kHeight - 16, kWidth, kHeight));
  for (auto _ : state) {
    agent::UpdateScheduler scheduler;
    scheduler.setServer(&server);
    for (int i = 0; i < 100; i++) {
      scheduler.addCopied(moved, plat::Point(0, -16));
      scheduler.addChanged(strip);
      scheduler.scheduleUpdate();
    }
    loop.processEvents(0);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SchedulerScroll)->Unit(benchmark::kMicrosecond);

// Taking the update alone, with 10000 random changes recorded.
void BM_SchedulerTakeUpdate(benchmark::State& state) {
  NoPacing pacing;
  io::FdSelectManager loop(true);
  SinkServer server;
  const std::vector<rfb::Region> changes = asRegions(randomRects());
  for (auto _ : state) {
    state.PauseTiming();
    agent::UpdateScheduler scheduler;
    scheduler.setServer(&server);
    for (const rfb::Region& r : changes) {
      scheduler.addChanged(r);
      scheduler.scheduleUpdate();
    }
    state.ResumeTiming();
    loop.processEvents(0);
  }
}
BENCHMARK(BM_SchedulerTakeUpdate)->Unit(benchmark::kMillisecond);

// Yardstick: a bare region, one union per rectangle.
void BM_RegionUnionOneAtATime(benchmark::State& state) {
  const std::vector<rfb::Region> changes = asRegions(randomRects());
  for (auto _ : state) {
    rfb::Region all;
    for (const rfb::Region& r : changes)
      all.assignUnion(r);
    benchmark::DoNotOptimize(all.numRects());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_RegionUnionOneAtATime)->Unit(benchmark::kMillisecond);

// Yardstick: a bare region, all rectangles united at once.
void BM_RegionUnionBulk(benchmark::State& state) {
  const std::vector<rfb::Rect> rects = randomRects();
  for (auto _ : state) {
    rfb::Region all;
    all.addRects(int(rects.size()), rects.data());
    benchmark::DoNotOptimize(all.numRects());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_RegionUnionBulk)->Unit(benchmark::kMillisecond);

}  // namespace
