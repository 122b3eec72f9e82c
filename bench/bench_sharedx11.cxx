// A shared X display against the virtual one, in the same run: from an X
// client's drawing request to the last byte of the update at a viewer over
// loopback, for a full 1024x768 change.
//
// BM_SharedXvfb_inTurnsWith_XzelCore/<encoding>: Debian's Xvfb shared by
// zelserver-x11 and its capture agent (user mode, the programs linked into
// a scratch folder with a stand-in UI program), and as the yardstick the
// same change on Xzel-core's loopback variant; both are set up at once and
// their changes timed in turns. Encodings Raw (0) and ZRLE (16). Counters
// p50_us, p99_us and mean_us of the shared display, xzel_p50_us,
// xzel_p99_us and xzel_mean_us of the yardstick, and x_p50, the one p50
// over the other.
//
// BM_SharedXvfbPss: Debian's Xvfb at 1920x1080 shared by zelserver-x11 and
// its agent as above; the PSS (proportional set size, /proc/<pid>/smaps_rollup)
// of the two idle and after 1, 2, 5, 10 and 20 ZRLE viewers came, each
// having had two whole changes of the desktop and web frames (a noisy
// gradient when they are missing), a second after the last change.
// Counters pss_mb_<viewers> (0: idle) and x_idle, 20 viewers against the
// same run's idle figure. Mark: pss_mb_20 at most 36.
//
// BM_SharedXSyncAfterFullScreenPut/<viewers>/<encoding>/<pictures>: two
// Debian Xvfbs at 1920x1080, each shared by zelserver-x11 and its agent,
// one with 0, 1 or 20 viewers (each on a thread of its own, asking for the
// next update as soon as one arrived) and one with none; an X client puts
// a full-screen picture on each every 100 ms, in turns (the order swapped
// every round), and times its XSync after the put. Pictures 0: the desktop
// and web frames in turn; 1: the built-in X clients and photo-like
// pictures. Encodings Raw (0), Hextile (5), ZRLE (16) and JPEG (21).
// Counters p50_us and p99_us with the viewers, none_p50_us of the server
// with none, x_p50 the one over the other (mark: at most 1.5), x_cpu_ms
// and none_x_cpu_ms, the X servers' CPU time per round, and load1.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchFrames.h"
#include "BenchLoopbackViewer.h"
#include "BenchStats.h"
#include "BenchXServer.h"
#include "ProgramTestUtil.h"
#include "RfbTestClient.h"

#include "BenchPictures.h"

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

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1024, kH = 768;

using bench::micros;

bool connectable(int port) {
  const int fd = bench::connectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

using programtest::freePort;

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
  explicit Served(bool shared, int width = kW, int height = kH) : width_(width), height_(height) {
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
  pid_t serverPid() const { return serverPid_; }
  // CPU time the X server's threads have used, in milliseconds.
  double xCpuMs() const {
    double ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(xPid_) + "/task", ec)) {
      double t = 0;
      std::ifstream(task.path() / "schedstat") >> t;
      ns += t;
    }
    return ns / 1e6;
  }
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
    const std::string name = bench::startXServer(
        "/usr/bin/Xvfb",
        {"-screen", "0", std::to_string(width_) + "x" + std::to_string(height_) + "x24"}, {},
        &xPid_);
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
      // A new instance: another server of this account (a second side, or
      // another run) must not make it hand over and exit.
      execl(program.c_str(), program.c_str(), "-newinstance", portArg.c_str(), "localhost=1",
            "SecurityTypes=None", "Log=*:stderr:30", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Served once the agent is connected.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until &&
           log().find("SDesktopAgent: agent connected") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (connectable(port)) port_ = port;
  }

  int width_, height_;
  std::string dir_;
  pid_t xPid_ = -1, serverPid_ = -1;
  Display* display_ = nullptr;
  int port_ = 0;
};

