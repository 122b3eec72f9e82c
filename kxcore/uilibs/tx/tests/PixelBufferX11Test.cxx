// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "Skip.h"
#include "TestPictures.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/unix/SharedMem.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/Region.h"
#include "tx/ColourMapX11.h"
#include "tx/PixelBufferX11.h"
#include "tx/TXDisplayManager.h"
#include "tx/TXUtil.h"
#include "tx/WindowPosTracker.h"

namespace {

using Method = tx::PixelBufferX11::Method;

// Segments keep their records in the program's runtime directory.
const bool kAppInfo = [] {
  os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
  return true;
}();

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay(const zeltest::XvfbDisplay& x) {
  return DisplayPtr(XOpenDisplay(x.display().c_str()));
}

// A pixel of the screen's visual for an RGB colour: through the masks on
// true colour, any index on colour-mapped screens.
unsigned long pixelOf(Display* dpy, int r, int g, int b) {
  Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
  if (v->c_class != TrueColor && v->c_class != DirectColor)
    return unsigned((r * 7 + g * 3 + b) & 0xff);
  auto scale = [](int c, unsigned long mask) {
    int shift = 0;
    while (!(mask & 1)) {
      mask >>= 1;
      shift++;
    }
    return (((unsigned long)c * mask) / 255) << shift;
  };
  return scale(r, v->red_mask) | scale(g, v->green_mask) | scale(b, v->blue_mask);
}

// Fills, lines and a pattern image, drawn by another client.
void drawScene(Display* dpy, int seed) {
  Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  XWindowAttributes wa;
  XGetWindowAttributes(dpy, root, &wa);
  for (int i = 0; i < 12; i++) {
    XSetForeground(dpy, gc,
                   pixelOf(dpy, (i * 40 + seed) & 255, (i * 90 + seed * 3) & 255, (i * 17) & 255));
    XFillRectangle(dpy, root, gc, (i * 97 + seed) % wa.width, (i * 61 + seed) % wa.height,
                   unsigned(50 + i * 13), unsigned(30 + i * 7));
    XDrawLine(dpy, root, gc, 0, i * 20, wa.width - 1, wa.height - 1 - i * 30);
  }
  // A pattern image of odd size at an odd place.
  int w = 211, h = 97;
  XImage* img = XCreateImage(dpy, wa.visual, unsigned(wa.depth), ZPixmap, 0, nullptr, unsigned(w),
                             unsigned(h), 32, 0);
  img->data = static_cast<char*>(malloc(size_t(img->bytes_per_line) * h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      XPutPixel(img, x, y, pixelOf(dpy, (x * 5 + seed) & 255, (y * 3) & 255, (x ^ y) & 255));
  XPutImage(dpy, root, gc, img, 0, 0, 33 + seed, 17 + seed, unsigned(w), unsigned(h));
  XDestroyImage(img);
  XFreeGC(dpy, gc);
  XSync(dpy, False);
}

// The first row where buffer and the X server's image of the root
// disagree, -1 when they agree everywhere.
int firstDifferingRow(Display* dpy, const tx::PixelBufferX11& pb) {
  const rfb::Rect& r = pb.getRect();
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), r.tl.x, r.tl.y, unsigned(r.width()),
                          unsigned(r.height()), AllPlanes, ZPixmap);
  if (!img) return 0;
  int bytes = pb.getPF().bpp / 8;
  int row = -1;
  for (int y = 0; y < r.height() && row < 0; y++) {
    const uint8_t* mine = pb.getData() + size_t(y) * pb.getStride() * bytes;
    if (memcmp(mine, img->data + size_t(y) * img->bytes_per_line, size_t(r.width()) * bytes) != 0)
      row = y;
  }
  XDestroyImage(img);
  return row;
}

struct MethodCase {
  const char* name;
  bool useXShm;
  bool allowPixmap;
  std::vector<std::string> xvfbArgs;
  Method expected;
};
const MethodCase kMethods[] = {
    {"shared pixmap", true, true, {}, Method::ShmPixmap},
    {"shared image", true, false, {}, Method::ShmImage},
    {"no _UseXShm", false, true, {}, Method::Plain},
    {"no MIT-SHM in the server", true, true, {"-extension", "MIT-SHM"}, Method::Plain},
};
const int kDepths[] = {24, 16, 8};

// Every way of capturing at every depth: the buffer holds what the X
// server shows, after each of two scenes.
TEST(PixelBufferX11, CapturesTheScreenByEveryMethodAtEveryDepth) {
  for (int depth : kDepths) {
    for (const MethodCase& c : kMethods) {
      SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(depth));
      zeltest::XvfbDisplay x({.width = 640, .height = 480, .depth = depth, .args = c.xvfbArgs});
      if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
      zeltest::ScopedParam shm("_UseXShm", c.useXShm ? "1" : "0");
      DisplayPtr agent = openDisplay(x), client = openDisplay(x);
      ASSERT_TRUE(agent && client);
      tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()), nullptr, rfb::Rect(),
                            c.allowPixmap);
      EXPECT_EQ(int(pb.method()), int(c.expected));
      EXPECT_EQ(pb.getRect(), rfb::Rect(0, 0, 640, 480));
      EXPECT_EQ(pb.getColourMap() != nullptr, depth == 8);
      for (int seed = 0; seed < 2; seed++) {
        drawScene(client.get(), seed * 50);
        pb.grabAll();
        EXPECT_EQ(firstDifferingRow(client.get(), pb), -1) << "scene " << seed;
      }
    }
  }
}

