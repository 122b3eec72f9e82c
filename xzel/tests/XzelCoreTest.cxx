// Xzel-core as X clients and the probe variant see it: a real server on a
// free display (-displayfd), real X tools and a libX11 client.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MachineConfig.h"
#include "xif.h"

#include "RunnableAs.h"
#include "Skip.h"
#include "XzelServer.h"

namespace {

using namespace xzeltest;

TEST(XzelCore, ShowsGeometryDepthAndExtensions) {
  NEED_TOOL("xdpyinfo");
  Server s({"-geometry", "1280x800", "-depth", "24", "-screen", "1", "800x600x16"}, false);
  ASSERT_TRUE(s.running()) << s.err();
  std::string info = s.run("xdpyinfo");
  EXPECT_NE(info.find("dimensions:    1280x800 pixels"), std::string::npos) << info;
  EXPECT_NE(info.find("depth of root window:    24 planes"), std::string::npos);
  for (const char* ext : {"RANDR", "RENDER", "XKEYBOARD", "XInputExtension", "Composite", "DAMAGE",
                          "XFIXES", "GLX"}) {
    SCOPED_TRACE(ext);
    // The four leading spaces and the newline make the name match a whole line of the extension
    // list, so a longer name that merely contains it does not count.
    EXPECT_NE(info.find(std::string("    ") + ext + "\n"), std::string::npos);
  }
  // Screen 1: 800x600 at depth 16, 5-6-5.
  std::string one = info.substr(info.find("screen #1:"));
  // `one` begins at the heading of screen 1, so what is found here cannot come from the section of
  // screen 0, which prints the same labels.
  EXPECT_NE(one.find("dimensions:    800x600 pixels"), std::string::npos) << one;
  EXPECT_NE(one.find("depth of root window:    16 planes"), std::string::npos);
  EXPECT_NE(one.find("red, green, blue masks:    0xf800, 0x7e0, 0x1f"), std::string::npos);
  EXPECT_NE(s.err().find("Underlying X server release 12101007, The X.Org Foundation"),
            std::string::npos);
}

TEST(XzelCore, RefusesBadOptionsWithTheirTexts) {
  // One refused command line and the text that must show up in the server's error output.
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"-screen", "16", "800x600x16"}, "Invalid screen number 16.  Run with -help for usage."},
      {{"-screen", "-1", "800x600x16"}, "Invalid screen number -1.  Run with -help for usage."},
      {{"-screen", "0", "800x600"}, "Invalid screen configuration 800x600, expected WxHxD."},
      {{"-screen", "0", "800x600x30"}, "screen depth must be between 1 and 24."},
      {{"-screen", "0"}, "-screen argument missing."},
      {{"-depth", "30"}, "-depth must be between 1 and 24."},
      {{"-geometry", "abc"}, "Invalid geometry abc."},
      {{"-pixdepths", "8", "40"}, "Invalid pixmap depth 40.  Run with -help for usage."},
      {{"-pixelformat", "xyz"}, "Invalid pixel format xyz."},
      {{"-inetd"},
       "inetd mode is no longer supported. We recommend that you use zelserver-virtuald "
       "instead."},
      // Sizes outside 1..32767 and products that would wrap fail the screen.
      {{"-geometry", "40000x40000"}, "Couldn't add screen 0"},
      {{"-geometry", "0x600"}, "Couldn't add screen 0"},
      {{"-screen", "1", "32768x16x24"}, "Couldn't add screen 1"},
      {{"DynamicResolutionMaxSize=40000x40000"},
       "Invalid value for DynamicResolutionMaxSize: 40000x40000"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (auto& a : c.args)
      trace += a + " ";
    SCOPED_TRACE(trace);
    Server s(c.args, false);
    EXPECT_FALSE(s.running());
    int st = s.wait(20);
    // A status of -1 means that no exit was seen within the wait. An end by a signal is accepted
    // as well as a non-zero exit code; a clean exit with 0 is not.
    EXPECT_TRUE(st != -1 && (!WIFEXITED(st) || WEXITSTATUS(st) != 0));
    EXPECT_NE(s.err().find(c.text), std::string::npos) << s.err();
  }
}

TEST(XzelCore, HelpFollowsTheLocaleAndWrapsUnderTheOptionColumn) {
  Server s({"Locale=de_DE", "-help"}, false);
  s.wait(20);
  std::string e = s.err();
  EXPECT_NE(e.find("  -screen N WxHxD [XxY]   Breite, H\u00f6he, Farbtiefe und Ursprung von "
                   "Bildschirm N\n                          festlegen."),
            std::string::npos)
      << e;
  // Both options put their description after 26 characters: "  -screen N WxHxD [XxY]" takes 23
  // plus 3 spaces, "  -depth D" takes 10 plus 16. The wrapped line above is indented by the same
  // 26.
  EXPECT_NE(e.find("  -depth D                Farbtiefe von Bildschirm 0 festlegen."),
            std::string::npos);
}

TEST(XzelCore, HelpShowsTheDisplayUsageAfterTheServers) {
  Server s({"-help"}, false);
  s.wait(20);
  std::string e = s.err();
  size_t xopt = e.find("-nolisten");
  size_t ours = e.find("  -screen N WxHxD [XxY]   Set screen N's width, height, depth and origin.");
  EXPECT_NE(xopt, std::string::npos) << e;
  ASSERT_NE(ours, std::string::npos) << e;
  // Position in the text stands for order of printing: the general X options have to come before
  // the server's own ones.
  EXPECT_LT(xopt, ours);
  EXPECT_NE(e.find("Underlying X server release 12101007, The X.Org Foundation"),
            std::string::npos);
  EXPECT_EQ(e.find("609000"), std::string::npos);
  EXPECT_NE(e.find("  -pixelformat FMT        Set pixel format (rgbNNN or bgrNNN)."),
            std::string::npos);
  EXPECT_NE(e.find("DynamicResolutionMaxSize - Maximum resolution"), std::string::npos);
  // The parameters a first setup names are listed, advanced or not.
  for (const char* name : {"SecurityTypes", "Password", "AdminPassword", "StartUI", "UseDamage"}) {
    SCOPED_TRACE(name);
    // The newline, the two spaces and the closing space pin the name to the start of an entry.
    // Without them "Password" would also be found inside "AdminPassword".
    EXPECT_NE(e.find("\n  " + std::string(name) + " "), std::string::npos);
  }
}

// The tracking ways: GC wrappers, and DAMAGE.
const std::vector<std::string> kTrackings[] = {{}, {"UseDamage=1"}};

TEST(XzelCore, DrawingReachesThePixelBufferAndIsReported) {
  NEED_TOOL("xsetroot");
  for (const auto& tracking : kTrackings) {
    SCOPED_TRACE(tracking.empty() ? "GC wrappers" : "DAMAGE");
    std::vector<std::string> args = {"-geometry", "640x480"};
    args.insert(args.end(), tracking.begin(), tracking.end());
    Server s(args);
    ASSERT_TRUE(s.running()) << s.err();
    // The third number is the line length in pixels, not bytes: 640 here, where bytes would give
    // 640 * 4 = 2560.
    EXPECT_EQ(s.ask("size 0"), "size 640 480 640 32 1");
    // Drops what was reported so far, so that the next take speaks for the xsetroot call alone.
    s.take();

    int rc = 0;
    s.run("xsetroot -solid '#ff0000'", &rc);
    EXPECT_EQ(rc, 0);
    auto boxes = s.take();
    EXPECT_TRUE(covered(boxes, 0, 0, 640, 480));

    Display* d = XOpenDisplay(s.display().c_str());
    ASSERT_NE(d, nullptr);
    std::string root = rootImage(d, 0, 0, 640, 480);
    ASSERT_EQ(root.size(), 640u * 480 * 4);
    // At depth 24 the fourth byte of a 32-bit pixel carries no colour, hence the mask.
    EXPECT_EQ(*(const uint32_t*)root.data() & 0xffffff, 0xff0000u);
    EXPECT_EQ(s.pixels(0, 0, 0, 640, 480), root);

    // A window filled with a pattern by PutImage.
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 50, 64, 48, 0, 0, 0);
    XSetWindowAttributes attr;
    // Set before the window is mapped, so that no window manager could intercept the mapping and
    // move or reframe the window; the boxes below count on it being at exactly (100,50).
    attr.override_redirect = True;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &attr);
    XMapWindow(d, w);
    XSync(d, False);
    std::vector<uint32_t> pattern(64 * 48);
    // Gives each pixel of the 64x48 window its own value, so a shifted or swapped row would show.
    // Red reaches 63 * 4 = 252 and green 47 * 5 = 235, so neither spills out of its byte. Example:
    // x = 10, y = 2 gives 0x28, 0x0a and 10 ^ 2 = 8, that is 0x280a08.
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++)
        pattern[y * 64 + x] = (uint32_t)(x * 4) << 16 | (y * 5) << 8 | ((x ^ y) & 0xff);
    XImage* img =
        XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, (char*)pattern.data(), 64, 48, 32, 0);
    GC gc = XCreateGC(d, w, 0, nullptr);
    s.take();
    XPutImage(d, w, gc, img, 0, 0, 0, 0, 64, 48);
    XSync(d, False);
    // The vector owns the pixels. XDestroyImage frees the data an image points to, so the pointer
    // has to be detached first.
    img->data = nullptr;
    XDestroyImage(img);
    boxes = s.take();
    // The window's origin plus its size: 100 + 64 = 164 and 50 + 48 = 98. The right and lower
    // edges are exclusive.
    EXPECT_TRUE(covered(boxes, 100, 50, 164, 98));
    std::string win = rootImage(d, 100, 50, 64, 48);
    EXPECT_EQ(win, std::string((const char*)pattern.data(), pattern.size() * 4));
    EXPECT_EQ(s.pixels(0, 100, 50, 64, 48), win);

    // A scroll inside the window: copied with its delta on the wrappers.
    XCopyArea(d, w, w, gc, 0, 10, 64, 38, 0, 0);
    XSync(d, False);
    boxes = s.take();
    // Rows 10 to 47 move to rows 0 to 37, which on the screen is the box (100,50)-(164,88). The
    // delta is destination minus source, 0 - 10 = -10. One box must match all of this exactly; a
    // copy split into several would not count.
    bool copied = false;
    for (auto& b : boxes)
      if (b.copied && b.dx == 0 && b.dy == -10 && b.x1 == 100 && b.y1 == 50 && b.x2 == 164 &&
          b.y2 == 88)
        copied = true;
    // DAMAGE tells which area changed but not where its pixels came from, so on that way the test
    // asks for coverage alone.
    if (tracking.empty())
      EXPECT_TRUE(copied);
    else
      EXPECT_TRUE(covered(boxes, 100, 50, 164, 88));
    // Compares all 48 rows, including the lowest 10, which the scroll left as they were.
    EXPECT_EQ(s.pixels(0, 100, 50, 64, 48), rootImage(d, 100, 50, 64, 48));
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
}

// A viewer's copy of the screen, kept from the updates alone: each update's
// copy moves pixels the viewer has, then its changed rectangles (read when
// the update was handed over) are written.
struct ViewerImage {
  int w, h;
  std::string px;  // 32-bit pixels
  // Starts from a full read of screen 0. The rows are packed without padding, w * 4 bytes each,
  // which the index arithmetic in apply relies on.
  ViewerImage(Server& s, int width, int height) : w(width), h(height) {
    px = s.pixels(0, 0, 0, w, h);
  }
  // The boxes must be in the order of their update numbers and lie inside the image, as must the
  // source of each copy: the offsets into px are used without a check.
  void apply(const std::vector<Server::Box>& boxes) {
    // The last box carries the highest update number, so the loop visits each update of the batch
    // in turn. An empty batch runs one pass that finds nothing.
    int last = boxes.empty() ? 0 : boxes.back().update;
    for (int u = 0; u <= last; u++) {
      // Copies read from this state and write to px. Two copies of one update, or a copy whose
      // source and destination overlap, therefore do not see each other's output.
      std::string before = px;
      for (const auto& b : boxes) {
        if (b.update != u || !b.copied) continue;
        // The source is the destination less the delta: with dy = -10, row 50 is filled from row
        // 60.
        for (int y = b.y1; y < b.y2; y++)
          memcpy(&px[((size_t)y * w + b.x1) * 4],
                 &before[((size_t)(y - b.dy) * w + (b.x1 - b.dx)) * 4], (size_t)(b.x2 - b.x1) * 4);
      }
      // Runs after the copies of the same update, since a changed rectangle may lie on an area a
      // copy has just written and its pixels are the newer ones.
      for (const auto& b : boxes) {
        if (b.update != u || b.copied) continue;
        size_t row = (size_t)(b.x2 - b.x1) * 4;
        // Skips a rectangle whose pixel data does not fit its size, which keeps the row copies
        // below inside b.pixels.
        if (b.pixels.size() != row * (size_t)(b.y2 - b.y1)) continue;
        for (int y = b.y1; y < b.y2; y++)
          memcpy(&px[((size_t)y * w + b.x1) * 4], &b.pixels[(size_t)(y - b.y1) * row], row);
      }
    }
  }
};

TEST(XzelCore, AViewerSeesExactlyWhatXClientsDraw) {
  for (const char* tool : {"xsetroot", "xterm", "xclock", "xeyes"}) {
    if (!haveTool(tool)) ZEL_SKIP_MISSING() << tool << " is not installed";
  }
  for (const auto& tracking : kTrackings) {
    SCOPED_TRACE(tracking.empty() ? "GC wrappers" : "DAMAGE");
    std::vector<std::string> args = {"-geometry", "640x480"};
    args.insert(args.end(), tracking.begin(), tracking.end());
    Server s(args);
    ASSERT_TRUE(s.running()) << s.err();
    // The snapshot taken next already shows the effect of these reports. Applying an old copy to
    // it would move its pixels a second time.
    s.take();
    ViewerImage viewer(s, 640, 480);
    s.run("xsetroot -solid '#204060'");
    // xterm scrolls its lines with copies.
    s.run("xterm +j -geometry 60x20+0+0 -e sh -c 'sleep 1; seq 1 60; sleep 60' >/dev/null 2>&1 &");
    s.run("xclock -geometry 150x150+450+10 >/dev/null 2>&1 &");
    s.run("xeyes -geometry 150x100+450+250 >/dev/null 2>&1 &");
    Display* d = XOpenDisplay(s.display().c_str());
    ASSERT_NE(d, nullptr);
    // Applies each batch before the next is taken, so that the updates build on each other in the
    // order they were made.
    for (int i = 0; i < 25; i++)
      viewer.apply(s.take());
    std::string root;
    // A client may draw between the take and the reading of the root window, so a mismatch gets up
    // to three tries. The count below judges the last one.
    for (int i = 0; i < 3; i++) {
      viewer.apply(s.take());
      root = rootImage(d, 0, 0, 640, 480);
      if (viewer.px == root) break;
    }
    size_t differing = 0;
    // Counts pixels, not bytes, and compares the three colour bytes; the fourth holds no colour.
    // The bounds on both sizes keep the loop inside the shorter image.
    for (size_t i = 0; i + 4 <= root.size() && i + 4 <= viewer.px.size(); i += 4)
      if (memcmp(&root[i], &viewer.px[i], 3) != 0) differing++;
    EXPECT_EQ(differing, 0u);
    XCloseDisplay(d);
  }
}

TEST(XzelCore, PixmapDrawingAndCoveredSourcesOnTheWrappers) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  // A new window goes on top of its siblings, so the order of the calls is the stacking order.
  // That is how `cover` ends up above `a`, and the test for the covered source depends on it.
  auto window = [&](int x, int y, int w, int h) {
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    attr.background_pixel = 0x102030;
    Window win =
        XCreateWindow(d, root, x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
    XMapWindow(d, win);
    return win;
  };
  Window a = window(0, 0, 200, 200);
  Window b = window(300, 0, 200, 200);
  Window cover = window(50, 50, 50, 50);  // over a's (50,50)-(100,100)
  XSync(d, False);
  // A GC serves any drawable of the same root and depth. This one is made for `a` but also draws
  // into the depth-24 pixmap and into `b`.
  GC gc = XCreateGC(d, a, 0, nullptr);
  s.take();

  // Drawing into a pixmap reports nothing; copying it onto a window
  // reports the destination as changed.
  Pixmap pm = XCreatePixmap(d, root, 64, 64, 24);
  XSetForeground(d, gc, 0xff00ff);
  XFillRectangle(d, pm, gc, 0, 0, 64, 64);
  XSync(d, False);
  EXPECT_TRUE(s.take().empty());
  XCopyArea(d, pm, b, gc, 0, 0, 64, 64, 10, 10);
  XSync(d, False);
  auto boxes = s.take();
  // Window b starts at x = 300, so the destination (10,10) is (310,10) on the screen, and 64
  // pixels on it ends at (374,74).
  EXPECT_TRUE(covered(boxes, 310, 10, 374, 74));
  // A pixmap is not on the screen, so a viewer holds no pixels that such a copy could start from;
  // the area has to come as changed.
  for (auto& x : boxes)
    EXPECT_FALSE(x.copied);

  // From a partly covered window: the covered part arrives as changed.
  XCopyArea(d, a, b, gc, 0, 0, 150, 150, 0, 0);
  XSync(d, False);
  boxes = s.take();
  // The covered square (50,50)-(100,100) of `a`, moved right by 300 into `b`.
  EXPECT_TRUE(covered(boxes, 350, 50, 400, 100));
  bool copied = false;
  for (auto& x : boxes) {
    if (!x.copied) continue;
    copied = true;
    EXPECT_EQ(x.dx, 300);
    EXPECT_EQ(x.dy, 0);
    // No copied box takes its pixels from under the covering window.
    bool overlaps = x.x1 - 300 < 100 && x.x2 - 300 > 50 && x.y1 < 100 && x.y2 > 50;
    // Subtracting 300 takes the box back to its source in `a`. The edges are exclusive, so a box
    // ending at 350 has a source ending at 50 and just touches the cover: 50 > 50 is false.
    EXPECT_FALSE(overlaps);
  }
  // Without one copied box the loop above would have checked nothing.
  EXPECT_TRUE(copied);
  (void)cover;
  XFreePixmap(d, pm);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

TEST(XzelCore, WideCoordinatesGiveBoxesInsideTheScreen) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0x00ff00);
  s.take();
  // Lines of width 30000 with mitred joins, far coordinates, a long text.
  XSetLineAttributes(d, gc, 30000, LineSolid, CapButt, JoinMiter);
  // The points lie near the ends of the signed 16-bit range that X coordinates have. Together with
  // the huge line width, the extents go far beyond what 16 bits hold.
  XPoint pts[] = {{-32000, -32000}, {32000, 32000}, {32000, -32000}};
  XDrawLines(d, root, gc, pts, 3, CoordModeOrigin);
  XSetLineAttributes(d, gc, 0, LineSolid, CapButt, JoinMiter);
  // The right edge is 32000 + 65535 = 97535. Kept in 16 bits it would wrap to 31999.
  XFillRectangle(d, root, gc, 32000, 32000, 65535, 65535);
  // Reaches from -32768 to 32767 and so covers the whole screen, which ensures that there is
  // something to report below.
  XFillRectangle(d, root, gc, -32768, -32768, 65535, 65535);
  std::string text(250, 'W');
  XDrawString(d, root, gc, 32000, 100, text.data(), (int)text.size());
  XSync(d, False);
  auto boxes = s.take();
  EXPECT_FALSE(boxes.empty());
  for (auto& b : boxes) {
    // The strict comparisons also rule out empty boxes; a box has to hold at least one pixel.
    EXPECT_LT(b.x1, b.x2);
    EXPECT_LT(b.y1, b.y2);
    EXPECT_GE(b.x1, 0);
    EXPECT_GE(b.y1, 0);
    EXPECT_LE(b.x2, 640);
    EXPECT_LE(b.y2, 480);
  }
  XFreeGC(d, gc);
  XCloseDisplay(d);
  EXPECT_TRUE(s.alive());
}

TEST(XzelCore, KeysAndPointerReachAnXClient) {
  NEED_TOOL("xdotool");
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
  XSetWindowAttributes attr;
  attr.override_redirect = True;
  XChangeWindowAttributes(d, w, CWOverrideRedirect, &attr);
  XSelectInput(d, w, KeyPressMask);
  XMapWindow(d, w);
  // X refuses the focus for a window that is not viewable, so this has to follow the mapping.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  int rc = 0;
  s.run("xdotool key a shift+a Return b", &rc);
  EXPECT_EQ(rc, 0);
  std::vector<KeySym> got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends when four keys have arrived or the time is up. A lost key then shows as a shorter list in
  // the comparison instead of a test that hangs.
  while (got.size() < 4 && std::chrono::steady_clock::now() < until) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != KeyPress) continue;
      char buf[8];
      KeySym ks = 0;
      // Applies the Shift state of the event, so the same keycode gives XK_a or XK_A.
      XLookupString(&e.xkey, buf, sizeof(buf), &ks, nullptr);
      // "shift+a" also presses the Shift key itself, which is not one of the four expected
      // keysyms.
      if (ks != XK_Shift_L) got.push_back(ks);
    }
    usleep(20000);
  }
  EXPECT_EQ(got, (std::vector<KeySym>{XK_a, XK_A, XK_Return, XK_b}));

  s.run("xdotool mousemove 200 150", &rc);
  Window r, c;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 200);
  EXPECT_EQ(ry, 150);
  XCloseDisplay(d);
}

// Polls until done holds, for at most 20 s: the X server acts on what it
// was sent in a later pass of its loop.
template <typename F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so it runs at least once. Whatever it stores in
  // captured variables is left from its last run, which lets callers compare and print the final
  // value.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(2000);
  }
  return true;
}

// An override-redirect window over the whole screen with the focus.
struct Client {
  // Stays null if the display cannot be opened. The constructor cannot fail a test, so each user
  // asserts that it is set before going on.
  Display* d = nullptr;
  Window w = 0;
  explicit Client(Server& s, long events) {
    // Core key mapping requests go to the server; with XKB Xlib answers
    // from its own copy of the map.
    setenv("XKB_DISABLE", "1", 1);
    // The variable set above outlives this object. It stays for the rest of the process, and a
    // test that needs XKB has to unset it again.
    d = XOpenDisplay(s.display().c_str());
    if (!d) return;
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
    XSetWindowAttributes attr;
    attr.override_redirect = True;
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &attr);
    XSelectInput(d, w, events);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // Waits until the server has handled the mapping and the focus. Viewer input comes in by
    // another channel than this connection, so nothing else orders the two.
    XSync(d, False);
  }
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  // The next event of a type, waiting up to ms.
  bool next(int type, XEvent* e, int ms = 2000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d)) {
        XNextEvent(d, e);
        // Events of other types met on the way are thrown away, so callers must ask for events in
        // the order they arrive. After a false result *e may hold one of those events or be
        // untouched.
        if (e->type == type) return true;
      }
      usleep(2000);
    }
    return false;
  }
  // The keysym of a key event as the server maps it now.
  KeySym keysymOf(const XKeyEvent& k) {
    // Asks the server on each call instead of keeping a copy, because keycodes get new keysyms
    // while a test runs. `per` receives the number of keysyms listed for the keycode.
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, (KeyCode)k.keycode, 1, &per);
    KeySym ks = NoSymbol;
    if (syms && per > 0) {
      ks = syms[0];
      // Column 1 is the shifted keysym. A key that has none, where the entry is NoSymbol, keeps
      // its plain keysym under Shift.
      if ((k.state & ShiftMask) && per > 1 && syms[1] != NoSymbol) ks = syms[1];
    }
    if (syms) XFree(syms);
    return ks;
  }
};

// Lower-case digits without "0x", as the commands to the server are written here: 0x10003b1
// becomes "10003b1".
std::string hex(unsigned v) {
  char b[16];
  snprintf(b, sizeof(b), "%x", v);
  return b;
}

TEST(XzelCore, ViewerKeysArriveAsTheirKeysyms) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Client c(s, KeyPressMask | KeyReleaseMask);
  ASSERT_NE(c.d, nullptr);
  // Letters, shifted, Return, then Unicode keysyms added on demand: far
  // more than the map has free keycodes, so added keycodes are reused.
  std::vector<unsigned> keys = {XK_a, XK_A, XK_Return, 0x10003b1};
  // A keysym of 0x1000000 plus a code point stands for that Unicode character, so these are 300
  // characters from U+4E00 on. X keycodes run from 8 to 255, at most 248 of them.
  for (unsigned i = 0; i < 300; i++)
    keys.push_back(0x1004e00 + i);
  int wrong = 0;
  for (unsigned k : keys) {
    // Each key is released before the next is pressed, so that its keycode is no longer held when
    // another keysym needs one.
    s.ask("key 0 " + hex(k) + " 1");
    s.ask("key 0 " + hex(k) + " 0");
    XEvent e;
    bool got = false;
    KeySym ks = NoSymbol;
    while (c.next(KeyPress, &e)) {
      // Looked up before the next key is sent: a later key may give this keycode another keysym.
      ks = c.keysymOf(e.xkey);
      // A shifted keysym such as XK_A may be preceded by a press of Shift, which is passed over.
      if (ks == XK_Shift_L || ks == XK_Shift_R) continue;
      got = true;
      break;
    }
    if (!got || ks != k) {
      wrong++;
      ADD_FAILURE() << "keysym 0x" << hex(k) << " arrived as 0x" << hex((unsigned)ks);
      // Each missing key costs a full timeout, so the test gives up at the fourth failure instead
      // of waiting through all 300.
      if (wrong > 3) break;
    }
  }
  EXPECT_TRUE(s.alive());
}

TEST(XzelCore, HeldKeysDoNotRepeatAndStopReleasesThem) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Client c(s, KeyPressMask | KeyReleaseMask);
  ASSERT_NE(c.d, nullptr);
  // Even with auto-repeat switched on by an X client, a held key repeats
  // only when the viewer repeats it.
  XKeyboardControl kc;
  kc.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(c.d, KBAutoRepeatMode, &kc);
  XSync(c.d, False);
  s.ask("key 0 " + hex(XK_b) + " 1");
  // Holds the key long enough for a repeat by the X server to show up as further presses.
  usleep(900000);
  s.ask("key 0 " + hex(XK_b) + " 0");
  XEvent e;
  int presses = 0;
  // Counts until 300 ms pass without a press. This also drains the release, so the Shift events
  // below start from an empty queue.
  while (c.next(KeyPress, &e, 300))
    presses++;
  EXPECT_EQ(presses, 1);

  // Stopping the desktop while the viewer holds Shift releases it.
  s.ask("key 0 " + hex(XK_Shift_L) + " 1");
  ASSERT_TRUE(c.next(KeyPress, &e));
  EXPECT_EQ(c.keysymOf(e.xkey), (KeySym)XK_Shift_L);
  s.ask("stop 0");
  // The test sends no release for Shift, so this event can come from the stop alone.
  ASSERT_TRUE(c.next(KeyRelease, &e));
  EXPECT_EQ(c.keysymOf(e.xkey), (KeySym)XK_Shift_L);
  s.ask("start 0");
}

TEST(XzelCore, ViewerPointerMovesClampsAndClicks) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Client c(s, ButtonPressMask | ButtonReleaseMask);
  ASSERT_NE(c.d, nullptr);
  // The cases build on each other: a relative one starts where the case before it left the
  // pointer. From (100,120) the move (5,-3) ends at (105,117), and the fourth case starts at the
  // corner (639,479) reached by the third.
  struct Case {
    int x, y, mask, relative;
    int wantX, wantY;
  };
  const Case cases[] = {
      {100, 120, 0, 0, 100, 120},
      {5, -3, 0, 1, 105, 117},
      // Displacements that would overflow saturate and end at the edge.
      {2147483647, 2147483647, 0, 1, 639, 479},
      {-2147483647 - 1, 10, 0, 1, 0, 479},
      {-50, -50, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    s.ask("ptr 0 " + std::to_string(k.x) + " " + std::to_string(k.y) + " 0 " +
          std::to_string(k.relative));
    Window r, ch;
    // Starts outside the screen, so a query that gave no position cannot pass for the wanted
    // (0,0).
    int rx = -1, ry = -1, wx, wy;
    unsigned m;
    eventually([&] {
      XQueryPointer(c.d, DefaultRootWindow(c.d), &r, &ch, &rx, &ry, &wx, &wy, &m);
      return rx == k.wantX && ry == k.wantY;
    });
    // The result of the wait is not used; comparing the last position read shows on failure where
    // the pointer really was.
    EXPECT_EQ(rx, k.wantX);
    EXPECT_EQ(ry, k.wantY);
  }
  // Buttons 1, 4 and 5: each press and release.
  for (int b : {1, 4, 5}) {
    SCOPED_TRACE(b);
    // Button b is bit b - 1 of the mask: button 1 is 1, button 4 is 8 and button 5 is 16. The
    // second command clears the mask, which is the release.
    s.ask("ptr 0 10 10 " + std::to_string(1 << (b - 1)) + " 0");
    s.ask("ptr 0 10 10 0 0");
    XEvent e;
    ASSERT_TRUE(c.next(ButtonPress, &e));
    EXPECT_EQ((int)e.xbutton.button, b);
    ASSERT_TRUE(c.next(ButtonRelease, &e));
    EXPECT_EQ((int)e.xbutton.button, b);
  }
  EXPECT_TRUE(s.alive());
}

TEST(XzelCore, CursorShapeAndPositionReachTheServer) {
  Server s({"-geometry", "640x480"});
  ASSERT_TRUE(s.running()) << s.err();
  Client c(s, 0);
  ASSERT_NE(c.d, nullptr);
  // An X client moves the pointer; the server hears of the position.
  XWarpPointer(c.d, None, DefaultRootWindow(c.d), 0, 0, 0, 0, 200, 150);
  XSync(c.d, False);
  std::string pos;
  eventually([&] { return (pos = s.ask("pos 0")) == "pos 200 150"; });
  EXPECT_EQ(pos, "pos 200 150");
  // Taken before the new cursor is defined, as the wait below recognises the change by the text
  // being different.
  const std::string before = s.ask("cursor 0");
  Cursor cur = XCreateFontCursor(c.d, XC_crosshair);
  // The client's window covers the whole screen, so the pointer at (200,150) is inside it and its
  // cursor is the one shown.
  XDefineCursor(c.d, c.w, cur);
  XSync(c.d, False);
  std::string text;
  EXPECT_TRUE(eventually([&] { return (text = s.ask("cursor 0")) != before; })) << before;
  int w = 0, h = 0, hx = -1, hy = -1;
  // Width and height, then the hotspot, which has to lie inside the image.
  ASSERT_EQ(sscanf(text.c_str(), "cursor %d %d %d %d", &w, &h, &hx, &hy), 4) << text;
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_GE(hx, 0);
  EXPECT_LT(hx, w);
}

TEST(XzelCore, OnlyTheServersUserOrRootSetsTheDesktopOwner) {
  NEED_TOOL("xprop");
  // Root is needed to act as another user: setpriv drops to uid 65534 for the attempt that must be
  // refused.
  if (geteuid() != 0 || !haveTool("setpriv")) ZEL_SKIP_MISSING() << "needs root and setpriv";
  Server s({});
  ASSERT_TRUE(s.running()) << s.err();
  int rc = 0;
  s.run(
      "setpriv --reuid=65534 --regid=65534 --clear-groups xprop -root -f ZEL_DESKTOP_UID 32c "
      "-set ZEL_DESKTOP_UID 65534",
      &rc);
  // A refusal brings no event to wait for, so the test gives the server a moment and then checks
  // that nothing has changed.
  usleep(100000);
  EXPECT_EQ(s.ask("uid"), "uid -1");
  // The property itself must not have been written either, not just ignored by the server.
  EXPECT_EQ(s.run("xprop -root ZEL_DESKTOP_UID").find("65534"), std::string::npos);
  // A property of another shape is ignored.
  s.run("xprop -root -f ZEL_DESKTOP_UID 8s -set ZEL_DESKTOP_UID x");
  usleep(100000);
  EXPECT_EQ(s.ask("uid"), "uid -1");
  s.run("xprop -root -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID 0", &rc);
  EXPECT_EQ(rc, 0);
  // Read after a later pass of the loop.
  std::string uid;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (uid != "uid 0" && std::chrono::steady_clock::now() < giveUp) {
    usleep(50000);
    uid = s.ask("uid");
  }
  EXPECT_EQ(uid, "uid 0");
}

TEST(XzelCore, KeySymRepliesCarryKeyTypesUnderTheWorkaround) {
  struct Case {
    const char* setting;
    bool types;
  };
  const Case cases[] = {{"WorkaroundXlibXkbBug=1", true}, {"WorkaroundXlibXkbBug=0", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting);
    Server s({k.setting}, false);
    ASSERT_TRUE(s.running()) << s.err();
    // A Client in an earlier test of this process sets this variable, and this test needs Xlib
    // with XKB.
    unsetenv("XKB_DISABLE");
    Display* d = XOpenDisplay(s.display().c_str());
    ASSERT_NE(d, nullptr);
    // In and out: the versions this test was built with go in, and the calls below write back
    // those of the library and then of the server.
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbLibraryVersion(&major, &minor));
    ASSERT_TRUE(XkbQueryExtension(d, nullptr, nullptr, nullptr, &major, &minor));
    // Key symbols only, as the Xlib versions in question ask.
    XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
    ASSERT_NE(xkb, nullptr);
    ASSERT_NE(xkb->map, nullptr);
    // The request names key symbols alone, so key types can be in the reply only if the server
    // added them by itself.
    EXPECT_EQ(xkb->map->num_types > 0, k.types) << xkb->map->num_types;
    // With True as the last argument the whole description is freed, including its map, whatever
    // the component mask says.
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(d);
  }
}

TEST(XzelCore, EightBitScreensServeTheirColourMap) {
  Server s({"-depth", "8"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DefaultVisual(d, 0)->c_class, PseudoColor);
  // The first 20 characters end after the depth: "size 1024 768 1024 8". What follows is left out
  // of the comparison.
  EXPECT_EQ(s.ask("size 0").substr(0, 20), "size 1024 768 1024 8");
  // Empties the list of changed entries, so that the next answer holds just the four colours
  // stored below.
  s.ask("entries 0");
  // Colours stored into the installed colormap reach the server as runs,
  // and the buffer's colour map reads them.
  Colormap cmap = DefaultColormap(d, 0);
  unsigned long pixels[4];
  // False means that the four cells need not be adjacent, which is why the check of the runs below
  // has two forms.
  ASSERT_TRUE(XAllocColorCells(d, cmap, False, nullptr, 0, pixels, 4));
  XColor colours[4];
  const unsigned short values[4][3] = {
      {0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}, {0x8080, 0x4040, 0x2020}};
  for (int i = 0; i < 4; i++) {
    colours[i].pixel = pixels[i];
    colours[i].red = values[i][0];
    colours[i].green = values[i][1];
    colours[i].blue = values[i][2];
    colours[i].flags = DoRed | DoGreen | DoBlue;
  }
  XStoreColors(d, cmap, colours, 4);
  XSync(d, False);
  std::string entries = s.ask("entries 0");
  // Adjacent cells must come as a single run, written as first pixel and count: cells 10 to 13
  // would read "entries 10,4". For scattered cells the test just asks that some run is reported.
  bool contiguous =
      pixels[1] == pixels[0] + 1 && pixels[2] == pixels[1] + 1 && pixels[3] == pixels[2] + 1;
  if (contiguous)
    EXPECT_EQ(entries, "entries " + std::to_string(pixels[0]) + ",4");
  else
    EXPECT_NE(entries, "entries");
  EXPECT_EQ(s.ask("colour 0 " + hex((unsigned)pixels[0])), "colour 255 0 0");
  EXPECT_EQ(s.ask("colour 0 " + hex((unsigned)pixels[2])), "colour 0 0 255");
  // X colours have 16 bits per part and the buffer's map 8: 0x8080 becomes 0x80 = 128, 0x4040
  // becomes 64 and 0x2020 becomes 32.
  EXPECT_EQ(s.ask("colour 0 " + hex((unsigned)pixels[3])), "colour 128 64 32");
  XCloseDisplay(d);
}

// A two-colour X cursor on an 8-bit screen takes its two colours from the
// installed colormap, not one pixel for both.
TEST(XzelCore, TwoColourCursorsOnEightBitScreensUseTheColourMap) {
  Server s({"-depth", "8"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Colormap cmap = DefaultColormap(d, 0);
  Window root = DefaultRootWindow(d);
  // A pixmap cursor: font cursors may become ARGB ones of the cursor theme.
  // The top half shows the foreground, the bottom half the background.
  unsigned char source[32], mask[32];
  for (int i = 0; i < 32; i++) {
    // A row of 16 bits takes 2 bytes, so bytes 0 to 15 are the upper 8 rows. Set bits take the
    // foreground and clear ones the background; the full mask makes every pixel visible.
    source[i] = i < 16 ? 0xff : 0;
    mask[i] = 0xff;
  }
  Pixmap sourceMap = XCreateBitmapFromData(d, root, (const char*)source, 16, 16);
  Pixmap maskMap = XCreateBitmapFromData(d, root, (const char*)mask, 16, 16);
  // The colormap's own entry for a pixel, as "r,g,b" of 8 bits.
  auto entry = [&](unsigned long pixel) {
    int r = -1, g = -1, b = -1;
    // If the answer does not parse, the parts stay -1 and the wanted text cannot match a real
    // colour.
    sscanf(s.ask("colour 0 " + hex((unsigned)pixel)).c_str(), "colour %d %d %d", &r, &g, &b);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
  };
  struct Case {
    const char* name;
    unsigned short fore[3], back[3];
  };
  const Case cases[] = {
      {"black on white", {0, 0, 0}, {0xffff, 0xffff, 0xffff}},
      {"red on blue", {0xffff, 0, 0}, {0, 0, 0xffff}},
      {"olive on grey", {0x8080, 0x8080, 0}, {0xc0c0, 0xc0c0, 0xc0c0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    XColor fore{}, back{};
    fore.red = k.fore[0], fore.green = k.fore[1], fore.blue = k.fore[2];
    back.red = k.back[0], back.green = k.back[1], back.blue = k.back[2];
    // The server picks the cell and may round the colour to what it can give. The expected text is
    // therefore built from the entry of the pixel returned here, not from the values in the table.
    ASSERT_TRUE(XAllocColor(d, cmap, &fore));
    ASSERT_TRUE(XAllocColor(d, cmap, &back));
    Cursor cur = XCreatePixmapCursor(d, sourceMap, maskMap, &fore, &back, 0, 0);
    XDefineCursor(d, root, cur);
    XSync(d, False);
    const std::string want = "cursorcolours " + entry(fore.pixel) + " " + entry(back.pixel);
    std::string text;
    EXPECT_TRUE(eventually([&] { return (text = s.ask("cursorcolours 0")) == want; }))
        << text << ", want " << want;
    // The root window still uses the cursor. X keeps it until nothing refers to it, so freeing the
    // name here is enough.
    XFreeCursor(d, cur);
  }
  XFreePixmap(d, sourceMap);
  XFreePixmap(d, maskMap);
  XCloseDisplay(d);
}

TEST(XzelCore, ColourMappedScreensOtherThanEightBitsAreNotServed) {
  Server s({"-depth", "4"}, false);
  // Anything but -1 means that the server ended by itself within the wait.
  EXPECT_NE(s.wait(20), -1);
  EXPECT_NE(s.err().find("zelExtInit: Unsupported palettized visual depth 4"), std::string::npos)
      << s.err();
}

TEST(XzelCore, KeyboardMapModifiersAndNoAutoRepeat) {
  NEED_TOOL("xmodmap");
  Server s({}, false);
  ASSERT_TRUE(s.running()) << s.err();
  std::string keys = s.run("xmodmap -pk");
  // Ties keycode 38 to the letter a, plain and shifted, in the exact layout in which xmodmap
  // prints its table.
  EXPECT_NE(keys.find("     38    \t0x0061 (a)\t0x0041 (A)"), std::string::npos) << keys;
  std::string mods = s.run("xmodmap -pm");
  EXPECT_NE(mods.find("Alt_L (0x40)"), std::string::npos) << mods;
  EXPECT_NE(mods.find("mod2        Num_Lock (0x4d)"), std::string::npos) << mods;
  // xset is needed for this one check, so a missing tool leaves it out without skipping the whole
  // test.
  if (haveTool("xset")) {
    EXPECT_NE(s.run("xset q").find("auto repeat:  off"), std::string::npos);
  }
}

TEST(XzelCore, RandRResizesWithinTheFramebuffer) {
  NEED_TOOL("xrandr");
  // The framebuffer is allocated for 1600x900 while the screen starts smaller, which leaves room
  // to grow. The list mixes good sizes with one that cannot be read and one wider than the
  // framebuffer.
  Server s({"-geometry", "1280x800", "RandR=1280x800,1024x768[300x200],800x600,bad,40000x100",
            "DynamicResolutionMaxSize=1600x900"});
  ASSERT_TRUE(s.running()) << s.err();
  int rc = 0;
  // A listed physical size is kept; bad and oversized items are skipped.
  s.run("xrandr -s 1024x768", &rc);
  EXPECT_EQ(rc, 0);
  // The size in brackets in the list, 300x200, is reported as millimetres.
  EXPECT_NE(s.run("xdpyinfo").find("1024x768 pixels (300x200 millimeters)"), std::string::npos);
  EXPECT_NE(s.err().find("  RANDR: bad size: bad"), std::string::npos);
  EXPECT_NE(s.err().find("  RANDR: size too large: 40000x100"), std::string::npos);
  // Only rotation 0.
  s.run("xrandr -o left", &rc);
  EXPECT_NE(rc, 0);
  s.run("xrandr -s 800x600", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(s.run("xdpyinfo").find("dimensions:    800x600 pixels"), std::string::npos);
  // The buffer follows; the line length stays that of the allocation.
  EXPECT_EQ(s.ask("size 0").substr(0, 18), "size 800 600 1600 ");

  // A viewer's request beyond the framebuffer is clamped with a warning.
  EXPECT_EQ(s.ask("resize 0 4000 3000"), "result 0 1600 900");
  EXPECT_NE(s.err().find(" warning - DynamicResolution: resolution too large: 4000x3000"),
            std::string::npos);
  EXPECT_EQ(s.ask("resize 0 1500 850"), "result 0 1500 850");
  // 1500x850 is not in the RandR list, so a viewer's request has to add it as a size that X
  // clients can see.
  EXPECT_NE(s.run("xrandr").find("1500x850"), std::string::npos);
  // Looking for the prefix at position 0 is a starts-with test: a width of 0 must give a result
  // code other than 0.
  EXPECT_NE(s.ask("resize 0 0 600").rfind("result 0 ", 0), 0u);

  // A user mode larger than the allocation is refused; the server lives.
  s.run("xrandr --newmode huge 100 3000 3001 3002 3003 2000 2001 2002 2003");
  s.run("xrandr --addmode default huge");
  s.run("xrandr --output default --mode huge", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(s.alive());
  // The screen keeps the size of the last request that was granted.
  EXPECT_NE(s.run("xdpyinfo").find("dimensions:    1500x850 pixels"), std::string::npos);
}

TEST(XzelCore, CoreTimersBoundTheXServersWait) {
  Server s({});
  ASSERT_TRUE(s.running()) << s.err();
  // Programs the server starts find the display through its local socket.
  EXPECT_EQ(s.ask("display"), "display " + s.display());
  s.send("timer 300");
  std::string l = s.readLine();
  // The number starts after the first six characters of the reply.
  int ms = atoi(l.c_str() + 6);
  // Allows the timer to be 10 ms early. The upper bound catches a server that sleeps on in its own
  // wait past the 300 ms.
  EXPECT_GE(ms, 290) << l;
  EXPECT_LT(ms, 1500) << l;
}

TEST(XzelCore, SignalsEndItAndTheSocketGoes) {
  const int sigs[] = {SIGTERM, SIGHUP};
  for (int sig : sigs) {
    SCOPED_TRACE(sig);
    Server s({}, false);
    ASSERT_TRUE(s.running()) << s.err();
    struct stat st;
    // The socket has to be there now, or finding it gone at the end would prove nothing.
    ASSERT_EQ(stat(s.socketPath().c_str(), &st), 0);
    // The last client leaving resets nothing.
    if (haveTool("xsetroot")) {
      s.run("xsetroot -solid '#0000ff'");
      usleep(200000);
      // xsetroot has left and was the last client. An X server that resets at that point would
      // have lost the blue root window, so reading it back shows that no reset took place.
      Display* d = XOpenDisplay(s.display().c_str());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(*(const uint32_t*)rootImage(d, 5, 5, 1, 1).data() & 0xffffff, 0x0000ffu);
      XCloseDisplay(d);
    }
    std::string path = s.socketPath();
    int status = s.stop(sig);
    // Any status will do, by signal or by exit; -1 would mean that the server did not end.
    EXPECT_NE(status, -1);
    // Gone: a socket there now is another server's, one that listens (tests
    // run in parallel and take free display numbers).
    EXPECT_FALSE(staleSocket(path)) << path << " is left behind";
  }
}

// The runtime folder /tmp/.zel-UID has a name anyone can take first. A
// server that finds it made by someone else cannot serve viewers: it ends
// at once, with a failing status and the folder named, instead of a
// success that tells a caller nothing.
TEST(XzelCore, ARuntimeFolderTakenByAnotherUserFailsTheStart) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to run the server as another account";
  // An account of its own (none needs to exist), so that no other test's
  // servers share the folder.
  const uid_t uid = 64123;
  const zeltest::RunnableBy program(uid, XZEL_CORE);
  if (program.path().empty()) ZEL_SKIP_MISSING() << "uid " << uid << " cannot run " << XZEL_CORE;
  const std::string runtime = "/tmp/.zel-" + std::to_string(uid);
  // Clears an empty folder left by an earlier run. One with files in it stays, and the mkdir below
  // then fails the test.
  rmdir(runtime.c_str());
  // Root's, 0700: the server's account cannot even open it.
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0) << strerror(errno);
  char dir[] = "/tmp/xzelrtXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string home = dir;
  // The server runs as this uid and needs a home it can write to, while the test makes the folder
  // as root.
  ASSERT_EQ(chown(dir, uid, uid), 0);
  const std::string errPath = home + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // The codes 126 and 127 mark a child that did not become the server. Both are non-zero, so it
    // is the search for the folder's name in the error output that tells them from a real refusal.
    if (!zeltest::hideMachineConfig()) _exit(126);
    // Opened while the child is still root; the descriptor stays usable after the change of user.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // The order matters: groups and gid go first, because after setuid the process no longer has
    // the right to change them.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    unsetenv("ZEL_PROFILE_DIR");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(program.path().c_str(), program.path().c_str(), "-displayfd", "1", "-nolisten", "tcp",
          "StartUI=0", "SecurityTypes=None", "localhost=1", (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  // Polls for up to 600 * 50 ms = 30 s.
  for (int i = 0; i < 600 && !ended; i++) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(50000);
  }
  // A server that did start is killed and reaped here, so it neither lives on nor holds the
  // folders removed below.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  const std::string err = readFile(errPath);
  // The clean-up comes before the assertions, which leave the function on failure and would
  // otherwise leave the folder for the next run.
  rmdir(runtime.c_str());
  std::string cmd = "rm -rf " + home;
  if (system(cmd.c_str()) != 0) {
  }
  ASSERT_TRUE(ended) << "still running\n" << err;
  // Stricter than the tests of bad options: an end by a signal fails here, since the caller is to
  // get an exit status.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find(runtime), std::string::npos) << err;
}

TEST(XzelCore, FramebufferArithmeticIsWide) {
  int stride = 0;
  // The product is 4294705156, beyond a signed 32-bit int. The cast on the first factor makes the
  // expected value be computed in size_t as well.
  EXPECT_EQ(xzel_framebufferBytes(32767, 32767, 32, &stride), (size_t)32767 * 4 * 32767);
  EXPECT_EQ(stride, 32767 * 4);
  // Lines are padded to a multiple of 4 bytes: 801 pixels of 2 bytes are 1602, rounded up to 1604.
  EXPECT_EQ(xzel_framebufferBytes(801, 600, 16, &stride), (size_t)1604 * 600);
  // Sizes outside 1 to 32767 give 0 bytes, which callers have to take as a refusal.
  EXPECT_EQ(xzel_framebufferBytes(40000, 40000, 32, &stride), 0u);
  EXPECT_EQ(xzel_framebufferBytes(0, 10, 32, &stride), 0u);
}

}  // namespace
