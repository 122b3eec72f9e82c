// The path a user meets: an X client's XPutImage on the loopback variant of
// Xzel-core (the real X server with the real server core: damage, frame
// comparison, update tracking, the encoders, the sockets) to the last byte
// of the update that shows it at each of 1 or 20 viewers, the tests' 3.8
// viewer reading over loopback TCP without decoding the pixels, each on a
// thread of its own. The update
// pacing is off (UpdatePeriod=0 UpdateBatchDelay=0) unless the name says
// "defaultPacing". The area is a 1024x768 window or the whole 1920x1080
// desktop; each round puts the shared desktop frame, or the same frame with
// every pixel inverted, so that all of the area changes every time.
//
// Yardsticks in the same round, in turns with our path (the order swapped
// every other round), over the same pixels and, for the bytes, the same
// kind of destination (loopback TCP): "alone" is, per viewer, the encoder
// alone writing the same rectangle to memory (3.x writer) and that many
// bytes written through a loopback TCP connection and read back; "xput" is
// the same XPutImage to a pixmap (the X transport and the X server's copy,
// no damage) with the round trip that ends it. Counters: p50_us and p99_us
// of ours, alone_p50_us, xput_p50_us, x_alone (ours / alone, medians) and
// x_xputAlone (ours / (xput + alone)), socket_p50_us (alone's loopback TCP
// part only) and x_xputSocket (ours / (xput + socket): against the floor of
// a path that must carry the pixels through the X server and the bytes
// through TCP, with the encoding free), bytes (one viewer's update),
// updates_per_round (the updates the first viewer took to see the change).
//
// BM_ViewerMemory: the X server's resident memory (VmRSS) before any
// viewer, with one viewer after its first full update, after it left, and
// with a second and a third viewer; counters in KiB.

// Google Benchmark and the viewer before Xlib, whose macros clash with them.
#include <benchmark/benchmark.h>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchLoopbackViewer.h"
#include "BenchSocketCopy.h"
#include "BenchStats.h"
#include "RfbTestClient.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfbenc/encoderRegistry.h"

#include "BenchLoopbackDesktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// A viewer that does not decode the pixels, counting the updates it took
// to see a change.
class Viewer : public bench::LoopbackViewer {
 public:
  explicit Viewer(int port) : bench::LoopbackViewer(port, 30) {}
  bool start(int encoding) { return bench::LoopbackViewer::start(encoding, false); }
  // Reads to the end of the next framebuffer update; the area it covered.
  rfb::Region readUpdateArea() {
    rfb::Region covered;
    for (;;) {
      rfbtest::RfbTestClient::Message m = client().readMessage();
      if (m.type != 0) continue;
      for (const auto& r : m.rects)
        if (r.encoding >= 0 && r.encoding < 256)
          covered.assignUnion(rfb::Region(rfb::Rect(r.x, r.y, r.x + r.w, r.y + r.h)));
      return covered;
    }
  }
  void request() {
    client().updateRequest(true, 0, 0, serverInit().width, serverInit().height);
  }
  // Reads updates, asking for more, until area is covered; counts them.
  void readUntilCovered(const rfb::Rect& area) {
    rfb::Region missing(area);
    for (;;) {
      missing.assignSubtract(readUpdateArea());
      updates++;
      if (missing.isEmpty()) return;
      request();
    }
  }

  int64_t updates = 0;
};

// The loopback variant at 1920x1080 and an X connection to it.
class Desktop : public bench::LoopbackDesktop {
 public:
  explicit Desktop(std::vector<std::string> args)
      : bench::LoopbackDesktop(XZEL_LOOPBACK, withGeometry(std::move(args))) {}
  // The server's resident memory in KiB, 0 when unknown.
  long rssKiB() const {
    std::ifstream f("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }

 private:
  static std::vector<std::string> withGeometry(std::vector<std::string> args) {
    args.insert(args.begin(), {"-geometry", "1920x1080", "-depth", "24"});
    return args;
  }
};

// The shared desktop frame and the same frame inverted.
rfb::ManagedPixelBuffer* frames(int which) {
  static std::unique_ptr<rfb::ManagedPixelBuffer> inverted;
  const std::vector<std::string> names = bench::pickFrameNames({"desktop"}, 1);
  rfb::ManagedPixelBuffer* plain = names.empty() ? nullptr : bench::screenPixelBuffer(names[0]);
  if (!plain) {
    static std::unique_ptr<rfb::ManagedPixelBuffer> synthetic;
    if (!synthetic) {
      synthetic = std::make_unique<rfb::ManagedPixelBuffer>(
          rfb::PixelFormat::native24(), rfb::Rect(0, 0, bench::kFrameWidth, bench::kFrameHeight));
      std::vector<uint8_t> rgb = bench::desktopRgbOrSynthetic();
      bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0,
                          reinterpret_cast<uint32_t*>(synthetic->getData()));
    }
    plain = synthetic.get();
  }
  if (which == 0) return plain;
  if (!inverted) {
    inverted = std::make_unique<rfb::ManagedPixelBuffer>(plain->getPF(), plain->getRect());
    int stride = 0;
    std::memcpy(inverted->getData(), plain->getPixelsR(plain->getRect(), &stride),
                bench::kFramePixels * 4);
    bench::invertPixels(*inverted, inverted->getRect());
  }
  return inverted.get();
}

XImage* imageOf(Display* d, rfb::ManagedPixelBuffer& pb) {
  int stride = 0;
  const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
  XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr,
                             unsigned(pb.width()), unsigned(pb.height()), 32, stride * 4);
  img->data = const_cast<char*>(reinterpret_cast<const char*>(data));
  return img;
}