// A frame of a real desktop put on the screen comes back pixel for pixel;
// without the shared frames, the gradient picture.
TEST(PixelBufferX11, CapturesARealFrame) {
  int w = rfbtest::kPictureWidth, h = rfbtest::kPictureHeight;
  std::vector<uint8_t> rgb;
  if (FILE* f = fopen(ZEL_SHARED_DIR "/frames/desktop.ppm", "rb")) {
    int max = 0;
    ASSERT_EQ(fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
    fgetc(f);
    rgb.resize(size_t(w) * h * 3);
    ASSERT_EQ(fread(rgb.data(), 1, rgb.size(), f), rgb.size());
    fclose(f);
  } else {
    rgb = rfbtest::pictureRgb(*rfbtest::gradientPicture(w, h));
  }
  for (int depth : {24, 16}) {
    SCOPED_TRACE(depth);
    zeltest::XvfbDisplay x({.width = w, .height = h, .depth = depth, .args = {}});
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    DisplayPtr agent = openDisplay(x), client = openDisplay(x);
    ASSERT_TRUE(agent && client);
    Display* d = client.get();
    XImage* img = XCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, 0,
                               nullptr, unsigned(w), unsigned(h), 32, 0);
    img->data = static_cast<char*>(malloc(size_t(img->bytes_per_line) * h));
    for (int y = 0; y < h; y++)
      for (int xx = 0; xx < w; xx++) {
        const uint8_t* p = &rgb[(size_t(y) * w + xx) * 3];
        XPutPixel(img, xx, y, pixelOf(d, p[0], p[1], p[2]));
      }
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XPutImage(d, DefaultRootWindow(d), gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSync(d, False);
    tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()));
    pb.grabAll();
    EXPECT_EQ(firstDifferingRow(d, pb), -1);
  }
}

// A buffer smaller than the screen (the screen grew after it was made):
// a grab of the whole screen and beyond fills the buffer and writes
// nothing past it.
TEST(PixelBufferX11, GrabBeyondTheBufferStaysInsideIt) {
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    zeltest::XvfbDisplay x({.width = 1280, .height = 1024, .args = c.xvfbArgs});
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    zeltest::ScopedParam shm("_UseXShm", c.useXShm ? "1" : "0");
    DisplayPtr agent = openDisplay(x), client = openDisplay(x);
    tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()), nullptr,
                          rfb::Rect(0, 0, 100, 100), c.allowPixmap);
    drawScene(client.get(), 7);
    for (rfb::Rect r : {rfb::Rect(0, 0, 1280, 1024), rfb::Rect(-500, -500, 1780, 1524)}) {
      pb.fillRect(pb.getRect(), 0);
      pb.grabRegion(rfb::Region(r));
      EXPECT_EQ(firstDifferingRow(client.get(), pb), -1) << r.br.x;
    }
    EXPECT_EQ(pb.getSharedMem()->size(), uint32_t(100 * 100 * 4));
  }
}