// Two full-screen pictures, put in turn: given, or ones an encoder cannot
// shorten much.
class Painter {
 public:
  explicit Painter(Display* d, int w = kW, int h = kH, std::vector<uint32_t> first = {},
                   std::vector<uint32_t> second = {})
      : d_(d), w_(w), h_(h) {
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, unsigned(w_), unsigned(h_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attr);
    XMapWindow(d_, window_);
    gc_ = XCreateGC(d_, window_, 0, nullptr);
    pixels_[0] = std::move(first);
    pixels_[1] = std::move(second);
    for (int i = 0; i < 2; i++) {
      if (pixels_[i].size() != size_t(w_) * size_t(h_)) {
        pixels_[i].resize(size_t(w_) * size_t(h_));
        for (int y = 0; y < h_; y++)
          for (int x = 0; x < w_; x++)
            pixels_[i][size_t(y) * size_t(w_) + size_t(x)] =
                uint32_t((x * 37 + i * 101) ^ (y * 91) ^ (x * y + i)) & 0xffffff;
      }
      images_[i] = XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), 24, ZPixmap, 0,
                                reinterpret_cast<char*>(pixels_[i].data()), unsigned(w_),
                                unsigned(h_), 32, w_ * 4);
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
    XPutImage(d_, window_, gc_, images_[next_], 0, 0, 0, 0, unsigned(w_), unsigned(h_));
    XFlush(d_);
    const std::vector<uint32_t>& out = pixels_[next_];
    next_ ^= 1;
    return out;
  }

 private:
  Display* d_;
  int w_, h_;
  Window window_ = 0;
  GC gc_ = nullptr;
  std::vector<uint32_t> pixels_[2];
  XImage* images_[2] = {nullptr, nullptr};
  int next_ = 0;
};

// The viewer's picture matches want (w by h) at a spread of points.
bool shows(const rfbtest::RfbTestClient& c, const std::vector<uint32_t>& want, int w = kW,
           int h = kH) {
  if (c.fbWidth != w || c.fbHeight != h) return false;
  const uint32_t* fb = reinterpret_cast<const uint32_t*>(c.fb.data());
  for (size_t i = 0; i < want.size(); i += 997)
    if ((fb[i] & 0xffffff) != (want[i] & 0xffffff)) return false;
  return (fb[want.size() - 1] & 0xffffff) == (want.back() & 0xffffff);
}

// Security type None, shared, the encoding with cursor shapes and size
// changes; returns once the viewer shows a whole w by h frame buffer.
void handshake(rfbtest::RfbTestClient& c, int encoding, int w, int h) {
  c.readServerVersion();
  c.sendVersion(3, 8);
  const unsigned n = c.u8();
  c.read(n);
  c.write(std::string(1, '\1'));
  if (n == 0 || c.u32() != 0) throw rfbtest::ClientError("the server refused the viewer");
  c.write(std::string(1, '\1'));
  const rfbtest::RfbTestClient::ServerInit si = c.readServerInit();
  c.setPixelFormat(rfbtest::WirePixelFormat());
  // The cursor shape apart, so that the picture holds the desktop's
  // pixels alone: a cursor drawn into it would never match the frame put.
  c.setEncodings({encoding, -239, -223});
  // The server draws the cursor in for a viewer whose pointer is not where
  // the cursor is (a shared display's cursor sits mid-screen): the viewer
  // takes it to its own pointer's place.
  c.pointerEvent(0, 0, 0);
  c.updateRequest(false, 0, 0, si.width, si.height);
  // Until the agent's frame buffer is there and shown.
  for (;;) {
    if (c.readMessage().type != 0) continue;
    if (c.fbWidth == w && c.fbHeight == h) break;
    c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
  }
}

// One side of the comparison: its X server and server, the painter and a
// viewer past its handshake, showing the whole frame buffer.
class Side {
 public:
  Side(bool shared, int encoding) : served_(shared) {
    if (!served_.display() || served_.port() <= 0) {
      error = "the X server or the server did not start";
      return;
    }
    painter_ = std::make_unique<Painter>(served_.display());
    fd_ = bench::connectLoopback(served_.port());
    if (fd_ < 0) {
      error = "no connection";
      return;
    }
    c_ = std::make_unique<rfbtest::RfbTestClient>(fd_, [this] {
      pollfd q = {fd_, POLLIN, 0};
      poll(&q, 1, 5);
      return Clock::now() < deadline_;
    });
    try {
      handshake(*c_, encoding, kW, kH);
    } catch (rfbtest::ClientError& e) {
      fail(e);
    }
  }
  ~Side() {
    c_.reset();
    if (fd_ >= 0) close(fd_);
  }

