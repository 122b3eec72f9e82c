// Wide lines that reach far beyond the screen, sent to a real Xzel-core by a
// libX11 client: the server draws them and goes on answering.

#include "XzelServer.h"

#include <chrono>

namespace {

using namespace xzeltest;

struct WideLineCase {
  const char* name;
  int lineWidth, lineStyle, capStyle, joinStyle, mode;
  std::vector<XPoint> points;
};

// Relative coordinates add up beyond 16 bits: round caps and joins whose
// centre lies past row 65536.
const WideLineCase kFarLines[] = {
    {"round caps, end far below",
     2,
     LineSolid,
     CapRound,
     JoinMiter,
     CoordModePrevious,
     {{100, 100}, {0, 32767}, {0, 32767}, {0, 32767}}},
    {"round caps, end far right and below",
     9,
     LineSolid,
     CapRound,
     JoinBevel,
     CoordModePrevious,
     {{10, 10}, {32767, 32767}, {32767, 32767}, {32767, 32767}}},
    {"round joins past row 65536",
     4,
     LineSolid,
     CapButt,
     JoinRound,
     CoordModePrevious,
     {{100, 100}, {0, 32767}, {0, 32767}, {20, 32767}, {20, 10}, {-5, 7}}},
    {"dashed round caps far below",
     6,
     LineOnOffDash,
     CapRound,
     JoinMiter,
     CoordModePrevious,
     {{100, 100}, {0, 32767}, {0, 32767}, {3, 32767}}},
    {"xor (span merging), round caps far below",
     3,
     LineSolid,
     CapRound,
     JoinRound,
     CoordModePrevious,
     {{5, 5}, {0, 32767}, {1, 32767}, {0, 32767}, {7, 9}}},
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

TEST(XzelWideLine, FarCapsAndJoinsKeepTheServerAlive) {
  Server s({"-geometry", "1024x768"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetIOErrorHandler(serverGone);
  Window root = DefaultRootWindow(d);
  for (int function : {GXcopy, GXxor}) {
    for (const auto& c : kFarLines) {
      SCOPED_TRACE(std::string(c.name) + (function == GXxor ? ", xor" : ""));
      gDrawing = c.name;
      GC gc = wideGc(d, root, c, function);
      std::vector<XPoint> pts = c.points;
      XDrawLines(d, root, gc, pts.data(), (int)pts.size(), c.mode);
      XFreeGC(d, gc);
      XSync(d, False);
      ASSERT_TRUE(answers(s)) << s.err();
    }
  }
  XCloseDisplay(d);
}

// Short dashes along lines that lie wholly outside the screen, or cross it
// over their whole 16-bit length: dashes that cannot reach the screen cost
// nothing, so the server answers at once instead of filling each of them.
TEST(XzelWideLine, DashesOutsideTheScreenCostNothing) {
  Server s({"-geometry", "1024x768"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  WideLineCase c = {"", 1000, LineOnOffDash, CapButt, JoinMiter, CoordModeOrigin, {}};
  GC gc = wideGc(d, root, c, GXcopy);
  const char one[] = {1};
  XSetDashes(d, gc, 0, one, 1);
  // 120 crossings of the whole coordinate range above the screen, 40
  // through it: about seven million dashes of a thousand rows each.
  std::vector<XPoint> pts;
  for (int i = 0; i < 40; i++) {
    pts.push_back({-32768, -20000});
    pts.push_back({32767, -20000});
    pts.push_back({32767, 300});
    pts.push_back({-32768, 300});
  }
  auto start = std::chrono::steady_clock::now();
  XDrawLines(d, root, gc, pts.data(), (int)pts.size(), CoordModeOrigin);
  XSync(d, False);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 5.0);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  EXPECT_TRUE(answers(s)) << s.err();
}

}  // namespace
