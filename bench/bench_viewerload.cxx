// A long mixed load on Xzel-core (the loopback variant at 1920x1080):
// 100 viewers over TCP for ZEL_LOAD_SECONDS (default 600) while X clients
// draw (filled rectangles, XPutImage of parts of the built-in pictures,
// copies within the window).
//
// The viewers, one thread each, in slots that stay filled:
// - 60 steady viewers (Raw, Hextile, TRLE and ZRLE, half of them also
//   taking CopyRect) asking for the next update as soon as one arrived;
//   at the end, after a quiet moment, each one's decoded framebuffer is
//   compared with XGetImage of the root window, pixel for pixel;
// - 10 JPEG viewers (lossy, so not compared);
// - 15 that connect, stay 2 to 30 s and leave, in the encodings above;
// - 15 slow readers: a few KiB at a time, or none at all for 10 to 40 s
//   between updates. The server may close them; they come back.
//
// BM_ViewerLoad counters: rss_before_mb (the server before any viewer, the
// yardstick), rss_after_mb (after every viewer has left and the server had
// a few seconds), rss_ratio (mark: at most 1.10), anon_ and file_before_mb
// and _after_mb (of those, its memory and the pages of its program and
// libraries it touched), rss_peak_mb, mismatches (compared
// viewers whose framebuffer differs from the screen: must be 0; each is
// named with where it differs, then asks again, incrementally and in full,
// and is compared after each), mismatches_late (those that the incremental
// update mended: the server was only late, not wrong), bad_pixels,
// lost_steady (compared viewers that failed before the end), compared,
// connections, slow_closed (slow readers the server closed), x_ops,
// load1, and drain_s (how long the steady viewers took to have
// everything once the drawing stopped). ZEL_LOAD_HOLD_SECONDS keeps the
// server up that long after the figures.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchLoopbackViewer.h"
#include "RfbTestClient.h"
#include "TestPictures.h"

#include "BenchLoopbackDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSlots = 100;
constexpr int kSteady = 60;
constexpr int kJpeg = 10;
constexpr int kChurn = 15;
constexpr int kCursorPseudo = -239;

int loadSeconds() {
  const char* s = getenv("ZEL_LOAD_SECONDS");
  const int n = s ? atoi(s) : 0;
  return n > 0 ? n : 600;
}

// A figure of the server's from /proc/<pid>/status in MiB: "VmRSS" its
// resident size, "RssAnon" of that its memory, "RssFile" the pages of its
// program and libraries it touched, "VmHWM" the peak.
double statusMb(pid_t pid, const std::string& field = "VmRSS") {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

// The tests' viewer that notes when bytes last arrived and, for a slow
// reader, takes at most chunk bytes per read after a pause.
class LoadClient : public rfbtest::RfbTestClient {
 public:
  // stop, when given, ends a slow read at the next chunk: a slow reader
  // with data waiting never gets to wait.
  LoadClient(int fd, Wait wait, size_t chunk, int pauseMs, const std::atomic<bool>* stop = nullptr)
      : RfbTestClient(fd, std::move(wait)),
        fd_(fd),
        chunk_(chunk),
        pauseMs_(pauseMs),
        stop_(stop) {}
  Clock::time_point lastReceived() const { return last_.load(); }
  void setWait(Wait w) { waitFn() = std::move(w); }

 protected:
  std::string receiveBytes() override {
    std::string got;
    if (chunk_ == 0) {
      got = RfbTestClient::receiveBytes();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
      if (stop_ && *stop_) throw rfbtest::ClientError("stopped");
      std::string buf(chunk_, '\0');
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0) throw rfbtest::ClientError("server closed the connection");
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw rfbtest::ClientError(std::string("recv: ") + strerror(errno));
      if (n > 0) got = buf.substr(0, size_t(n));
    }
    if (!got.empty()) last_ = Clock::now();
    return got;
  }

 private:
  int fd_;
  size_t chunk_;
  int pauseMs_;
  const std::atomic<bool>* stop_;
  std::atomic<Clock::time_point> last_{Clock::now()};
};

// What the load shares between its threads.
struct Shared {
  int port = 0;
  Clock::time_point end;
  std::atomic<bool> stop{false};   // churn, JPEG and slow slots leave
  std::atomic<bool> quiet{false};  // steady viewers stop at the first idle moment
  std::atomic<int64_t> connections{0};
  std::atomic<int64_t> slowClosed{0};
  std::atomic<int64_t> failed{0};  // churn and JPEG viewers that failed
};

