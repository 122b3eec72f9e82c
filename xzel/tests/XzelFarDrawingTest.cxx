// Drawing that reaches far beyond the screen and the 16 bits of X boxes,
// sent to a real Xzel-core by a libX11 client: wide lines and copies. The
// server draws them and goes on answering.

#include "XzelServer.h"

#include <chrono>

namespace {

using namespace xzeltest;

struct WideLineCase {
  const char* name;
  int lineWidth, lineStyle, capStyle, joinStyle, mode;
  bool lowWindow;  // into a window 100 rows down, not the root
  std::vector<XPoint> points;
};

// Relative coordinates add up beyond 16 bits: round caps and joins whose
// centre lies past row 65536. A window's offset takes rows past 32767.
const WideLineCase kFarLines[] = {
    {"round caps, end far below",
     2,
     LineSolid,
     CapRound,
     JoinMiter,
     CoordModePrevious,
     false,
     {{100, 100}, {0, 32767}, {0, 32767}, {0, 32767}}},
    {"round caps, end far right and below",
     9,
     LineSolid,
     CapRound,
     JoinBevel,
     CoordModePrevious,
     false,
     {{10, 10}, {32767, 32767}, {32767, 32767}, {32767, 32767}}},
    {"round joins past row 65536",
     4,
     LineSolid,
     CapButt,
     JoinRound,
     CoordModePrevious,
     false,
     {{100, 100}, {0, 32767}, {0, 32767}, {20, 32767}, {20, 10}, {-5, 7}}},
    {"dashed round caps far below",
     6,
     LineOnOffDash,
     CapRound,
     JoinMiter,
     CoordModePrevious,
     false,
     {{100, 100}, {0, 32767}, {0, 32767}, {3, 32767}}},
    {"round caps and joins far below",
     3,
     LineSolid,
     CapRound,
     JoinRound,
     CoordModePrevious,
     false,
     {{5, 5}, {0, 32767}, {1, 32767}, {0, 32767}, {7, 9}}},
    // Every part of it from above row 32767 of the screen to below.
    {"round joins along row 32767 of the screen",
     40,
     LineSolid,
     CapButt,
     JoinRound,
     CoordModeOrigin,
     true,
     {{0, 32667}, {50, 32667}, {100, 32667}}},
};

// The server going away ends the test program through Xlib: say which case.
const char* gDrawing = "";
int serverGone(Display*) {
  fprintf(stderr, "the X server went away while drawing: %s\n", gDrawing);
  _exit(1);
}

// A second client connects and gets a round trip.
bool answers(Server& s) {
  if (!s.alive()) return false;
  Display* d = XOpenDisplay(s.display().c_str());
  if (!d) return false;
  XSync(d, False);
  XCloseDisplay(d);
  return s.alive();
}

GC wideGc(Display* d, Window w, const WideLineCase& c, int function) {
  XGCValues v;
  v.line_width = c.lineWidth;
  v.line_style = c.lineStyle;
  v.cap_style = c.capStyle;
  v.join_style = c.joinStyle;
  v.function = function;
  v.foreground = 0xff8000;
  GC gc = XCreateGC(
      d, w, GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCFunction | GCForeground, &v);
  const char dashes[] = {1, 2};
  XSetDashes(d, gc, 0, dashes, 2);
  return gc;
}

TEST(XzelFarDrawing, FarCapsAndJoinsKeepTheServerAlive) {
  Server s({"-geometry", "1024x768"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetIOErrorHandler(serverGone);
  Window root = DefaultRootWindow(d);
  Window low = topLeftWindow(d, 400, 300);
  XMoveWindow(d, low, 0, 100);
  XMapWindow(d, low);
  for (int function : {GXcopy, GXxor}) {
    for (const auto& c : kFarLines) {
      SCOPED_TRACE(std::string(c.name) + (function == GXxor ? ", xor" : ""));
      gDrawing = c.name;
      Window w = c.lowWindow ? low : root;
      GC gc = wideGc(d, w, c, function);
      std::vector<XPoint> pts = c.points;
      XDrawLines(d, w, gc, pts.data(), (int)pts.size(), c.mode);
      XFreeGC(d, gc);
      XSync(d, False);
      ASSERT_TRUE(answers(s)) << s.err();
    }
  }
  XCloseDisplay(d);
}

// Dashes one pixel long along lines of the whole 16-bit length: those
// that cannot reach the screen cost nothing, and those that can cost the
// rows the screen holds of them, so the server answers at once instead of
// filling millions of dashes of thousands of rows.
struct CostlyDashCase {
  const char* name;
  int lineWidth, capStyle;
  int crossings;  // of the pattern below
  bool above;     // the pattern runs above the screen too
  bool clipped;   // drawn through a 64x64 clip, so filling costs little
};
const CostlyDashCase kCostlyDashes[] = {
    // 120 crossings above the screen and beside it, 40 through it: about
    // seven million dashes of a thousand rows.
    {"narrow dashes mostly outside the screen", 1000, CapButt, 40, true, false},
    // Eight crossings of the screen by dashes 20000 rows tall: 520000 dashes.
    {"dashes taller than the screen across it", 20000, CapButt, 4, false, false},
    {"projecting dashes taller than the screen across it", 20000, CapProjecting, 4, false, false},
    // 65535 round dashes whose caps are 65535 rows tall: the clip holds 64
    // of those rows.
    {"round dashes of the widest line across a small clip", 65535, CapRound, 1, false, true},
};

TEST(XzelFarDrawing, DashesOutsideTheScreenCostNothing) {
  Server s({"-geometry", "1024x768"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetIOErrorHandler(serverGone);
  Window root = DefaultRootWindow(d);
  for (const auto& dc : kCostlyDashes) {
    SCOPED_TRACE(dc.name);
    gDrawing = dc.name;
    WideLineCase c = {"",        dc.lineWidth,    LineOnOffDash, dc.capStyle,
                      JoinMiter, CoordModeOrigin, false,         {}};
    GC gc = wideGc(d, root, c, GXcopy);
    const char one[] = {1};
    XSetDashes(d, gc, 0, one, 1);
    XRectangle clip = {100, 100, 64, 64};
    if (dc.clipped) XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    std::vector<XPoint> pts;
    for (int i = 0; i < dc.crossings; i++) {
      pts.push_back({-32768, dc.above ? (short)-20000 : (short)300});
      pts.push_back({32767, dc.above ? (short)-20000 : (short)300});
      pts.push_back({32767, 300});
      pts.push_back({-32768, 300});
    }
    auto start = std::chrono::steady_clock::now();
    XDrawLines(d, root, gc, pts.data(), (int)pts.size(), CoordModeOrigin);
    XSync(d, False);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 5.0);
    XFreeGC(d, gc);
  }
  XCloseDisplay(d);
  EXPECT_TRUE(answers(s)) << s.err();
}

// Rows of a round cap or join far above what the drawable shows are
// stepped over at once. What shows must be what drawing the whole of it
// row by row gives: the same lines into a pixmap that holds all of them,
// and into a small one that sees a part of it.
struct ArcViewCase {
  const char* name;
  int lineStyle, capStyle, joinStyle;
  std::vector<XPoint> points;  // in the whole drawing
  // Top left corners of the views, each far below the tops of the caps or
  // joins it sees and holding their edges.
  std::vector<XPoint> views;
};
const ArcViewCase kArcViews[] = {
    // Dashes along a slope end at fractions of a pixel.
    // Caps 4000 wide around centres on rows 2000-2400 reach rows 0-4400:
    // one view above the centres, one below.
    {"round dashes along a slope",
     LineOnOffDash,
     CapRound,
     JoinMiter,
     {{2000, 2000}, {2330, 2400}},
     {{0, 1500}, {1600, 4000}}},
    // The join's wedge, clipped by the ends of its segments, points down.
    {"round join", LineSolid, CapButt, JoinRound, {{1500, 2000}, {2250, 2400}, {3000, 2000}}, {{1600, 4000}}},
};

TEST(XzelFarDrawing, WideArcsPartlyInViewMatchTheWholeDrawing) {
  Server s({"-geometry", "640x480"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetIOErrorHandler(serverGone);
  Window root = DefaultRootWindow(d);
  const int kWhole = 4500, kViewW = 700, kViewH = 400;
  for (const auto& c : kArcViews) {
    gDrawing = c.name;
    Pixmap whole = XCreatePixmap(d, root, kWhole, kWhole, 1);
    XGCValues v;
    v.line_width = 4000;
    v.line_style = c.lineStyle;
    v.cap_style = c.capStyle;
    v.join_style = c.joinStyle;
    v.foreground = 0;
    GC gc = XCreateGC(d, whole, GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCForeground,
                      &v);
    const char dashes[] = {37, 23};
    XSetDashes(d, gc, 0, dashes, 2);
    XFillRectangle(d, whole, gc, 0, 0, kWhole, kWhole);
    XSetForeground(d, gc, 1);
    std::vector<XPoint> pts = c.points;
    XDrawLines(d, whole, gc, pts.data(), (int)pts.size(), CoordModeOrigin);
    for (XPoint at : c.views) {
      SCOPED_TRACE(std::string(c.name) + ", view at row " + std::to_string(at.y));
      Pixmap view = XCreatePixmap(d, root, kViewW, kViewH, 1);
      XSetForeground(d, gc, 0);
      XFillRectangle(d, view, gc, 0, 0, kViewW, kViewH);
      XSetForeground(d, gc, 1);
      std::vector<XPoint> moved = c.points;
      for (XPoint& p : moved) {
        p.x = (short)(p.x - at.x);
        p.y = (short)(p.y - at.y);
      }
      XDrawLines(d, view, gc, moved.data(), (int)moved.size(), CoordModeOrigin);
      XImage* want = XGetImage(d, whole, at.x, at.y, kViewW, kViewH, 1, XYPixmap);
      XImage* got = XGetImage(d, view, 0, 0, kViewW, kViewH, 1, XYPixmap);
      ASSERT_TRUE(want && got);
      int differ = 0, set = 0;
      for (int y = 0; y < kViewH; y++)
        for (int x = 0; x < kViewW; x++) {
          set += XGetPixel(want, x, y) != 0;
          differ += XGetPixel(want, x, y) != XGetPixel(got, x, y);
        }
      EXPECT_EQ(differ, 0);
      EXPECT_GT(set, 0);  // the view sees some of the drawing
      EXPECT_LT(set, kViewW * kViewH);
      XDestroyImage(want);
      XDestroyImage(got);
      XFreePixmap(d, view);
    }
    XFreeGC(d, gc);
    XFreePixmap(d, whole);
  }
  XCloseDisplay(d);
  EXPECT_TRUE(answers(s)) << s.err();
}

enum Surface { kRoot, kWindow, kPixmap };

struct FarCopyCase {
  const char* name;
  Surface src, dst;
  int subwindowMode;
  int srcX, srcY;
  unsigned width, height;
  int dstX, dstY;
};

// Source and destination boxes whose sums leave 16 bits.
const FarCopyCase kFarCopies[] = {
    {"root to pixmap, height past 16 bits", kRoot, kPixmap, ClipByChildren, -31, 65, 196, 65533,
     113, 64},
    {"window to root, width past 16 bits", kWindow, kRoot, ClipByChildren, 100, 0, 65533, 50, 0, 0},
    {"window to window, both sides past 16 bits", kWindow, kWindow, ClipByChildren, 1042, -32765,
     65532, 65535, 289, 32766},
    {"root to window with inferiors, everything", kRoot, kWindow, IncludeInferiors, 0, 0, 65535,
     65535, -32768, -32768},
    {"pixmap to window, destination at the edge", kPixmap, kWindow, ClipByChildren, 0, 0, 300, 200,
     32767, 32767},
    {"root to root, source at the far corner", kRoot, kRoot, ClipByChildren, 32767, 32767, 65535,
     65535, 0, 0},
};

TEST(XzelFarDrawing, CopiesPastSixteenBitsKeepTheServerAlive) {
  NEED_TOOL("xrandr");
  for (const auto& c : kFarCopies) {
    SCOPED_TRACE(c.name);
    gDrawing = c.name;
    // A server of its own for each copy: what the root's clip holds decides
    // where a wrapped box lands. The copy comes after the screen shrank.
    Server s({"-geometry", "1024x768", "RandR=1024x768,800x600"}, false);
    ASSERT_TRUE(s.running()) << s.err();
    int rc = 0;
    s.run("xrandr -s 800x600", &rc);
    EXPECT_EQ(rc, 0);
    Display* d = XOpenDisplay(s.display().c_str());
    ASSERT_NE(d, nullptr);
    XSetIOErrorHandler(serverGone);
    Window root = DefaultRootWindow(d);
    Window w = topLeftWindow(d, 700, 500);
    if (c.src == kWindow || c.dst == kWindow) {
      XMoveWindow(d, w, 30, 20);
      XMapWindow(d, w);
    }
    Pixmap pm = XCreatePixmap(d, root, 300, 200, (unsigned)DefaultDepth(d, 0));
    const Drawable surfaces[] = {root, w, pm};
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetSubwindowMode(d, gc, c.subwindowMode);
    XCopyArea(d, surfaces[c.src], surfaces[c.dst], gc, c.srcX, c.srcY, c.width, c.height, c.dstX,
              c.dstY);
    XFreeGC(d, gc);
    XFreePixmap(d, pm);
    XSync(d, False);
    EXPECT_TRUE(answers(s)) << s.err();
    XCloseDisplay(d);
  }
}

}  // namespace
