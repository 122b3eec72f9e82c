// The real server core of Xzel-core, reached by a viewer over TCP: the
// loopback test variant on a free display, a real libX11 client drawing
// and reading keys, and the tests' RFB 3.8 viewer.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "RfbTestClientV5.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "SecTypeViewer.h"
#include "XzelRfbViewer.h"
#include "XzelViewer.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "svr/ZelAuthUtil.h"

#include <X11/extensions/Xfixes.h>
#include <ifaddrs.h>
#include <pwd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace xzeltest;

struct Security {
  const char* what;
  const char* types;    // SecurityTypes
  bool password;        // the classic password configured
  unsigned type;        // chosen by the viewer
  const char* typed;    // the viewer's password for type 2
  const char* failure;  // null: the viewer gets in
};

const Security kSecurity[] = {
    {"no authentication", "None", false, 1, "", nullptr},
    {"classic password", "ZelAuth", true, 2, kPassword, nullptr},
    {"wrong classic password", "ZelAuth", true, 2, "wrong-pw",
     "Either the username was not recognised, or the password was incorrect"},
    // Without a password the classic type is not offered at all.
    {"classic type without a password", "ZelAuth", false, 2, kPassword,
     "This device has no security types configured."},
};

TEST(XzelRfb, SecurityOfTheRealServer) {
  for (const Security& sec : kSecurity) {
    SCOPED_TRACE(sec.what);
    std::vector<std::string> args = {"-geometry", "640x480",
                                     std::string("SecurityTypes=") + sec.types};
    if (sec.password) args.push_back("Password=" + storedPassword());
    Server s(XZEL_LOOPBACK, args);
    ASSERT_TRUE(s.running()) << s.err();
    ASSERT_GT(s.port(), 0);
    Viewer v(s.port());
    try {
      std::string failure = v.handshake(sec.type, sec.typed);
      if (sec.failure) {
        EXPECT_NE(failure.find(sec.failure), std::string::npos) << failure;
        continue;
      }
      ASSERT_EQ(failure, "");
      v.init();
      EXPECT_EQ(v.si.width, kW);
      EXPECT_EQ(v.si.height, kH);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_TRUE(s.alive());
  }
}

// Under each change tracking, a viewer of the real RFB server sees exactly
// what a real X client draws, its keys reach that client as the keysyms
// sent, and the desktop is named after the host, display and user.
TEST(XzelRfb, AViewerSeesWhatXClientsDrawAndTypesIntoThem) {
  const std::vector<std::string> trackings[] = {{}, {"UseDamage=1"}};
  for (const auto& tracking : trackings) {
    SCOPED_TRACE(tracking.empty() ? "GC wrappers" : "DAMAGE");
    std::vector<std::string> args = {"-geometry", "640x480", "SecurityTypes=ZelAuth",
                                     "Password=" + storedPassword()};
    args.insert(args.end(), tracking.begin(), tracking.end());
    Server s(XZEL_LOOPBACK, args, {"USER=zeltest"});
    ASSERT_TRUE(s.running()) << s.err();
    Viewer v(s.port());
    PatternClient x(s.display());
    ASSERT_NE(x.d, nullptr);
    try {
      ASSERT_EQ(v.handshake(2, kPassword), "");
      v.init();
      char host[256] = "";
      gethostname(host, sizeof(host) - 1);
      std::string name = std::string(host).substr(0, std::string(host).find('.'));
      EXPECT_EQ(v.si.name, name + s.display() + " (zeltest)");

      x.draw();
      const std::string root = catchUp(v, x.d);
      EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);

      // Letters, a shifted one, Return and a keysym the map lacks.
      for (unsigned k : {(unsigned)XK_a, (unsigned)XK_A, (unsigned)XK_Return, 0x10003b1u}) {
        SCOPED_TRACE(k);
        v.c.keyEvent(true, k);
        v.c.keyEvent(false, k);
        EXPECT_EQ(x.nextKey(), (KeySym)k);
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_TRUE(s.alive());
  }
}

// A copy the desktop has not handed over yet, its source painted after it,
// and a viewer taking copies that asks meanwhile (the long update period
// keeps the copy at the desktop): the viewer must not get the new paint
// before the copy, which it would then repeat on it. It ends with the
// screen's pixels.
TEST(XzelRfb, AViewerGetsNoPixelsNewerThanACopyStillOnItsWay) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None", "UpdatePeriod=4000"},
           {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  PatternClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  GC gc = XCreateGC(x.d, x.w, 0, nullptr);
  auto fill = [&](unsigned long colour, int fx, int fy, int fw, int fh) {
    XSetForeground(x.d, gc, colour);
    XFillRectangle(x.d, x.w, gc, fx, fy, unsigned(fw), unsigned(fh));
  };
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init({1, 0});  // CopyRect and Raw
    // The source painted red reaches the desktop's tracker and the
    // connection's, unsent: the viewer asks only for the marker beside it,
    // whose update shows that the desktop handed both over and that its
    // update period has begun.
    v.c.updateRequest(true, 0, 0, 20, 20);
    fill(0xff0000, 100, 100, 60, 40);
    fill(0x00ff00, 0, 0, 20, 20);
    XSync(x.d, False);
    v.update();
    // Within the period: the copy, then its source painted blue.
    XCopyArea(x.d, x.w, x.w, gc, 100, 100, 60, 40, 300, 200);
    fill(0x0000ff, 100, 100, 60, 40);
    XSync(x.d, False);
    // Updates until the viewer shows the screen or the server has nothing
    // more to send (the period passes in between).
    std::string root;
    for (int i = 0; i < 10; i++) {
      v.c.updateRequest(true, 0, 0, kW, kH);
      v.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      try {
        v.update();
      } catch (rfbtest::ClientError&) {
        break;
      }
      root = rootImage(x.d, 0, 0, kW, kH);
      if (differing(root, v.image(0, 0, kW, kH)) == 0) break;
    }
    root = rootImage(x.d, 0, 0, kW, kH);
    EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);
    // The copy's destination is red, as on the screen.
    EXPECT_EQ(differing(rootImage(x.d, 300, 200, 60, 40), v.image(300, 200, 60, 40)), 0u);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  XFreeGC(x.d, gc);
  EXPECT_TRUE(s.alive());
}

// Changes large enough that helper threads encode runs of their rectangles
// at once reach the viewer pixel for pixel.
TEST(XzelRfb, LargeChangesEncodedInRunsShowExactlyTheScreen) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"}, {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  PatternClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  const struct {
    const char* name;
    int32_t encoding;
  } encodings[] = {{"Hextile", 5}, {"TRLE", 15}};
  unsigned seed = 1;
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    Viewer v(s.port());
    try {
      ASSERT_EQ(v.handshake(1, ""), "");
      v.init({e.encoding});
      for (int change = 0; change < 3; change++) {
        v.c.updateRequest(true, 0, 0, kW, kH);
        x.fill(seed++);
        const std::string root = catchUp(v, x.d);
        EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u) << "change " << change;
      }
    } catch (rfbtest::ClientError& err) {
      ADD_FAILURE() << err.what() << "\n" << s.err();
    }
  }
  EXPECT_TRUE(s.alive());
}