// A steady viewer's state at the end, for the comparison.
struct Steady {
  std::unique_ptr<LoadClient> client;
  int fd = -1;
  bool ok = false;    // reached the quiet moment at a message boundary
  std::string error;  // why it stopped early
};

int encodingOf(int slot) {
  static const int kEncodings[] = {0, 5, 15, 16};
  return kEncodings[slot % 4];
}

std::vector<int32_t> encodingsOf(int slot, int encoding) {
  std::vector<int32_t> list = {encoding};
  if ((slot / 4) % 2 == 1) list.push_back(1);  // CopyRect
  list.push_back(kCursorPseudo);
  return list;
}

// Handshake with None, the wire format and encodings, then a full update.
bool handshake(LoadClient& c, const std::vector<int32_t>& encodings,
               rfbtest::RfbTestClient::ServerInit* si) {
  c.readServerVersion();
  c.sendVersion(3, 8);
  const unsigned n = c.u8();
  if (n == 0) return false;
  c.read(n);
  c.write(std::string(1, '\1'));
  if (c.u32() != 0) return false;
  c.write(std::string(1, '\1'));
  *si = c.readServerInit();
  c.setPixelFormat(rfbtest::WirePixelFormat());
  c.setEncodings(encodings);
  c.updateRequest(false, 0, 0, si->width, si->height);
  return true;
}

void readUpdate(LoadClient& c) {
  for (;;)
    if (c.readMessage().type == 0) return;
}

// One steady viewer for the whole load; its client is kept for the check.
void runSteady(Shared& sh, int slot, Steady* out) {
  out->fd = bench::connectLoopback(sh.port);
  if (out->fd < 0) {
    out->error = "connect failed";
    return;
  }
  const int fd = out->fd;
  std::atomic<bool> inUpdate{false};
  LoadClient* self = nullptr;
  auto wait = [&sh, fd, &self, &inUpdate] {
    pollfd q = {fd, POLLIN, 0};
    poll(&q, 1, 5);
    const Clock::time_point now = Clock::now();
    const Clock::time_point last = self ? self->lastReceived() : now;
    // Once quiet, 15 s without a byte at the start of a message means it is
    // up to date; elsewhere silence that long is a stall.
    if (sh.quiet && !inUpdate && now - last > std::chrono::seconds(15)) return false;
    return now - last < std::chrono::seconds(60);
  };
  out->client = std::make_unique<LoadClient>(fd, wait, 0, 0);
  self = out->client.get();
  sh.connections++;
  rfbtest::RfbTestClient::ServerInit si;
  try {
    if (!handshake(*self, encodingsOf(slot, encodingOf(slot)), &si)) {
      out->error = "refused";
      return;
    }
    readUpdate(*self);
    for (;;) {
      self->updateRequest(true, 0, 0, si.width, si.height);
      // The first message's type byte is where an idle viewer waits.
      inUpdate = false;
      rfbtest::RfbTestClient::Message m = self->readMessage();
      inUpdate = true;
      while (m.type != 0)
        m = self->readMessage();
    }
  } catch (rfbtest::ClientError& e) {
    if (sh.quiet && !inUpdate) {
      out->ok = true;
    } else {
      out->error = e.what();
    }
  }
}