// With a clip region (the monitors), grabs leave out what it does not
// cover, by every method; without one the whole request is grabbed.
TEST(PixelBufferX11, AClipRegionKeepsUncoveredAreasOutOfGrabs) {
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    zeltest::XvfbDisplay x({.width = 320, .height = 240, .args = c.xvfbArgs});
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    zeltest::ScopedParam shm("_UseXShm", c.useXShm ? "1" : "0");
    DisplayPtr agent = openDisplay(x), client = openDisplay(x);
    ASSERT_TRUE(agent && client);
    Display* d = client.get();
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, pixelOf(d, 200, 100, 50));
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 320, 240);
    XFreeGC(d, gc);
    XSync(d, False);
    tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()), nullptr, rfb::Rect(),
                          c.allowPixmap);
    // Two monitors of different heights: the lower right corner is no
    // monitor's.
    rfb::Region monitors(rfb::Rect(0, 0, 160, 240));
    monitors.assignUnion(rfb::Region(rfb::Rect(160, 0, 320, 120)));
    pb.setClipRegion(monitors);
    pb.grabAll();
    auto at = [&](int px, int py) {
      int stride;
      uint32_t v;
      memcpy(&v, pb.getPixelsR(rfb::Rect(px, py, px + 1, py + 1), &stride), 4);
      return v;
    };
    EXPECT_NE(at(10, 200), 0u);
    EXPECT_NE(at(300, 10), 0u);
    EXPECT_EQ(at(300, 200), 0u);
    pb.setClipRegion(rfb::Region());
    pb.grabAll();
    EXPECT_NE(at(300, 200), 0u);
  }
}

// Past _MaxGrabRects rectangles the grab takes their bounding box, below
// it only the rectangles.
TEST(PixelBufferX11, ManyRectanglesAreGrabbedAsTheirBoundingBox) {
  struct Case {
    const char* limit;
    bool gapGrabbed;
  } cases[] = {{"20", true}, {"29", true}, {"30", false}, {"100", false}};
  zeltest::XvfbDisplay x({.width = 640, .height = 480, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  zeltest::ScopedParam shm("_UseXShm", "0");
  DisplayPtr agent = openDisplay(x), client = openDisplay(x);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    zeltest::ScopedParam limit("_MaxGrabRects", c.limit);
    tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()));
    Display* d = client.get();
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, pixelOf(d, 200, 100, 50));
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 640, 480);
    XFreeGC(d, gc);
    XSync(d, False);
    // 30 boxes of 10 x 10 with gaps between them.
    rfb::Region region;
    for (int i = 0; i < 30; i++)
      region.assignUnion(rfb::Region(rfb::Rect(i * 20, i * 10, i * 20 + 10, i * 10 + 10)));
    ASSERT_EQ(region.numRects(), 30);
    pb.grabRegion(region);
    int stride;
    const uint8_t* inBox = pb.getPixelsR(rfb::Rect(0, 0, 1, 1), &stride);
    const uint8_t* inGap = pb.getPixelsR(rfb::Rect(15, 5, 16, 6), &stride);
    uint32_t box, gap;
    memcpy(&box, inBox, 4);
    memcpy(&gap, inGap, 4);
    EXPECT_NE(box, 0u);
    EXPECT_EQ(gap == box, c.gapGrabbed);
  }
}

