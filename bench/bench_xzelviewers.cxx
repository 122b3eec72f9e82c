// The X server beside its viewers: Xzel-core in the loopback variant at
// 1920x1080, an X client in this process changing the whole screen, and
// viewers (the tests' 3.8 viewer, each on a thread of its own) that ask for
// the next update as soon as one arrived.
//
// BM_XSyncAfterFullScreenPut/<encoding>/<pacing_ms>/<busy>: three servers
// side by side, with 0, 1 and 20 viewers, each changed in turns (the order
// turning every round) by a full-screen XPutImage (the desktop and web
// frames in turn) every 33 ms (a desktop that changes 30 times a second)
// or every 100 ms (viewers idle when the change comes), the X client's
// XSync after it timed, and each server's next put waiting until its
// viewers had the last. busy 1: as many threads as the machine has cores
// spin beside the servers all the while. Counters per number of viewers
// n: p50_us_<n> and p99_us_<n> of the XSync, x_cpu_us_<n>, the CPU time of
// the X server's own thread (its /proc task schedstat) per put, all it did
// for the put and its viewers meanwhile; x_p50_<n> and x_cpu_<n> against
// the server with none. Marks: x_cpu_20 at most 1.5, and with busy 1
// x_p50_20 at most 2.

// BM_ViewerRateAlongsideZrle: for a few seconds each, the X client putting
// frames as fast as it can with no viewer, with a Hextile viewer alone, and
// with the Hextile and a ZRLE viewer together. Counters: the rates, and
// hextile_kept (with ZRLE against alone) and x_kept (with both viewers
// against none); marks: at least 0.8 each.
//
// BM_ServerCpuPerChange/<encoding> (Hextile, Raw, ZRLE, JPEG): two servers
// side by side, one with a viewer and one with 20 viewers of the same
// encoding and pixel format, changed in turns by a full-screen XPutImage;
// the CPU time each server spends on a change until every viewer has its
// update. Counters: cpu_ms_1, cpu_ms_20 and x20 (their ratio; mark for the
// encodings that keep no state between updates, whose rectangles one
// encoding serves to all: at most 3), and kernel_share_20, the part of the
// 20 viewers' server time spent in the kernel (sending the bytes). The
// floor, timed in turns with the changes: this process sending one
// viewer's bytes of a change through a loopback TCP connection to a reader
// thread in large writes (send_ms_per_viewer, the CPU of the sending
// thread, the kernel's share of the receive included as it is for the
// server); x20_floor = (cpu_ms_1 + 19 x send_ms_per_viewer) / cpu_ms_1 is
// the least x20 of any server that sends those bytes to each viewer over
// TCP, whatever else it shares.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchFrames.h"
#include "BenchLoopbackViewer.h"
#include "BenchSocketCopy.h"
#include "BenchStats.h"
#include "RfbTestClient.h"
#include "rfb/ManagedPixelBuffer.h"

#include "BenchLoopbackDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::micros;

// One viewer on its own thread: a full update, then incremental ones as
// fast as they come, counted.
class Viewer {
 public:
  Viewer(int port, int encoding) {
    fd_ = bench::connectLoopback(port);
    if (fd_ < 0) return;
    client_ = std::make_unique<rfbtest::RfbTestClient>(fd_, [this] {
      pollfd q = {fd_, POLLIN, 0};
      poll(&q, 1, 5);
      return !stop_ && Clock::now() < deadline_;
    });
    try {
      deadline_ = Clock::now() + std::chrono::seconds(30);
      if (!bench::noneHandshake(*client_, encoding, &si_)) return;
      readUpdate();
      ok_ = true;
    } catch (rfbtest::ClientError&) {
    }
  }
  ~Viewer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    client_.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  void run() {
    thread_ = std::thread([this] {
      try {
        while (!stop_) {
          client_->updateRequest(true, 0, 0, si_.width, si_.height);
          readUpdate();
          bytes_ = client_->received();
          updates_++;
        }
      } catch (rfbtest::ClientError&) {
      }
      running_ = false;
    });
  }
  int64_t updates() const { return updates_; }
  bool running() const { return running_; }
  // Bytes the viewer had received by the end of its last update.
  uint64_t bytesIn() const { return bytes_; }