// Churn, JPEG and slow slots: viewers that come and go until stop.
void runVisitor(Shared& sh, int slot) {
  std::mt19937 rng(uint32_t(slot) * 7919u + 17u);
  const bool jpeg = slot >= kSteady && slot < kSteady + kJpeg;
  const bool slow = slot >= kSteady + kJpeg + kChurn;
  while (!sh.stop) {
    const int fd = bench::connectLoopback(sh.port);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    // Slow readers take 4 KiB every 50 ms or 16 KiB every 20 ms.
    const size_t chunk = slow ? (slot % 2 ? 4096 : 16384) : 0;
    const int pauseMs = slow ? (slot % 2 ? 50 : 20) : 0;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    auto wait = [&sh, fd, &deadline] {
      pollfd q = {fd, POLLIN, 0};
      poll(&q, 1, 5);
      return !sh.stop && Clock::now() < deadline;
    };
    {
      LoadClient c(fd, wait, chunk, pauseMs, &sh.stop);
      sh.connections++;
      const int encoding = jpeg ? 21 : encodingOf(int(rng() % 4));
      std::vector<int32_t> encodings = encodingsOf(int(rng() % 8), encoding);
      if (jpeg) encodings.push_back(-23 - int(rng() % 10));  // quality level
      const Clock::time_point leave =
          jpeg ? sh.end : Clock::now() + std::chrono::seconds(2 + rng() % 29);
      try {
        rfbtest::RfbTestClient::ServerInit si;
        if (handshake(c, encodings, &si)) {
          for (;;) {
            deadline = Clock::now() + std::chrono::seconds(slow ? 120 : 60);
            readUpdate(c);
            if (sh.stop || (!slow && Clock::now() > leave)) break;
            if (slow && rng() % 4 == 0) {
              // Stop reading for a while, the socket filling up.
              const Clock::time_point back = Clock::now() + std::chrono::seconds(10 + rng() % 31);
              while (!sh.stop && Clock::now() < back)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            c.updateRequest(true, 0, 0, si.width, si.height);
          }
        }
      } catch (rfbtest::ClientError&) {
        if (!sh.stop) {
          if (slow)
            sh.slowClosed++;
          else
            sh.failed++;
        }
      }
    }
    close(fd);
    if (!sh.stop) std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 500));
  }
}

// A picture as X pixels (0x00RRGGBB).
std::vector<uint32_t> xPixels(rfb::ManagedPixelBuffer& pb) {
  const std::vector<uint8_t> rgb = rfbtest::pictureRgb(pb);
  std::vector<uint32_t> px(rgb.size() / 3);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return px;
}