// A window over the screen with the focus that reads key presses as
// applications do: XLookupString on Xlib's own copy of the key map, which a
// MappingNotify refreshes; with xkb through Xlib's XKB translation, else
// through the core protocol's.
struct TypingClient {
  Display* d = nullptr;
  TypingClient(const std::string& display, bool xkb) {
    if (xkb)
      unsetenv("XKB_DISABLE");
    else
      setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = topLeftWindow(d, kW, kH);
    XSelectInput(d, w, KeyPressMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // An XKB client follows the keyboard's map changes by their XKB events,
    // as toolkits do. Left to Xlib's lazy refresh, under load this
    // connection kept a map without a keysym the server had added (a fresh
    // connection saw it at that keycode), and a core MappingNotify
    // refreshes nothing under XKB.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (xkb && XkbQueryExtension(d, &opcode, &xkbEvent, &error, &major, &minor))
      XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                      XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XSync(d, False);
  }
  ~TypingClient() {
    if (d) XCloseDisplay(d);
  }
  Window w = 0;
  int xkbEvent = -1;  // the XKB event code, -1 for a core client
  // The keysym of the next press of a key that is no modifier, NoSymbol
  // after ms.
  KeySym nextKey(int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MappingNotify) {
          XRefreshKeyboardMapping(&e.xmapping);
          continue;
        }
        if (xkbEvent >= 0 && e.type == xkbEvent) {
          XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&e));
          continue;
        }
        if (e.type != KeyPress) continue;
        char text[16];
        KeySym ks = NoSymbol;
        XLookupString(&e.xkey, text, sizeof(text), &ks, nullptr);
        if (IsModifierKey(ks)) continue;
        return ks;
      }
      usleep(2000);
    }
    return NoSymbol;
  }
};

// The resident memory of a process in KiB, 0 when unknown.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

// A viewer typing far faster than the X server takes keys in, from a
// thread that keeps the server's input full: the server's memory stays
// within a bound, and every key reaches the X client, in order.
TEST(XzelRfb, AKeyFloodStaysBoundedAndKeepsItsOrder) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  TypingClient x(s.display(), true);
  ASSERT_NE(x.d, nullptr);
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init();
    v.c.keyEvent(true, XK_a);
    v.c.keyEvent(false, XK_a);
    ASSERT_EQ(x.nextKey(), (KeySym)XK_a);
  } catch (rfbtest::ClientError& e) {
    FAIL() << e.what() << "\n" << s.err();
  }
  constexpr int kPresses = 12000;
  std::string burst;
  std::vector<KeySym> sent;
  for (int i = 0; i < kPresses; i++) {
    const KeySym k = XK_a + i % 26;
    sent.push_back(k);
    for (bool down : {true, false})
      burst += rfbtest::Bytes().u8(4).u8(down).u16(0).u32((uint32_t)k).s;
  }
  const long before = residentKiB(s.pid());
  ASSERT_GT(before, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    size_t pos = 0;
    while (!stop && pos < burst.size()) {
      pollfd p = {v.fd, POLLOUT, 0};
      poll(&p, 1, 100);
      ssize_t n = send(v.fd, burst.data() + pos, burst.size() - pos, MSG_NOSIGNAL);
      if (n > 0)
        pos += (size_t)n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return;
    }
  });
  std::vector<KeySym> got;
  long peak = before;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < until) {
    while (XPending(x.d)) {
      XEvent e;
      XNextEvent(x.d, &e);
      if (e.type != KeyPress) continue;
      char text[16];
      KeySym ks = NoSymbol;
      XLookupString(&e.xkey, text, sizeof(text), &ks, nullptr);
      got.push_back(ks);
    }
    peak = std::max(peak, residentKiB(s.pid()));
    usleep(1000);
  }
  stop = true;
  writer.join();
  printf("[ key flood ] %d presses, resident %ld KiB before, %ld KiB at most\n", kPresses, before,
         peak);
  EXPECT_EQ(got.size(), sent.size());
  size_t same = 0;
  while (same < got.size() && same < sent.size() && got[same] == sent[same])
    same++;
  EXPECT_EQ(same, std::min(got.size(), sent.size())) << "keys out of order from here";
  // A queue of all those keys would take hundreds of MiB.
  EXPECT_LT(peak - before, 64 * 1024);
  EXPECT_TRUE(s.alive());
}

