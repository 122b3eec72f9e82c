// The program end to end: Debian's Xvfb as the user's desktop, an X client
// drawing on it, zelserver-x11 in user mode sharing it through the real
// zelagent-x11, and the tests' viewer over loopback TCP with the classic
// password. The agent's restart takes real time (5 s), so the waits are
// real and bounded.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

// So is the generation-5 viewer, and the UDP link of the viewers.
#include "MachineConfig.h"
#include "RfbTestClientV5.h"
#include "SctpSocketBridge.h"
#include "SealedMedia.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramTestUtil.h"
#include "RfbTestClient.h"
#include "SecTypeViewer.h"
#include "SharingServer.h"
#include "SharingViewer.h"
#include "Skip.h"
#include "TempDir.h"
#include "XvfbDisplay.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/Configuration.h"

namespace {

using programtest::freePort;
using programtest::kPassword;
using programtest::readFile;

using Clock = std::chrono::steady_clock;

constexpr int kW = 1024, kH = 768;

// User plus system CPU time of pid, in clock ticks.
long cpuTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 3 to 13, then utime and stime.
  for (int i = 3; i <= 13; i++)
    in >> field;
  in >> utime >> stime;
  return utime + stime;
}

// zelserver-x11 sharing display through zelagent-x11.
class SharingServer : public programtest::SharingServer {
 public:
  explicit SharingServer(const std::string& display, const std::vector<std::string>& extra = {})
      : programtest::SharingServer({.dirTemplate = "/tmp/zelsharetestXXXXXX",
                                    .agentName = "zelagent-x11",
                                    .agentPath = ZEL_AGENT_PROGRAM,
                                    .args = {"_AgentArgs=EnableClipboard=1"},
                                    .env = {{"DISPLAY", display}},
                                    // The test's own X clients may go
                                    // without XKB; the agent, as a user's,
                                    // has it.
                                    .unset = {"XKB_DISABLE"}},
                                   extra) {}
};

using Viewer = programtest::SharingViewer;

size_t differing(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size(); i += 4)
    if (memcmp(&a[i], &b[i], 3) != 0) n++;
  return n;
}

std::string rootImage(Display* d, int x, int y, int w, int h) {
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  std::string out;
  if (!img) return out;
  for (int j = 0; j < h; j++)
    out.append(img->data + (size_t)j * img->bytes_per_line, (size_t)w * img->bits_per_pixel / 8);
  XDestroyImage(img);
  return out;
}

// The desktop's cursor as XFixes reports it: where the pointer is, its
// hotspot and its premultiplied ARGB pixels.
struct DesktopCursor {
  int x = 0, y = 0, xhot = 0, yhot = 0, w = 0, h = 0;
  std::vector<uint32_t> argb;
  explicit DesktopCursor(Display* d) {
    XFixesCursorImage* c = XFixesGetCursorImage(d);
    if (!c) return;
    x = c->x;
    y = c->y;
    xhot = c->xhot;
    yhot = c->yhot;
    w = c->width;
    h = c->height;
    for (int i = 0; i < w * h; i++)
      argb.push_back(uint32_t(c->pixels[i]));
    XFree(c);
  }
};

// The root window's picture with the cursor composited in where the pointer
// is (premultiplied: out = src + (dst * (255 - alpha) + 127) / 255), as a
// viewer that draws no cursor of its own must see it.
std::string withCursor(Display* d) {
  std::string img = rootImage(d, 0, 0, kW, kH);
  const DesktopCursor c(d);
  for (int j = 0; j < c.h; j++) {
    for (int i = 0; i < c.w; i++) {
      const int x = c.x - c.xhot + i, y = c.y - c.yhot + j;
      if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
      const uint32_t p = c.argb[size_t(j * c.w + i)];
      const unsigned a = p >> 24;
      uint8_t* dst = reinterpret_cast<uint8_t*>(&img[(size_t(y) * kW + size_t(x)) * 4]);
      // XGetImage's bytes: blue, green, red.
      const unsigned src[3] = {p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff};
      for (int k = 0; k < 3; k++)
        dst[k] = uint8_t(src[k] + (dst[k] * (255 - a) + 127) / 255);
    }
  }
  return img;
}

// Pixels of the viewer's cursor shape (its rectangle around the hotspot,
// RGBA bytes) that differ from the desktop's cursor.
int cursorShapeDiffers(const DesktopCursor& c, const rfbtest::RfbTestClient::Rect& shape) {
  if (shape.encoding != -314 || shape.cursorPixels.size() != size_t(shape.w) * shape.h * 4)
    return -1;
  auto desktop = [&](int dx, int dy) -> uint32_t {
    const int i = dx + c.xhot, j = dy + c.yhot;
    if (i < 0 || j < 0 || i >= c.w || j >= c.h) return 0;
    return c.argb[size_t(j * c.w + i)];
  };
  int differ = 0;
  // Every place either cursor covers, hotspot on hotspot.
  const int left = std::min(-c.xhot, -shape.x), top = std::min(-c.yhot, -shape.y);
  const int right = std::max(c.w - c.xhot, shape.w - shape.x);
  const int bottom = std::max(c.h - c.yhot, shape.h - shape.y);
  for (int dy = top; dy < bottom; dy++) {
    for (int dx = left; dx < right; dx++) {
      const int i = dx + shape.x, j = dy + shape.y;
      uint32_t got = 0;
      if (i >= 0 && j >= 0 && i < shape.w && j < shape.h) {
        const auto* b =
            reinterpret_cast<const uint8_t*>(&shape.cursorPixels[(size_t(j) * shape.w + i) * 4]);
        got = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
      }
      if (got != desktop(dx, dy)) differ++;
    }
  }
  return differ;
}