// The X clients: one filling rectangles and copying, one putting parts of
// the pictures, on one full-screen window, until end.
class Drawing {
 public:
  explicit Drawing(Display* first) : fill_(first) {
    const char* name = DisplayString(first);
    put_ = XOpenDisplay(name);
    if (!put_) return;
    std::unique_ptr<rfb::ManagedPixelBuffer> pics[2] = {rfbtest::gradientPicture(kWidth, kHeight),
                                                        rfbtest::photoLikePicture(kWidth, kHeight)};
    for (int i = 0; i < 2; i++) {
      pixels_[i] = xPixels(*pics[i]);
      images_[i] =
          XCreateImage(put_, DefaultVisual(put_, DefaultScreen(put_)), 24, ZPixmap, 0,
                       reinterpret_cast<char*>(pixels_[i].data()), kWidth, kHeight, 32, kWidth * 4);
    }
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    attr.background_pixel = 0x404040;
    window_ =
        XCreateWindow(fill_, DefaultRootWindow(fill_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
    XMapWindow(fill_, window_);
    fillGc_ = XCreateGC(fill_, window_, 0, nullptr);
    XSync(fill_, False);
    putGc_ = XCreateGC(put_, window_, 0, nullptr);
    XPutImage(put_, window_, putGc_, images_[0], 0, 0, 0, 0, kWidth, kHeight);
    XSync(put_, False);
    ready_ = true;
  }
  ~Drawing() {
    for (XImage*& img : images_)
      if (img) {
        img->data = nullptr;
        XDestroyImage(img);
      }
    if (put_) XCloseDisplay(put_);
  }
  bool ready() const { return ready_; }

  // About 50 operations a second, each client synced now and then.
  int64_t run(const std::atomic<bool>& stop) {
    std::mt19937 rng(4242);
    int64_t ops = 0;
    Clock::time_point next = Clock::now();
    while (!stop) {
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
      const int w = 1 + int(rng() % 500), h = 1 + int(rng() % 400);
      const int x = int(rng() % unsigned(kWidth - w + 1)),
                y = int(rng() % unsigned(kHeight - h + 1));
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2: {
          const int sx = int(rng() % unsigned(kWidth - w + 1));
          const int sy = int(rng() % unsigned(kHeight - h + 1));
          XCopyArea(fill_, window_, window_, fillGc_, sx, sy, unsigned(w), unsigned(h), x, y);
          break;
        }
        case 3:
        case 4: {
          XPutImage(put_, window_, putGc_, images_[rng() % 2], x, y, x, y, unsigned(w),
                    unsigned(h));
          XFlush(put_);
          break;
        }
        default:
          XSetForeground(fill_, fillGc_, rng() & 0xFFFFFF);
          XFillRectangle(fill_, window_, fillGc_, x, y, unsigned(w), unsigned(h));
          break;
      }
      if (++ops % 25 == 0) {
        XSync(fill_, False);
        XSync(put_, False);
      } else {
        XFlush(fill_);
      }
      // Now and then the whole screen, as a window coming up would.
      if (ops % 1500 == 0) {
        XPutImage(put_, window_, putGc_, images_[rng() % 2], 0, 0, 0, 0, kWidth, kHeight);
        XSync(put_, False);
      }
    }
    XSync(fill_, False);
    XSync(put_, False);
    return ops;
  }

 private:
  Display* fill_;
  Display* put_ = nullptr;
  std::vector<uint32_t> pixels_[2];
  XImage* images_[2] = {nullptr, nullptr};
  Window window_ = 0;
  GC fillGc_ = nullptr;
  GC putGc_ = nullptr;
  bool ready_ = false;
};

// The screen's pixels (0x00RRGGBB), row after row.
std::vector<uint32_t> screenPixels(XImage* screen) {
  std::vector<uint32_t> px(size_t(screen->width) * size_t(screen->height));
  for (int y = 0; y < screen->height; y++)
    for (int x = 0; x < screen->width; x++)
      px[size_t(y) * size_t(screen->width) + size_t(x)] =
          uint32_t(XGetPixel(screen, x, y)) & 0xFFFFFF;
  return px;
}

// Pixels where the viewer's framebuffer (the wire format, 32 bpp) differs
// from the screen; -1 when their sizes differ. box, when given, gets the
// bounds of the differing pixels as "x,y wxh".
int64_t differences(const LoadClient& c, const std::vector<uint32_t>& screen,
                    std::string* box = nullptr) {
  if (size_t(c.fbWidth) * size_t(c.fbHeight) != screen.size() || c.fbWidth != kWidth) return -1;
  int64_t n = 0;
  int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
  for (size_t i = 0; i < screen.size(); i++) {
    const uint8_t* p = c.fb.data() + 4 * i;
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (v == screen[i]) continue;
    n++;
    const int x = int(i % kWidth), y = int(i / kWidth);
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  if (box && n)
    *box = std::to_string(x0) + "," + std::to_string(y0) + " " + std::to_string(x1 - x0 + 1) + "x" +
           std::to_string(y1 - y0 + 1);
  return n;
}

// A differing viewer asks again, incrementally and then in full, and is
// compared after each answer: what the first fixes the server had only not
// sent yet; what only the second fixes it took as sent.
struct Recheck {
  int64_t afterIncremental = -1, afterFull = -1;
};
Recheck recheck(LoadClient& c, const std::vector<uint32_t>& screen) {
  Recheck out;
  auto ask = [&c](bool incremental) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + std::chrono::seconds(20);
    c.setWait([&c, start, until] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const Clock::time_point now = Clock::now();
      return now < until && now - std::max(start, c.lastReceived()) < std::chrono::seconds(5);
    });
    try {
      // Incremental: updates as long as the server has any.
      for (int i = 0; i < 100; i++) {
        c.updateRequest(incremental, 0, 0, kWidth, kHeight);
        while (c.readMessage().type != 0) {
        }
        if (!incremental) break;
      }
    } catch (rfbtest::ClientError&) {
    }
  };
  ask(true);
  out.afterIncremental = differences(c, screen);
  ask(false);
  out.afterFull = differences(c, screen);
  return out;
}