  // One whole change to the last byte of the update that shows it, in
  // microseconds; ClientError when the viewer gave up.
  double change() {
    const std::vector<uint32_t>& want = painter_->put();
    const Clock::time_point t0 = Clock::now();
    deadline_ = t0 + std::chrono::seconds(30);
    for (;;) {
      c_->updateRequest(true, 0, 0, kW, kH);
      while (c_->readMessage().type != 0) {
      }
      if (shows(*c_, want)) return micros(t0, Clock::now());
    }
  }
  // Notes the failure with the end of the server's log.
  void fail(const rfbtest::ClientError& e) {
    const std::string log = served_.log();
    fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
    error = e.what();
  }

  std::string error;  // empty while the side works

 private:
  Served served_;
  std::unique_ptr<Painter> painter_;
  int fd_ = -1;
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(30);
  std::unique_ptr<rfbtest::RfbTestClient> c_;
};

void report(benchmark::State& state, const std::string& prefix, const std::vector<double>& t) {
  state.counters[prefix + "p50_us"] = bench::percentile(t, 0.5);
  state.counters[prefix + "p99_us"] = bench::percentile(t, 0.99);
  state.counters[prefix + "mean_us"] =
      t.empty() ? 0 : std::accumulate(t.begin(), t.end(), 0.0) / double(t.size());
}

// Both sides set up at once and timed in turns, the order swapped every
// other round, so that both see the same load.
void inTurns(benchmark::State& state) {
  const int encoding = int(state.range(0));
  Side xzel(false, encoding), shared(true, encoding);
  for (Side* side : {&xzel, &shared})
    if (!side->error.empty()) {
      state.SkipWithError(side->error.c_str());
      return;
    }
  std::vector<double> xzelTimes, sharedTimes;
  Side* failed = &xzel;
  try {
    for (int i = 0; i < 3; i++) {
      failed = &xzel;
      xzel.change();
      failed = &shared;
      shared.change();
    }
    int64_t round = 0;
    for (auto _ : state) {
      const bool sharedFirst = round++ % 2 == 1;
      for (int k = 0; k < 2; k++) {
        const bool doShared = (k == 0) == sharedFirst;
        failed = doShared ? &shared : &xzel;
        (doShared ? sharedTimes : xzelTimes).push_back(failed->change());
      }
    }
  } catch (rfbtest::ClientError& e) {
    failed->fail(e);
    state.SkipWithError(failed->error.c_str());
    return;
  }
  report(state, "", sharedTimes);
  report(state, "xzel_", xzelTimes);
  const double yardstick = bench::percentile(xzelTimes, 0.5);
  if (yardstick > 0) state.counters["x_p50"] = bench::percentile(sharedTimes, 0.5) / yardstick;
}

// The PSS of a process in kB; 0 when it is gone.
double pssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
  return 0;
}

// The parent of a process and its name; false when it is gone.
bool parentAndName(pid_t pid, pid_t* parent, std::string* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
    return false;
  *name = stat.substr(open + 1, close - open - 1);
  // After the name: the state, then the parent.
  *parent = pid_t(std::atoi(stat.c_str() + close + 4));
  return true;
}

// The server and every agent program below it, in MB.
double serverAndAgentPssMb(pid_t server) {
  double kb = pssKb(server);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const pid_t pid = pid_t(std::atoi(entry.path().filename().c_str()));
    pid_t parent = 0;
    std::string name;
    if (pid <= 0 || pid == server || !parentAndName(pid, &parent, &name)) continue;
    if (name.rfind("zelagent", 0) != 0) continue;
    // Its own agent, not another run's.
    for (int depth = 0; depth < 4 && parent > 1 && parent != server; depth++) {
      std::string unused;
      if (!parentAndName(parent, &parent, &unused)) break;
    }
    if (parent == server) kb += pssKb(pid);
  }
  return kb / 1024;
}

