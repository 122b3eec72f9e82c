// The X11 agent's update latency: from a client's drawing request on an
// Xvfb (XFillRectangle and XFlush) to the agent's "fbUpdate" covering it at
// the server's end of the agent channel, through the real zelagent-x11
// program. Yardstick in the same run: the same drawing followed by an X
// round trip (XSync) from the drawing client, the least any capture could
// take to learn of the change.
//
// Figures: p50_us and p99_us over the samples of each run. With argument 1
// each drawing waits until the agent's update period (UpdatePeriod, 25 ms)
// has passed since its last update: the latency of a change on a quiet
// desktop. With 0 the drawings follow each other at once, so the period
// paces them: what a busy desktop sees.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "AgentTestServer.h"
#include "BenchStats.h"
#include "XvfbDisplay.h"
#include "rfb/Region.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kSamples = 300;

struct Setup {
  zeltest::XvfbDisplay x{{.width = kWidth, .height = kHeight, .depth = 24, .args = {}}};
  Display* dpy = nullptr;
  GC gc = nullptr;
  ~Setup() {
    if (gc) XFreeGC(dpy, gc);
    if (dpy) XCloseDisplay(dpy);
  }
  bool open(benchmark::State& state) {
    if (!x.ok()) {
      state.SkipWithError(x.why().c_str());
      return false;
    }
    dpy = XOpenDisplay(x.display().c_str());
    if (!dpy) {
      state.SkipWithError("cannot open the Xvfb display");
      return false;
    }
    gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    return true;
  }
  // A 64x64 square at a place and colour that change every time.
  rfb::Rect draw(int i) {
    const int x0 = (i * 97) % (kWidth - 64), y0 = (i * 53) % (kHeight - 64);
    XSetForeground(dpy, gc, 0x010203u * unsigned(i % 80 + 1));
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x0, y0, 64, 64);
    return rfb::Rect(x0, y0, x0 + 64, y0 + 64);
  }
};

void BM_AgentUpdateLatency(benchmark::State& state) {
  Setup s;
  if (!s.open(state)) return;
  agenttest::AgentTestServer agent(s.x.display());
  if (!agent.startDesktop()) {
    state.SkipWithError("the agent did not announce its frame buffer");
    return;
  }
  // Settle: the first updates carry the whole screen.
  for (int i = 0; i < 3; i++)
    agent.requestUpdate(2000);
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const size_t from = agent.got().size();
    agent.send(agent::AgentFbUpdateRequest{});
    // The request is at the agent before the drawing starts.
    agent.runUntil([] { return false; }, state.range(0) ? 30 : 2);
    const rfb::Region drawn(s.draw(++i));
    const auto t0 = std::chrono::steady_clock::now();
    XFlush(s.dpy);
    rfb::Region seen;
    size_t next = from;
    bool more = true;
    while (more) {
      if (!agent.runUntil([&] { return agent.got().size() > next; }, 5000)) {
        state.SkipWithError("no update within 5 s");
        return;
      }
      for (; next < agent.got().size(); next++) {
        const auto* up = std::get_if<agent::AgentFbUpdate>(&agent.got()[next]);
        if (!up) continue;
        seen = seen.unite(up->changed).unite(up->copied);
        if (drawn.subtract(seen).isEmpty()) more = false;
        // Part of it only: ask again.
        else
          agent.send(agent::AgentFbUpdateRequest{});
      }
    }
    const double t =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    us.push_back(t);
    state.SetIterationTime(t / 1e6);
  }
  bench::latencyCounters(state, us);
}
BENCHMARK(BM_AgentUpdateLatency)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(kSamples)
    ->Unit(benchmark::kMicrosecond);

void BM_XRoundTripYardstick(benchmark::State& state) {
  Setup s;
  if (!s.open(state)) return;
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    s.draw(++i);
    const auto t0 = std::chrono::steady_clock::now();
    XSync(s.dpy, False);
    const double t =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    us.push_back(t);
    state.SetIterationTime(t / 1e6);
  }
  bench::latencyCounters(state, us);
}
BENCHMARK(BM_XRoundTripYardstick)
    ->UseManualTime()
    ->Iterations(kSamples)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