// The server process maps the segment from its descriptor and sees the
// bytes the X server wrote, in every kind of segment.
TEST(PixelBufferX11, ASecondMappingOfTheSegmentSeesTheFrame) {
  for (const MethodCase& c : kMethods) {
    SCOPED_TRACE(c.name);
    zeltest::XvfbDisplay x({.width = 320, .height = 200, .args = c.xvfbArgs});
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    zeltest::ScopedParam shm("_UseXShm", c.useXShm ? "1" : "0");
    DisplayPtr agent = openDisplay(x), client = openDisplay(x);
    tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()), nullptr, rfb::Rect(),
                          c.allowPixmap);
    ASSERT_NE(pb.getSharedMem(), nullptr);
    rdr::MemOutStream os;
    pb.getSharedMem()->send(os);
    rdr::MemInStream is(os.data(), int(os.length()));
    std::unique_ptr<plat::SharedMem> other = plat::SharedMem::receive(is);
    ASSERT_EQ(other->size(), pb.getSharedMem()->size());
    EXPECT_NE(other->data(), pb.getData());
    drawScene(client.get(), 3);
    pb.grabAll();
    EXPECT_EQ(firstDifferingRow(client.get(), pb), -1);
    EXPECT_EQ(memcmp(other->data(), pb.getData(), other->size()), 0);
  }
}

