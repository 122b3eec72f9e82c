// One pass of the event loop over many registered descriptors, also with
// work queued for every pass, and timer insertion and cancellation.
// Yardsticks in the same run: poll() alone on the same descriptors (the
// loop's own wait), select() alone, and a std::multimap for the timers.
//
// BM_TimerWait: a 1 ms timer, from its start to its callback through the
// loop's wait (an update's quiet time is one), in turns with a 1 ms
// clock_nanosleep (what the system itself takes to wake a thread after
// 1 ms). Counters: the medians in microseconds and their ratio.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "BenchStats.h"
#include "io/FdHandler.h"
#include "io/FdSelectManager.h"
#include "plat/Timer.h"
#include "plat/TimerManager.h"

namespace {

constexpr int kDescriptors = 1000;
constexpr int kReady = 10;

class CountingHandler : public io::FdHandler {
 public:
  CountingHandler(io::FdManager* mgr, int fd) : io::FdHandler(fd, true), mgr_(mgr) {
    mgr_->registerHandler(this, true);
    mgr_->setInterest(this, true, false, false, false, false);
  }
  ~CountingHandler() override {
    mgr_->setInterest(this, false, false, false, false, false);
    mgr_->registerHandler(this, false);
  }
  // Leaves the counter set: the descriptor stays ready for the next pass.
  void readable() override { calls++; }
  long calls = 0;

 private:
  io::FdManager* mgr_;
};

// 1000 eventfds (one descriptor each, so all fit below 1024), 10 of them set.
struct Descriptors {
  std::vector<int> fds;
  Descriptors() {
    for (int i = 0; i < kDescriptors; i++)
      fds.push_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    for (int i = 0; i < kReady; i++) {
      uint64_t one = 1;
      (void)!write(fds[i * (kDescriptors / kReady)], &one, sizeof(one));
    }
  }
};

// Queues itself for the next pass, as a datagram socket does while it
// hands out its read batch a share at a time.
class RequeuingHandler : public io::FdHandler {
 public:
  explicit RequeuingHandler(io::FdManager* mgr) : io::FdHandler(-1), mgr_(mgr) {
    mgr_->registerHandler(this, true);
    mgr_->queueReadable(this);
  }
  ~RequeuingHandler() override { mgr_->registerHandler(this, false); }
  void readable() override { mgr_->queueReadable(this); }

 private:
  io::FdManager* mgr_;
};

// Passes over the descriptors, with such work queued for every pass or
// without; ready_per_pass counts the ready descriptors each pass saw.
void timePasses(benchmark::State& state, bool queued) {
  io::FdSelectManager mgr(true);
  Descriptors d;
  std::vector<std::unique_ptr<CountingHandler>> handlers;
  for (int fd : d.fds)
    handlers.push_back(std::make_unique<CountingHandler>(&mgr, fd));
  std::unique_ptr<RequeuingHandler> busy;
  if (queued) busy = std::make_unique<RequeuingHandler>(&mgr);
  for (auto _ : state)
    mgr.processEvents(queued ? -1 : 0);
  long calls = 0;
  for (auto& h : handlers)
    calls += h->calls;
  state.counters["ready_per_pass"] = double(calls) / double(state.iterations());
  handlers.clear();
  for (int fd : d.fds)
    close(fd);
}

void BM_EventLoopPass(benchmark::State& state) {
  timePasses(state, false);
}
BENCHMARK(BM_EventLoopPass);

// With work queued the loop looks at the descriptors every other pass
// (ready_per_pass half of the above).
void BM_EventLoopQueuedPass(benchmark::State& state) {
  timePasses(state, true);
}
BENCHMARK(BM_EventLoopQueuedPass);

// Yardstick: the select() call alone on the same sets.
void BM_SelectAlone(benchmark::State& state) {
  Descriptors d;
  fd_set all;
  FD_ZERO(&all);
  int maxFd = 0;
  for (int fd : d.fds) {
    FD_SET(fd, &all);
    maxFd = std::max(maxFd, fd + 1);
  }
  for (auto _ : state) {
    fd_set r = all;
    struct timeval tv = {0, 0};
    benchmark::DoNotOptimize(select(maxFd, &r, nullptr, nullptr, &tv));
  }
  for (int fd : d.fds)
    close(fd);
}
BENCHMARK(BM_SelectAlone);

// Yardstick: the poll() call alone on the same descriptors.
void BM_PollAlone(benchmark::State& state) {
  Descriptors d;
  std::vector<pollfd> all;
  for (int fd : d.fds)
    all.push_back({fd, POLLIN, 0});
  for (auto _ : state)
    benchmark::DoNotOptimize(poll(all.data(), nfds_t(all.size()), 0));
  for (int fd : d.fds)
    close(fd);
}
BENCHMARK(BM_PollAlone);

struct NoOp : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override { return false; }
};

constexpr int kTimers = 10000;

// range(0): 0 = every timer the same delay, 1 = random delays.
void BM_TimersStartStop(benchmark::State& state) {
  plat::TimerManager mgr(true);
  NoOp cb;
  std::vector<std::unique_ptr<plat::Timer>> timers;
  for (int i = 0; i < kTimers; i++)
    timers.push_back(std::make_unique<plat::Timer>(&cb));
  std::mt19937 rng(1);
  std::vector<int> delays(kTimers, 60000);
  if (state.range(0)) {
    for (int& d : delays)
      d = 1000 + int(rng() % 60000);
  }
  for (auto _ : state) {
    for (int i = 0; i < kTimers; i++)
      timers[i]->start(delays[i]);
    for (int i = 0; i < kTimers; i++)
      timers[i]->stop();
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_TimersStartStop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Yardstick: a balanced tree keyed by expiry.
void BM_MultimapInsertErase(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<int64_t> keys(kTimers, 60000);
  if (state.range(0)) {
    for (int64_t& k : keys)
      k = 1000 + int64_t(rng() % 60000);
  }
  std::vector<std::multimap<int64_t, int>::iterator> its(kTimers);
  for (auto _ : state) {
    std::multimap<int64_t, int> m;
    for (int i = 0; i < kTimers; i++)
      its[i] = m.emplace(keys[i], i);
    for (int i = 0; i < kTimers; i++)
      m.erase(its[i]);
  }
  state.SetItemsProcessed(state.iterations() * kTimers);
}
BENCHMARK(BM_MultimapInsertErase)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct Fired : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override {
    fired = true;
    return false;
  }
  bool fired = false;
};

void BM_TimerWait(benchmark::State& state) {
  io::FdSelectManager mgr(true);
  Fired cb;
  plat::Timer timer(&cb);
  std::vector<double> loop, sleep;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    cb.fired = false;
    timer.start(1);
    while (!cb.fired)
      mgr.processEvents(-1);
    loop.push_back(bench::micros(t0, std::chrono::steady_clock::now()));
    t0 = std::chrono::steady_clock::now();
    const timespec ms = {0, 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
    sleep.push_back(bench::micros(t0, std::chrono::steady_clock::now()));
  }
  const double l = bench::median(loop), s = bench::median(sleep);
  state.counters["loop_p50_us"] = l;
  state.counters["sleep_p50_us"] = s;
  state.counters["x_sleep"] = s > 0 ? l / s : 0;
}
BENCHMARK(BM_TimerWait)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