// One viewer floods the server with input, unpaced, while another asks for
// a small update again each time one arrives: the other viewer is served
// while the flood goes on, not once it is over, and every key of the flood
// reaches the X client, in order. The probe's longest wait is printed (the
// figure of the flood benchmark).
TEST(XzelRfb, AnInputFloodLeavesTheOtherViewersServed) {
  struct Case {
    const char* what;
    bool keys;  // else pointer motion
    int events;
  };
  const Case kCases[] = {
      {"keys", true, 2 * 20000},
      {"pointer motion", false, 200000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
    ASSERT_TRUE(s.running()) << s.err();
    Viewer probe(s.port());
    Viewer v(s.port());
    TypingClient x(s.display(), true);
    ASSERT_NE(x.d, nullptr);
    try {
      ASSERT_EQ(probe.handshake(1, ""), "");
      probe.init();
      ASSERT_EQ(v.handshake(1, ""), "");
      v.init();
      v.c.keyEvent(true, XK_a);
      v.c.keyEvent(false, XK_a);
      ASSERT_EQ(x.nextKey(), (KeySym)XK_a);
    } catch (rfbtest::ClientError& e) {
      FAIL() << e.what() << "\n" << s.err();
    }
    std::string burst;
    std::vector<KeySym> sent;
    for (int i = 0; i < c.events; i++) {
      if (c.keys) {
        const KeySym k = XK_a + (i / 2) % 26;
        if (i % 2 == 0) sent.push_back(k);
        burst += rfbtest::Bytes().u8(4).u8(i % 2 == 0).u16(0).u32((uint32_t)k).s;
      } else {
        burst += rfbtest::Bytes().u8(5).u8(0).u16(uint16_t(i % kW)).u16(uint16_t(i % kH)).s;
      }
    }
    // A last key marks the end of the flood where the X client sees it.
    if (!c.keys) sent.push_back(XK_z);
    if (!c.keys)
      for (bool down : {true, false})
        burst += rfbtest::Bytes().u8(4).u8(down).u16(0).u32((uint32_t)XK_z).s;
    // The X client draws each key it gets, as a terminal echoes it.
    const Window w = x.w;
    GC gc = XCreateGC(x.d, w, 0, nullptr);
    XSetForeground(x.d, gc, WhitePixel(x.d, DefaultScreen(x.d)));
    XSetBackground(x.d, gc, BlackPixel(x.d, DefaultScreen(x.d)));
    using Clock = std::chrono::steady_clock;
    // A viewer's deadline counts from its connection: the flood may outlast
    // the usual one on a loaded machine.
    probe.deadline = v.deadline = Clock::now() + std::chrono::seconds(150);
    std::atomic<bool> flooding{true};
    std::thread writer([&] {
      size_t pos = 0;
      while (flooding && pos < burst.size()) {
        pollfd p = {v.fd, POLLOUT, 0};
        poll(&p, 1, 100);
        ssize_t n = send(v.fd, burst.data() + pos, burst.size() - pos, MSG_NOSIGNAL);
        if (n > 0)
          pos += (size_t)n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
          break;
      }
    });
    std::vector<Clock::time_point> answered;
    Clock::duration longest{};
    std::string probeError;
    std::thread asker([&] {
      try {
        while (flooding) {
          const Clock::time_point asked = Clock::now();
          probe.c.updateRequest(false, 0, 0, 64, 64);
          probe.update();
          answered.push_back(Clock::now());
          longest = std::max(longest, answered.back() - asked);
        }
      } catch (rfbtest::ClientError& e) {
        probeError = e.what();
      }
    });
    const Clock::time_point begun = Clock::now();
    std::vector<KeySym> got;
    const auto until = begun + std::chrono::seconds(90);
    while (Clock::now() < until && got.size() < sent.size()) {
      while (XPending(x.d)) {
        XEvent e;
        XNextEvent(x.d, &e);
        if (e.type != KeyPress) continue;
        char text[16];
        KeySym ks = NoSymbol;
        XLookupString(&e.xkey, text, sizeof(text), &ks, nullptr);
        got.push_back(ks);
        const int column = int(got.size() % 80), row = int(got.size() / 80 % 40);
        XDrawImageString(x.d, w, gc, column * 8, 12 + row * 12, text, 1);
      }
      XFlush(x.d);
      usleep(1000);
    }
    XFreeGC(x.d, gc);
    // The flood is over once the X client has every key.
    const Clock::time_point ended = Clock::now();
    flooding = false;
    writer.join();
    asker.join();
    size_t during = 0;
    std::set<int> quarters;  // of the flood, with an answer in them
    for (const Clock::time_point& t : answered) {
      if (t >= ended) continue;
      during++;
      quarters.insert(int(4 * (t - begun) / (ended - begun)));
    }
    printf(
        "[ %s flood ] %d events in %lld ms, probe answered %zu times during it, longest "
        "wait %lld ms\n",
        c.what, c.events,
        (long long)std::chrono::duration_cast<std::chrono::milliseconds>(ended - begun).count(),
        during, (long long)std::chrono::duration_cast<std::chrono::milliseconds>(longest).count());
    EXPECT_EQ(probeError, "");
    // Served all along: answers in every quarter of the flood.
    EXPECT_EQ(quarters.size(), 4u) << "the probe waited while the flood went on";
    EXPECT_EQ(got.size(), sent.size());
    size_t same = 0;
    while (same < got.size() && same < sent.size() && got[same] == sent[same])
      same++;
    EXPECT_EQ(same, std::min(got.size(), sent.size())) << "keys out of order from here";
    EXPECT_TRUE(s.alive());
  }
}

struct AddedKey {
  unsigned keysym;
  bool shift;  // the viewer holds Shift_L around it
};

const AddedKey kAddedKeys[] = {
    // Capitals with a lower-case partner in X.
    {XK_Ccircumflex, false},
    {XK_Gbreve, false},
    {XK_Rcaron, false},
    {XK_Udiaeresis, false},
    {XK_Agrave, false},
    {XK_Ooblique, false},
    {XK_AE, false},
    {XK_Ccedilla, false},
    {XK_Scaron, false},
    {XK_Greek_OMEGA, false},
    {XK_Odoubleacute, false},
    // Capitals without one.
    {XK_Wcircumflex, false},
    {XK_Ycircumflex, false},
    // Shift held, as a viewer with Caps Lock on sends small letters.
    {XK_ecaron, true},
    {XK_odiaeresis, true},
    {XK_Lstroke, true},
};

// Keysyms the key map lacks are bound to spare keys when a viewer first
// types them; that first press already gives the keysym itself, in its
// case, whether the application reads keys through XKB or the core
// protocol.
TEST(XzelRfb, KeysymsTheMapLacksArriveExactlyAtTheirFirstPress) {
  for (bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "XKB client" : "core client");
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
    ASSERT_TRUE(s.running()) << s.err();
    Viewer v(s.port());
    TypingClient x(s.display(), xkb);
    ASSERT_NE(x.d, nullptr);
    try {
      ASSERT_EQ(v.handshake(1, ""), "");
      v.init();
      for (const AddedKey& k : kAddedKeys) {
        SCOPED_TRACE(testing::Message()
                     << "keysym 0x" << std::hex << k.keysym << (k.shift ? " with Shift" : ""));
        if (k.shift) v.c.keyEvent(true, XK_Shift_L);
        v.c.keyEvent(true, k.keysym);
        v.c.keyEvent(false, k.keysym);
        if (k.shift) v.c.keyEvent(false, XK_Shift_L);
        KeySym got = x.nextKey();
        EXPECT_EQ(got, (KeySym)k.keysym) << "got 0x" << std::hex << got;
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_TRUE(s.alive());
  }
}

// Pixels of a viewer's alpha cursor shape (RGBA bytes, its rectangle
// around the hotspot) that differ from the display's cursor as XFixes
// gives it (premultiplied ARGB); -1 when the shape is no alpha cursor.
int cursorShapeDiffers(Display* d, const rfbtest::RfbTestClient::Rect& shape) {
  if (shape.encoding != -314 || shape.cursorPixels.size() != size_t(shape.w) * shape.h * 4)
    return -1;
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (!c) return -1;
  const int left = std::min(-int(c->xhot), -shape.x), top = std::min(-int(c->yhot), -shape.y);
  const int right = std::max(int(c->width) - c->xhot, shape.w - shape.x);
  const int bottom = std::max(int(c->height) - c->yhot, shape.h - shape.y);
  int differ = 0;
  for (int dy = top; dy < bottom; dy++) {
    for (int dx = left; dx < right; dx++) {
      uint32_t want = 0, got = 0;
      const int i = dx + c->xhot, j = dy + c->yhot;
      if (i >= 0 && j >= 0 && i < c->width && j < c->height)
        want = uint32_t(c->pixels[size_t(j) * c->width + i]);
      const int si = dx + shape.x, sj = dy + shape.y;
      if (si >= 0 && sj >= 0 && si < shape.w && sj < shape.h) {
        const auto* b =
            reinterpret_cast<const uint8_t*>(&shape.cursorPixels[(size_t(sj) * shape.w + si) * 4]);
        got = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
      }
      if (got != want) differ++;
    }
  }
  XFree(c);
  return differ;
}

// A viewer asking for ZRLE and both cursor pseudo-encodings, while X
// clients set themed (ARGB) cursors and redraw the screen: each alpha
// cursor's body goes through the connection's one ZRLE stream in the order
// it was compressed, so a viewer with one inflater decodes every update,
// and picture and shape are exact.
TEST(XzelRfb, AZrleViewerDecodesThemedCursorsAndTheFramesWithOneInflater) {
  const char* const themes[] = {"left_ptr", "hand2", "xterm", "crosshair"};
  const std::string dir = "/usr/share/icons/Adwaita/cursors/";
  for (const char* t : themes)
    if (access((dir + t).c_str(), R_OK) != 0) ZEL_SKIP_MISSING() << "no Adwaita cursor " << t;
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"}, {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  PatternClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  auto setCursor = [&](const char* theme) {
    const std::string cmd =
        "DISPLAY=" + s.display() + " xsetroot -xcf " + dir + theme + " 24 >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  };
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init({16, -314, -239, -223});
    // Its own pointer on the cursor: the viewer draws the cursor itself.
    v.c.pointerEvent(0, 320, 240);
    rfbtest::RfbTestClient::Rect shape{};
    auto follow = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 80 && !done(); i++) {
        v.c.updateRequest(true, 0, 0, kW, kH);
        for (int m = 0; m < 50; m++) {
          rfbtest::RfbTestClient::Message msg = v.c.readMessage();
          if (msg.type != 0) continue;
          for (const auto& r : msg.rects)
            if (r.encoding == -314) shape = r;
          break;
        }
      }
      return done();
    };
    for (unsigned i = 0; i < 4; i++) {
      SCOPED_TRACE(themes[i]);
      if (!setCursor(themes[i])) ZEL_SKIP_MISSING() << "xsetroot -xcf did not run";
      x.fill(i + 1);
      EXPECT_TRUE(follow([&] {
        return differing(rootImage(x.d, 0, 0, kW, kH), v.image(0, 0, kW, kH)) == 0 &&
               cursorShapeDiffers(x.d, shape) == 0;
      })) << differing(rootImage(x.d, 0, 0, kW, kH), v.image(0, 0, kW, kH))
          << " pixels differ, cursor " << cursorShapeDiffers(x.d, shape);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  EXPECT_TRUE(s.alive());
}

// An X client of its own that animates the root window's cursor: two
// shapes, one after the other, each change through before the next step.
struct CursorAnimator {
  Display* d = nullptr;
  Cursor shapes[2] = {0, 0};
  unsigned frame = 0;
  explicit CursorAnimator(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    static const unsigned char bits[2][8] = {{0x3c, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x3c},
                                             {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}};
    XColor fg = {}, bg = {};
    fg.red = fg.green = fg.blue = 0xffff;
    for (int i = 0; i < 2; i++) {
      Pixmap p = XCreateBitmapFromData(d, root, reinterpret_cast<const char*>(bits[i]), 8, 8);
      shapes[i] = XCreatePixmapCursor(d, p, p, &fg, &bg, 4, 4);
      XFreePixmap(d, p);
    }
  }
  ~CursorAnimator() {
    if (d) XCloseDisplay(d);
  }
  void step() {
    XDefineCursor(d, DefaultRootWindow(d), shapes[frame++ % 2]);
    XSync(d, False);
  }
};

// While an X client animates the cursor, each incremental request finds a
// new shape waiting, and its answer carries it at once: the drawing of
// another client still reaches the viewer, pixel for pixel.
TEST(XzelRfb, AViewerFollowsTheDrawingWhileTheCursorAnimates) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"}, {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  PatternClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  CursorAnimator anim(s.display());
  ASSERT_NE(anim.d, nullptr);
  int shapes = 0, updates = 0;
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init({0, -239});
    // Its own pointer on the cursor: the viewer draws the cursor itself.
    v.c.pointerEvent(0, 320, 240);
    for (unsigned seed = 1; seed <= 3; seed++) {
      SCOPED_TRACE(seed);
      x.fill(seed);
      std::string root;
      shapes = updates = 0;
      // Within the viewer's own deadline of 20 seconds.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
      while (std::chrono::steady_clock::now() < end) {
        root = rootImage(x.d, 0, 0, kW, kH);
        if (differing(root, v.image(0, 0, kW, kH)) == 0) break;
        anim.step();
        v.c.updateRequest(true, 0, 0, kW, kH);
        for (int m = 0; m < 50; m++) {
          rfbtest::RfbTestClient::Message msg = v.c.readMessage();
          if (msg.type != 0) continue;
          updates++;
          for (const auto& r : msg.rects)
            if (r.encoding == -239) shapes++;
          break;
        }
      }
      EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u)
          << "after " << updates << " updates, " << shapes << " with a cursor shape";
      if (HasFailure()) break;
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << " after " << updates << " updates, " << shapes
                  << " with a cursor shape\n"
                  << s.err();
  }
  EXPECT_TRUE(s.alive());
}

