// The frame path of Xzel-core, desktop to socket: the real server core's
// RFB server in the loopback variant, an X client in this process drawing,
// and the tests' 3.8 viewer reading over loopback TCP.
//
// BM_XDrawToLastByte: from an X drawing request (a 100x100 fill, sent with
// the viewer's incremental request already waiting) to the last byte of the
// update that shows it, at the default update pacing and with
// UpdatePeriod=0 UpdateBatchDelay=0. At the default pacing each round
// starts after a gap longer than the update period, so that it times a
// change finding the server idle, not the period. Counters p50_us and
// p99_us.
//
// BM_WindowChangeToLastByte_vsEncoderPlusSocketCopy: on a 1920x1080
// desktop a 1024x768 window changes as a whole (a copy from a pixmap
// holding a shared frame, two frames in turn) and the time to the last
// byte of its update is measured; the yardstick in the same round is the
// encoder alone writing the same rectangle of the same frame to memory and
// its bytes written through a loopback TCP connection and read back, as
// the viewer's arrive. Counters as in bench_endtoend: p50_x and p99_x are
// the ratios.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchLoopbackViewer.h"
#include "BenchSocketCopy.h"
#include "BenchStats.h"
#include "RfbTestClient.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbenc/encoderRegistry.h"

#include "BenchLoopbackDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::percentile;

using bench::micros;

// The loopback variant on a free display, an X connection to it and a
// viewer on its port with no authentication.
class Session {
 public:
  explicit Session(std::vector<std::string> args) : desk_(XZEL_LOOPBACK, std::move(args)) {
    if (desk_.ok()) viewer_ = std::make_unique<bench::LoopbackViewer>(desk_.port(), 20);
  }

  // The handshake up to the first full update; false when it failed.
  bool start(int encoding) { return viewer_ && viewer_->start(encoding); }
  // Reads messages up to the end of the next framebuffer update.
  void readUpdate() { viewer_->readUpdate(); }
  // The viewer's pixel, colour bits only.
  uint32_t pixel(int x, int y) const {
    const rfbtest::RfbTestClient& c = viewer_->client();
    const uint8_t* p = &c.fb[(size_t(y) * size_t(c.fbWidth) + size_t(x)) * 4];
    return (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
  }
  void extend() { viewer_->extend(); }

  Display* display() const { return desk_.display(); }
  rfbtest::RfbTestClient& viewer() { return viewer_->client(); }
  int width() const { return viewer_->serverInit().width; }
  int height() const { return viewer_->serverInit().height; }

 private:
  bench::LoopbackDesktop desk_;
  std::unique_ptr<bench::LoopbackViewer> viewer_;
};

Window makeWindow(Display* d, int x, int y, int w, int h) {
  XSetWindowAttributes attr;
  attr.override_redirect = True;
  attr.background_pixel = 0;
  Window win =
      XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
  XMapWindow(d, win);
  XSync(d, False);
  return win;
}

const std::vector<std::string> kNoPacing = {"UpdatePeriod=0", "UpdateBatchDelay=0"};

void drawToLastByte(benchmark::State& state) {
  std::vector<std::string> args = {"-geometry", "1280x800", "-depth", "24"};
  if (state.range(0)) args.insert(args.end(), kNoPacing.begin(), kNoPacing.end());
  Session s(args);
  if (!s.display() || !s.start(16)) {
    state.SkipWithError("the server or the viewer did not start");
    return;
  }
  Display* d = s.display();
  Window w = makeWindow(d, 0, 0, 1280, 800);
  GC gc = XCreateGC(d, w, 0, nullptr);
  std::vector<double> times;
  uint32_t colour = 0x102030;
  int64_t n = 0;
  const bool paced = state.range(0) == 0;
  try {
    for (auto _ : state) {
      // The default period is 25 ms.
      if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(60));
      s.extend();
      colour = (colour * 2654435761u + 12345u) & 0xffffff;
      const int x = int(n * 37 % 1180), y = int(n * 53 % 700);
      n++;
      s.viewer().updateRequest(true, 0, 0, s.width(), s.height());
      Clock::time_point t0 = Clock::now();
      XSetForeground(d, gc, colour);
      XFillRectangle(d, w, gc, x, y, 100, 100);
      XFlush(d);
      for (;;) {
        s.readUpdate();
        if (s.pixel(x + 50, y + 50) == colour) break;
        s.viewer().updateRequest(true, 0, 0, s.width(), s.height());
      }
      Clock::time_point t1 = Clock::now();
      state.SetIterationTime(micros(t0, t1) / 1e6);
      times.push_back(micros(t0, t1));
    }
  } catch (rfbtest::ClientError& e) {
    state.SkipWithError(e.what());
  }
  XFreeGC(d, gc);
  state.counters["p50_us"] = percentile(times, 0.5);
  state.counters["p99_us"] = percentile(times, 0.99);
}