TEST(TXUtil, PixelFormatOfTheRootVisual) {
  struct Case {
    int depth;
    int bpp;
    bool trueColour;
    int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
  } cases[] = {
      {24, 32, true, 255, 255, 255, 16, 8, 0},
      {16, 16, true, 31, 63, 31, 11, 5, 0},
      {15, 16, true, 31, 31, 31, 10, 5, 0},
      {8, 8, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    zeltest::XvfbDisplay x({.width = 64, .height = 64, .depth = c.depth, .args = {}});
    if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
    DisplayPtr d = openDisplay(x);
    int pad = 0;
    rfb::PixelFormat pf = tx::defaultPixelFormat(d.get(), &pad);
    EXPECT_EQ(pf.bpp, c.bpp);
    EXPECT_EQ(pf.depth, c.depth);
    EXPECT_EQ(pf.trueColour, c.trueColour);
    EXPECT_FALSE(pf.bigEndian);
    if (c.trueColour) {
      EXPECT_EQ(pf.redMax, c.redMax);
      EXPECT_EQ(pf.greenMax, c.greenMax);
      EXPECT_EQ(pf.blueMax, c.blueMax);
      EXPECT_EQ(pf.redShift, c.redShift);
      EXPECT_EQ(pf.greenShift, c.greenShift);
      EXPECT_EQ(pf.blueShift, c.blueShift);
    }
    EXPECT_EQ(pad, 32);
    EXPECT_TRUE(pf.isValid());
  }
}

TEST(TXUtil, EnumerationVisitsChildrenAndStopsWhenAsked) {
  zeltest::XvfbDisplay x({.width = 64, .height = 64, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  DisplayPtr d = openDisplay(x);
  Window root = DefaultRootWindow(d.get());
  std::vector<Window> made;
  for (int i = 0; i < 3; i++) {
    Window w = XCreateSimpleWindow(d.get(), root, i, i, 10, 10, 0, 0, 0);
    made.push_back(w);
    XCreateSimpleWindow(d.get(), w, 0, 0, 2, 2, 0, 0, 0);  // a grandchild
  }
  XSync(d.get(), False);
  struct Collect : tx::EnumWindowsCallback {
    std::vector<Window> seen;
    size_t stopAfter = 1000;
    bool windowFound(Window w) override {
      seen.push_back(w);
      return seen.size() < stopAfter;
    }
  };
  Collect top;
  EXPECT_TRUE(tx::enumerateWindows(d.get(), &top));
  EXPECT_EQ(top.seen, made);
  Collect all;
  EXPECT_TRUE(tx::enumerateWindows(d.get(), &all, root, true));
  EXPECT_EQ(all.seen.size(), 6u);
  Collect two;
  two.stopAfter = 2;
  EXPECT_FALSE(tx::enumerateWindows(d.get(), &two, root, true));
  EXPECT_EQ(two.seen.size(), 2u);
}

TEST(ColourMapX11, ComponentsScaleToEightBits) {
  struct Case {
    unsigned short x;
    int eight;
  } cases[] = {{0, 0}, {0xffff, 255}, {0x8080, 128}, {0x7f7f, 127}, {0x0101, 1}, {0x00ff, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(tx::ColourMapX11::to8(c.x), c.eight);
  }
}

// On a colour-mapped screen a colour stored by another client shows in
// the map after an update; an update with nothing stored changes nothing.
TEST(ColourMapX11, FollowsTheInstalledColourMap) {
  zeltest::XvfbDisplay x({.width = 64, .height = 64, .depth = 8, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  DisplayPtr agent = openDisplay(x), client = openDisplay(x);
  Display* d = client.get();
  tx::ColourMapX11 map(agent.get());
  EXPECT_EQ(map.size(), 256);
  EXPECT_FALSE(map.update());
  unsigned long pixel;
  ASSERT_TRUE(XAllocColorCells(d, DefaultColormap(d, 0), False, nullptr, 0, &pixel, 1));
  XColor c;
  c.pixel = pixel;
  c.red = 0x1234;
  c.green = 0x8080;
  c.blue = 0xfedc;
  c.flags = DoRed | DoGreen | DoBlue;
  XStoreColor(d, DefaultColormap(d, 0), &c);
  XSync(d, False);
  EXPECT_TRUE(map.update());
  rfb::Rgb rgb;
  map.lookup(int(pixel), &rgb);
  EXPECT_EQ(rgb, rfb::Rgb(tx::ColourMapX11::to8(0x1234), 128, tx::ColourMapX11::to8(0xfedc)));
  EXPECT_FALSE(map.update());
}

// Moving or resizing a top-level window tells where it was and is, with
// its border; windows made before the start are known.
TEST(WindowPosTracker, ReportsOldAndNewRectanglesOfMovedWindows) {
  zeltest::XvfbDisplay x({.width = 640, .height = 480, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  io::FdSelectManager fdm(true);
  tx::TXDisplayManager dm(fdm, x.display().c_str());
  DisplayPtr client = openDisplay(x);
  Display* d = client.get();
  Window before = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 100, 50, 2, 0, 0);
  XMapWindow(d, before);
  XSync(d, False);

  struct Moves : tx::WindowPosTracker::Callback {
    struct Move {
      Window w;
      rfb::Rect from, to;
    };
    std::vector<Move> moves;
    void windowMoved(Window w, const rfb::Rect& from, const rfb::Rect& to) override {
      moves.push_back({w, from, to});
    }
  } moves;
  tx::WindowPosTracker tracker(dm, &moves);
  tracker.start();
  Window after = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 30, 30, 0, 0, 0);
  XMapWindow(d, after);
  XSync(d, False);

  struct Case {
    const char* name;
    std::function<void()> act;
    Window w;
    rfb::Rect from, to;
  } cases[] = {
      {"move a known window", [&] { XMoveWindow(d, before, 200, 100); }, before,
       rfb::Rect(10, 20, 114, 74), rfb::Rect(200, 100, 304, 154)},
      {"resize it", [&] { XResizeWindow(d, before, 10, 10); }, before,
       rfb::Rect(200, 100, 304, 154), rfb::Rect(200, 100, 214, 114)},
      {"move one made after the start", [&] { XMoveWindow(d, after, 5, 6); }, after, rfb::Rect(),
       rfb::Rect(5, 6, 35, 36)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    moves.moves.clear();
    c.act();
    XSync(d, False);
    for (int i = 0; i < 100 && moves.moves.empty(); i++) {
      dm.processPendingEvents();
      if (moves.moves.empty()) fdm.processEvents(100);
    }
    ASSERT_EQ(moves.moves.size(), 1u);
    EXPECT_EQ(moves.moves[0].w, c.w);
    EXPECT_EQ(moves.moves[0].from, c.from);
    EXPECT_EQ(moves.moves[0].to, c.to);
  }
}

}  // namespace