// Updates wait while X clients have requests queued, but only for a while:
// with a client drawing the whole screen without a pause, full-screen Raw
// updates, larger than a socket takes at once, still reach a viewer that
// reads its update only once another viewer has had the same one.
TEST(XzelRfb, ViewersAreServedWhileAClientDrawsWithoutAPause) {
  constexpr int kWidth = 1920, kHeight = 1080;
  Server s(XZEL_LOOPBACK, {"-geometry", "1920x1080", "SecurityTypes=None"}, {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  Viewer first(s.port()), late(s.port());
  ASSERT_EQ(first.handshake(1, ""), "");
  ASSERT_EQ(late.handshake(1, ""), "");
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (unsigned long i = 0; !stop; i++) {
      XSetForeground(d, gc, (i * 0x0a0b0c) & 0xffffff);
      XFillRectangle(d, root, gc, 0, 0, kWidth, kHeight);
      // Never a round trip: the server always has this client's requests.
      XFlush(d);
    }
    XFreeGC(d, gc);
    XSync(d, False);
  });
  int updates = 0;
  try {
    first.init({0});
    late.init({0});
    for (; updates < 4; updates++) {
      first.c.updateRequest(false, 0, 0, kWidth, kHeight);
      late.c.updateRequest(false, 0, 0, kWidth, kHeight);
      first.update();
      late.update();
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << " after " << updates << " updates\n" << s.err();
  }
  stop = true;
  drawer.join();
  XCloseDisplay(d);
  EXPECT_EQ(updates, 4);
  EXPECT_TRUE(s.alive());
}

// A client part-way through sending a request (the rest of a large put
// still on its way) is drawing: the update waits for it, here until the
// hold's limit, since this client never sends the rest in time.
TEST(XzelRfb, AnUpdateWaitsForAClientPartWayThroughARequest) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None", "UpdatePeriod=0"},
           {"USER=zeltest"});
  ASSERT_TRUE(s.running()) << s.err();
  Display* d = XOpenDisplay(s.display().c_str());
  ASSERT_NE(d, nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  auto fill = [&](unsigned long colour) {
    XSetForeground(d, gc, colour);
    XFillRectangle(d, DefaultRootWindow(d), gc, 10, 10, 100, 100);
    XSync(d, False);
  };
  // A second client on a plain socket: the connection setup, then half of
  // an 8-byte NoOperation request.
  const int x = connectXSocket(s.display());
  ASSERT_GE(x, 0) << strerror(errno);
  ASSERT_EQ(write(x, kXSetup, sizeof(kXSetup)), ssize_t(sizeof(kXSetup)));
  unsigned char head[8];
  ASSERT_EQ(recv(x, head, sizeof(head), MSG_WAITALL), ssize_t(sizeof(head)));
  ASSERT_EQ(head[0], 1) << "the X server refused the connection";
  std::vector<char> rest(size_t(head[6] | head[7] << 8) * 4);
  ASSERT_EQ(recv(x, rest.data(), rest.size(), MSG_WAITALL), ssize_t(rest.size()));

  Viewer v(s.port());
  try {
    ASSERT_EQ(v.handshake(1, ""), "");
    v.init({0});
    // Whatever the start left is sent first.
    fill(0x336699);
    v.c.updateRequest(true, 0, 0, 640, 480);
    v.update();

    const unsigned char noOpHead[4] = {127, 0, 2, 0};
    ASSERT_EQ(write(x, noOpHead, sizeof(noOpHead)), ssize_t(sizeof(noOpHead)));
    // A round trip of the other client: the X server has read those bytes.
    XSync(d, False);
    v.c.updateRequest(true, 0, 0, 640, 480);
    const auto t0 = std::chrono::steady_clock::now();
    fill(0xcc3311);
    v.update();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(20));

    // The request completed, the client's drawing is over.
    const unsigned char noOpTail[4] = {0, 0, 0, 0};
    ASSERT_EQ(write(x, noOpTail, sizeof(noOpTail)), ssize_t(sizeof(noOpTail)));
    fill(0x11cc33);
    v.c.updateRequest(true, 0, 0, 640, 480);
    v.update();
    EXPECT_EQ(differing(rootImage(d, 10, 10, 100, 100), v.image(10, 10, 100, 100)), 0);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  close(x);
  XFreeGC(d, gc);
  XCloseDisplay(d);
  EXPECT_TRUE(s.alive());
}