void warpPointer(Display* d, int x, int y) {
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

// The user's X client: a window over the screen with a pattern no encoder
// shortens much; it reports the keys and clicks it gets.
struct PatternClient {
  Display* d = nullptr;
  Window w = 0;
  explicit PatternClient(const std::string& display) {
    setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    XSetWindowAttributes attrs = {};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x202020;
    w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kW, kH, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XSelectInput(d, w, KeyPressMask | ButtonPressMask | ExposureMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~PatternClient() {
    if (d) XCloseDisplay(d);
  }
  void draw(int seed) {
    const int pw = 300, ph = 200;
    XImage* img =
        XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, nullptr, pw, ph, 32, 0);
    img->data = (char*)malloc((size_t)img->bytes_per_line * ph);
    for (int y = 0; y < ph; y++)
      for (int x = 0; x < pw; x++)
        XPutPixel(img, x, y, (unsigned long)((x * 37 + seed) ^ (y * 91) ^ (x * y)) & 0xffffff);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XPutImage(d, w, gc, img, 0, 0, 40, 30, pw, ph);
    const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    for (int i = 0; i < 4; i++) {
      XSetForeground(d, gc, colours[i]);
      XFillRectangle(d, w, gc, 500 + i * 100, 500, 80, 60);
    }
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSync(d, False);
  }
  // The next event of type, within ms; false when none came.
  bool next(int type, XEvent* out, int ms = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      while (XPending(d)) {
        XNextEvent(d, out);
        if (out->type == type) return true;
      }
      usleep(2000);
    }
    return false;
  }
  // The keysym of the next key press other than Shift.
  KeySym nextKey() {
    XEvent e;
    while (next(KeyPress, &e)) {
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(d, (KeyCode)e.xkey.keycode, 1, &per);
      KeySym ks = syms && per > 0 ? syms[0] : NoSymbol;
      if (syms && (e.xkey.state & ShiftMask) && per > 1 && syms[1] != NoSymbol) ks = syms[1];
      if (syms) XFree(syms);
      if (ks != XK_Shift_L && ks != XK_Shift_R) return ks;
    }
    return NoSymbol;
  }
};

// Runs a shell command with DISPLAY set; its standard output.
std::string runWithDisplay(const std::string& display, const std::string& command) {
  const std::string full = "DISPLAY=" + display + " timeout 3 " + command;
  FILE* f = popen(full.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  pclose(f);
  return out;
}

bool haveTool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Shared {
  zeltest::XvfbDisplay x{{.width = kW, .height = kH, .depth = 24, .args = {}}};
  std::unique_ptr<SharingServer> server;
  std::unique_ptr<PatternClient> client;
};

#define START_SHARING(s)                                                   \
  if (!(s).x.ok()) ZEL_SKIP_MISSING() << (s).x.why();                      \
  (s).client = std::make_unique<PatternClient>((s).x.display());           \
  ASSERT_NE((s).client->d, nullptr);                                       \
  (s).server = std::make_unique<SharingServer>((s).x.display());           \
  if (!(s).server->why().empty()) ZEL_SKIP_MISSING() << (s).server->why(); \
  ASSERT_TRUE((s).server->started());                                      \
  ASSERT_TRUE((s).server->logged("SDesktopAgent: agent connected")) << (s).server->err()

TEST(SharedDesktop, AViewerSeesTheDesktopAndDrivesItsInputAndClipboard) {
  Shared s;
  START_SHARING(s);
  s.client->draw(0);
  Viewer v(s.server->port());
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init();
    ASSERT_TRUE(v.until([&] { return v.c.fbWidth == kW && v.c.fbHeight == kH; }, 20))
        << v.c.fbWidth << "x" << v.c.fbHeight;
    std::string root;
    EXPECT_TRUE(v.until(
        [&] {
          root = withCursor(s.client->d);
          return differing(root, v.image(0, 0, kW, kH)) == 0;
        },
        20))
        << differing(root, v.image(0, 0, kW, kH)) << " pixels differ\n"
        << s.server->err();
    // A change reaches the viewer too.
    s.client->draw(77);
    EXPECT_TRUE(v.until(
        [&] {
          return differing(rootImage(s.client->d, 40, 30, 300, 200), v.image(40, 30, 300, 200)) ==
                 0;
        },
        20));
    EXPECT_GT(v.cursorShapes, 0) << "no cursor shape arrived";

    for (unsigned k : {(unsigned)XK_z, (unsigned)XK_Z, (unsigned)XK_Return}) {
      SCOPED_TRACE(k);
      v.c.keyEvent(true, k);
      v.c.keyEvent(false, k);
      EXPECT_EQ(s.client->nextKey(), (KeySym)k);
    }

    v.c.pointerEvent(0, 123, 234);
    v.c.pointerEvent(1, 123, 234);
    v.c.pointerEvent(0, 123, 234);
    XEvent click;
    ASSERT_TRUE(s.client->next(ButtonPress, &click)) << s.server->err();
    EXPECT_EQ(click.xbutton.button, 1u);
    EXPECT_EQ(click.xbutton.x, 123);
    EXPECT_EQ(click.xbutton.y, 234);

    if (!haveTool("xclip")) ZEL_SKIP_MISSING() << "xclip is not installed";
    v.c.cutText("from the viewer");
    std::string pasted;
    for (int i = 0; i < 20 && pasted != "from the viewer"; i++) {
      v.refresh();
      pasted = runWithDisplay(s.x.display(), "xclip -o -selection clipboard 2>/dev/null");
      if (pasted != "from the viewer") usleep(200000);
    }
    EXPECT_EQ(pasted, "from the viewer") << s.server->err();
    runWithDisplay(s.x.display(),
                   "sh -c 'printf %s \"from the desktop\" | xclip -selection clipboard -i "
                   ">/dev/null 2>&1'");
    EXPECT_TRUE(v.until(
        [&] {
          for (const std::string& t : v.cutTexts)
            if (t == "from the desktop") return true;
          return false;
        },
        20))
        << s.server->err();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
  // SIGTERM ends the program normally.
  const int status = s.server->stop(SIGTERM);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Viewers of one host (here all from loopback, as through one SSH tunnel)
// with the classic password, all taken up to the challenge and then
// answering at once: their security results, the failure texts of those
// refused.
std::vector<std::string> answerAtOnce(int port, int n, const std::string& password,
                                      std::vector<std::unique_ptr<Viewer>>& vs) {
  std::vector<std::string> challenges, results;
  for (int i = 0; i < n; i++) {
    vs.push_back(std::make_unique<Viewer>(port, 60));
    rfbtest::RfbTestClient& c = vs.back()->c;
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned types = c.u8();
    if (types == 0) {
      ADD_FAILURE() << "refused before the challenge: " << c.read(c.u32());
      return results;
    }
    if (c.read(types).find(char(2)) == std::string::npos) {
      ADD_FAILURE() << "classic type not offered";
      return results;
    }
    c.write(std::string(1, char(2)));
    challenges.push_back(c.read(16));
  }
  for (int i = 0; i < n; i++)
    vs[size_t(i)]->c.write(rfbtest::classicResponse(challenges[size_t(i)], password));
  for (int i = 0; i < n; i++) {
    rfbtest::RfbTestClient& c = vs[size_t(i)]->c;
    results.push_back(c.u32() == 0 ? "" : c.read(c.u32()));
  }
  return results;
}

// A group that logs in at once from one host is let in whole; a crowd of
// wrong passwords blocks the host with no more guesses checked than the
// threshold, every refused viewer is told why, and the owner gets in once
// the block is over.
TEST(SharedDesktop, AGroupLogsInAtOnceAndGuessersAreStoppedWithAReason) {
  Shared s;
  if (!s.x.ok()) ZEL_SKIP_MISSING() << s.x.why();
  s.client = std::make_unique<PatternClient>(s.x.display());
  ASSERT_NE(s.client->d, nullptr);
  // A short block, so that the owner's wait stays short.
  s.server = std::make_unique<SharingServer>(s.x.display(),
                                             std::vector<std::string>{"BlacklistTimeout=6"});
  if (!s.server->why().empty()) ZEL_SKIP_MISSING() << s.server->why();
  ASSERT_TRUE(s.server->started());
  ASSERT_TRUE(s.server->logged("SDesktopAgent: agent connected")) << s.server->err();
  const int port = s.server->port();
  const std::string kBad = "Either the username was not recognised, or the password was incorrect";
  const std::string kBlocked = "Too many security failures: try again in ";
  try {
    {
      SCOPED_TRACE("twenty right passwords at once");
      std::vector<std::unique_ptr<Viewer>> group;
      const std::vector<std::string> results = answerAtOnce(port, 20, kPassword, group);
      ASSERT_EQ(results.size(), 20u);
      for (size_t i = 0; i < results.size(); i++)
        EXPECT_EQ(results[i], "") << i;
      for (size_t i = 0; i < group.size(); i++) {
        SCOPED_TRACE(i);
        group[i]->c.write(std::string(1, char(1)));
        EXPECT_GT(group[i]->c.readServerInit().width, 0);
      }
    }
    {
      SCOPED_TRACE("thirty wrong passwords at once");
      std::vector<std::unique_ptr<Viewer>> crowd;
      const std::vector<std::string> results = answerAtOnce(port, 30, "wrong-pw", crowd);
      ASSERT_EQ(results.size(), 30u);
      int bad = 0, blocked = 0;
      for (size_t i = 0; i < results.size(); i++) {
        SCOPED_TRACE(i);
        if (results[i] == kBad)
          bad++;
        else if (results[i].rfind(kBlocked, 0) == 0)
          blocked++;
        else
          ADD_FAILURE() << "refused with \"" << results[i] << "\"";
      }
      EXPECT_EQ(bad, 5);
      EXPECT_EQ(blocked, 25);
    }
    SCOPED_TRACE("the owner, during the block and after it");
    int refusals = 0;
    std::string result = "not tried";
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (result != "" && Clock::now() < until) {
      Viewer owner(port);
      owner.c.readServerVersion();
      owner.c.sendVersion(3, 8);
      const unsigned types = owner.c.u8();
      if (types != 0) {
        ASSERT_NE(owner.c.read(types).find(char(2)), std::string::npos);
        owner.c.write(std::string(1, char(2)));
        owner.c.write(rfbtest::classicResponse(owner.c.read(16), kPassword));
        result = owner.c.u32() == 0 ? "" : owner.c.read(owner.c.u32());
        if (result != "") break;
        owner.init();
        EXPECT_TRUE(owner.until([&] { return owner.c.fbWidth == kW; }, 20));
        break;
      }
      // Refused in the 3.8 form: no types and why.
      result = owner.c.read(owner.c.u32());
      EXPECT_EQ(result.rfind(kBlocked, 0), 0u) << "refused with \"" << result << "\"";
      refusals++;
      usleep(200000);
    }
    EXPECT_EQ(result, "") << s.server->err();
    EXPECT_GT(refusals, 0) << "the block was over before the owner came";
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
}

// A viewer of generation 4 (framed messages) logs in with each RA2 form:
// the key exchange, the password, the re-key of the "r" types, the plain
// streams after the "ne" ones; then it sees the desktop and types on it.
TEST(SharedDesktop, AGenerationFourViewerLogsInWithRa2AndSeesTheDesktop) {
  Shared s;
  if (!s.x.ok()) ZEL_SKIP_MISSING() << s.x.why();
  s.client = std::make_unique<PatternClient>(s.x.display());
  ASSERT_NE(s.client->d, nullptr);
  s.server = std::make_unique<SharingServer>(
      s.x.display(), std::vector<std::string>{"SecurityTypes=RA2,RA2ne,ZelAuth"});
  if (!s.server->why().empty()) ZEL_SKIP_MISSING() << s.server->why();
  ASSERT_TRUE(s.server->logged("SDesktopAgent: agent connected")) << s.server->err();
  s.client->draw(11);
  // A small viewer key: made quickly, and the server takes any size.
  plat::Configuration::global()->setParam("RsaModulusBits", "1024", plat::kPriorityPreference);
  struct Ready : crypto::RsaPrivateKeyReady {
    void keyReady(crypto::RsaPrivateKey&) override {}
  } ready;
  crypto::RsaPrivateKey key;
  key.generate(&ready, false);

  struct Case {
    const char* name;
    uint8_t type;
    const char* password;
    bool admitted;
  };
  const Case cases[] = {
      {"RA2_128", 5, kPassword, true},
      {"RA2r_256 re-keys", 133, kPassword, true},
      {"RA2ne_128 goes on in the clear", 6, kPassword, true},
      {"RA2_256 with a wrong password", 129, "wrong-pw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = Viewer::connectTo(s.server->port());
    ASSERT_GE(fd, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    rfbtest::RfbTestClientRA2 v(
        fd,
        [&] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return Clock::now() < deadline;
        },
        &key);
    try {
      v.readServerVersion();
      v.sendVersion(4, 1);
      const std::string types = v.read(v.u8());
      ASSERT_NE(types.find(char(c.type)), std::string::npos) << s.server->err();
      v.write(std::string(1, char(c.type)));
      v.keyExchange(c.type >= 129 ? 32 : 16);
      // The method: a password, with or without a user name.
      const int mode = v.u8();
      EXPECT_NE(mode, 0);
      std::string creds;
      creds += char(0);
      creds += char(strlen(c.password));
      creds += c.password;
      v.write(creds);
      if (c.type == 13 || c.type == 133) v.rekey();
      if (c.type == 6 || c.type == 130) v.plain();
      const uint32_t result = v.u32();
      if (!c.admitted) {
        EXPECT_NE(result, 0u);
        EXPECT_NE(v.read(v.u32()), "");
        close(fd);
        continue;
      }
      ASSERT_EQ(result, 0u) << v.read(v.u32()) << "\n" << s.server->err();
      // Framed from here: ClientInit as message 16, shared.
      v.framedMode = true;
      v.sendMsg(std::string("\x00\x10\x01", 3));
      // The extension messages come before the ServerInit (type 16).
      int width = 0, height = 0;
      for (int i = 0; i < 50 && !width; i++) {
        const std::string m = v.readFramedMsg();
        if (m.size() >= 6 && m[0] == 0 && m[1] == 16) {
          width = (uint8_t)m[2] << 8 | (uint8_t)m[3];
          height = (uint8_t)m[4] << 8 | (uint8_t)m[5];
        }
      }
      ASSERT_GT(width, 0) << "no ServerInit";
      v.setPixelFormat(v.pf);
      // The cursor as a shape of its own, not drawn into the picture.
      v.setEncodings({0, -239, -223});
      v.resizeFramebuffer(width, height);
      std::string root;
      bool same = false;
      size_t diff = 0;
      while (!same && Clock::now() < deadline) {
        v.updateRequest(false, 0, 0, v.fbWidth, v.fbHeight);
        rfbtest::RfbTestClient::Message m;
        do {
          m = v.readMessage();
        } while (m.type != 0);
        if (v.fbWidth != kW || v.fbHeight != kH) continue;
        root = withCursor(s.client->d);
        std::string seen;
        for (int j = 0; j < kH; j++)
          seen.append((const char*)&v.fb[(size_t)j * v.fbWidth * 4], (size_t)kW * 4);
        diff = differing(root, seen);
        same = diff == 0;
      }
      EXPECT_TRUE(same) << diff << " pixels differ in " << v.fbWidth << "x" << v.fbHeight << "\n"
                        << s.server->err();
      v.keyEvent(true, XK_q);
      v.keyEvent(false, XK_q);
      EXPECT_EQ(s.client->nextKey(), (KeySym)XK_q);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
    close(fd);
  }
  EXPECT_TRUE(s.server->alive());
}

// The commands of the README's section on sharing an existing display,
// run by bash as a newcomer would paste them (the build step left out, the
// program's path, display and port replaced by the test's), with nothing
// beside the server but its agent: a viewer gets in with the README's
// password and sees the desktop.
TEST(SharedDesktop, TheReadmeCommandSharesTheDisplay) {
  const std::string readme = readFile(ZEL_README);
  ASSERT_NE(readme.find("## Sharing an existing display"), std::string::npos);
  std::string script = programtest::readmeBlock(readme, "## Sharing an existing display");
  const size_t quoted = script.find("printf '%s' '");
  ASSERT_NE(quoted, std::string::npos) << script;
  const size_t from = quoted + strlen("printf '%s' '");
  const std::string password = script.substr(from, script.find('\'', from) - from);

  Shared s;
  if (!s.x.ok()) ZEL_SKIP_MISSING() << s.x.why();
  if (!haveTool("openssl")) ZEL_SKIP_MISSING() << "openssl is not installed";
  s.client = std::make_unique<PatternClient>(s.x.display());
  ASSERT_NE(s.client->d, nullptr);
  s.client->draw(23);
  char dir[] = "/tmp/zelreadmetestXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string home = dir, program = home + "/zelserver-x11";
  ASSERT_EQ(link(ZEL_SERVER_PROGRAM, program.c_str()), 0) << strerror(errno);
  ASSERT_EQ(symlink(ZEL_AGENT_PROGRAM, (home + "/zelagent-x11").c_str()), 0);
  const int port = freePort();
  const std::pair<std::string, std::string> replaced[] = {
      {"build/release/apps/zelserver-x11/zelserver-x11", program},
      {"DISPLAY=:0", "DISPLAY=" + s.x.display()},
      {"RfbPort=5900", "RfbPort=" + std::to_string(port)},
  };
  for (const auto& [what, with] : replaced) {
    const size_t at = script.find(what);
    ASSERT_NE(at, std::string::npos) << what << " is not in\n" << script;
    script.replace(at, what.size(), with);
  }

  const std::string errPath = home + "/output";
  const pid_t shell = fork();
  if (shell == 0) {
    if (!zeltest::hideMachineConfig()) _exit(126);
    setsid();
    const int out = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setenv("HOME", home.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("XAUTHORITY");
    execl("/bin/bash", "bash", "-e", "-c", script.c_str(), (char*)nullptr);
    _exit(127);
  }
  {
    Viewer v(port);
    try {
      ASSERT_EQ(v.handshake(password), "") << readFile(errPath);
      // As a standard viewer asks by default: ZRLE and both cursor forms.
      v.init({16, -314, -239, -223});
      EXPECT_TRUE(v.until(
          [&] {
            return v.c.fbWidth == kW && v.c.fbHeight == kH &&
                   differing(withCursor(s.client->d), v.image(0, 0, kW, kH)) == 0;
          },
          20))
          << readFile(errPath);
      EXPECT_EQ(cursorShapeDiffers(DesktopCursor(s.client->d), v.cursor), 0);
      // A server that wants a UI program ends half a second after the
      // agent came; this one goes on serving.
      sleep(2);
      v.refresh();
      EXPECT_EQ(v.c.fbWidth, kW);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << readFile(errPath);
    }
  }
  {
    SCOPED_TRACE("its commands");
    const std::string command = "env HOME=" + home + " ASAN_OPTIONS=detect_leaks=0 " + program;
    EXPECT_EQ(runWithDisplay(s.x.display(), command + " -virtual -getconfig RfbPort 2>&1"),
              "RfbPort=" + std::to_string(port) + "\n");
    // Without -virtual the command looks for a user-mode server: where none
    // runs (another test's may), the error says where the command belongs.
    const std::string out = runWithDisplay(s.x.display(), command + " -getconfig RfbPort 2>&1");
    if (out.find("Contacting Kovalt Server failed") != std::string::npos) {
      EXPECT_NE(out.find("takes its commands after -virtual"), std::string::npos) << out;
    }
  }
  // Still serving, until SIGTERM ends it with 0.
  int status = -1;
  EXPECT_EQ(waitpid(shell, &status, WNOHANG), 0) << readFile(errPath);
  kill(-shell, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (waitpid(shell, &status, WNOHANG) == 0 && Clock::now() < until)
    usleep(50000);
  if (Clock::now() >= until) {
    kill(-shell, SIGKILL);
    waitpid(shell, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(errPath);
  const std::string cmd = "rm -rf '" + home + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

// The agent killed: the viewer stays and gets the failure screen (a black
// screen with a text in the bitmap font); the manager restarts the agent
// and the picture comes back.
TEST(SharedDesktop, AKilledAgentGivesTheFailureScreenThenComesBack) {
  Shared s;
  START_SHARING(s);
  s.client->draw(5);
  Viewer v(s.server->port(), 90);
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init();
    auto same = [&] { return differing(withCursor(s.client->d), v.image(0, 0, kW, kH)) == 0; };
    ASSERT_TRUE(v.until(same, 20)) << s.server->err();
    const pid_t agent = s.server->agent();
    ASSERT_GT(agent, 0) << s.server->err();
    ASSERT_EQ(kill(agent, SIGKILL), 0);

    // Black everywhere but the text.
    size_t black = 0;
    auto failureScreen = [&] {
      const std::string all = v.image(0, 0, kW, kH);
      black = 0;
      for (size_t i = 0; i + 4 <= all.size(); i += 4)
        if (!all[i] && !all[i + 1] && !all[i + 2]) black++;
      const size_t pixels = all.size() / 4;
      return black > pixels * 9 / 10 && black < pixels;
    };
    EXPECT_TRUE(v.until(failureScreen, 20)) << black << " black pixels of " << kW * kH << "\n"
                                            << s.server->err();
    EXPECT_TRUE(s.server->alive());

    // Restarted 5 s after its channel closed.
    const pid_t again = s.server->agent(30);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, agent);
    EXPECT_TRUE(v.until(same, 40)) << s.server->err();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
}

// Holds an X display number: its abstract socket bound but not listening,
// so that an X server starting with -displayfd takes another number and a
// client connecting to this one is refused, as for a vanished server.
class DisplayHeld {
 public:
  explicit DisplayHeld(const std::string& display) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
    memcpy(a.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd_ >= 0 && bind(fd_, (sockaddr*)&a, length) != 0)
      ADD_FAILURE() << "cannot hold display " << display << ": " << strerror(errno);
  }
  ~DisplayHeld() {
    if (fd_ >= 0) close(fd_);
  }
  DisplayHeld(const DisplayHeld&) = delete;
  DisplayHeld& operator=(const DisplayHeld&) = delete;

 private:
  int fd_ = -1;
};

// The X server gone: the agent cannot run, the server stays up, keeps
// its viewers, and waits between agent starts instead of spinning.
TEST(SharedDesktop, AVanishedXServerLeavesTheServerUpAndIdle) {
  Shared s;
  START_SHARING(s);
  Viewer v(s.server->port(), 60);
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init();
    ASSERT_GT(s.server->agent(), 0) << s.server->err();
    s.client.reset();
    const std::string display = s.x.display();
    s.x.kill9();
    // The dead server's number stays taken: an X server of another test
    // started meanwhile would get it, and the restarted agent would share
    // that one instead.
    DisplayHeld held(display);
    // Let the agent's end and first restart pass, then measure.
    sleep(2);
    const long before = cpuTicks(s.server->pid());
    // The viewer asks for nothing meanwhile: what the server spends is its
    // own.
    sleep(6);
    const long after = cpuTicks(s.server->pid());
    const long ticks = sysconf(_SC_CLK_TCK);
    EXPECT_GE(before, 0);
    // Well under a quarter of one processor over the 6 s.
    EXPECT_LT(after - before, ticks * 6 / 4) << s.server->err();
    EXPECT_TRUE(s.server->alive()) << s.server->err();
    // The viewer is still served (the failure screen).
    v.refresh();
    EXPECT_EQ(v.c.fbWidth, kW);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive()) << s.server->err();
  const int status = s.server->stop(SIGTERM);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A viewer asking for ZRLE and both cursor pseudo-encodings, as a standard
// viewer does by default: the alpha cursor's body and the frames' rectangles
// share the connection's one ZRLE stream, which the viewer inflates with one
// inflater. The picture and the cursor shape are exact, and the connection
// stays open through later changes.
TEST(SharedDesktop, AZrleViewerDecodesTheAlphaCursorAndTheFramesWithOneInflater) {
  Shared s;
  START_SHARING(s);
  s.client->draw(11);
  warpPointer(s.client->d, 600, 350);
  Viewer v(s.server->port());
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init({16, -314, -239, -223});
    ASSERT_TRUE(v.until([&] { return v.c.fbWidth == kW && v.c.fbHeight == kH; }, 20));
    // Its own pointer on the cursor: the viewer draws the cursor itself.
    v.c.pointerEvent(0, 600, 350);
    std::string root;
    EXPECT_TRUE(v.until(
        [&] {
          root = rootImage(s.client->d, 0, 0, kW, kH);
          return differing(root, v.image(0, 0, kW, kH)) == 0;
        },
        20))
        << differing(root, v.image(0, 0, kW, kH)) << " pixels differ\n"
        << s.server->err();
    ASSERT_GT(v.cursorShapes, 0) << "no cursor shape arrived";
    EXPECT_EQ(v.cursor.encoding, -314);
    EXPECT_EQ(cursorShapeDiffers(DesktopCursor(s.client->d), v.cursor), 0);
    // New shapes while the frames go on: each shape's body follows the
    // rectangles compressed before it.
    const unsigned shapes[] = {XC_hand2, XC_watch, XC_xterm};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      const Cursor shape = XCreateFontCursor(s.client->d, shapes[i]);
      XDefineCursor(s.client->d, s.client->w, shape);
      s.client->draw(30 + i);
      EXPECT_TRUE(v.follow(
          [&] {
            return differing(rootImage(s.client->d, 40, 30, 300, 200), v.image(40, 30, 300, 200)) ==
                       0 &&
                   cursorShapeDiffers(DesktopCursor(s.client->d), v.cursor) == 0;
          },
          20))
          << differing(rootImage(s.client->d, 40, 30, 300, 200), v.image(40, 30, 300, 200))
          << " pixels differ";
      XFreeCursor(s.client->d, shape);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
}

// An Xcursor file of one 24x24 image: an arrow, opaque black with a white
// rim and a half-transparent shadow, hotspot at its tip; mirrored, it
// points the other way.
bool writeXcursorFile(const std::string& path, bool mirrored) {
  constexpr uint32_t kSize = 24, kImage = 0xfffd0002;
  std::vector<uint32_t> words = {0x72756358, 16, 0x10000, 1,  // "Xcur", header, version, one
                                 kImage,     kSize, 28,        // TOC: image, size, position
                                 36,         kImage, kSize,  1, kSize, kSize, 0, 0, 0};
  for (uint32_t y = 0; y < kSize; y++) {
    for (uint32_t x = 0; x < kSize; x++) {
      uint32_t p = 0;
      if (x <= y && x + y < 2 * kSize - 8)
        p = (x == 0 || x == y) ? 0xffffffff : 0xff000000;
      else if (x == y + 1 && y < kSize - 4)
        p = 0x80000000;  // premultiplied: half-transparent black
      words.push_back(p);
    }
    if (mirrored) std::reverse(words.end() - kSize, words.end());
  }
  if (mirrored) words[13] = kSize - 1;  // the hotspot's x
  std::ofstream out(path, std::ios::binary);
  // Little-endian on every machine this runs on.
  out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
  return bool(out);
}

// Runs a program of the desktop to its end; its status, -1 when it could
// not run.
int runOnDisplay(const std::string& display, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    // The test's own clients go without XKB; xdotool needs it.
    unsetenv("XKB_DISABLE");
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cursor XFixes reports, the serial aside: what the viewer must show.
bool sameCursor(const DesktopCursor& a, const DesktopCursor& b) {
  return a.w == b.w && a.h == b.h && a.xhot == b.xhot && a.yhot == b.yhot && a.argb == b.argb;
}

// The displayed cursor as XFixes reports it, also where the X server
// refuses to read it while the slot of its gone client stands empty:
// connections of the test's own fill the lowest empty slots meanwhile.
DesktopCursor displayedCursor(Display* d) {
  DesktopCursor c(d);
  std::vector<Display*> fillers;
  while (c.w == 0 && fillers.size() < 8) {
    Display* filler = XOpenDisplay(DisplayString(d));
    if (!filler) break;
    fillers.push_back(filler);
    c = DesktopCursor(d);
  }
  for (Display* filler : fillers)
    XCloseDisplay(filler);
  return c;
}

// The displayed cursor changes as the desktop's pointer crosses from the
// root window to an xterm and back, after the root's cursor was set while
// the server ran (as a desktop's theme is set at login). Every change
// reaches a viewer that takes the cursor as a shape, the first shape it
// gets included, as XFixes reports the cursor on the desktop.
TEST(SharedDesktop, EveryChangeOfTheDisplayedCursorReachesTheViewer) {
  zeltest::XvfbDisplay x{{.width = kW, .height = kH, .depth = 24, .args = {}}};
  if (!x.ok()) ZEL_SKIP_MISSING() << x.why();
  for (const char* tool : {"xterm", "xdotool", "xsetroot"}) {
    if (runOnDisplay(x.display(), {"sh", "-c", std::string("command -v ") + tool}) != 0)
      ZEL_SKIP_MISSING() << tool << " (scripts/install-deps.sh)";
  }
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  int major = 0, minor = 0;
  ASSERT_TRUE(XFixesQueryVersion(d, &major, &minor));
  zeltest::TempDir dir("zel-cursor");
  const std::string arrowFile = dir.file("arrow"), mirroredFile = dir.file("mirrored");
  ASSERT_TRUE(writeXcursorFile(arrowFile, false));
  ASSERT_TRUE(writeXcursorFile(mirroredFile, true));
  // The xterm over the top left; the pointer starts on the root window.
  const pid_t xterm = fork();
  if (xterm == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    unsetenv("XKB_DISABLE");
    execlp("xterm", "xterm", "-geometry", "40x10+100+100", nullptr);
    _exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reap{xterm};
  auto moveTo = [&](int px, int py) {
    ASSERT_EQ(runOnDisplay(x.display(), {"xdotool", "mousemove", std::to_string(px),
                                         std::to_string(py)}),
              0);
  };
  const int inXterm[2] = {150, 130}, onRoot[2] = {900, 700};
  // The xterm is up once its cursor shows where it is.
  moveTo(onRoot[0], onRoot[1]);
  const DesktopCursor rootAtStart = displayedCursor(d);
  bool mapped = false;
  for (int i = 0; i < 200 && !mapped; i++) {
    moveTo(inXterm[0], inXterm[1]);
    mapped = !sameCursor(displayedCursor(d), rootAtStart);
    if (!mapped) usleep(50000);
  }
  ASSERT_TRUE(mapped) << "the xterm never showed";
  moveTo(onRoot[0], onRoot[1]);
  // The root's cursor of a program that has ended before the server came.
  ASSERT_EQ(runOnDisplay(x.display(), {"xsetroot", "-xcf", mirroredFile, "24"}), 0);
  ASSERT_EQ(displayedCursor(d).xhot, 23);

  SharingServer server(x.display());
  if (!server.why().empty()) ZEL_SKIP_MISSING() << server.why();
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.logged("SDesktopAgent: agent connected")) << server.err();
  Viewer v(server.port());
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << server.err();
      v.init({0, -314, -239, -223});
      auto shows = [&](const DesktopCursor& want) {
      return v.follow([&] { return cursorShapeDiffers(want, v.cursor) == 0; }, 20);
    };
    // The first shape is the desktop's, not a stand-in before it.
    ASSERT_TRUE(shows(displayedCursor(d))) << server.err();
    ASSERT_FALSE(v.cursorRects.empty());
    EXPECT_EQ(v.cursorRects.front().w, displayedCursor(d).w);
    EXPECT_EQ(v.cursorRects.front().h, displayedCursor(d).h);

    ASSERT_EQ(runOnDisplay(x.display(), {"xsetroot", "-xcf", arrowFile, "24"}), 0);
    const DesktopCursor arrow = displayedCursor(d);
    ASSERT_EQ(arrow.w, 24);
    EXPECT_TRUE(shows(arrow)) << "the root's new cursor\n" << server.err();
    const struct Step {
      const char* where;
      const int* at;
    } steps[] = {{"into the xterm", inXterm}, {"back to the root", onRoot},
                 {"into the xterm again", inXterm}, {"back to the root again", onRoot}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.where);
      const size_t before = v.cursorRects.size();
      moveTo(step.at[0], step.at[1]);
      const DesktopCursor now = displayedCursor(d);
      EXPECT_EQ(sameCursor(now, arrow), step.at == onRoot);
      EXPECT_TRUE(shows(now)) << server.err();
      EXPECT_GT(v.cursorRects.size(), before);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << server.err();
  }
  XCloseDisplay(d);
  EXPECT_TRUE(server.alive());
}

// An X client of its own that animates the root window's cursor on a
// thread, a new shape every few milliseconds.
class CursorAnimator {
 public:
  explicit CursorAnimator(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    shapes_[0] = XCreateFontCursor(d_, XC_watch);
    shapes_[1] = XCreateFontCursor(d_, XC_hand2);
    XSync(d_, False);
    thread_ = std::thread([this] {
      for (unsigned i = 0; !stop_; i++) {
        XDefineCursor(d_, DefaultRootWindow(d_), shapes_[i % 2]);
        XSync(d_, False);
        // The animation's pace is what is tried here.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
  }
  ~CursorAnimator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

 private:
  Display* d_;
  Cursor shapes_[2] = {0, 0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// While an X client animates the cursor, the requests of a viewer that
// asks incrementally keep finding a new shape waiting: the drawing of
// another client still reaches it, pixel for pixel.
TEST(SharedDesktop, AViewerFollowsTheDrawingWhileTheCursorAnimates) {
  Shared s;
  START_SHARING(s);
  s.client->draw(5);
  Viewer v(s.server->port());
  try {
    ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
    v.init({0, -239});
    ASSERT_TRUE(v.until([&] { return v.c.fbWidth == kW && v.c.fbHeight == kH; }, 20));
    // Its own pointer on the cursor: the viewer draws the cursor itself.
    warpPointer(s.client->d, 600, 350);
    v.c.pointerEvent(0, 600, 350);
    CursorAnimator anim(s.x.display());
    ASSERT_TRUE(anim.ok());
    for (int seed = 40; seed < 43; seed++) {
      SCOPED_TRACE(seed);
      s.client->draw(seed);
      const int before = v.cursorShapes;
      std::string root;
      EXPECT_TRUE(v.follow(
          [&] {
            root = rootImage(s.client->d, 0, 0, kW, kH);
            return differing(root, v.image(0, 0, kW, kH)) == 0;
          },
          30))
          << differing(root, v.image(0, 0, kW, kH)) << " pixels differ after "
          << v.cursorShapes - before << " cursor shapes\n"
          << s.server->err();
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
}

// The cursor is where the desktop's pointer is: where an X client put it
// before a viewer came, where it moves while one looks, and where it went
// while nobody looked. A viewer that draws no cursor sees it in the
// pixels; the first update it gets already holds the desktop's picture.
TEST(SharedDesktop, TheCursorIsWhereTheDesktopsPointerIsAndTheFirstUpdateShowsTheDesktop) {
  Shared s;
  START_SHARING(s);
  s.client->draw(4);
  warpPointer(s.client->d, 700, 400);
  for (const auto& [x, y] : {std::pair{700, 400}, std::pair{300, 200}}) {
    SCOPED_TRACE(testing::Message() << "pointer at " << x << "," << y);
    warpPointer(s.client->d, x, y);
    Viewer v(s.server->port());
    try {
      ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
      // The request goes at once after ServerInit; its answer is the
      // desktop's picture, not the black of a buffer without a frame.
      v.init({0, -223});
      ASSERT_EQ(v.c.fbWidth, kW);
      EXPECT_EQ(differing(withCursor(s.client->d), v.image(0, 0, kW, kH)), 0u)
          << "in the first update\n"
          << s.server->err();
      std::string expected;
      EXPECT_TRUE(v.until(
          [&] {
            expected = withCursor(s.client->d);
            return differing(expected, v.image(0, 0, kW, kH)) == 0;
          },
          20))
          << differing(expected, v.image(0, 0, kW, kH)) << " pixels differ";
      // Moved on the desktop while the viewer looks.
      warpPointer(s.client->d, x + 120, y + 90);
      EXPECT_TRUE(v.until(
          [&] {
            expected = withCursor(s.client->d);
            return differing(expected, v.image(0, 0, kW, kH)) == 0;
          },
          20))
          << differing(expected, v.image(0, 0, kW, kH)) << " pixels differ";
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
  }
  EXPECT_TRUE(s.server->alive());
}

// Reads key presses as applications do: XLookupString on Xlib's own copy
// of the key map, which MappingNotify refreshes; through XKB or the core
// protocol.
struct TypingClient {
  Display* d = nullptr;
  TypingClient(const std::string& display, bool xkb) {
    if (xkb)
      unsetenv("XKB_DISABLE");
    else
      setenv("XKB_DISABLE", "1", 1);
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    XSetWindowAttributes attrs = {};
    attrs.override_redirect = True;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attrs);
    XSelectInput(d, w, KeyPressMask);
    XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~TypingClient() {
    if (d) XCloseDisplay(d);
  }
  // The keysym of the next press of a key that is no modifier; NoSymbol
  // after ms.
  KeySym nextKey(int ms = 20000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MappingNotify) {
          XRefreshKeyboardMapping(&e.xmapping);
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

// Keysyms the desktop's key map lacks are bound to spare keys by the agent;
// their first press already gives the keysym itself, in its case.
TEST(SharedDesktop, KeysymsTheMapLacksArriveExactlyAtTheirFirstPress) {
  struct Case {
    unsigned keysym;
    bool shift;  // the viewer holds Shift_L around it
  };
  const Case cases[] = {
      {XK_Ccircumflex, false}, {XK_Gbreve, false},   {XK_Rcaron, false},
      {XK_Agrave, false},      {XK_Ooblique, false}, {XK_Udiaeresis, false},
      {XK_Wcircumflex, false}, {XK_ecaron, true},    {XK_odiaeresis, true},
  };
  for (bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "XKB client" : "core client");
    Shared s;
    START_SHARING(s);
    TypingClient x(s.x.display(), xkb);
    ASSERT_NE(x.d, nullptr);
    Viewer v(s.server->port());
    try {
      ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
      v.init();
      for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "keysym 0x" << std::hex << k.keysym << (k.shift ? " with Shift" : ""));
        if (k.shift) v.c.keyEvent(true, XK_Shift_L);
        v.c.keyEvent(true, k.keysym);
        v.c.keyEvent(false, k.keysym);
        if (k.shift) v.c.keyEvent(false, XK_Shift_L);
        const KeySym got = x.nextKey();
        EXPECT_EQ(got, (KeySym)k.keysym) << "got 0x" << std::hex << got;
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
    EXPECT_TRUE(s.server->alive());
  }
}

// An X client's bell on the shared display rings at every viewer.
TEST(SharedDesktop, TheDisplaysBellReachesEveryViewer) {
  Shared s;
  START_SHARING(s);
  Viewer a(s.server->port()), b(s.server->port());
  try {
    for (Viewer* v : {&a, &b}) {
      ASSERT_EQ(v->handshake(kPassword), "") << s.server->err();
      v->init();
    }
    // Both viewers are served before the bell rings.
    for (Viewer* v : {&a, &b})
      ASSERT_TRUE(v->until([&] { return v->c.fbWidth == kW; }, 20));
    XBell(s.client->d, 0);
    XSync(s.client->d, False);
    for (Viewer* v : {&a, &b}) {
      EXPECT_TRUE(v->until([&] { return v->bells > 0; }, 20)) << s.server->err();
      EXPECT_EQ(v->bells, 1);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.server->err();
  }
  EXPECT_TRUE(s.server->alive());
}

// Viewers that reach the shared desktop over UDP, their byte stream in an
// association: the RFB 3.8 viewer and those of generations 5 and 6 see the
// desktop (generation 6 as video) and type into it, as over TCP.
TEST(SharedDesktop, ViewersOverUdpSeeTheDesktopAndTypeIntoIt) {
  Shared s;
  START_SHARING(s);
  s.client->draw(5);
  {
    SCOPED_TRACE("RFB 3.8");
    sctptest::SctpSocketBridge link("127.0.0.1", s.server->port(), 40000);
    ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s.server->err();
    Viewer v(Viewer::Adopt(), dup(link.fd()));
    try {
      ASSERT_EQ(v.handshake(kPassword), "") << s.server->err();
      v.init();
      ASSERT_TRUE(v.until([&] { return v.c.fbWidth == kW && v.c.fbHeight == kH; }, 20));
      std::string root;
      EXPECT_TRUE(v.until(
          [&] {
            root = withCursor(s.client->d);
            return differing(root, v.image(0, 0, kW, kH)) == 0;
          },
          20))
          << differing(root, v.image(0, 0, kW, kH)) << " pixels differ\n"
          << s.server->err();
      for (unsigned k : {(unsigned)XK_q, (unsigned)XK_Q, (unsigned)XK_Return}) {
        SCOPED_TRACE(k);
        v.c.keyEvent(true, k);
        v.c.keyEvent(false, k);
        EXPECT_EQ(s.client->nextKey(), (KeySym)k);
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
    EXPECT_TRUE(link.connected());
  }
  {
    SCOPED_TRACE("generation 5");
    plat::Configuration::global()->setParam("RsaModulusBits", "1024", plat::kPriorityPreference);
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    crypto::RsaPrivateKey key;
    key.generate(&ready, false);
    sctptest::SctpSocketBridge link("127.0.0.1", s.server->port(), 40000);
    ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s.server->err();
    const int fd = link.fd();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    rfbtest::RfbTestClientV5 c(fd, [&] {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 10);
      return Clock::now() < deadline;
    });
    c.realSuites = true;
    c.viewerKey = &key;
    try {
      rfbtest::RfbTestClientV5::Offer offer;
      offer.suites = {0x0202};
      c.connect(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
      c.setPixelFormat(c.pf);
      c.setEncodings({0, -239, -223});
      size_t off = size_t(kW) * kH;
      for (int i = 0; i < 100 && off != 0; i++) {
        c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
        while (c.readMessage().type != 0) {
        }
        if (c.fbWidth != kW || c.fbHeight != kH) continue;
        std::string shown;
        for (int y = 0; y < kH; y++)
          shown.append((const char*)&c.fb[(size_t)y * kW * 4], (size_t)kW * 4);
        off = differing(withCursor(s.client->d), shown);
      }
      EXPECT_EQ(off, 0u) << s.server->err();
      for (unsigned k : {(unsigned)XK_w, (unsigned)XK_W, (unsigned)XK_Return}) {
        SCOPED_TRACE(k);
        c.keyEvent(true, k);
        c.keyEvent(false, k);
        EXPECT_EQ(s.client->nextKey(), (KeySym)k);
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
    EXPECT_TRUE(link.connected());
  }
  {
    // The picture comes as video on the media channel of the association.
    SCOPED_TRACE("generation 6");
    crypto::RsaPrivateKey key;
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    sctptest::SctpSocketBridge link("127.0.0.1", s.server->port(), 40000);
    ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s.server->err();
    const int fd = link.fd();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    rfbtest::RfbTestClientV6 c(fd, [&] {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 10);
      return Clock::now() < deadline;
    });
    c.realSuites = true;
    c.viewerKey = &key;
    rfbtest::SealedMedia media(
        c, [&] { return link.takeMedia(); }, [&](const std::string& d) { link.sendMedia(d); });
    try {
      rfbtest::RfbTestClientV5::Offer offer;
      offer.suites = {0x0202};
      c.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
      c.clientInitV6(true, rfbtest::mediaOffer(false));
      s.client->draw(23);
      size_t off = size_t(kW) * kH;
      for (int i = 0; i < 3000 && off != 0; i++) {
        usleep(10000);
        media.receive();
        const std::string shown = media.picture(kW, kH);
        // Video carries the cursor in the picture.
        if (!shown.empty()) off = differing(withCursor(s.client->d), shown);
      }
      EXPECT_EQ(off, 0u) << s.server->err();
      for (unsigned k : {(unsigned)XK_e, (unsigned)XK_E, (unsigned)XK_Return}) {
        SCOPED_TRACE(k);
        c.keyEvent(true, k);
        c.keyEvent(false, k);
        EXPECT_EQ(s.client->nextKey(), (KeySym)k);
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.server->err();
    }
    EXPECT_GT(media.packets, 0);
    EXPECT_EQ(media.sequenceErrors, 0);
    EXPECT_EQ(media.decodeErrors, 0);
    EXPECT_EQ(media.unopened, 0);
    EXPECT_TRUE(link.connected());
  }
  EXPECT_TRUE(s.server->alive());
}

}  // namespace
