// A shared X display against the virtual one, in the same run: from an X
// client's drawing request to the last byte of the update at a viewer over
// loopback, for a full 1024x768 change.
//
// BM_SharedXvfb/<encoding>: Debian's Xvfb shared by zelserver-x11 and its
// capture agent (user mode, the programs linked into a scratch folder with
// a stand-in UI program). BM_XzelCore/<encoding>: the same change on
// Xzel-core's loopback variant, the yardstick. Encodings Raw (0) and ZRLE
// (16). Counters p50_us, p99_us and mean_us per case; the shared cases also
// x_p50, their p50 over the Xzel-core case's of the same encoding.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchLoopbackViewer.h"
#include "BenchStats.h"
#include "BenchXServer.h"
#include "RfbTestClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1024, kH = 768;

double micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

bool connectable(int port) {
  const int fd = bench::connectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// An X display served on a port: either Xvfb with zelserver-x11 sharing it
// or Xzel-core's loopback variant.
class Served {
 public:
  explicit Served(bool shared) {
    char dir[] = "/tmp/sharedx11benchXXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    if (shared)
      startShared();
    else
      startXzel();
  }
  ~Served() {
    if (display_) XCloseDisplay(display_);
    stopProcess(serverPid_);
    stopProcess(xPid_);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  Display* display() const { return display_; }
  int port() const { return port_; }
  // The sharing server's log.
  std::string log() const {
    std::ifstream f(dir_ + "/stderr");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  void startXzel() {
    const std::string portFile = dir_ + "/port";
    const std::string name = bench::startXServer(
        XZEL_LOOPBACK, {"SecurityTypes=None", "StartUI=0", "-geometry", "1024x768", "-depth", "24"},
        {{"HOME", dir_}, {"XZEL_PROBE_PORT_FILE", portFile}}, &xPid_);
    if (name.empty()) return;
    int screen = -1;
    std::ifstream(portFile) >> screen >> port_;
    display_ = XOpenDisplay(name.c_str());
  }

  void startShared() {
    const std::string name =
        bench::startXServer("/usr/bin/Xvfb", {"-screen", "0", "1024x768x24"}, {}, &xPid_);
    if (name.empty()) return;
    display_ = XOpenDisplay(name.c_str());
    // The server finds its agent and UI program beside its real path.
    const std::string program = dir_ + "/zelserver-x11";
    const std::string ui = dir_ + "/zelserverui";
    if (link(ZEL_SERVER_PROGRAM, program.c_str()) != 0 ||
        symlink(ZEL_AGENT_PROGRAM, (dir_ + "/zelagent-x11").c_str()) != 0)
      return;
    // It holds its channel (the descriptor named second) until the server
    // closes it.
    std::ofstream(ui) << "#!/bin/bash\nexec cat <&\"$2\" >/dev/null\n";
    chmod(ui.c_str(), 0755);
    const int port = freePort();
    serverPid_ = fork();
    if (serverPid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      const int log = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 2);
      setenv("HOME", dir_.c_str(), 1);
      setenv("ZEL_PROFILE_DIR", (dir_ + "/profile").c_str(), 1);
      setenv("DISPLAY", name.c_str(), 1);
      const std::string portArg = "RfbPort=" + std::to_string(port);
      execl(program.c_str(), program.c_str(), portArg.c_str(), "localhost=1",
            "SecurityTypes=None", "Log=*:stderr:30", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Served once the agent is connected.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && log().find("SDesktopAgent: agent connected") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (connectable(port)) port_ = port;
  }

  std::string dir_;
  pid_t xPid_ = -1, serverPid_ = -1;
  Display* display_ = nullptr;
  int port_ = 0;
};

// Two full-screen pictures an encoder cannot shorten much, put in turn.
class Painter {
 public:
  explicit Painter(Display* d) : d_(d) {
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, kW, kH, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attr);
    XMapWindow(d_, window_);
    gc_ = XCreateGC(d_, window_, 0, nullptr);
    for (int i = 0; i < 2; i++) {
      pixels_[i].resize(size_t(kW) * kH);
      for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
          pixels_[i][size_t(y) * kW + x] =
              uint32_t((x * 37 + i * 101) ^ (y * 91) ^ (x * y + i)) & 0xffffff;
      images_[i] =
          XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), 24, ZPixmap, 0,
                       reinterpret_cast<char*>(pixels_[i].data()), kW, kH, 32, kW * 4);
    }
    XSync(d_, False);
  }
  ~Painter() {
    for (XImage* img : images_) {
      img->data = nullptr;
      XDestroyImage(img);
    }
  }
  // Puts the next picture; its pixels.
  const std::vector<uint32_t>& put() {
    XPutImage(d_, window_, gc_, images_[next_], 0, 0, 0, 0, kW, kH);
    XFlush(d_);
    const std::vector<uint32_t>& out = pixels_[next_];
    next_ ^= 1;
    return out;
  }

 private:
  Display* d_;
  Window window_ = 0;
  GC gc_ = nullptr;
  std::vector<uint32_t> pixels_[2];
  XImage* images_[2] = {nullptr, nullptr};
  int next_ = 0;
};

// The viewer's picture matches want at a spread of points.
bool shows(const rfbtest::RfbTestClient& c, const std::vector<uint32_t>& want) {
  if (c.fbWidth != kW || c.fbHeight != kH) return false;
  const uint32_t* fb = reinterpret_cast<const uint32_t*>(c.fb.data());
  for (size_t i = 0; i < want.size(); i += 997)
    if ((fb[i] & 0xffffff) != want[i]) return false;
  return (fb[want.size() - 1] & 0xffffff) == want.back();
}

std::map<int, double>& xzelP50() {
  static std::map<int, double> m;
  return m;
}

void run(benchmark::State& state, bool shared) {
  const int encoding = int(state.range(0));
  Served served(shared);
  if (!served.display() || served.port() <= 0) {
    state.SkipWithError("the X server or the server did not start");
    return;
  }
  Painter painter(served.display());
  const int fd = bench::connectLoopback(served.port());
  if (fd < 0) {
    state.SkipWithError("no connection");
    return;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  rfbtest::RfbTestClient c(fd, [&] {
    pollfd q = {fd, POLLIN, 0};
    poll(&q, 1, 5);
    return Clock::now() < deadline;
  });
  std::vector<double> times;
  try {
    // Security type None, shared, and size changes.
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    c.read(n);
    c.write(std::string(1, '\1'));
    if (n == 0 || c.u32() != 0) {
      state.SkipWithError("the server refused the viewer");
      close(fd);
      return;
    }
    c.write(std::string(1, '\1'));
    const rfbtest::RfbTestClient::ServerInit si = c.readServerInit();
    c.setPixelFormat(rfbtest::WirePixelFormat());
    // The cursor shape apart, so that the picture holds the desktop's pixels
    // alone: a cursor drawn into it would never match the frame put.
    c.setEncodings({encoding, -239, -223});
    c.updateRequest(false, 0, 0, si.width, si.height);
    // Until the agent's frame buffer is there and shown.
    for (;;) {
      if (c.readMessage().type != 0) continue;
      if (c.fbWidth == kW && c.fbHeight == kH) break;
      c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
    }
    auto change = [&] {
      const std::vector<uint32_t>& want = painter.put();
      const Clock::time_point t0 = Clock::now();
      deadline = t0 + std::chrono::seconds(30);
      for (;;) {
        c.updateRequest(true, 0, 0, kW, kH);
        while (c.readMessage().type != 0) {
        }
        if (shows(c, want)) return micros(t0, Clock::now());
      }
    };
    for (int i = 0; i < 3; i++)
      change();
    for (auto _ : state)
      times.push_back(change());
  } catch (rfbtest::ClientError& e) {
    const std::string log = served.log();
    fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    state.SkipWithError(e.what());
    close(fd);
    return;
  }
  close(fd);
  const double p50 = bench::percentile(times, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = bench::percentile(times, 0.99);
  state.counters["mean_us"] = std::accumulate(times.begin(), times.end(), 0.0) / times.size();
  if (!shared) xzelP50()[encoding] = p50;
  const auto yardstick = xzelP50().find(encoding);
  if (shared && yardstick != xzelP50().end() && yardstick->second > 0)
    state.counters["x_p50"] = p50 / yardstick->second;
}

void xzelCore(benchmark::State& state) {
  run(state, false);
}
void sharedXvfb(benchmark::State& state) {
  run(state, true);
}

// The yardstick first, so that the shared cases find its figures.
BENCHMARK(xzelCore)
    ->Name("BM_XzelCore")
    ->ArgName("encoding")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sharedXvfb)
    ->Name("BM_SharedXvfb")
    ->ArgName("encoding")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

}  // namespace
