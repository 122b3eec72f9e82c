// Random X requests from local clients against a real Xzel-core while
// viewers of each encoding watch: drawing with random GCs (wide and dashed
// lines too), copies, cursors, RandR resizes and requests cut off by their
// client. Seeded, the seed printed: ZEL_XFUZZ_SEED=<seed> repeats a run,
// ZEL_XFUZZ_SECONDS=<s> makes it longer (3 s by default).

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "XzelViewer.h"

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace xzeltest;

const char* gSeedText = "";
Server* gServer = nullptr;
int serverGone(Display*) {
  std::string err = gServer ? gServer->err() : "";
  fprintf(stderr, "the X server went away; seed %s; the end of its output:\n%s\n", gSeedText,
          err.substr(err.size() > 6000 ? err.size() - 6000 : 0).c_str());
  _exit(1);
}
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// A viewer on its own thread: handshake, then incremental updates until
// told to stop. What went wrong, if anything, stays in error.
struct FuzzViewer {
  FuzzViewer(int port, int32_t encoding)
      : fd(ViewerBase::connectTo(port)), encoding(encoding), c(fd, [this] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return !stop && std::chrono::steady_clock::now() < deadline;
        }) {}
  ~FuzzViewer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }

  void start(std::chrono::seconds limit) {
    deadline = std::chrono::steady_clock::now() + limit;
    thread = std::thread([this] { run(); });
  }
  void run() {
    try {
      c.readServerVersion();
      c.sendVersion(3, 8);
      std::string types = c.read(c.u8());
      if (types.find('\1') == std::string::npos) throw rfbtest::ClientError("no None type");
      c.write(std::string(1, '\1'));
      if (c.u32() != 0) throw rfbtest::ClientError("security failed");
      c.sendMsg(rfbtest::Bytes().u8(1).s);
      auto si = c.readServerInit();
      c.setPixelFormat(c.pf);
      // The encoding, copies and the desktop size.
      c.setEncodings({encoding, 1, -223});
      c.updateRequest(false, 0, 0, si.width, si.height);
      while (!stop) {
        if (c.readMessage().type == 0) {
          updates++;
          c.updateRequest(true, 0, 0, c.fbWidth, c.fbHeight);
        }
      }
    } catch (rfbtest::ClientError& e) {
      if (!stop) error = e.what();
    }
    done = true;
  }

  int fd;
  int32_t encoding;
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now();
  rfbtest::RfbTestClient c;
  std::atomic<int> updates{0};
  std::atomic<bool> done{false};
  std::string error;  // read once the thread is done
  std::thread thread;
};

// The random requests of one client, from one seed.
class RequestFuzzer {
 public:
  RequestFuzzer(Display* d, const std::string& display, uint32_t seed)
      : d_(d), display_(display), rng_(seed) {
    root_ = DefaultRootWindow(d);
    window_ = topLeftWindow(d, 500, 400);
    XMoveWindow(d, window_, 40, 30);
    XMapWindow(d, window_);
    pixmap_ = XCreatePixmap(d, root_, 320, 240, (unsigned)DefaultDepth(d, 0));
  }
  ~RequestFuzzer() { XFreePixmap(d_, pixmap_); }

  // One request of a random kind.
  void step() {
    switch (pick(10)) {
      case 0:
      case 1:
        lines();
        break;
      case 2:
        segments();
        break;
      case 3:
        arcs();
        break;
      case 4:
        polygon();
        break;
      case 5:
        image();
        break;
      case 6:
      case 7:
        copy();
        break;
      case 8:
        cursor();
        break;
      case 9:
        if (pick(8) == 0)
          resize();
        else
          cutRequest();
        break;
    }
  }

 private:
  unsigned pick(unsigned n) { return (unsigned)(rng_() % n); }
  // Mostly on or near the screen, sometimes at the ends of 16 bits.
  short coord() {
    switch (pick(6)) {
      case 0:
        return (short)(32767 - (int)pick(4));
      case 1:
        return (short)(-32768 + (int)pick(4));
      case 2:
        return (short)((int)pick(65536) - 32768);
      default:
        return (short)((int)pick(1200) - 100);
    }
  }
  unsigned short extent() {
    switch (pick(5)) {
      case 0:
        return (unsigned short)(65535 - pick(4));
      case 1:
        return (unsigned short)pick(65536);
      default:
        return (unsigned short)pick(700);
    }
  }
  Drawable target() {
    const Drawable all[] = {root_, window_, pixmap_};
    return all[pick(3)];
  }
  // A random GC; dashed lines stay narrower, their cost grows with the
  // width times the dashes within reach of the screen.
  GC randomGc(bool wide) {
    XGCValues v;
    v.function = pick(4) == 0 ? (int)pick(16) : GXcopy;
    v.foreground = rng_() & 0xffffff;
    v.background = rng_() & 0xffffff;
    v.line_style = (int)pick(3);
    v.cap_style = (int)pick(4);
    v.join_style = (int)pick(3);
    v.fill_rule = (int)pick(2);
    v.arc_mode = (int)pick(2);
    v.graphics_exposures = (Bool)pick(2);
    v.subwindow_mode = pick(2) ? IncludeInferiors : ClipByChildren;
    unsigned maxWidth = !wide ? 20 : v.line_style == LineSolid ? 65536 : 400;
    switch (pick(4)) {
      case 0:
        v.line_width = 0;
        break;
      case 1:
        v.line_width = (int)(maxWidth - 1 - pick(3));
        break;
      default:
        v.line_width = (int)pick(std::min(maxWidth, 64u));
    }
    GC gc = XCreateGC(d_, root_,
                      GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle |
                          GCCapStyle | GCJoinStyle | GCFillRule | GCArcMode | GCGraphicsExposures |
                          GCSubwindowMode,
                      &v);
    char dashes[4];
    int n = 1 + (int)pick(4);
    for (int i = 0; i < n; i++)
      dashes[i] = (char)(1 + pick(pick(2) ? 3 : 40));
    XSetDashes(d_, gc, (int)pick(100), dashes, n);
    return gc;
  }
  std::vector<XPoint> points(unsigned most) {
    std::vector<XPoint> pts(1 + pick(most));
    for (auto& p : pts)
      p = {coord(), coord()};
    return pts;
  }