// The desktop's name ends in the user: $USER, or, where it is unset or
// empty (a root shell from sudo), the name of the account the server runs
// as.
TEST(XzelRfb, TheDesktopNameNamesTheServersUser) {
  passwd pw = {}, *found = nullptr;
  char buf[4096];
  ASSERT_EQ(getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found), 0);
  ASSERT_NE(found, nullptr);
  const std::string account = pw.pw_name;
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  const std::string hostName = std::string(host).substr(0, std::string(host).find('.'));
  struct Case {
    const char* env;   // NAME=VALUE, or NAME to remove it
    const char* user;  // null: the account's name
  };
  const Case cases[] = {
      {"USER=zeltest", "zeltest"},
      {"USER", nullptr},
      {"USER=", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"}, {c.env});
    ASSERT_TRUE(s.running()) << s.err();
    Viewer v(s.port());
    try {
      ASSERT_EQ(v.handshake(1, ""), "");
      v.c.sendMsg(rfbtest::Bytes().u8(1).s);
      rfbtest::RfbTestClient::ServerInit si = v.c.readServerInit();
      EXPECT_EQ(si.name, hostName + s.display() + " (" + (c.user ? c.user : account) + ")");
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
  }
}

// The control channel's commands reach the server core of the running
// display: -disconnect closes the viewers, -stop also ends the X server
// through the core's terminate request.
TEST(XzelRfb, ControlCommandsReachTheCore) {
  struct Case {
    const char* command;
    bool ends;
  };
  const Case cases[] = {{"-disconnect", false}, {"-stop", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
    ASSERT_TRUE(s.running()) << s.err();
    Viewer v(s.port());
    try {
      ASSERT_EQ(v.handshake(1, ""), "");
      v.init();
    } catch (rfbtest::ClientError& e) {
      FAIL() << e.what() << "\n" << s.err();
    }
    int rc = -1;
    std::string out =
        s.run("HOME=" + s.dir() + " ASAN_OPTIONS=detect_leaks=0 " XZEL_CORE " " + c.command, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(v.c.serverClosed());
    if (c.ends) {
      int st = s.wait(20);
      EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
      EXPECT_FALSE(staleSocket(s.socketPath())) << s.socketPath() << " is left behind";
    } else {
      usleep(200000);
      EXPECT_TRUE(s.alive());
    }
  }
}

// A command answers for the screen DISPLAY names: each screen's core has
// its own port (1000 above the one before). A server without a UI program
// has no status dialog: asking for it fails and says why.
TEST(XzelRfb, ControlCommandsAnswerForTheScreenNamed) {
  Server s(XZEL_LOOPBACK, {"-screen", "0", "640x480x24", "-screen", "1", "320x240x24",
                           "SecurityTypes=None", "AllowIpListenRfb=0", "RfbPort=5000"});
  ASSERT_TRUE(s.running()) << s.err();
  const std::string command = "HOME=" + s.dir() +
                              " ASAN_OPTIONS=detect_leaks=0 DISPLAY=" + s.display() +
                              ".%s " XZEL_CORE " %s";
  auto run = [&](const char* screen, const char* args, int* rc) {
    std::string cmd = command;
    cmd.replace(cmd.find("%s"), 2, screen);
    cmd.replace(cmd.find("%s"), 2, args);
    return s.run(cmd, rc);
  };
  struct Case {
    const char* screen;
    const char* port;
  };
  for (const Case& c : {Case{"0", "RfbPort=5000\n"}, Case{"1", "RfbPort=6000\n"}}) {
    SCOPED_TRACE(c.screen);
    int rc = -1;
    EXPECT_EQ(run(c.screen, "-getconfig RfbPort", &rc), c.port);
    EXPECT_EQ(rc, 0);
  }
  int rc = 0;
  const std::string out = run("0", "-showexistingstatus", &rc);
  EXPECT_NE(rc, 0) << out;
  EXPECT_NE(out.find("without a UI program (StartUI=0)"), std::string::npos) << out;
  EXPECT_TRUE(s.alive());
}

// Viewers from loopback (one host, as through one SSH tunnel) with the
// classic password, all taken to the challenge and then answering at
// once; the security results, the failure texts of those refused.
std::vector<std::string> answerAtOnce(int port, int n, const std::string& password,
                                      std::vector<std::unique_ptr<ViewerBase>>& vs) {
  std::vector<std::string> challenges, results;
  for (int i = 0; i < n; i++) {
    vs.push_back(std::make_unique<ViewerBase>(port, std::chrono::seconds(60)));
    rfbtest::RfbTestClient& c = vs.back()->c;
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned types = c.u8();
    if (types == 0 || c.read(types).find('\2') == std::string::npos) {
      ADD_FAILURE() << "no classic type for viewer " << i;
      return results;
    }
    c.write(std::string(1, '\2'));
    challenges.push_back(c.read(16));
  }
  for (size_t i = 0; i < vs.size(); i++)
    vs[i]->c.write(rfbtest::classicResponse(challenges[i], password));
  for (size_t i = 0; i < vs.size(); i++)
    results.push_back(vs[i]->c.u32() == 0 ? "" : vs[i]->c.read(vs[i]->c.u32()));
  return results;
}

// A generation-5 login with the user-name and password method; the
// failure text, empty once in.
std::string generationFiveLogin(int port, crypto::RsaPrivateKey& key, const std::string& password) {
  const int fd = ViewerBase::connectTo(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  rfbtest::RfbTestClientV5 v(fd, [&] {
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 10);
    return std::chrono::steady_clock::now() < deadline;
  });
  v.realSuites = true;
  v.viewerKey = &key;
  rfbtest::RfbTestClientV5::Offer offer;
  offer.suites = {0x0202};
  std::string failure;
  try {
    v.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", password);
  } catch (rfbtest::ClientError& e) {
    failure = e.what();
    if (failure.empty()) failure = "refused without a reason";
  }
  close(fd);
  return failure;
}

struct KeyReady : crypto::RsaPrivateKeyReady {
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

// A group of one host logging in at once is let in whole; a crowd of wrong
// passwords gets no more guesses checked than the threshold, every refused
// viewer (of 3.8 and of generation 5) hears why, and the owner gets in once
// the block is over.
TEST(XzelRfb, AGroupLogsInAtOnceAndGuessersAreStoppedWithAReason) {
  Server s(XZEL_LOOPBACK,
           {"-geometry", "640x480", "SecurityTypes=ZelAuth", "Authentication=ZelAuth",
            "Password=" + storedPassword(), "BlacklistTimeout=6"});
  ASSERT_TRUE(s.running()) << s.err();
  KeyReady viewerKey;
  viewerKey.key.generate(&viewerKey, false);
  const std::string kBad = "Either the username was not recognised, or the password was incorrect";
  const std::string kBlocked = "Too many security failures: try again in ";
  try {
    {
      SCOPED_TRACE("twenty right passwords at once");
      std::vector<std::unique_ptr<ViewerBase>> group;
      const std::vector<std::string> results = answerAtOnce(s.port(), 20, kPassword, group);
      ASSERT_EQ(results.size(), 20u);
      for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], "");
        group[i]->c.write(std::string(1, '\1'));
        EXPECT_EQ(group[i]->c.readServerInit().width, 640);
      }
    }
    {
      SCOPED_TRACE("thirty wrong passwords at once");
      std::vector<std::unique_ptr<ViewerBase>> crowd;
      const std::vector<std::string> results = answerAtOnce(s.port(), 30, "wrong-pw", crowd);
      ASSERT_EQ(results.size(), 30u);
      int bad = 0, blocked = 0;
      for (const std::string& r : results) {
        if (r == kBad)
          bad++;
        else if (r.rfind(kBlocked, 0) == 0)
          blocked++;
        else
          ADD_FAILURE() << "refused with \"" << r << "\"";
      }
      EXPECT_EQ(bad, 5);
      EXPECT_EQ(blocked, 25);
    }
    {
      // With the right password: on a machine slow enough for the block
      // to be over by now it is let in, and nothing is counted.
      SCOPED_TRACE("generation 5 during the block");
      const std::string failure = generationFiveLogin(s.port(), viewerKey.key, kPassword);
      if (!failure.empty()) {
        EXPECT_NE(failure.find(kBlocked), std::string::npos) << failure;
      }
    }
    SCOPED_TRACE("the owner, during the block and after it");
    int refusals = 0;
    std::string result = "not tried";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result != "" && std::chrono::steady_clock::now() < until) {
      Viewer owner(s.port());
      owner.c.readServerVersion();
      owner.c.sendVersion(3, 8);
      const unsigned types = owner.c.u8();
      if (types != 0) {
        ASSERT_NE(owner.c.read(types).find('\2'), std::string::npos);
        owner.c.write(std::string(1, '\2'));
        owner.c.write(rfbtest::classicResponse(owner.c.read(16), kPassword));
        result = owner.c.u32() == 0 ? "" : owner.c.read(owner.c.u32());
        if (result != "") break;
        owner.init();
        EXPECT_EQ(owner.si.width, 640);
        break;
      }
      // The 3.8 form: no types and why.
      result = owner.c.read(owner.c.u32());
      EXPECT_EQ(result.rfind(kBlocked, 0), 0u) << "refused with \"" << result << "\"";
      refusals++;
      usleep(200000);
    }
    EXPECT_EQ(result, "") << s.err();
    EXPECT_GT(refusals, 0) << "the block was over before the owner came";
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
}

// The installed program end to end: Xzel-core on a free display listens on
// the display's own port on loopback (localhost on); a viewer with the
// classic password sees what the X client draws and types into it.
TEST(XzelRfb, TheServerListensOnTheDisplaysPort) {
  int n = 0;
  std::unique_ptr<Server> s =
      startOnFreeDisplay(XZEL_CORE,
                         {"-geometry", "640x480", "localhost=1", "SecurityTypes=ZelAuth",
                          "Password=" + storedPassword()},
                         {"USER=zeltest"}, &n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  ASSERT_EQ(s->display(), ":" + std::to_string(n));
  Viewer v(5900 + n);
  PatternClient x(s->display());
  ASSERT_NE(x.d, nullptr);
  try {
    ASSERT_EQ(v.handshake(2, kPassword), "") << s->err();
    v.init();
    // This display's server, not another one that held the port.
    EXPECT_NE(v.si.name.find(s->display() + " (zeltest)"), std::string::npos) << v.si.name;
    x.draw();
    const std::string root = catchUp(v, x.d);
    EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);
    for (unsigned k : {(unsigned)XK_z, (unsigned)XK_Z, (unsigned)XK_Return}) {
      SCOPED_TRACE(k);
      v.c.keyEvent(true, k);
      v.c.keyEvent(false, k);
      EXPECT_EQ(x.nextKey(), (KeySym)k);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s->err();
  }
  // With localhost on, the host's other addresses refuse the port.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in a = *(sockaddr_in*)i->ifa_addr;
    if ((ntohl(a.sin_addr.s_addr) >> 24) == 127) continue;
    SCOPED_TRACE(inet_ntoa(a.sin_addr));
    a.sin_port = htons((uint16_t)(5900 + n));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(connect(fd, (sockaddr*)&a, sizeof(a)), 0);
    close(fd);
  }
  freeifaddrs(list);
  EXPECT_TRUE(s->alive());
}

// scripts/desktop.sh (run.sh's desktop) stores its password with openssl as
// the server stores one: the same bytes for the key the script names.
TEST(XzelRfb, RunScriptStoresPasswordsAsTheServerDoes) {
  NEED_TOOL("openssl");
  std::string script = readFile(ZEL_SOURCE_DIR "/scripts/desktop.sh");
  size_t k = script.find("-K ");
  ASSERT_NE(k, std::string::npos) << "no key in desktop.sh";
  std::string key = script.substr(k + 3, 16);
  for (const char* pw : {"Ab3dE6gH", "00000000", "zZzZ9999", "QH2fICPq"}) {
    SCOPED_TRACE(pw);
    std::string cmd = std::string("printf '%s' '") + pw + "' | openssl enc -des-ecb -nopad -K " +
                      key + " -provider legacy -provider default | od -An -tx1 | tr -d ' \\n'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = "";
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    pclose(f);
    EXPECT_EQ(std::string(buf, n), svr::ZelAuthUtil::encodePasswordHex(pw, true).str());
  }
}

// Every screen is a desktop of its own core: its own port, size and pixel
// format.
TEST(XzelRfb, EachScreenHasItsOwnCore) {
  Server s(XZEL_LOOPBACK,
           {"-geometry", "640x480", "-screen", "1", "800x600x16", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  struct Case {
    int screen, width, height, depth;
  };
  const Case cases[] = {{0, 640, 480, 24}, {1, 800, 600, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    ASSERT_GT(s.port(c.screen), 0);
    Viewer v(s.port(c.screen));
    try {
      ASSERT_EQ(v.handshake(1, ""), "");
      v.c.sendMsg(rfbtest::Bytes().u8(1).s);
      rfbtest::RfbTestClient::ServerInit si = v.c.readServerInit();
      EXPECT_EQ(si.width, c.width);
      EXPECT_EQ(si.height, c.height);
      EXPECT_EQ(si.pf.depth, c.depth);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
  }
  EXPECT_NE(s.port(0), s.port(1));
  EXPECT_TRUE(s.alive());
}

}  // namespace