// A viewer past its handshake that reads updates until it shows a picture.
class PssViewer {
 public:
  PssViewer(int port, int encoding, int w, int h) : w_(w), h_(h) {
    fd_ = bench::connectLoopback(port);
    if (fd_ < 0) throw rfbtest::ClientError("no connection");
    c_ = std::make_unique<rfbtest::RfbTestClient>(fd_, [this] {
      pollfd q = {fd_, POLLIN, 0};
      poll(&q, 1, 5);
      return Clock::now() < deadline_;
    });
    handshake(*c_, encoding, w_, h_);
  }
  ~PssViewer() {
    c_.reset();
    close(fd_);
  }
  void request() { c_->updateRequest(true, 0, 0, w_, h_); }
  // Reads the update asked for, and more until the picture shows.
  void waitFor(const std::vector<uint32_t>& want) {
    deadline_ = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      while (c_->readMessage().type != 0) {
      }
      if (shows(*c_, want, w_, h_)) return;
      request();
    }
  }

 private:
  int w_, h_;
  int fd_ = -1;
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(30);
  std::unique_ptr<rfbtest::RfbTestClient> c_;
};

// The frames folder's "<name>.ppm" on the screen; empty when absent.
std::vector<uint32_t> framePixels(const char* name) {
  std::vector<uint8_t> rgb = bench::screenRgb(name);
  if (rgb.empty()) return {};
  std::vector<uint32_t> px(bench::kFramePixels);
  bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0, px.data());
  return px;
}

