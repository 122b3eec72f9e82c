// Capturing a whole 1920x1080 screen change of Debian's Xvfb into the
// shared-memory segment, by each way the pixel buffer has (shared pixmap,
// shared image, GetImage without MIT-SHM), against memcpy of the same
// bytes in the same run: the counter x_memcpy is capture time over memcpy
// time.

// Google Benchmark before Xlib, whose macros clash with C++ headers.
#include <benchmark/benchmark.h>

#include "BenchXServer.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/Region.h"
#include "tx/PixelBufferX11.h"

namespace {

// Each run starts its own X server and holds two connections to it: one fills the screen, the
// other belongs to the pixel buffer that captures it. Every iteration fills with a new colour,
// times the grab, then times a memcpy into the same buffer. The two sizes must agree with the
// screen string passed to the server.
constexpr int kWidth = 1920, kHeight = 1080;

class Xvfb {
 public:
  Xvfb() {
    std::string name = bench::startXServer("/usr/bin/Xvfb",
                                           {"-screen", "0", "1920x1080x24", "-noreset"}, {}, &pid_);
    if (name.empty()) return;
    agent_ = XOpenDisplay(name.c_str());
    client_ = XOpenDisplay(name.c_str());
  }
  ~Xvfb() {
    if (agent_) XCloseDisplay(agent_);
    if (client_) XCloseDisplay(client_);
    // The check matters because kill with a pid of -1 signals every process the user may signal.
    // waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Display* agent() const { return agent_; }
  Display* client() const { return client_; }

 private:
  pid_t pid_ = -1;
  Display* agent_ = nullptr;
  Display* client_ = nullptr;
};

struct Way {
  const char* useXShm;
  bool allowPixmap;
};
// The benchmark argument indexes this table, so a new row also needs a wider range at the
// registration.
const Way kWays[] = {{"1", true}, {"1", false}, {"0", true}};

void setParam(const char* name, const char* value) {
  plat::Configuration::global()->setParam(name, value, 10);
}

void capture(benchmark::State& state) {
  os::setAppInfo("zelbenchcapture", "Kovalt", "zelbenchcapture", nullptr, nullptr);
  const Way& way = kWays[state.range(0)];
  Xvfb x;
  if (!x.agent() || !x.client()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  // Set before the buffer is constructed. The configuration is global to the process, hence the
  // reset to "1" at the end.
  setParam("_UseXShm", way.useXShm);
  auto pb = std::make_unique<tx::PixelBufferX11>(x.agent(), DefaultRootWindow(x.agent()), nullptr,
                                                 rfb::Rect(), way.allowPixmap);
  static const char* const kNames[] = {"shared pixmap", "shared image", "GetImage"};
  // The label comes from the method the buffer reports, not from the requested row, so the two can
  // differ.
  state.SetLabel(kNames[int(pb->method())]);
  Display* d = x.client();
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  // The stride counts pixels of 4 bytes: at 1920 this gives 1920 * 4 * 1080 = 8294400 bytes.
  const size_t bytes = size_t(pb->getStride()) * 4 * kHeight;
  // The yardstick writes where the capture writes: the buffer's own pixels.
  int stride = 0;
  uint8_t* to = pb->getPixelsRW(pb->getRect(), &stride);
  std::vector<uint8_t> from(bytes, 1);
  rfb::Region all(pb->getRect());
  unsigned long colour = 0x102030;
  double grabSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    XSetForeground(d, gc, colour += 0x010101);
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, kWidth, kHeight);
    // Waits until the server has carried out the fill, so the grab on the other connection finds
    // it done.
    XSync(d, False);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    pb->grabRegion(all);
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    memcpy(to, from.data(), bytes);
    // These two keep the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    from[size_t(colour) % bytes] ^= 1;
    state.ResumeTiming();
    grabSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["memcpy_GBps"] = double(bytes) * double(state.iterations()) / copySeconds / 1e9;
  state.counters["x_memcpy"] = grabSeconds / copySeconds;
  XFreeGC(d, gc);
  pb.reset();
  setParam("_UseXShm", "1");
}

// DenseRange includes both ends: rows 0, 1 and 2. Real time counts the waits on the server
// process, which CPU time would miss.
BENCHMARK(capture)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