void viewerLoad(benchmark::State& state) {
  XInitThreads();
  const int seconds = loadSeconds();
  for (auto _ : state) {
    bench::LoopbackDesktop desk(
        XZEL_LOOPBACK,
        {"-geometry", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-depth", "24"});
    if (!desk.ok()) {
      state.SkipWithError("the server did not start");
      return;
    }
    Drawing drawing(desk.display());
    if (!drawing.ready()) {
      state.SkipWithError("the X clients did not start");
      return;
    }
    // The server settled with its first picture, before any viewer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double rssBefore = statusMb(desk.pid());
    const double anonBefore = statusMb(desk.pid(), "RssAnon");
    const double fileBefore = statusMb(desk.pid(), "RssFile");

    Shared sh;
    sh.port = desk.port();
    sh.end = Clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> drawStop{false};
    std::vector<Steady> steady(kSteady);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSlots; i++) {
      if (i < kSteady)
        threads.emplace_back(runSteady, std::ref(sh), i, &steady[size_t(i)]);
      else
        threads.emplace_back(runVisitor, std::ref(sh), i);
      // Not all at once, as viewers of a real desktop arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    int64_t ops = 0;
    std::thread x([&] { ops = drawing.run(drawStop); });
    std::this_thread::sleep_until(sh.end);
    sh.stop = true;
    drawStop = true;
    x.join();
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    // The quiet moment: the steady viewers read what is left, then stop.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sh.quiet = true;
    const Clock::time_point quietAt = Clock::now();
    for (int i = 0; i < kSteady; i++)
      threads[size_t(i)].join();
    const double drainSeconds = std::chrono::duration<double>(Clock::now() - quietAt).count();
    for (size_t i = kSteady; i < threads.size(); i++)
      threads[i].join();

    XImage* screen = XGetImage(desk.display(), DefaultRootWindow(desk.display()), 0, 0, kWidth,
                               kHeight, AllPlanes, ZPixmap);
    const std::vector<uint32_t> pixels = screen ? screenPixels(screen) : std::vector<uint32_t>();
    int64_t mismatches = 0, compared = 0, lost = 0, badPixels = 0, late = 0;
    for (int slot = 0; slot < kSteady; slot++) {
      Steady& s = steady[size_t(slot)];
      if (!s.ok) {
        lost++;
        if (!s.error.empty()) fprintf(stderr, "steady viewer lost: %s\n", s.error.c_str());
        continue;
      }
      compared++;
      std::string box;
      const int64_t d = screen ? differences(*s.client, pixels, &box) : -1;
      if (d != 0) {
        const Recheck again = screen ? recheck(*s.client, pixels) : Recheck();
        fprintf(stderr,
                "viewer %d (encoding %d%s): %lld pixels differ in %s; %lld after asking again, "
                "%lld after a full update\n",
                slot, encodingOf(slot), encodingsOf(slot, 0).size() > 2 ? " with CopyRect" : "",
                (long long)d, box.c_str(), (long long)again.afterIncremental,
                (long long)again.afterFull);
        mismatches++;
        badPixels += d > 0 ? d : 0;
        if (again.afterIncremental == 0) late++;
      }
    }
    if (screen) XDestroyImage(screen);
    for (Steady& s : steady) {
      s.client.reset();
      if (s.fd >= 0) close(s.fd);
    }
    // Every viewer gone; the server frees what they held and, 3 s after the
    // last one, gives it back to the system.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double rssAfter = statusMb(desk.pid());
    const double anonAfter = statusMb(desk.pid(), "RssAnon");
    const double fileAfter = statusMb(desk.pid(), "RssFile");
    const double peak = statusMb(desk.pid(), "VmHWM");
    // ZEL_LOAD_HOLD_SECONDS keeps the server up after the figures, for a
    // look at its memory.
    if (const char* hold = getenv("ZEL_LOAD_HOLD_SECONDS")) {
      fprintf(stderr, "server %d held for %s s\n", int(desk.pid()), hold);
      std::this_thread::sleep_for(std::chrono::seconds(atoi(hold)));
    }

    state.counters["rss_before_mb"] = rssBefore;
    state.counters["rss_after_mb"] = rssAfter;
    state.counters["rss_ratio"] = rssAfter / std::max(1e-9, rssBefore);
    state.counters["anon_before_mb"] = anonBefore;
    state.counters["anon_after_mb"] = anonAfter;
    state.counters["file_before_mb"] = fileBefore;
    state.counters["file_after_mb"] = fileAfter;
    state.counters["rss_peak_mb"] = peak;
    state.counters["mismatches"] = double(mismatches);
    state.counters["bad_pixels"] = double(badPixels);
    state.counters["mismatches_late"] = double(late);
    state.counters["compared"] = double(compared);
    state.counters["lost_steady"] = double(lost);
    state.counters["connections"] = double(sh.connections);
    state.counters["slow_closed"] = double(sh.slowClosed);
    state.counters["others_failed"] = double(sh.failed);
    state.counters["x_ops"] = double(ops);
    state.counters["seconds"] = seconds;
    state.counters["load1"] = load;
    state.counters["drain_s"] = drainSeconds;
  }
}

BENCHMARK(viewerLoad)->Name("BM_ViewerLoad")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