void pss(benchmark::State& state) {
  const int w = bench::kFrameWidth, h = bench::kFrameHeight;
  constexpr int kEncoding = 16;
  for (auto _ : state) {
    Served served(true, w, h);
    if (!served.display() || served.port() <= 0) {
      state.SkipWithError("the X server or the server did not start");
      return;
    }
    Painter painter(served.display(), w, h, framePixels("desktop"), framePixels("web"));
    std::vector<std::unique_ptr<PssViewer>> viewers;
    try {
      painter.put();
      // Settled: the agent has its frame, nothing is in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double idle = serverAndAgentPssMb(served.serverPid());
      state.counters["pss_mb_0"] = idle;
      for (int n : {1, 2, 5, 10, 20}) {
        while (int(viewers.size()) < n)
          viewers.push_back(std::make_unique<PssViewer>(served.port(), kEncoding, w, h));
        for (int k = 0; k < 2; k++) {
          // All ask at once, as viewers that watch do.
          const std::vector<uint32_t>& shown = painter.put();
          for (auto& v : viewers)
            v->request();
          for (auto& v : viewers)
            v->waitFor(shown);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double mb = serverAndAgentPssMb(served.serverPid());
        state.counters["pss_mb_" + std::to_string(n)] = mb;
        if (n == 20 && idle > 0) state.counters["x_idle"] = mb / idle;
      }
    } catch (rfbtest::ClientError& e) {
      const std::string log = served.log();
      fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
      state.SkipWithError(e.what());
      return;
    }
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load1"] = load;
  }
}

// The two pictures of a set, 1920x1080 pixels each; empty when missing.
std::vector<std::vector<uint32_t>> pictureSet(int set) {
  std::vector<std::vector<uint32_t>> out;
  if (set == 0) {
    const std::vector<std::string> names = bench::pickFrameNames({"desktop", "web"}, 2);
    for (const std::string& n : names) {
      std::vector<uint32_t> px = framePixels(n.c_str());
      if (px.empty()) return {};
      out.push_back(std::move(px));
    }
    return out.size() == 2 ? out : std::vector<std::vector<uint32_t>>();
  }
  for (const char* name : {"xclients", "photoLike"}) {
    rfb::ManagedPixelBuffer* pb = bench::otherPicture(name, "/usr/bin/Xvfb");
    // Without the X clients, the gradient stands in.
    if (!pb) pb = bench::otherPicture("gradient", "/usr/bin/Xvfb");
    if (!pb) return {};
    const uint32_t* px = bench::pictures::pixels(*pb);
    out.emplace_back(px, px + bench::kFramePixels);
  }
  return out;
}

// A viewer on its own thread: the whole frame buffer, then incremental
// updates asked for as soon as one arrived.
class RunningViewer {
 public:
  RunningViewer(int port, int encoding, int w, int h) : w_(w), h_(h) {
    fd_ = bench::connectLoopback(port);
    if (fd_ < 0) return;
    c_ = std::make_unique<rfbtest::RfbTestClient>(fd_, [this] {
      pollfd q = {fd_, POLLIN, 0};
      poll(&q, 1, 5);
      return !stop_ && Clock::now() < deadline_;
    });
    try {
      handshake(*c_, encoding, w_, h_);
      ok_ = true;
    } catch (rfbtest::ClientError&) {
    }
  }
  ~RunningViewer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    c_.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  void run() {
    thread_ = std::thread([this] {
      try {
        while (!stop_) {
          c_->updateRequest(true, 0, 0, w_, h_);
          deadline_ = Clock::now() + std::chrono::seconds(30);
          while (c_->readMessage().type != 0) {
          }
        }
      } catch (rfbtest::ClientError&) {
      }
    });
  }

 private:
  int w_, h_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(30);  // its thread's once run
  std::unique_ptr<rfbtest::RfbTestClient> c_;
  std::thread thread_;
};

// One full-screen put and the X client's XSync after it, in microseconds.
double putAndSync(Display* d, Painter& painter) {
  const Clock::time_point t0 = Clock::now();
  painter.put();
  XSync(d, False);
  return micros(t0, Clock::now());
}

void xsyncAfterPut(benchmark::State& state) {
  const int viewers = int(state.range(0));
  const int encoding = int(state.range(1));
  const int w = bench::kFrameWidth, h = bench::kFrameHeight;
  std::vector<std::vector<uint32_t>> pics = pictureSet(int(state.range(2)));
  if (pics.size() != 2) {
    state.SkipWithError(bench::missingFrameText("a picture is missing").c_str());
    return;
  }
  Served watched(true, w, h), alone(true, w, h);
  for (const Served* s : {&watched, &alone})
    if (!s->display() || s->port() <= 0) {
      const std::string log = s->log();
      fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
      state.SkipWithError(s->display() ? "the server did not start" : "the X server did not start");
      return;
    }
  Painter paintWatched(watched.display(), w, h, pics[0], pics[1]);
  Painter paintAlone(alone.display(), w, h, pics[0], pics[1]);
  std::vector<std::unique_ptr<RunningViewer>> running;
  for (int i = 0; i < viewers; i++) {
    running.push_back(std::make_unique<RunningViewer>(watched.port(), encoding, w, h));
    if (!running.back()->ok()) {
      state.SkipWithError("a viewer did not start");
      return;
    }
  }
  for (auto& v : running)
    v->run();
  for (int i = 0; i < 4; i++) {
    putAndSync(watched.display(), paintWatched);
    putAndSync(alone.display(), paintAlone);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<double> times, none;
  const double cpu0 = watched.xCpuMs(), noneCpu0 = alone.xCpuMs();
  Clock::time_point next = Clock::now();
  int64_t round = 0;
  for (auto _ : state) {
    // A desktop that changes at a pace: the viewers are idle when it comes.
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
    const bool aloneFirst = round++ % 2 == 1;
    if (aloneFirst) none.push_back(putAndSync(alone.display(), paintAlone));
    times.push_back(putAndSync(watched.display(), paintWatched));
    if (!aloneFirst) none.push_back(putAndSync(alone.display(), paintAlone));
  }
  const double rounds = double(std::max<size_t>(times.size(), 1));
  state.counters["x_cpu_ms"] = (watched.xCpuMs() - cpu0) / rounds;
  state.counters["none_x_cpu_ms"] = (alone.xCpuMs() - noneCpu0) / rounds;
  running.clear();
  const double p50 = bench::percentile(times, 0.5), noneP50 = bench::percentile(none, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = bench::percentile(times, 0.99);
  state.counters["none_p50_us"] = noneP50;
  if (noneP50 > 0) state.counters["x_p50"] = p50 / noneP50;
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  state.counters["load1"] = load;
}

BENCHMARK(inTurns)
    ->Name("BM_SharedXvfb_inTurnsWith_XzelCore")
    ->ArgName("encoding")
    ->Arg(0)
    ->Arg(16)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(pss)->Name("BM_SharedXvfbPss")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(xsyncAfterPut)
    ->Name("BM_SharedXSyncAfterFullScreenPut")
    ->ArgNames({"viewers", "encoding", "pictures"})
    ->ArgsProduct({{0, 1, 20}, {0, 5, 16, 21}, {0, 1}})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

}  // namespace