  void lines() {
    GC gc = randomGc(true);
    auto pts = points(8);
    int mode = pick(4) == 0 ? CoordModePrevious : CoordModeOrigin;
    XDrawLines(d_, target(), gc, pts.data(), (int)pts.size(), mode);
    XFreeGC(d_, gc);
  }
  void segments() {
    GC gc = randomGc(true);
    std::vector<XSegment> segs(1 + pick(6));
    for (auto& s : segs)
      s = {coord(), coord(), coord(), coord()};
    XDrawSegments(d_, target(), gc, segs.data(), (int)segs.size());
    XFreeGC(d_, gc);
  }
  void arcs() {
    GC gc = randomGc(false);
    std::vector<XArc> arcs(1 + pick(4));
    for (auto& a : arcs)
      a = {coord(),
           coord(),
           (unsigned short)pick(pick(4) ? 800 : 65536),
           (unsigned short)pick(pick(4) ? 800 : 65536),
           (short)((int)pick(46080) - 23040),
           (short)((int)pick(46080) - 23040)};
    if (pick(2))
      XDrawArcs(d_, target(), gc, arcs.data(), (int)arcs.size());
    else
      XFillArcs(d_, target(), gc, arcs.data(), (int)arcs.size());
    XFreeGC(d_, gc);
  }
  void polygon() {
    GC gc = randomGc(false);
    auto pts = points(10);
    const int shapes[] = {Complex, Nonconvex, Convex};
    XFillPolygon(d_, target(), gc, pts.data(), (int)pts.size(), shapes[pick(3)],
                 pick(4) == 0 ? CoordModePrevious : CoordModeOrigin);
    XFreeGC(d_, gc);
  }
  void image() {
    GC gc = randomGc(false);
    unsigned w = 1 + pick(64), h = 1 + pick(64);
    XImage* img = XCreateImage(d_, DefaultVisual(d_, 0), (unsigned)DefaultDepth(d_, 0), ZPixmap, 0,
                               nullptr, w, h, 32, 0);
    img->data = (char*)malloc((size_t)img->bytes_per_line * h);
    for (size_t i = 0; i < (size_t)img->bytes_per_line * h; i++)
      img->data[i] = (char)rng_();
    XPutImage(d_, target(), gc, img, 0, 0, coord(), coord(), w, h);
    XDestroyImage(img);
    XFreeGC(d_, gc);
  }
  void copy() {
    GC gc = randomGc(false);
    XCopyArea(d_, target(), target(), gc, coord(), coord(), extent(), extent(), coord(), coord());
    XFreeGC(d_, gc);
  }
  void cursor() {
    unsigned w = 1 + pick(64), h = 1 + pick(64);
    std::vector<char> bits((w + 7) / 8 * h);
    for (auto& b : bits)
      b = (char)rng_();
    Pixmap source = XCreateBitmapFromData(d_, root_, bits.data(), w, h);
    for (auto& b : bits)
      b = (char)rng_();
    Pixmap mask = XCreateBitmapFromData(d_, root_, bits.data(), w, h);
    XColor fg = {}, bg = {};
    fg.red = (unsigned short)rng_();
    bg.blue = (unsigned short)rng_();
    // The hot spot inside the image, else the request is refused.
    Cursor c = XCreatePixmapCursor(d_, source, pick(2) ? mask : 0, &fg, &bg, pick(w), pick(h));
    XDefineCursor(d_, pick(2) ? root_ : window_, c);
    XWarpPointer(d_, 0, root_, 0, 0, 0, 0, (int)pick(1024), (int)pick(768));
    XFreeCursor(d_, c);
    XFreePixmap(d_, source);
    XFreePixmap(d_, mask);
  }
  void resize() {
    static const char* sizes[] = {"1024x768", "800x600", "640x480", "1280x800"};
    XSync(d_, False);
    std::string cmd = "DISPLAY=" + display_ + " xrandr -s " + sizes[pick(4)] + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
    }
  }
  // A client that sends part of a request, or of its set-up, and goes.
  void cutRequest() {
    int fd = connectXSocket(display_);
    if (fd < 0) return;
    size_t setupBytes = pick(4) == 0 ? pick(12) : 12;
    bool sent = write(fd, kXSetup, setupBytes) == (ssize_t)setupBytes;
    if (sent && setupBytes == 12) {
      // The set-up reply, then a request that says it is longer than it is.
      char reply[8192];
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 2000) > 0 && read(fd, reply, sizeof(reply)) > 0) {
        std::string req(4 + pick(60), '\0');
        for (auto& b : req)
          b = (char)rng_();
        const uint8_t opcodes[] = {
            65 /* PolyLine */,    62 /* CopyArea */, 72 /* PutImage */, 93 /* CreateCursor */,
            66 /* PolySegment */, 68 /* PolyArc */,  69 /* FillPoly */, 140};
        req[0] = (char)opcodes[pick(sizeof(opcodes))];
        uint16_t length = (uint16_t)(req.size() / 4 + 1 + pick(200));
        memcpy(&req[2], &length, 2);
        if (write(fd, req.data(), req.size()) != (ssize_t)req.size()) {
        }
      }
    }
    close(fd);
  }

  Display* d_;
  std::string display_;
  std::mt19937 rng_;
  Window root_, window_;
  Pixmap pixmap_;
};