// A frame's pixels as an X pixmap on the display (32-bit ZPixmap).
Pixmap framePixmap(Display* d, rfb::ManagedPixelBuffer& pb) {
  const int w = pb.width(), h = pb.height();
  Pixmap p = XCreatePixmap(d, DefaultRootWindow(d), unsigned(w), unsigned(h), 24);
  int stride = 0;
  const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
  XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr,
                             unsigned(w), unsigned(h), 32, stride * 4);
  img->data = const_cast<char*>(reinterpret_cast<const char*>(data));
  GC gc = XCreateGC(d, p, 0, nullptr);
  XPutImage(d, p, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
  img->data = nullptr;
  XDestroyImage(img);
  XSync(d, False);
  return p;
}

void windowChange(benchmark::State& state, int encoding) {
  const std::vector<std::string> names = bench::pickFrameNames({"desktop", "web"}, 2);
  rfb::ManagedPixelBuffer* frames[2] = {
      names.size() == 2 ? bench::screenPixelBuffer(names[0]) : nullptr,
      names.size() == 2 ? bench::screenPixelBuffer(names[1]) : nullptr};
  if (!frames[0] || !frames[1]) {
    state.SkipWithError(bench::missingFrameText("frames missing").c_str());
    return;
  }
  std::vector<std::string> args = {"-geometry", "1920x1080", "-depth", "24"};
  args.insert(args.end(), kNoPacing.begin(), kNoPacing.end());
  Session s(args);
  if (!s.display() || !s.start(encoding)) {
    state.SkipWithError("the server or the viewer did not start");
    return;
  }
  Display* d = s.display();
  const rfb::Rect r(448, 156, 448 + 1024, 156 + 768);
  Window w = makeWindow(d, r.tl.x, r.tl.y, r.width(), r.height());
  Pixmap pixmaps[2] = {framePixmap(d, *frames[0]), framePixmap(d, *frames[1])};
  GC gc = XCreateGC(d, w, 0, nullptr);

  rfb::registerEncoders();
  bench::BenchWriter writer(3);
  std::unique_ptr<rfb::Encoder> enc(rfb::createEncoder(encoding, &writer));
  bench::LoopbackPair pair;
  std::vector<char> sink(1 << 20);
  std::vector<double> ours, yardstick;
  // A pixel of the window where the two frames differ, to know the update
  // is the whole change.
  int px = -1, py = -1;
  for (int y = r.tl.y; y < r.br.y && px < 0; y += 7)
    for (int x = r.tl.x; x < r.br.x; x += 7) {
      int stride = 0;
      uint32_t a = *reinterpret_cast<const uint32_t*>(
          frames[0]->getPixelsR(rfb::Rect(x, y, x + 1, y + 1), &stride));
      uint32_t b = *reinterpret_cast<const uint32_t*>(
          frames[1]->getPixelsR(rfb::Rect(x, y, x + 1, y + 1), &stride));
      if ((a & 0xffffff) != (b & 0xffffff)) {
        px = x;
        py = y;
        break;
      }
    }
  int64_t n = 0;
  size_t bytes = 0;
  try {
    for (auto _ : state) {
      s.extend();
      const int f = int(n++ % 2);
      int stride = 0;
      const uint32_t want = *reinterpret_cast<const uint32_t*>(
                                frames[f]->getPixelsR(rfb::Rect(px, py, px + 1, py + 1), &stride)) &
                            0xffffff;
      s.viewer().updateRequest(true, 0, 0, s.width(), s.height());
      Clock::time_point t0 = Clock::now();
      XCopyArea(d, pixmaps[f], w, gc, r.tl.x, r.tl.y, unsigned(r.width()), unsigned(r.height()), 0,
                0);
      XFlush(d);
      for (;;) {
        s.readUpdate();
        if (px < 0 || s.pixel(px, py) == want) break;
        s.viewer().updateRequest(true, 0, 0, s.width(), s.height());
      }
      Clock::time_point t1 = Clock::now();
      writer.out.reset();
      enc->writeRect(r, *frames[f], *frames[f]);
      bench::socketCopy(pair, writer.out.data(), sink, size_t(writer.out.length()));
      Clock::time_point t2 = Clock::now();
      bytes = size_t(writer.out.length());
      ours.push_back(micros(t0, t1));
      yardstick.push_back(micros(t1, t2));
    }
  } catch (rfbtest::ClientError& e) {
    state.SkipWithError(e.what());
  }
  XFreeGC(d, gc);
  state.counters["p50_us"] = percentile(ours, 0.5);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["yard_p50_us"] = percentile(yardstick, 0.5);
  state.counters["yard_p99_us"] = percentile(yardstick, 0.99);
  state.counters["p50_x"] = percentile(ours, 0.5) / std::max(1e-9, percentile(yardstick, 0.5));
  state.counters["p99_x"] = percentile(ours, 0.99) / std::max(1e-9, percentile(yardstick, 0.99));
  state.counters["bytes"] = double(bytes);
}

// 0: the default pacing; 1: UpdatePeriod=0 UpdateBatchDelay=0.
BENCHMARK(drawToLastByte)
    ->Name("BM_XDrawToLastByte")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(windowChange, ZRLE, 16)
    ->Name("BM_WindowChangeToLastByte_vsEncoderPlusSocketCopy/ZRLE/window1024x768")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowChange, Raw, 0)
    ->Name("BM_WindowChangeToLastByte_vsEncoderPlusSocketCopy/Raw/window1024x768")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace
