// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DamageTest.h"
#include "SDesktopX11.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "agent/SServer.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/unix/SharedMem.h"
#include "plat/unix/SharedMemSysV.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ColourMap.h"
#include "rfb/Cursor.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "tx/PixelBufferX11.h"
#include "tx/TXDisplayManager.h"
#include "tx/XExtensions.h"

namespace {

// Segments keep their records in the program's runtime directory.
const bool kAppInfo = [] {
  os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
  return true;
}();

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A server that does with the buffer what the agent's proxy does (grab what
// an update names) and rebuilds the screen from the updates alone.
class RecordingServer : public agent::SServer {
 public:
  void setPixelBuffer(rfb::PixelBuffer* pb) override {
    pb_ = pb;
    pixelBuffers++;
    if (!pb) return;
    // A new buffer counts as changed all over.
    pb->grabAll();
    rebuilt.setPF(pb->getPF());
    rebuilt.setSize(pb->width(), pb->height());
    copyIn(rfb::Region(pb->getRect()));
  }
  void setColourMapEntries(int first, int n) override { colourMaps.push_back({first, n}); }
  void serverCutText(uint32_t, const char*) override {}
  void bell() override {}
  bool isUpdateWanted() override { return wanted; }
  void desktopFailure(const plat::Exception& e) override { failures.push_back(e.message()); }
  void closeClients(const rfb::ConnClose&) override {}
  void addUpdate(const rfb::UpdateInfo& info) override {
    wanted = false;
    updates++;
    ASSERT_NE(pb_, nullptr);
    rfb::Region all = info.changed.unite(info.copied);
    // Every reported area lies in the buffer.
    EXPECT_TRUE(all.subtract(rfb::Region(pb_->getRect())).isEmpty());
    pb_->grabRegion(all);
    copyIn(all);
    reported.assignUnion(all);
  }
  void setCursor(const rfb::Cursor* c) override {
    cursors++;
    cursor = c ? c->clone() : nullptr;
  }
  void setCursorPos(const plat::Point& p) override { cursorPos = p; }
  void setName(const char*) override {}
  void localInputStarted() override {}
  void setBlankRegion(const rfb::Region&) override {}

  rfb::PixelBuffer* pb() const { return pb_; }

  bool wanted = true;
  int pixelBuffers = 0;
  int updates = 0;
  int cursors = 0;
  std::unique_ptr<rfb::Cursor> cursor;
  plat::Point cursorPos{-1, -1};
  std::vector<std::pair<int, int>> colourMaps;
  std::vector<std::string> failures;
  rfb::ManagedPixelBuffer rebuilt;
  rfb::Region reported;  // everything updates named

 private:
  void copyIn(const rfb::Region& region) {
    for (const rfb::RgnRect& box : region) {
      rfb::Rect r(box);
      int stride;
      const uint8_t* p = pb_->getPixelsR(r, &stride);
      rebuilt.imageRect(r, p, stride);
    }
  }
  rfb::PixelBuffer* pb_ = nullptr;  // not owned
};

struct RecordingApp : agentx11::SDesktopX11::Callback {
  void monitorsUpdated(const std::vector<rfb::MonitorInfo>& list, const char* parameterText,
                       const char* monitorName) override {
    monitors = list;
    monitorParamText = parameterText ? parameterText : "";
    monitorName_ = monitorName ? monitorName : "";
    monitorReports++;
  }
  void clientCutText(uint32_t length, const char* text) override { cut.assign(text, length); }
  void captureBroken(bool broken) override { broken_.push_back(broken); }
  const struct ipc_perm* getShmPerm() override { return perm; }
  const struct ipc_perm* perm = nullptr;
  std::string cut;
  std::vector<bool> broken_;
  std::vector<rfb::MonitorInfo> monitors;
  std::string monitorParamText, monitorName_;
  int monitorReports = 0;
};

// Whether pixels equal the X server's picture of the root, row by row.
bool sameAsScreen(Display* dpy, const rfb::PixelBuffer& pixels) {
  int w = pixels.width(), h = pixels.height();
  XImage* img =
      XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return false;
  int bytes = pixels.getPF().bpp / 8;
  int stride;
  const uint8_t* p = const_cast<rfb::PixelBuffer&>(pixels).getPixelsR(pixels.getRect(), &stride);
  bool same = true;
  for (int y = 0; y < h && same; y++)
    same = memcmp(p + size_t(y) * stride * bytes, img->data + size_t(y) * img->bytes_per_line,
                  size_t(w) * bytes) == 0;
  XDestroyImage(img);
  return same;
}

unsigned long pixelOf(Display* dpy, int r, int g, int b) {
  Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
  auto scale = [](int c, unsigned long mask) {
    int shift = 0;
    while (!(mask & 1)) {
      mask >>= 1;
      shift++;
    }
    return ((static_cast<unsigned long>(c) * mask) / 255) << shift;
  };
  return scale(r, v->red_mask) | scale(g, v->green_mask) | scale(b, v->blue_mask);
}

// A desktop on its own Xvfb with a client that draws on it.
class Desk {
  // First: the X server outlives everything that talks to it.
  zeltest::XvfbDisplay x_;

 public:
  explicit Desk(const zeltest::XvfbOptions& options) : x_(options) { open(); }
  explicit Desk(const zeltest::XServerCommand& command) : x_(command) { open(); }
  void open() {
    if (!x_.ok()) return;
    dm = std::make_unique<tx::TXDisplayManager>(fdm, x_.display().c_str());
    client.reset(XOpenDisplay(x_.display().c_str()));
    desktop = std::make_unique<agentx11::SDesktopX11>(*dm, &app);
  }
  ~Desk() {
    if (desktop) desktop->stop();
  }
  bool ok() const { return x_.ok() && client; }
  const std::string& why() const { return x_.why(); }
  const std::string& display() const { return x_.display(); }

  // Runs the loop as the agent does, a viewer asking for an update after
  // each, until done or 10 s.
  bool runUntil(const std::function<bool()>& done, int ms = 10000) {
    int64_t end = plat::monoTime() + int64_t(ms) * 10000;
    while (!done() && plat::monoTime() < end) {
      server.wanted = true;
      desktop->framebufferUpdateRequest();
      dm->processPendingEvents();
      fdm.processEvents(10);
    }
    return done();
  }
  // Runs the loop for ms whatever happens.
  void runFor(int ms) {
    runUntil([] { return false; }, ms);
  }
  bool rebuiltMatchesScreen() {
    return runUntil([&] { return sameAsScreen(client.get(), server.rebuilt); });
  }

  io::FdSelectManager fdm{true};
  std::unique_ptr<tx::TXDisplayManager> dm;
  DisplayPtr client;
  RecordingServer server;
  RecordingApp app;
  std::unique_ptr<agentx11::SDesktopX11> desktop;
};

// What a client does to the screen.
struct Drawing {
  const char* name;
  std::function<void(Display*)> draw;
};

std::vector<uint8_t> readFrame(int* w, int* h) {
  std::vector<uint8_t> rgb;
  FILE* f = fopen(ZEL_SHARED_DIR "/frames/term.ppm", "rb");
  if (!f) return rgb;
  int max;
  if (fscanf(f, "P6 %d %d %d", w, h, &max) == 3) {
    fgetc(f);
    rgb.resize(size_t(*w) * *h * 3);
    if (fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) rgb.clear();
  }
  fclose(f);
  return rgb;
}

void putFrame(Display* d, const std::vector<uint8_t>& rgb, int fw, int fh, int w, int h, int dx,
              int dy) {
  Window root = DefaultRootWindow(d);
  XImage* img = XCreateImage(d, DefaultVisual(d, 0), unsigned(DefaultDepth(d, 0)), ZPixmap, 0,
                             nullptr, unsigned(w), unsigned(h), 32, 0);
  img->data = static_cast<char*>(malloc(size_t(img->bytes_per_line) * h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = &rgb[(size_t(y % fh) * fw + x % fw) * 3];
      XPutPixel(img, x, y, pixelOf(d, p[0], p[1], p[2]));
    }
  GC gc = XCreateGC(d, root, 0, nullptr);
  XPutImage(d, root, gc, img, 0, 0, dx, dy, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
  XDestroyImage(img);
}

std::vector<Drawing> drawings() {
  std::vector<Drawing> list = {
      {"solid fills",
       [](Display* d) {
         Window root = DefaultRootWindow(d);
         GC gc = XCreateGC(d, root, 0, nullptr);
         for (int i = 0; i < 6; i++) {
           XSetForeground(d, gc, pixelOf(d, 40 * i, 255 - 30 * i, 90));
           XFillRectangle(d, root, gc, 17 + i * 71, 9 + i * 37, 130, 45);
         }
         XFreeGC(d, gc);
       }},
      {"a copy of an area, as a terminal scrolls",
       [](Display* d) {
         Window root = DefaultRootWindow(d);
         GC gc = XCreateGC(d, root, 0, nullptr);
         XCopyArea(d, root, root, gc, 0, 40, 500, 300, 0, 24);
         XCopyArea(d, root, root, gc, 100, 0, 300, 200, 333, 211);
         XFreeGC(d, gc);
       }},
      {"a window mapped, moved and destroyed",
       [](Display* d) {
         Window root = DefaultRootWindow(d);
         Window w = XCreateSimpleWindow(d, root, 50, 60, 200, 100, 3, pixelOf(d, 255, 0, 0),
                                        pixelOf(d, 0, 0, 255));
         XMapWindow(d, w);
         XSync(d, False);
         XMoveWindow(d, w, 300, 250);
         XSync(d, False);
         XDestroyWindow(d, w);
       }},
  };
  int fw = 0, fh = 0;
  std::vector<uint8_t> frame = readFrame(&fw, &fh);
  if (!frame.empty()) {
    list.push_back({"a real frame put as an image",
                    [frame, fw, fh](Display* d) { putFrame(d, frame, fw, fh, 640, 480, 0, 0); }});
    list.push_back({"a part of a real frame", [frame, fw, fh](Display* d) {
                      putFrame(d, frame, fw, fh, 123, 77, 401, 301);
                    }});
  }
  return list;
}

struct CaptureCase {
  const char* name;
  const char* captureMethod;
  const char* useXShm;
  std::vector<std::string> xvfbArgs;
  bool damage;  // DAMAGE in use, else polling
};
const CaptureCase kCaptures[] = {
    {"DAMAGE", "2", "1", {}, true},
    {"DAMAGE without _UseXShm", "2", "0", {}, true},
    {"DAMAGE without MIT-SHM", "2", "1", {"-extension", "MIT-SHM"}, true},
    {"polling: DAMAGE absent", "0", "1", {"-extension", "DAMAGE"}, false},
    {"polling: CaptureMethod 1", "1", "1", {}, false},
    {"polling without _UseXShm", "1", "0", {}, false},
};

// After each drawing, a copy of the screen rebuilt from nothing but the
// reported updates equals the screen, whether changes come from DAMAGE or
// from polling, with or without shared memory, at depths 24 and 16.
TEST(SDesktopX11, UpdatesCoverEveryChange) {
  for (int depth : {24, 16}) {
    for (const CaptureCase& c : kCaptures) {
      SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
      zeltest::ScopedParam method("CaptureMethod", c.captureMethod);
      zeltest::ScopedParam shm("_UseXShm", c.useXShm);
      Desk desk({.width = 640, .height = 480, .depth = depth, .args = c.xvfbArgs});
      if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
      desk.desktop->start(&desk.server);
      EXPECT_EQ(desk.server.pixelBuffers, 1);
      EXPECT_EQ(desk.desktop->usingDamage(), c.damage);
      EXPECT_EQ(desk.desktop->usingPolling(), !c.damage);
      EXPECT_FALSE(desk.desktop->damageTestRunning());
      EXPECT_TRUE(desk.rebuiltMatchesScreen());
      for (const Drawing& d : drawings()) {
        SCOPED_TRACE(d.name);
        int before = desk.server.updates;
        d.draw(desk.client.get());
        XSync(desk.client.get(), False);
        EXPECT_TRUE(desk.rebuiltMatchesScreen());
        EXPECT_TRUE(desk.runUntil([&] { return desk.server.updates > before; }));
      }
      EXPECT_TRUE(desk.app.broken_.empty());
    }
  }
}

// DAMAGE reports little areas, not the whole screen each time.
TEST(SDesktopX11, DamageReportsOnlyTheChangedArea) {
  zeltest::ScopedParam method("CaptureMethod", "2");
  Desk desk({.width = 640, .height = 480, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  desk.runFor(100);
  desk.server.reported.clear();
  Display* d = desk.client.get();
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, pixelOf(d, 1, 2, 3));
  XFillRectangle(d, DefaultRootWindow(d), gc, 100, 100, 20, 10);
  XFreeGC(d, gc);
  XSync(d, False);
  EXPECT_TRUE(desk.runUntil([&] { return !desk.server.reported.isEmpty(); }));
  desk.runFor(100);
  EXPECT_TRUE(desk.server.reported.equals(rfb::Region(rfb::Rect(100, 100, 120, 110))))
      << desk.server.reported.print();
}

// CaptureMethod 0 with DAMAGE present uses DAMAGE under a running test;
// 1 never makes a DAMAGE object.
TEST(SDesktopX11, CaptureMethodChoosesTheWay) {
  struct Case {
    const char* method;
    bool damage, test, polling;
  } cases[] = {{"0", true, true, false}, {"1", false, false, true}, {"2", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    zeltest::ScopedParam method("CaptureMethod", c.method);
    Desk desk({.width = 320, .height = 200, .args = {}});
    if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
    desk.desktop->start(&desk.server);
    EXPECT_EQ(desk.desktop->usingDamage(), c.damage);
    EXPECT_EQ(desk.desktop->damageTestRunning(), c.test);
    EXPECT_EQ(desk.desktop->usingPolling(), c.polling);
    desk.desktop->stop();
    EXPECT_FALSE(desk.desktop->usingDamage());
    EXPECT_FALSE(desk.desktop->usingPolling());
    // Forcing a way reports, on tearing DAMAGE down, that capture is not
    // broken; stopping tears nothing down that way.
    EXPECT_TRUE(desk.app.broken_.empty());
  }
}

// A cursor another client defines on the root arrives with its hotspot
// and pixels; the same cursor again sends nothing.
TEST(SDesktopX11, CursorDefinedByAClientArrives) {
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  ASSERT_TRUE(desk.desktop->haveXFixes());
  EXPECT_EQ(desk.server.cursors, 1);  // the one shown at start
  Display* d = desk.client.get();
  // Static shapes: a themed watch is animated and changes all the time.
  for (unsigned shape : {XC_pirate, XC_crosshair, XC_hand2}) {
    SCOPED_TRACE(shape);
    int before = desk.server.cursors;
    Cursor cursor = XCreateFontCursor(d, shape);
    XDefineCursor(d, DefaultRootWindow(d), cursor);
    XSync(d, False);
    ASSERT_TRUE(desk.runUntil([&] { return desk.server.cursors > before; }));
    auto* image = static_cast<XFixesCursorImage*>(tx::XFixesGetCursorImage(d));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(desk.server.cursor, nullptr);
    const rfb::Cursor& got = *desk.server.cursor;
    EXPECT_EQ(got.width(), image->width);
    EXPECT_EQ(got.height(), image->height);
    EXPECT_EQ(got.hotspot(), plat::Point(image->xhot, image->yhot));
    const uint8_t* pixels = got.image().getData();
    bool same = true;
    for (int i = 0; i < image->width * image->height; i++) {
      uint32_t v;
      memcpy(&v, pixels + i * 4, 4);
      same = same && v == uint32_t(image->pixels[i]);
    }
    EXPECT_TRUE(same);
    XFree(image);
    // The same cursor once more: nothing sent.
    int now = desk.server.cursors;
    XDefineCursor(d, DefaultRootWindow(d), cursor);
    XSync(d, False);
    desk.runFor(200);
    EXPECT_EQ(desk.server.cursors, now);
  }
}

// Without XFIXES the built-in arrow goes once, at start, and changes come
// by polling.
TEST(SDesktopX11, WithoutXFixesTheArrowIsSentOnce) {
  zeltest::ScopedParam fixes("UseXFixes", "0");
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  EXPECT_FALSE(desk.desktop->usingDamage());
  EXPECT_TRUE(desk.desktop->usingPolling());
  ASSERT_EQ(desk.server.cursors, 1);
  ASSERT_NE(desk.server.cursor, nullptr);
  auto* arrow = dynamic_cast<rfb::CursorWithMask*>(desk.server.cursor.get());
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->width(), 12);
  EXPECT_EQ(arrow->height(), 21);
  EXPECT_EQ(arrow->hotspot(), plat::Point(0, 0));
  struct Pixel {
    int x, y;
    int colour;  // 0 black, 1 white, -1 transparent
  } pixels[] = {{0, 0, 0},  {1, 0, -1},  {1, 2, 1},    {10, 10, 0}, {11, 11, 0},
                {6, 11, 1}, {4, 12, 0},  {5, 12, 1},   {3, 13, 0},  {2, 14, 0},
                {1, 14, 1}, {2, 15, -1}, {0, 17, -1},  {6, 17, 0},  {9, 19, 1},
                {8, 20, 0}, {9, 20, 0},  {10, 20, -1}, {0, 16, 0},  {11, 10, -1}};
  rfb::PixelFormat pf = arrow->getPF();
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(arrow->isVisible(p.x, p.y), p.colour >= 0);
    if (p.colour < 0) continue;
    int stride;
    const uint8_t* v = arrow->image().getPixelsR(rfb::Rect(p.x, p.y, p.x + 1, p.y + 1), &stride);
    rfb::Rgba c;
    pf.rgbaFromPixel(*v, c, nullptr);
    EXPECT_EQ(c.red, p.colour ? 255 : 0);
    EXPECT_EQ(c.blue, p.colour ? 255 : 0);
  }
  XDefineCursor(desk.client.get(), DefaultRootWindow(desk.client.get()),
                XCreateFontCursor(desk.client.get(), XC_watch));
  XSync(desk.client.get(), False);
  desk.runFor(200);
  EXPECT_EQ(desk.server.cursors, 1);
}

// The pointer moved by another client is reported as the cursor position.
TEST(SDesktopX11, PointerPositionIsReported) {
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  Display* d = desk.client.get();
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 123, 45);
  XSync(d, False);
  EXPECT_TRUE(desk.runUntil([&] { return desk.server.cursorPos == plat::Point(123, 45); }));
}

// A burst of root ConfigureNotify events makes one new buffer 300 ms
// after the last; a running damage test starts again on it.
TEST(SDesktopX11, ScreenChangeBurstRebuildsTheBufferOnce) {
  zeltest::ScopedParam method("CaptureMethod", "0");
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  Display* d = desk.client.get();
  Window root = DefaultRootWindow(d);
  for (int i = 0; i < 5; i++) {
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.event = root;
    ev.xconfigure.window = root;
    ev.xconfigure.width = 320;
    ev.xconfigure.height = 200;
    XSendEvent(d, root, False, StructureNotifyMask, &ev);
    XSync(d, False);
    desk.runFor(50);
  }
  EXPECT_EQ(desk.server.pixelBuffers, 1);
  EXPECT_TRUE(desk.runUntil([&] { return desk.server.pixelBuffers > 1; }, 2000));
  desk.runFor(500);
  EXPECT_EQ(desk.server.pixelBuffers, 2);
  EXPECT_NE(desk.server.pb(), nullptr);
  EXPECT_EQ(desk.server.pb(), desk.desktop->pixelBuffer());
  EXPECT_TRUE(desk.desktop->damageTestRunning());
  EXPECT_TRUE(desk.rebuiltMatchesScreen());
}

// A screen that really changes size gets a new buffer of the new size, and
// no update reaches past it. Xvfb cannot resize; Xzel-core can.
TEST(SDesktopX11, ResizedScreenGetsANewBuffer) {
  Desk desk(zeltest::XServerCommand{{XZEL_CORE, "-nolisten", "tcp", "StartUI=0", "-geometry",
                                     "640x480", "RandR=640x480,512x384"}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  std::string command = "DISPLAY=" + desk.display() + " xrandr -s 512x384 >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << "xrandr could not resize the screen";
  EXPECT_TRUE(desk.runUntil([&] { return desk.server.pixelBuffers > 1; }, 3000));
  ASSERT_NE(desk.server.pb(), nullptr);
  EXPECT_EQ(desk.server.pb()->getRect(), rfb::Rect(0, 0, 512, 384));
  EXPECT_TRUE(desk.rebuiltMatchesScreen());
}

// The frame goes black when the desktop stops; the desktop starts again
// with a new buffer.
TEST(SDesktopX11, StopBlanksTheFrameAndStartMakesANewBuffer) {
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  Display* d = desk.client.get();
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, pixelOf(d, 255, 255, 255));
  XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 320, 200);
  XFreeGC(d, gc);
  XSync(d, False);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    desk.desktop->start(&desk.server);
    tx::PixelBufferX11* pb = desk.desktop->pixelBuffer();
    ASSERT_NE(pb, nullptr);
    // The server's own mapping of the segment.
    ASSERT_NE(pb->getSharedMem(), nullptr);
    rdr::MemOutStream os;
    pb->getSharedMem()->send(os);
    rdr::MemInStream is(os.data(), int(os.length()));
    std::unique_ptr<plat::SharedMem> mapped = plat::SharedMem::receive(is);
    EXPECT_TRUE(desk.rebuiltMatchesScreen());
    std::vector<uint8_t> black(mapped->size(), 0);
    EXPECT_NE(memcmp(mapped->data(), black.data(), black.size()), 0);
    desk.desktop->stop();
    EXPECT_EQ(desk.desktop->pixelBuffer(), nullptr);
    EXPECT_EQ(memcmp(mapped->data(), black.data(), black.size()), 0);
  }
}

// The agent's own words pass to the application; pointer positions are
// clamped to the screen.
TEST(SDesktopX11, ClientCutTextGoesToTheApplication) {
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->clientCutText(5, "hello");
  EXPECT_EQ(desk.app.cut, "hello");
  EXPECT_EQ(desk.desktop->getDesktopRect(), rfb::Rect(0, 0, 320, 200));
  rfb::PixelFormat pf;
  EXPECT_TRUE(desk.desktop->getPreferredPixelFormat(pf));
  EXPECT_EQ(pf.bpp, 32);
  EXPECT_EQ(pf.depth, 24);
}

// DamageTest: a damage test over a real buffer, its period shortened.
struct DamageTestCase {
  const char* name;
  rfb::Rect drawn;       // what changes on the screen (empty: nothing)
  rfb::Region reported;  // what the damage says
  bool any, all, nonFull;
};

TEST(DamageTest, ComparesRealChangesWithReportedDamage) {
  const DamageTestCase cases[] = {
      {"all reported", rfb::Rect(10, 10, 60, 40), rfb::Region(rfb::Rect(10, 10, 60, 40)), true,
       true, true},
      {"reported within the 16-pixel grid", rfb::Rect(10, 10, 60, 40),
       rfb::Region(rfb::Rect(12, 12, 50, 33)), true, true, true},
      {"nothing reported", rfb::Rect(10, 10, 60, 40), rfb::Region(), false, false, false},
      {"part reported", rfb::Rect(10, 10, 160, 140), rfb::Region(rfb::Rect(10, 10, 20, 20)), true,
       false, true},
      {"the whole buffer reported", rfb::Rect(10, 10, 60, 40),
       rfb::Region(rfb::Rect(0, 0, 320, 200)), true, true, false},
      {"one pixel changed where nothing was reported", rfb::Rect(100, 100, 101, 101),
       rfb::Region(rfb::Rect(0, 0, 8, 8)), true, false, true},
      {"a change in the screen's last, partial tile", rfb::Rect(306, 194, 320, 200),
       rfb::Region(rfb::Rect(310, 195, 311, 196)), true, true, true},
  };
  zeltest::XvfbDisplay x({.width = 320, .height = 200, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  io::FdSelectManager fdm(true);
  DisplayPtr agent(XOpenDisplay(x.display().c_str())), client(XOpenDisplay(x.display().c_str()));
  tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()));
  for (const DamageTestCase& c : cases) {
    SCOPED_TRACE(c.name);
    struct Result : agentx11::DamageTestCallback {
      agentx11::DamageTest* test = nullptr;
      rfb::Region toReport;
      int fetches = 0;
      bool done = false, any = false, all = false, nonFull = false;
      void fetchDamage() override {
        fetches++;
        test->addDamage(toReport);
      }
      void damageTestResult(bool a, bool l, bool n) override {
        done = true;
        any = a;
        all = l;
        nonFull = n;
      }
    } result;
    result.toReport = c.reported;
    agentx11::DamageTest test(&result, &pb, 100);
    result.test = &test;
    test.start();
    Display* d = client.get();
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    static int colour = 0;
    XSetForeground(d, gc, pixelOf(d, colour += 40, 99, 7));
    XFillRectangle(d, DefaultRootWindow(d), gc, c.drawn.tl.x, c.drawn.tl.y,
                   unsigned(c.drawn.width()), unsigned(c.drawn.height()));
    XFreeGC(d, gc);
    XSync(d, False);
    int64_t end = plat::monoTime() + 5000 * 10000LL;
    while (!result.done && plat::monoTime() < end)
      fdm.processEvents(20);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.fetches, 1);
    EXPECT_EQ(result.any, c.any);
    EXPECT_EQ(result.all, c.all);
    EXPECT_EQ(result.nonFull, c.nonFull);
    EXPECT_FALSE(test.isRunning());
  }
}

// With no change on the screen the test keeps going and reports nothing.
TEST(DamageTest, AnUnchangedScreenKeepsTheTestRunning) {
  zeltest::XvfbDisplay x({.width = 320, .height = 200, .args = {}});
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  io::FdSelectManager fdm(true);
  DisplayPtr agent(XOpenDisplay(x.display().c_str()));
  tx::PixelBufferX11 pb(agent.get(), DefaultRootWindow(agent.get()));
  struct Result : agentx11::DamageTestCallback {
    int calls = 0;
    void fetchDamage() override { calls++; }
    void damageTestResult(bool, bool, bool) override { calls++; }
  } result;
  agentx11::DamageTest test(&result, &pb, 50);
  test.start();
  int64_t end = plat::monoTime() + 400 * 10000LL;
  while (plat::monoTime() < end)
    fdm.processEvents(20);
  EXPECT_EQ(result.calls, 0);
  EXPECT_TRUE(test.isRunning());
}

// On a colour-mapped screen a colour stored by another client is announced
// (the whole map, and the cursor again) before the next update; an update
// with the map unchanged announces nothing.
TEST(SDesktopX11, ColourMapChangesAreAnnouncedOnce) {
  Desk desk({.width = 320, .height = 200, .depth = 8, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  ASSERT_NE(desk.server.pb()->getColourMap(), nullptr);
  Display* d = desk.client.get();
  Window root = DefaultRootWindow(d);
  auto draw = [&](unsigned long pixel) {
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, pixel);
    XFillRectangle(d, root, gc, 10, 10, 30, 30);
    XFreeGC(d, gc);
    XSync(d, False);
  };
  draw(3);
  EXPECT_TRUE(desk.rebuiltMatchesScreen());
  desk.runFor(100);
  EXPECT_TRUE(desk.server.colourMaps.empty());

  unsigned long pixel;
  ASSERT_TRUE(XAllocColorCells(d, DefaultColormap(d, 0), False, nullptr, 0, &pixel, 1));
  XColor c;
  c.pixel = pixel;
  c.red = 0xffff;
  c.green = 0;
  c.blue = 0x8000;
  c.flags = DoRed | DoGreen | DoBlue;
  XStoreColor(d, DefaultColormap(d, 0), &c);
  int cursors = desk.server.cursors;
  draw(pixel);
  EXPECT_TRUE(desk.runUntil([&] { return !desk.server.colourMaps.empty(); }));
  ASSERT_EQ(desk.server.colourMaps.size(), 1u);
  EXPECT_EQ(desk.server.colourMaps[0], std::make_pair(0, 256));
  EXPECT_GT(desk.server.cursors, cursors);
  rfb::Rgb rgb;
  desk.server.pb()->getColourMap()->lookup(int(pixel), &rgb);
  EXPECT_EQ(rgb, rfb::Rgb(255, 0, 128));

  draw(5);
  EXPECT_TRUE(desk.rebuiltMatchesScreen());
  desk.runFor(100);
  EXPECT_EQ(desk.server.colourMaps.size(), 1u);
}

// The application's permission record decides the owner and mode of the
// System V segment; without one it stays ours and private.
TEST(SDesktopX11, ShmPermissionsComeFromTheApplication) {
  struct ipc_perm perm {};
  perm.uid = geteuid();
  perm.gid = getegid();
  perm.mode = 0640;
  struct Case {
    const char* name;
    const struct ipc_perm* perm;
    unsigned mode;
  } cases[] = {{"none", nullptr, 0600}, {"the server's", &perm, 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam shm("_UseXShm", "1");
    Desk desk({.width = 64, .height = 64, .args = {}});
    if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
    desk.app.perm = c.perm;
    desk.desktop->start(&desk.server);
    auto* sysv = dynamic_cast<plat::SharedMemSysV*>(desk.desktop->pixelBuffer()->getSharedMem());
    ASSERT_NE(sysv, nullptr);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(sysv->id(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, c.mode);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
  }
}

// With CaptureMethod 0, a damage test that sees DAMAGE report every
// change ends after its 5 s with capture not broken and DAMAGE kept. Real
// time: the test period is the desktop's own.
TEST(SDesktopX11, AReliableDamageTestKeepsDamage) {
  zeltest::ScopedParam method("CaptureMethod", "0");
  Desk desk({.width = 320, .height = 200, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  ASSERT_TRUE(desk.desktop->damageTestRunning());
  Display* d = desk.client.get();
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, pixelOf(d, 9, 200, 9));
  XFillRectangle(d, DefaultRootWindow(d), gc, 30, 40, 50, 60);
  XFreeGC(d, gc);
  XSync(d, False);
  EXPECT_TRUE(desk.rebuiltMatchesScreen());
  EXPECT_TRUE(desk.runUntil([&] { return !desk.desktop->damageTestRunning(); }, 15000));
  EXPECT_EQ(desk.app.broken_, std::vector<bool>{false});
  EXPECT_TRUE(desk.desktop->usingDamage());
  EXPECT_FALSE(desk.desktop->usingPolling());
}

// A rebuild that fails (here: no runtime directory for the segment's
// record) reports the failure and leaves the server with no buffer rather
// than the freed one; the next screen change builds one again.
TEST(SDesktopX11, AFailedRebuildLeavesTheServerNoBuffer) {
  for (const char* shm : {"1", "0"}) {
    SCOPED_TRACE(shm);
    zeltest::ScopedParam useShm("_UseXShm", shm);
    Desk desk({.width = 320, .height = 200, .args = {}});
    if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
    desk.desktop->start(&desk.server);
    Display* d = desk.client.get();
    Window root = DefaultRootWindow(d);
    auto screenChange = [&] {
      XEvent ev{};
      ev.xconfigure.type = ConfigureNotify;
      ev.xconfigure.event = root;
      ev.xconfigure.window = root;
      XSendEvent(d, root, False, StructureNotifyMask, &ev);
      XSync(d, False);
    };
    // A file where the runtime directory would be.
    std::string component = "zelbroken" + std::to_string(getpid());
    std::string blocker = "/tmp/." + component + "-" + std::to_string(geteuid());
    FILE* f = fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    os::setAppInfo("zeltest", "Kovalt", component.c_str(), nullptr, nullptr);
    screenChange();
    bool failed = desk.runUntil([&] { return !desk.server.failures.empty(); }, 3000);
    os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
    unlink(blocker.c_str());
    ASSERT_TRUE(failed);
    EXPECT_EQ(desk.server.pixelBuffers, 2);
    EXPECT_EQ(desk.server.pb(), nullptr);
    EXPECT_EQ(desk.desktop->pixelBuffer(), nullptr);
    desk.runFor(200);
    int updates = desk.server.updates;
    screenChange();
    EXPECT_TRUE(desk.runUntil([&] { return desk.server.pb() != nullptr; }, 3000));
    EXPECT_TRUE(desk.rebuiltMatchesScreen());
    EXPECT_GE(desk.server.updates, updates);
  }
}

// While a client draws (damage fresher than _DrawingQuietMs) the update
// waits, but no longer than the scheduler's hold: a client that never
// stops drawing still has its changes shown, exactly. With no quiet time
// nothing waits, and polling has no damage to wait on.
TEST(SDesktopX11, AnUpdateWaitsWhileAClientDraws) {
  struct Case {
    const char* name;
    const char* method;
    const char* quietMs;
    bool waits;
  };
  const Case cases[] = {
      {"DAMAGE, a quiet time longer than the test", "2", "1000", true},
      {"DAMAGE, no quiet time", "2", "0", false},
      {"polling", "1", "1000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam method("CaptureMethod", c.method);
    zeltest::ScopedParam quiet("_DrawingQuietMs", c.quietMs);
    Desk desk({.width = 320, .height = 200, .args = {}});
    if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
    desk.desktop->start(&desk.server);
    ASSERT_TRUE(desk.rebuiltMatchesScreen());
    EXPECT_FALSE(desk.desktop->drawingInProgress());
    Display* d = desk.client.get();
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    const int updates = desk.server.updates;
    for (int i = 0; i < 2; i++) {
      XSetForeground(d, gc, pixelOf(d, 200, 40 + 100 * i, 7));
      XFillRectangle(d, DefaultRootWindow(d), gc, 10 + 60 * i, 20, 50, 70);
      XSync(d, False);
      if (c.waits)
        EXPECT_TRUE(desk.runUntil([&] { return desk.desktop->drawingInProgress(); }));
      else
        desk.runFor(20);
      EXPECT_EQ(desk.desktop->drawingInProgress(), c.waits);
    }
    XFreeGC(d, gc);
    EXPECT_TRUE(desk.rebuiltMatchesScreen());
    EXPECT_GT(desk.server.updates, updates);
    if (c.waits) {
      // The quiet time passes: the drawing is over.
      EXPECT_TRUE(desk.runUntil([&] { return !desk.desktop->drawingInProgress(); }));
    }
  }
}

// A full-screen picture put in Xlib's strips while the desktop runs, at
// the usual quiet time, ends up exactly on the rebuilt screen.
TEST(SDesktopX11, APutInStripsWhileTheDesktopRunsIsShownExactly) {
  zeltest::ScopedParam method("CaptureMethod", "2");
  Desk desk({.width = 640, .height = 480, .args = {}});
  if (!desk.ok()) ZEL_SKIP_MISSING() << desk.why();
  desk.desktop->start(&desk.server);
  ASSERT_TRUE(desk.rebuiltMatchesScreen());
  std::vector<uint8_t> rgb(size_t(640) * 480 * 3);
  for (size_t i = 0; i < rgb.size(); i++)
    rgb[i] = uint8_t((i * 2654435761u) >> 13);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    rgb[size_t(round) * 7919 % rgb.size()] ^= 0xff;
    bool done = false;
    // The client draws on its own connection while the loop serves.
    std::thread client([&] {
      for (int k = 0; k < 4; k++)
        putFrame(desk.client.get(), rgb, 640, 480, 640, 120, 0, 120 * k);
      putFrame(desk.client.get(), rgb, 640, 480, 640, 480, 0, 0);
      XSync(desk.client.get(), False);
      done = true;
    });
    desk.runFor(5);
    client.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(desk.rebuiltMatchesScreen());
  }
}

}  // namespace