double envSeconds() {
  const char* s = getenv("ZEL_XFUZZ_SECONDS");
  return s && atof(s) > 0 ? atof(s) : 3.0;
}

TEST(XzelRequestFuzz, RandomRequestsWhileViewersWatch) {
  const char* fixed = getenv("ZEL_XFUZZ_SEED");
  const uint32_t seed = fixed ? (uint32_t)strtoul(fixed, nullptr, 0) : std::random_device()();
  const std::string seedText = std::to_string(seed);
  gSeedText = seedText.c_str();
  const double seconds = envSeconds();
  printf("X request fuzz: seed %u, %.0f s (ZEL_XFUZZ_SEED, ZEL_XFUZZ_SECONDS)\n", seed, seconds);
  fflush(stdout);
  SCOPED_TRACE("seed " + seedText);
  NEED_TOOL("xrandr");

  // The X tree meets impossible sizes (rows that wrapped past 16 bits) by
  // asking for a negative count, which fails, and it goes on without that
  // drawing. The sanitizer's allocator takes such a request for a fatal
  // error; here it fails as it does in the release build.
  Server s(
      XZEL_LOOPBACK,
      {"-geometry", "1024x768", "SecurityTypes=None", "RandR=1024x768,800x600,640x480,1280x800"},
      {"ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"});
  ASSERT_TRUE(s.running()) << s.err();
  ASSERT_GT(s.port(), 0);
  gServer = &s;
  struct Watcher {
    const char* name;
    int32_t encoding;
  };
  const Watcher watchers[] = {
      {"Raw", 0}, {"ZRLE", 16}, {"Hextile", 5}, {"TRLE", 15}, {"ZRLE2", 24}};
  std::vector<std::unique_ptr<FuzzViewer>> viewers;
  for (const auto& w : watchers) {
    viewers.push_back(std::make_unique<FuzzViewer>(s.port(), w.encoding));
    viewers.back()->start(std::chrono::seconds((int)seconds + 120));
  }

  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetIOErrorHandler(serverGone);
  XSetErrorHandler(ignoreErrors);
  {
    RequestFuzzer fuzzer(d, s.display(), seed);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int requests = 0;
    while (std::chrono::steady_clock::now() < until) {
      fuzzer.step();
      if (++requests % 8 == 0) XSync(d, False);
    }
    XSync(d, False);
    printf("X request fuzz: %d requests\n", requests);
  }
  // Alive and answering, and every viewer saw updates after the first. A
  // slow machine may have sent so few requests that all they drew went in
  // the first update: a fresh client keeps drawing until each viewer has
  // seen a change, which only a server still serving them shows.
  Display* other = XOpenDisplay(s.display().c_str());
  ASSERT_NE(other, nullptr) << s.err();
  XSync(other, False);
  const Window root = DefaultRootWindow(other);
  GC gc = XCreateGC(other, root, 0, nullptr);
  unsigned long colour = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    bool all = true;
    for (auto& v : viewers)
      all = all && (v->updates >= 2 || v->done);
    if (all) break;
    XSetForeground(other, gc, colour++ & 0xffffff);
    XFillRectangle(other, root, gc, 0, 0, 16, 16);
    XSync(other, False);
    usleep(20000);
  }
  XFreeGC(other, gc);
  XCloseDisplay(other);
  XCloseDisplay(d);
  for (size_t i = 0; i < viewers.size(); i++) {
    viewers[i]->stop = true;
    viewers[i]->thread.join();
    SCOPED_TRACE(watchers[i].name);
    EXPECT_EQ(viewers[i]->error, "");
    EXPECT_GE(viewers[i]->updates, 2);
  }
  EXPECT_TRUE(s.alive()) << s.err();
}

}  // namespace
