// The cost of a log call: a suppressed debug message (the early level test),
// and lines per second to a log file. Yardsticks in the same run: one
// relaxed atomic comparison, and the same line written with fprintf and
// fflush.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "plat/LogDest.h"
#include "plat/LogDestFile.h"
#include "plat/LogParam.h"
#include "plat/LogSettings.h"
#include "plat/LogSrc.h"

namespace {

plat::LogSrc gBenchLog("Bench");

class NullDest : public plat::LogDest {
 public:
  NullDest() : plat::LogDest("null") {}
  void write(int, const char*, const char*) override {}
  bool isReady() override { return true; }
};

std::string tempPath(const char* name) {
  return std::string("/tmp/zel-bench-") + std::to_string(getpid()) + "-" + name;
}

void BM_SuppressedDebug(benchmark::State& state) {
  static NullDest dest;
  plat::setLogParam("*:null:10");
  plat::finishLogSetup();
  int i = 0;
  for (auto _ : state) {
    gBenchLog.debug("value %d", i++);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SuppressedDebug);

// Yardstick: the one comparison the suppressed call should cost.
void BM_AtomicCompare(benchmark::State& state) {
  static std::atomic<int> level{10};
  long taken = 0;
  for (auto _ : state) {
    if (level.load(std::memory_order_relaxed) >= 100) taken++;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_AtomicCompare);

void BM_LogFileLines(benchmark::State& state) {
  std::string path = tempPath("log.log");
  plat::LogDestFile dest(nullptr, "bench", nullptr);
  dest.setFileName(path.c_str());
  int i = 0;
  for (auto _ : state)
    dest.write(10, "Bench", std::to_string(i++).c_str());
  dest.setFileName(nullptr);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFileLines);

// The whole road from a source through the Log text to the file.
void BM_LogSourceToFile(benchmark::State& state) {
  std::string path = tempPath("src.log");
  static plat::LogDestFile dest("benchfile", "bench", nullptr);
  dest.setFileName(path.c_str());
  plat::setLogParam("Bench:benchfile:10");
  plat::finishLogSetup();
  int i = 0;
  for (auto _ : state)
    gBenchLog.info("line number %d of the benchmark", i++);
  dest.setFileName(nullptr);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogSourceToFile);

// Yardstick: the same kind of line straight to stdio, flushed each time.
void BM_FprintfFlush(benchmark::State& state) {
  std::string path = tempPath("stdio.log");
  FILE* f = fopen(path.c_str(), "w");
  int i = 0;
  for (auto _ : state) {
    fprintf(f, "<13> 2024-01-01T00:00:00.000Z host bench[%d]: Bench: %d\n", 1234, i++);
    fflush(f);
  }
  fclose(f);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlush);

}  // namespace