 private:
  void readUpdate() {
    deadline_ = Clock::now() + std::chrono::seconds(30);
    for (;;)
      if (client_->readMessage().type == 0) return;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::unique_ptr<rfbtest::RfbTestClient> client_;
  rfbtest::RfbTestClient::ServerInit si_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{true};
  std::atomic<int64_t> updates_{0};
  std::atomic<uint64_t> bytes_{0};
  Clock::time_point deadline_ = Clock::now();
  std::thread thread_;
};

// CPU time of the thread tid of process pid so far, in microseconds; -1
// when it is gone.
double taskCpuUs(pid_t pid, pid_t tid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  double ns = -1;
  if (!(f >> ns)) return -1;
  return ns / 1e3;
}

// The server, the X connection and two full-screen images to put in turn.
class Desktop {
 public:
  Desktop() : desk_(XZEL_LOOPBACK, {"-geometry", "1920x1080", "-depth", "24"}) {
    if (!desk_.ok()) return;
    display_ = desk_.display();
    port_ = desk_.port();
    const std::vector<std::string> names = bench::pickFrameNames({"desktop", "web"}, 2);
    if (names.size() != 2) return;
    for (int i = 0; i < 2; i++) {
      std::vector<uint8_t> rgb = bench::screenRgb(names[size_t(i)]);
      if (rgb.empty()) return;
      std::vector<uint32_t>& px = pixels_[i];
      px.resize(bench::kFramePixels);
      bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0, px.data());
      images_[i] = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24,
                                ZPixmap, 0, reinterpret_cast<char*>(px.data()),
                                unsigned(bench::kFrameWidth), unsigned(bench::kFrameHeight), 32,
                                bench::kFrameWidth * 4);
    }
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0,
                            unsigned(bench::kFrameWidth), unsigned(bench::kFrameHeight), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attr);
    XMapWindow(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    ready_ = true;
  }
  ~Desktop() {
    viewers.clear();
    for (XImage* img : images_)
      if (img) {
        img->data = nullptr;
        XDestroyImage(img);
      }
  }
  bool ready() const { return ready_; }
  // CPU time the server's threads have used, in milliseconds.
  double cpuMs() const {
    double ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(desk_.pid()) + "/task", ec)) {
      double t = 0;
      std::ifstream(task.path() / "schedstat") >> t;
      ns += t;
    }
    return ns / 1e6;
  }
  // CPU time of the X server's own thread (the one that dispatches its
  // clients) so far, in microseconds; -1 when it is gone.
  double xThreadCpuUs() const { return taskCpuUs(desk_.pid(), desk_.pid()); }
  // The server's CPU time so far in the kernel and in all, in clock ticks.
  void cpuTicks(double* kernel, double* all) const {
    std::ifstream f("/proc/" + std::to_string(desk_.pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    *kernel = *all = 0;
    if (close == std::string::npos) return;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // utime and stime are the 12th and 13th fields after the name.
    double utime = 0, stime = 0;
    for (int i = 1; i <= 13 && rest >> field; i++) {
      if (i == 12) utime = std::atof(field.c_str());
      if (i == 13) stime = std::atof(field.c_str());
    }
    *kernel = stime;
    *all = utime + stime;
  }
  // Puts the next image and waits until every viewer has had an update
  // since (up to 10 s), and a little longer for what trails it; false when
  // a viewer is missing its update.
  // us: the put's time to the end of its XSync, in microseconds.
  bool changeAndWait(double* us = nullptr) {
    std::vector<int64_t> before;
    for (auto& v : viewers)
      before.push_back(v->updates());
    const double took = put();
    if (us) *us = took;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < viewers.size(); i++)
      while (viewers[i]->updates() == before[i]) {
        if (Clock::now() > end || !viewers[i]->running()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  // n more viewers, running; false when one did not start.
  bool addViewers(int n, int encoding) {
    for (int i = 0; i < n; i++) {
      viewers.push_back(std::make_unique<Viewer>(port_, encoding));
      if (!viewers.back()->ok()) return false;
    }
    for (size_t i = viewers.size() - size_t(n); i < viewers.size(); i++)
      viewers[i]->run();
    return true;
  }
  // One full-screen put; the time from the request to the end of its
  // XSync, in microseconds.
  double put() {
    const Clock::time_point t0 = Clock::now();
    XPutImage(display_, window_, gc_, images_[next_], 0, 0, 0, 0, unsigned(bench::kFrameWidth),
              unsigned(bench::kFrameHeight));
    next_ ^= 1;
    XSync(display_, False);
    return micros(t0, Clock::now());
  }
  // Frames put in seconds s, as fast as the server takes them.
  double putRate(double s) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    int n = 0;
    while (Clock::now() < end) {
      put();
      n++;
    }
    return n / s;
  }

  std::vector<std::unique_ptr<Viewer>> viewers;

 private:
  bench::LoopbackDesktop desk_;
  Display* display_ = nullptr;  // desk_'s
  int port_ = 0;
  std::vector<uint32_t> pixels_[2];
  XImage* images_[2] = {nullptr, nullptr};
  Window window_ = 0;
  GC gc_ = nullptr;
  int next_ = 0;
  bool ready_ = false;
};

// Threads that keep every core busy until destroyed.
class Spinners {
 public:
  explicit Spinners(unsigned n) {
    for (unsigned i = 0; i < n; i++)
      threads_.emplace_back([this] {
        uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed))
          x = x * 6364136223846793005u + 1442695040888963407u;
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
  }
  ~Spinners() {
    stop_ = true;
    for (std::thread& t : threads_)
      t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

void xsyncAfterPut(benchmark::State& state) {
  const int encoding = int(state.range(0));
  const int pacingMs = int(state.range(1));
  const bool busy = state.range(2) != 0;
  constexpr int kViewers[] = {0, 1, 20};
  constexpr int kSides = 3;
  Desktop sides[kSides];
  for (int k = 0; k < kSides; k++) {
    if (!sides[k].ready()) {
      state.SkipWithError(
          bench::missingFrameText("the server did not start or a frame is missing").c_str());
      return;
    }
    if (!sides[k].addViewers(kViewers[k], encoding)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
  }
  std::unique_ptr<Spinners> spinners;
  if (busy) spinners = std::make_unique<Spinners>(std::max(1u, std::thread::hardware_concurrency()));
  // The first puts fill the caches and scratch memory.
  for (int i = 0; i < 3; i++)
    for (Desktop& d : sides)
      if (!d.changeAndWait()) {
        state.SkipWithError("a viewer missed an update");
        return;
      }
  std::vector<double> times[kSides];
  double cpu0[kSides];
  for (int k = 0; k < kSides; k++) {
    cpu0[k] = sides[k].xThreadCpuUs();
    if (cpu0[k] < 0) {
      state.SkipWithError("the X server's thread is gone");
      return;
    }
  }
  int64_t round = 0;
  Clock::time_point next = Clock::now();
  for (auto _ : state) {
    next += std::chrono::milliseconds(pacingMs);
    std::this_thread::sleep_until(next);
    for (int i = 0; i < kSides; i++) {
      const int k = int((round + i) % kSides);
      double us = 0;
      if (!sides[k].changeAndWait(&us)) {
        state.SkipWithError("a viewer missed an update");
        return;
      }
      times[k].push_back(us);
    }
    round++;
  }
  double cpuPerPut[kSides];
  for (int k = 0; k < kSides; k++) {
    const double now = sides[k].xThreadCpuUs();
    if (now < 0 || times[k].empty()) {
      state.SkipWithError("the X server's thread is gone");
      return;
    }
    cpuPerPut[k] = (now - cpu0[k]) / double(times[k].size());
  }
  const double none = bench::percentile(times[0], 0.5);
  for (int k = 0; k < kSides; k++) {
    const std::string n = std::to_string(kViewers[k]);
    const double p50 = bench::percentile(times[k], 0.5);
    state.counters["p50_us_" + n] = p50;
    state.counters["p99_us_" + n] = bench::percentile(times[k], 0.99);
    state.counters["x_cpu_us_" + n] = cpuPerPut[k];
    if (k == 0) continue;
    if (none > 0) state.counters["x_p50_" + n] = p50 / none;
    if (cpuPerPut[0] > 0) state.counters["x_cpu_" + n] = cpuPerPut[k] / cpuPerPut[0];
  }
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}

void viewerRates(benchmark::State& state) {
  constexpr double kSeconds = 4;
  for (auto _ : state) {
    Desktop d;
    if (!d.ready()) {
      state.SkipWithError(bench::missingFrameText("the server did not start or a frame is missing").c_str());
      return;
    }
    const double xNone = d.putRate(kSeconds);
    if (!d.addViewers(1, 5)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
    int64_t before = d.viewers[0]->updates();
    d.putRate(kSeconds);
    const double hextileAlone = double(d.viewers[0]->updates() - before) / kSeconds;
    if (!d.addViewers(1, 16)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
    before = d.viewers[0]->updates();
    const int64_t zrleBefore = d.viewers[1]->updates();
    const double xBoth = d.putRate(kSeconds);
    const double hextileBoth = double(d.viewers[0]->updates() - before) / kSeconds;
    const double zrleBoth = double(d.viewers[1]->updates() - zrleBefore) / kSeconds;
    state.counters["x_fps_none"] = xNone;
    state.counters["x_fps_both"] = xBoth;
    state.counters["x_kept"] = xBoth / std::max(1e-9, xNone);
    state.counters["hextile_alone_ups"] = hextileAlone;
    state.counters["hextile_both_ups"] = hextileBoth;
    state.counters["zrle_both_ups"] = zrleBoth;
    state.counters["hextile_kept"] = hextileBoth / std::max(1e-9, hextileAlone);
  }
}

double threadCpuMs() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU this thread spends sending n bytes of src through a loopback TCP
// connection whose other end a thread of its own reads; -1 when the
// connection could not be made.
double sendCpuMs(const std::vector<char>& src, size_t n) {
  bench::LoopbackPair pair;
  if (pair.tx < 0 || pair.rx < 0) return -1;
  for (int fd : {pair.tx, pair.rx})
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::thread reader([&] {
    std::vector<char> buf(size_t(1) << 20);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(pair.rx, buf.data(), buf.size());
      if (r <= 0) return;
      got += size_t(r);
    }
  });
  const double t0 = threadCpuMs();
  size_t sent = 0;
  while (sent < n) {
    const size_t chunk = std::min(n - sent, src.size());
    const ssize_t w = send(pair.tx, src.data(), chunk, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += size_t(w);
  }
  const double spent = threadCpuMs() - t0;
  // A failed send leaves the reader short: the close ends its wait.
  shutdown(pair.tx, SHUT_WR);
  reader.join();
  return spent;
}

void serverCpuPerChange(benchmark::State& state) {
  const int encoding = int(state.range(0));
  constexpr int kChanges = 12;
  for (auto _ : state) {
    Desktop one, twenty;
    if (!one.ready() || !twenty.ready()) {
      state.SkipWithError(bench::missingFrameText("the server did not start or a frame is missing").c_str());
      return;
    }
    if (!one.addViewers(1, encoding) || !twenty.addViewers(20, encoding)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
    // The first changes fill the caches and scratch memory.
    for (int i = 0; i < 2; i++)
      if (!one.changeAndWait() || !twenty.changeAndWait()) {
        state.SkipWithError("a viewer missed an update");
        return;
      }
    double cpu[2] = {0, 0};
    double kernel0 = 0, all0 = 0, kernel1 = 0, all1 = 0;
    twenty.cpuTicks(&kernel0, &all0);
    uint64_t bytes0 = 0;
    for (auto& v : twenty.viewers)
      bytes0 += v->bytesIn();
    // One viewer's bytes of a change, once the first round showed them.
    size_t perViewer = 0;
    double send = 0;
    int sends = 0;
    const std::vector<char> block(size_t(4) << 20, 'z');
    for (int i = 0; i < kChanges; i++) {
      Desktop* both[2] = {&one, &twenty};
      for (int k = 0; k < 2; k++) {
        const double t0 = both[k]->cpuMs();
        if (!both[k]->changeAndWait()) {
          state.SkipWithError("a viewer missed an update");
          return;
        }
        cpu[k] += both[k]->cpuMs() - t0;
      }
      uint64_t bytes = 0;
      for (auto& v : twenty.viewers)
        bytes += v->bytesIn();
      perViewer = size_t((bytes - bytes0) / twenty.viewers.size() / uint64_t(i + 1));
      const double ms = sendCpuMs(block, perViewer);
      if (ms >= 0) {
        send += ms;
        sends++;
      }
    }
    twenty.cpuTicks(&kernel1, &all1);
    if (sends > 0 && cpu[0] > 0) {
      const double sendMs = send / sends;
      const double oneMs = cpu[0] / kChanges;
      state.counters["bytes_per_viewer"] = double(perViewer);
      state.counters["send_ms_per_viewer"] = sendMs;
      state.counters["x20_floor"] = (oneMs + 19 * sendMs) / oneMs;
    }
    // How much of the 20 viewers' cost is the kernel's (the sockets).
    if (all1 > all0) state.counters["kernel_share_20"] = (kernel1 - kernel0) / (all1 - all0);
    state.counters["cpu_ms_1"] = cpu[0] / kChanges;
    state.counters["cpu_ms_20"] = cpu[1] / kChanges;
    state.counters["x20"] = cpu[1] / std::max(1e-9, cpu[0]);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load1"] = load;
  }
}

BENCHMARK(xsyncAfterPut)
    ->Name("BM_XSyncAfterFullScreenPut")
    ->ArgNames({"encoding", "pacing_ms", "busy"})
    ->ArgsProduct({{0, 5, 16, 21}, {33, 100}, {0, 1}})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(viewerRates)->Name("BM_ViewerRateAlongsideZrle")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(serverCpuPerChange)
    ->Name("BM_ServerCpuPerChange")
    ->ArgNames({"encoding"})
    ->Args({5})
    ->Args({0})
    ->Args({16})
    ->Args({21})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