void dropImage(XImage* img) {
  img->data = nullptr;
  XDestroyImage(img);
}

const std::vector<std::string> kNoPacing = {"UpdatePeriod=0", "UpdateBatchDelay=0"};

void putImageToLastByte(benchmark::State& state, int encoding, bool window, int viewers,
                        bool paced) {
  Desktop desk(paced ? std::vector<std::string>{} : kNoPacing);
  if (!desk.ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  Display* d = desk.display();
  XSetWindowAttributes attr;
  attr.override_redirect = True;
  attr.background_pixmap = None;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, bench::kFrameWidth, bench::kFrameHeight,
                           0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixmap, &attr);
  XMapWindow(d, w);
  Pixmap pixmap = XCreatePixmap(d, w, bench::kFrameWidth, bench::kFrameHeight, 24);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XImage* images[2] = {imageOf(d, *frames(0)), imageOf(d, *frames(1))};
  // The plain frame first, everywhere: from then on every round changes
  // every pixel of the area.
  XPutImage(d, w, gc, images[0], 0, 0, 0, 0, bench::kFrameWidth, bench::kFrameHeight);
  XSync(d, False);
  std::vector<std::unique_ptr<Viewer>> vs;
  for (int i = 0; i < viewers; i++) {
    vs.push_back(std::make_unique<Viewer>(desk.port()));
    if (!vs.back()->start(encoding)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
  }
  const rfb::Rect r = window ? rfb::Rect(448, 156, 448 + 1024, 156 + 768)
                             : rfb::Rect(0, 0, bench::kFrameWidth, bench::kFrameHeight);

  rfb::registerEncoders();
  bench::BenchWriter writer(3);
  std::unique_ptr<rfb::Encoder> enc(rfb::createEncoder(encoding, &writer));
  bench::LoopbackPair pair;
  std::vector<char> sink(1 << 20);

  std::vector<double> ours, alone, xput, socket;
  size_t bytes = 0;
  int64_t round = 0;
  auto ourRound = [&](int f) {
    for (auto& v : vs) {
      v->extend();
      v->request();
    }
    // Each viewer reads and asks for more on a thread of its own, as
    // separate viewers do: read on this thread, after the X client's
    // writing, they would see nothing until the whole image was sent.
    std::vector<std::thread> readers;
    std::vector<std::string> errors(vs.size());
    for (size_t i = 0; i < vs.size(); i++)
      readers.emplace_back([&, i] {
        try {
          vs[i]->readUntilCovered(r);
        } catch (rfbtest::ClientError& e) {
          errors[i] = e.what();
        }
      });
    const Clock::time_point t0 = Clock::now();
    XPutImage(d, w, gc, images[f], r.tl.x, r.tl.y, r.tl.x, r.tl.y, unsigned(r.width()),
              unsigned(r.height()));
    XFlush(d);
    for (std::thread& t : readers)
      t.join();
    for (const std::string& e : errors)
      if (!e.empty()) throw rfbtest::ClientError(e);
    ours.push_back(micros(t0, Clock::now()));
  };
  auto aloneRound = [&](int f) {
    const Clock::time_point t0 = Clock::now();
    double copying = 0;
    for (int i = 0; i < viewers; i++) {
      writer.out.reset();
      enc->writeRect(r, *frames(f), *frames(f));
      const Clock::time_point c0 = Clock::now();
      bench::socketCopy(pair, writer.out.data(), sink, size_t(writer.out.length()));
      copying += micros(c0, Clock::now());
    }
    alone.push_back(micros(t0, Clock::now()));
    socket.push_back(copying);
    bytes = size_t(writer.out.length());
  };
  auto xputRound = [&](int f) {
    const Clock::time_point t0 = Clock::now();
    XPutImage(d, pixmap, gc, images[f], r.tl.x, r.tl.y, r.tl.x, r.tl.y, unsigned(r.width()),
              unsigned(r.height()));
    XSync(d, False);
    xput.push_back(micros(t0, Clock::now()));
  };
  try {
    // An untimed round of each: buffers reach their size.
    ourRound(1);
    aloneRound(1);
    xputRound(1);
    ours.clear();
    alone.clear();
    xput.clear();
    socket.clear();
    for (auto& v : vs)
      v->updates = 0;
    for (auto _ : state) {
      const int f = int(round % 2);
      if (round % 4 < 2) {
        ourRound(f);
        aloneRound(f);
        xputRound(f);
      } else {
        xputRound(f);
        aloneRound(f);
        ourRound(f);
      }
      round++;
      // With pacing on, a gap longer than the update period: each round
      // times a change that finds the server idle.
      if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  } catch (rfbtest::ClientError& e) {
    state.SkipWithError(e.what());
  }
  dropImage(images[0]);
  dropImage(images[1]);
  XFreeGC(d, gc);
  XFreePixmap(d, pixmap);
  const double o = percentile(ours, 0.5), a = percentile(alone, 0.5), x = percentile(xput, 0.5);
  state.counters["p50_us"] = o;
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["alone_p50_us"] = a;
  state.counters["xput_p50_us"] = x;
  state.counters["x_alone"] = a > 0 ? o / a : 0;
  state.counters["x_xputAlone"] = a + x > 0 ? o / (a + x) : 0;
  // The floor of any path that carries the pixels through the X server and
  // the bytes through TCP: the encoding itself left out.
  const double c = percentile(socket, 0.5);
  state.counters["socket_p50_us"] = c;
  state.counters["x_xputSocket"] = c + x > 0 ? o / (c + x) : 0;
  state.counters["bytes"] = double(bytes);
  // How many updates each viewer took to see a whole XPutImage.
  if (round > 0) state.counters["updates_per_round"] = double(vs.front()->updates) / double(round);
}

void viewerMemory(benchmark::State& state, int encoding) {
  Desktop desk(kNoPacing);
  if (!desk.ok()) {
    state.SkipWithError("the server did not start");
    return;
  }
  long before = 0, one = 0, left = 0, two = 0, three = 0;
  for (auto _ : state) {
    // Settled before reading.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    settle();
    before = desk.rssKiB();
    {
      Viewer v(desk.port());
      if (!v.start(encoding)) {
        state.SkipWithError("a viewer did not start");
        return;
      }
      settle();
      one = desk.rssKiB();
    }
    settle();
    left = desk.rssKiB();
    Viewer a(desk.port()), b(desk.port());
    if (!a.start(encoding)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
    settle();
    two = desk.rssKiB();
    if (!b.start(encoding)) {
      state.SkipWithError("a viewer did not start");
      return;
    }
    settle();
    three = desk.rssKiB();
  }
  state.counters["rss_before_KiB"] = double(before);
  state.counters["rss_1viewer_KiB"] = double(one);
  state.counters["rss_afterLeave_KiB"] = double(left);
  state.counters["rss_again1viewer_KiB"] = double(two);
  state.counters["rss_2viewers_KiB"] = double(three);
}

struct Registrar {
  Registrar() {
    const struct {
      const char* name;
      int number;
    } encodings[] = {{"Raw", 0}, {"Hextile", 5}, {"ZRLE", 16}, {"JPEG", 21}};
    for (int viewers : {1, 20})
      for (const auto& e : encodings)
        for (bool window : {true, false}) {
          std::string n = "BM_XPutImageToLastByte/" + std::string(e.name) +
                          (window ? "/window1024x768" : "/fullFrame") + "/viewers" +
                          std::to_string(viewers);
          benchmark::RegisterBenchmark(n.c_str(), putImageToLastByte, e.number, window, viewers,
                                       false)
              ->Unit(benchmark::kMillisecond)
              ->Iterations(viewers > 1 ? 8 : 30);
        }
    for (const auto& e : encodings)
      benchmark::RegisterBenchmark(
          ("BM_XPutImageToLastByte/" + std::string(e.name) + "/fullFrame/viewers1/defaultPacing")
              .c_str(),
          putImageToLastByte, e.number, false, 1, true)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(20);
    for (const auto& e : encodings)
      benchmark::RegisterBenchmark(("BM_ViewerMemory/" + std::string(e.name)).c_str(),
                                   viewerMemory, e.number)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  }
} registrar;

}  // namespace
