// Xzel-core end to end with real processes: a link of the server program in
// a temporary directory with the tests' UI program beside it as
// zelserverui, a real X client, xdotool and xrandr, and the tests' viewer
// over loopback: query-connect answered by the UI program, clipboard text
// and the bell through it, the X cursor at the viewer, a viewer's resize
// of the real X screen, chat and a recording question through the UI
// program.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include <X11/extensions/Xfixes.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "Skip.h"
#include "XzelExtViewer.h"
#include "XzelViewer.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/Point.h"
#include "screenrecorder/screenrecorderMessages.h"
#include "svr/svrMessages.h"

namespace {

using namespace xzeltest;
using rfbtest::Bytes;

constexpr int kW = 640, kH = 480;
constexpr int32_t kCursorEnc = -239, kDesktopSizeEnc = -223;

bool linkOrCopy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return chmod(to.c_str(), 0700) == 0;
}

#define NEED_SERVER()                                                 \
  if (access(XZEL_CORE, X_OK) != 0 || access(XZEL_TESTUI, X_OK) != 0) \
  ZEL_SKIP_MISSING() << "Xzel-core or the test UI program is not built"

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// Xzel-core started from a link in a directory of its own beside the
// build's program (a hard link needs the same file system), with the
// tests' UI program beside it as zelserverui, on a free display whose port
// is free, localhost on and None security.
class Installed {
 public:
  explicit Installed(const std::vector<std::string>& settings, bool withUi = true) {
    std::string exe = XZEL_CORE;
    dir_ = exe.substr(0, exe.rfind('/')) + "/e2e-XXXXXX";
    failure_ = "cannot make " + dir_;
    if (!mkdtemp(dir_.data())) return;
    program_ = dir_ + "/Xzel-core";
    ui_ = dir_ + "/zelserverui";
    record = dir_ + "/record";
    answer = dir_ + "/answer";
    failure_ = "cannot link the programs into " + dir_;
    if (!linkOrCopy(XZEL_CORE, program_) || (withUi && !linkOrCopy(XZEL_TESTUI, ui_))) return;
    failure_ = "no free display";
    std::vector<std::string> args = {"-geometry", "640x480", "localhost=1", "SecurityTypes=None",
                                     "StartUI=1"};
    args.insert(args.end(), settings.begin(), settings.end());
    int n = 0;
    server = startOnFreeDisplay(
        program_.c_str(), args,
        {"USER=zeltest", "ZEL_TESTUI_RECORD=" + record, "ZEL_TESTUI_ANSWER=" + answer}, &n);
    if (server && server->running()) port = 5900 + n;
  }
  ~Installed() {
    server.reset();
    for (const std::string& f : {program_, ui_, record, answer})
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  bool running() const { return server && server->running() && port > 0; }
  std::string err() const { return server ? server->err() : failure_; }
  void setAnswer(const std::string& a) const { std::ofstream(answer) << a << "\n"; }
  // Waits up to ms for a line of the UI program's record starting so.
  bool recorded(const std::string& prefix, int ms = 5000) const {
    return !recordedLine(prefix, ms).empty();
  }
  // The first such line, empty when none came within ms.
  std::string recordedLine(const std::string& prefix, int ms = 5000) const {
    for (int i = 0; i < ms / 20; i++) {
      for (const std::string& l : lines(record))
        if (l.rfind(prefix, 0) == 0) return l;
      usleep(20000);
    }
    return "";
  }

  std::unique_ptr<Server> server;
  int port = 0;
  std::string record, answer;

 private:
  std::string dir_, program_, ui_, failure_;
};

// A viewer connected to a port, reading without blocking.
struct Viewer : ViewerBase {
  explicit Viewer(int port) : ViewerBase(port, std::chrono::seconds(15)) {}

  // The 3.8 handshake with None security: the failure text, or empty once
  // the security result was 0.
  std::string handshake() {
    c.readServerVersion();
    c.sendVersion(3, 8);
    unsigned n = c.u8();
    if (n == 0) return c.read(c.u32());
    if (c.read(n).find('\1') == std::string::npos) return "None not offered";
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) return c.read(c.u32());
    return "";
  }
  // Shared ClientInit, ServerInit, the encodings and a full update.
  void init(const std::vector<int32_t>& encodings) {
    c.sendMsg(Bytes().u8(1).s);
    si = c.readServerInit();
    c.setPixelFormat(c.pf);
    c.setEncodings(encodings);
    c.updateRequest(false, 0, 0, si.width, si.height);
    update();
  }
  // Reads up to the next framebuffer update; other messages are kept.
  rfbtest::RfbTestClient::Message update() {
    for (int i = 0; i < 50; i++) {
      rfbtest::RfbTestClient::Message m = c.readMessage();
      if (m.type == 0) return m;
      others.push_back(m);
    }
    return {};
  }
  // The next update within ms, or an empty message (type -1); what the
  // viewer asked for stays pending.
  rfbtest::RfbTestClient::Message updateWithin(int ms) {
    const auto end = deadline;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    rfbtest::RfbTestClient::Message m;
    try {
      m = update();
    } catch (rfbtest::ClientError&) {
      if (std::chrono::steady_clock::now() < deadline) throw;
      m = {};
    }
    deadline = end;
    return m;
  }

  std::vector<rfbtest::RfbTestClient::Message> others;
};

std::string text(const char* key) {
  svr::registerMessages();
  return loc::translate(key);
}

// What the desktop user is asked when a viewer of user wants to record.
std::string recordingQuestion(const std::string& user) {
  screenrecorder::registerMessages();
  plat::String out;
  loc::FormatArg name(user.c_str());
  loc::format(out, loc::translate("screenrecorder_query_user_html_fmt", nullptr, 0, true), &name);
  return out.str();
}

std::string anonymous() {
  kxauth::registerMessages();
  return loc::translate("kxauth_anonymous_session");
}

// With QueryConnect on, the UI program started as "zelserverui
// -QueryConnectApp virtual" gets "start" for each viewer: its acceptance
// lets the viewer on to ServerInit; a rejection and a time-out (the UI
// program waits out the timeout of "start") close the viewer with their
// texts. The server stays up throughout.
TEST(XzelEndToEnd, QueryConnectAsksTheUiProgram) {
  NEED_SERVER();
  struct Case {
    const char* what;
    const char* answer;
    std::string failure;  // empty: the viewer gets in
  };
  const Case cases[] = {
      {"accepted", "accept:d", ""},
      {"rejected", "reject", text("svr_sconn_queryconnect_reject")},
      {"timed out", "wait", text("svr_sconn_queryconnect_timeout")},
  };
  Installed x({"QueryConnect=1", "QueryConnectTimeout=1"});
  ASSERT_TRUE(x.running()) << x.err();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x.setAnswer(c.answer);
    Viewer v(x.port);
    try {
      EXPECT_EQ(v.handshake(), c.failure) << x.err();
      if (c.failure.empty()) {
        v.init({0});
        EXPECT_EQ(v.si.width, kW);
        EXPECT_EQ(v.si.height, kH);
      } else {
        EXPECT_TRUE(v.c.serverClosed());
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << x.err();
    }
  }
  size_t starts = 0;
  bool queryArgs = false;
  for (const std::string& l : lines(x.record)) {
    if (l == "start") starts++;
    if (l.rfind("args\t-QueryConnectApp\tvirtual\t", 0) == 0) queryArgs = true;
  }
  EXPECT_TRUE(queryArgs);
  EXPECT_EQ(starts, std::size(cases));
  EXPECT_TRUE(x.server->alive());
}

// Viewer clipboard text reaches the UI program as "clientCutText" (and no
// X client); the UI program's "serverCutText" reaches the viewer, and its
// "bell" rings it.
TEST(XzelEndToEnd, ClipboardAndBellPassThroughTheUiProgram) {
  NEED_SERVER();
  Installed x({});
  ASSERT_TRUE(x.running()) << x.err();
  // The UI program is started once the desktop user is known.
  ASSERT_TRUE(x.recorded("args\tvirtual\t")) << x.err();
  Viewer v(x.port);
  try {
    ASSERT_EQ(v.handshake(), "");
    v.init({0});
    // A 3.x viewer's clipboard is Latin-1; the UI program's is UTF-8.
    struct Text {
      const char* wire;
      const char* ui;
    };
    const Text texts[] = {{"first text", "first text"},
                          {"zw\xf6lf B\xe4ume", "zw\xc3\xb6lf B\xc3\xa4ume"}};
    for (const Text& t : texts) {
      SCOPED_TRACE(t.ui);
      v.c.cutText(t.wire);
      EXPECT_TRUE(x.recorded(std::string("clientCutText\t") + t.ui)) << x.err();
      bool gotText = false, rang = false;
      for (int i = 0; i < 50 && !(gotText && rang); i++) {
        rfbtest::RfbTestClient::Message m = v.c.readMessage();
        if (m.type == 3) {
          EXPECT_EQ(m.text, std::string("ui:") + t.wire);
          gotText = true;
        }
        if (m.type == 2) rang = true;
      }
      EXPECT_TRUE(gotText);
      EXPECT_TRUE(rang);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << x.err();
  }
  EXPECT_TRUE(x.server->alive());
}

// Without a UI program beside it the server does not run on without one:
// it ends, naming the program it could not find.
TEST(XzelEndToEnd, AMissingUiProgramEndsTheServer) {
  NEED_SERVER();
  Installed x({}, false);
  ASSERT_TRUE(x.running()) << x.err();
  const int status = x.server->wait(15);
  ASSERT_NE(status, -1) << "still running";
  // A server that cannot run as configured fails, so scripts see it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(x.err().find("Exiting server - Can't find UI program: zelserverui"), std::string::npos)
      << x.err();
  EXPECT_FALSE(staleSocket(x.server->socketPath())) << x.server->socketPath() << " is left behind";
}

// A socket listening on a port the system picks on one loopback address;
// the port, 0 when there was none to take.
struct HeldPort {
  explicit HeldPort(int family) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a = {};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a4;
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  int port = 0;
};

// With its port held by another program on one of the loopback addresses
// the server listens on neither; serving nobody, it ends at once with an
// error that says why and a status scripts see.
TEST(XzelEndToEnd, APortTakenOnOneLoopbackAddressEndsTheServer) {
  if (access(XZEL_CORE, X_OK) != 0) ZEL_SKIP_MISSING() << "Xzel-core is not built";
  struct Case {
    const char* what;
    int family;
  };
  const Case cases[] = {{"held on 127.0.0.1", AF_INET}, {"held on ::1", AF_INET6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldPort held(c.family);
    if (held.port == 0) {
      if (c.family == AF_INET6) continue;  // no IPv6 loopback here
      FAIL() << "no port to hold";
    }
    int n = 0;
    std::unique_ptr<Server> server = startOnFreeDisplay(
        XZEL_CORE,
        {"-geometry", "640x480", "localhost=1", "SecurityTypes=None", "StartUI=0",
         "RfbPort=" + std::to_string(held.port)},
        {}, &n);
    ASSERT_TRUE(server) << "no free display";
    const int status = server->wait(30);
    ASSERT_NE(status, -1) << "still running\n" << server->err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(server->err().find("Exiting server - not listening for viewers on TCP port " +
                                 std::to_string(held.port) + ": bind: Address already in use"),
              std::string::npos)
        << server->err();
  }
}

// An X client's window under the pointer, one colour, with a font cursor.
struct CursorClient {
  Display* d = nullptr;
  Window w = 0;
  explicit CursorClient(const std::string& display, unsigned int shape) {
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    w = topLeftWindow(d, kW, kH);
    XMapWindow(d, w);
    XDefineCursor(d, w, XCreateFontCursor(d, shape));
    XSync(d, False);
  }
  ~CursorClient() {
    if (d) XCloseDisplay(d);
  }
};

// The cursor as the X server has it: hotspot, size and 32-bit pixels
// (alpha in the top byte).
struct XCursorImage {
  int hotX = 0, hotY = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
XCursorImage currentCursor(Display* d) {
  XCursorImage out;
  XFixesCursorImage* img = XFixesGetCursorImage(d);
  if (!img) return out;
  out.hotX = img->xhot;
  out.hotY = img->yhot;
  out.width = img->width;
  out.height = img->height;
  for (int i = 0; i < img->width * img->height; i++)
    out.pixels.push_back((uint32_t)img->pixels[i]);
  XFree(img);
  return out;
}

// Whether a Cursor pseudo-rectangle shows the X cursor: hotspot, size,
// the mask where the X cursor is opaque and its colours there.
bool sameShape(const rfbtest::RfbTestClient::Rect& r, const XCursorImage& x) {
  if (r.x != x.hotX || r.y != x.hotY || r.w != x.width || r.h != x.height) return false;
  const size_t stride = (size_t)(r.w + 7) / 8;
  for (int y = 0; y < r.h; y++)
    for (int i = 0; i < r.w; i++) {
      const uint32_t px = x.pixels[(size_t)y * r.w + i];
      // Themed cursors have soft edges: the mask's cut between the clear
      // and the solid is the server's choice.
      const unsigned alpha = px >> 24;
      const bool masked = (uint8_t)r.cursorMask[(size_t)y * stride + i / 8] & (0x80 >> (i % 8));
      if ((alpha >= 0xc0 && !masked) || (alpha <= 0x40 && masked)) return false;
      uint32_t v;
      memcpy(&v, &r.cursorPixels[((size_t)y * r.w + i) * 4], 4);
      if (alpha == 0xff && (v & 0xffffff) != (px & 0xffffff)) return false;
    }
  return true;
}

// An X client's cursor arrives at a viewer that announces the Cursor
// pseudo-encoding as that shape, for each font cursor.
TEST(XzelEndToEnd, XCursorsArriveAsCursorShapes) {
  NEED_TOOL("xdotool");
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  Viewer v(s.port());
  try {
    ASSERT_EQ(v.handshake(), "");
    v.init({0, kCursorEnc});
    for (unsigned int shape : {XC_crosshair, XC_hand2, XC_xterm}) {
      SCOPED_TRACE(shape);
      CursorClient x(s.display(), shape);
      ASSERT_NE(x.d, nullptr);
      int rc = 0;
      s.run("xdotool mousemove 100 100", &rc);
      ASSERT_EQ(rc, 0);
      XCursorImage want;
      bool seen = false;
      v.c.updateRequest(true, 0, 0, kW, kH);
      // A generous deadline: a loaded machine may take a while to deliver.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!seen && std::chrono::steady_clock::now() < giveUp) {
        want = currentCursor(x.d);
        rfbtest::RfbTestClient::Message m = v.updateWithin(200);
        if (m.type != 0) continue;
        for (const auto& r : m.rects) {
          if (r.encoding == kCursorEnc && sameShape(r, want)) seen = true;
        }
        v.c.updateRequest(true, 0, 0, kW, kH);
      }
      EXPECT_GT(want.width, 0);
      EXPECT_TRUE(seen) << "no shape " << want.width << "x" << want.height;
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  EXPECT_TRUE(s.alive());
}

// Whether the viewer shows the cursor drawn in around (x, y) and the
// desktop as the X server has it elsewhere near there.
bool drawnAt(Viewer& v, Display* d, int x, int y) {
  const int x0 = std::max(0, x - 16), y0 = std::max(0, y - 16);
  return differing(v.image(x0, y0, 32, 32), rootImage(d, x0, y0, 32, 32)) > 0;
}

// xdotool mousemove moves the cursor the viewer sees: drawn into the
// pixels at the new place, and the old place shows the desktop again, for a
// viewer without cursor encodings and for one that draws the shape itself
// but never moved its pointer (the desktop's pointer moves on its own).
TEST(XzelEndToEnd, PointerMovesMoveTheCursorTheViewerSees) {
  NEED_TOOL("xdotool");
  struct Case {
    const char* what;
    std::vector<int32_t> encodings;
  };
  const Case cases[] = {{"no cursor encodings", {0}},
                        {"shape, pointer never moved", {0, kCursorEnc}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
    ASSERT_TRUE(s.running()) << s.err();
    CursorClient x(s.display(), XC_crosshair);
    ASSERT_NE(x.d, nullptr);
    Viewer v(s.port());
    try {
      ASSERT_EQ(v.handshake(), "");
      v.init(k.encodings);
      struct Move {
        int x, y;
      };
      const Move moves[] = {{100, 100}, {400, 300}, {30, 420}};
      const Move* last = nullptr;
      for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
        int rc = 0;
        s.run("xdotool mousemove " + std::to_string(m.x) + " " + std::to_string(m.y), &rc);
        ASSERT_EQ(rc, 0);
        bool moved = false;
        v.c.updateRequest(true, 0, 0, kW, kH);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!moved && std::chrono::steady_clock::now() < giveUp) {
          if (v.updateWithin(200).type != 0) continue;
          moved = drawnAt(v, x.d, m.x, m.y) && (!last || !drawnAt(v, x.d, last->x, last->y));
          v.c.updateRequest(true, 0, 0, kW, kH);
        }
        EXPECT_TRUE(moved);
        last = &m;
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_TRUE(s.alive());
  }
}

// The pointer's place on the root window.
plat::Point pointerOf(Display* d) {
  Window root, child;
  int x = -1, y = -1, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  return plat::Point(x, y);
}

// Incremental updates, for up to 10 s, until the viewer shows the cursor
// drawn in at to and not at from. A request may stay pending.
bool cursorSeenMoved(Viewer& v, Display* d, const plat::Point& to, const plat::Point& from) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  v.c.updateRequest(true, 0, 0, kW, kH);
  while (!drawnAt(v, d, to.x, to.y) || drawnAt(v, d, from.x, from.y)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    if (v.updateWithin(200).type == 0) v.c.updateRequest(true, 0, 0, kW, kH);
  }
  return true;
}

// A viewer that draws the cursor itself moves the desktop's pointer: the
// cursor drawn into the pixels of a viewer without cursor encodings moves
// there, as after a move on the desktop, and a viewer connecting after the
// move sees it there too.
TEST(XzelEndToEnd, AViewersPointerMovesTheCursorOtherViewersSee) {
  struct Step {
    const char* what;
    bool local;  // moved on the desktop (XWarpPointer), else by the viewer
    plat::Point to;
  };
  const Step steps[] = {
      {"moved on the desktop", true, plat::Point(100, 100)},
      {"moved by the viewer", false, plat::Point(400, 300)},
      {"moved by the viewer again", false, plat::Point(520, 120)},
      {"moved on the desktop again", true, plat::Point(200, 380)},
      {"moved by the viewer after that", false, plat::Point(300, 200)},
  };
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None"});
  ASSERT_TRUE(s.running()) << s.err();
  CursorClient x(s.display(), XC_crosshair);
  ASSERT_NE(x.d, nullptr);
  Viewer mover(s.port()), watcher(s.port());
  // Time for every step's wait.
  mover.deadline = watcher.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  const char* at = "start";
  try {
    ASSERT_EQ(mover.handshake(), "");
    mover.init({0, kCursorEnc});
    ASSERT_EQ(watcher.handshake(), "");
    watcher.init({0});
    plat::Point from = pointerOf(x.d);
    ASSERT_TRUE(cursorSeenMoved(watcher, x.d, from, plat::Point(kW - 20, kH - 20)));
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      at = step.what;
      if (step.local) {
        XWarpPointer(x.d, None, DefaultRootWindow(x.d), 0, 0, 0, 0, step.to.x, step.to.y);
        XSync(x.d, False);
      } else {
        mover.c.pointerEvent(0, step.to.x, step.to.y);
        for (int i = 0; i < 500 && pointerOf(x.d) != step.to; i++)
          usleep(10000);
      }
      ASSERT_TRUE(pointerOf(x.d) == step.to);
      EXPECT_TRUE(cursorSeenMoved(watcher, x.d, step.to, from)) << "by a viewer already there";
      Viewer later(s.port());
      ASSERT_EQ(later.handshake(), "");
      later.init({0});
      EXPECT_TRUE(cursorSeenMoved(later, x.d, step.to, from)) << "by a viewer connecting later";
      from = step.to;
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << at << ": " << e.what() << "\n" << s.err();
  }
  EXPECT_TRUE(s.alive());
}

// A generation-4 viewer: framed messages, the extensions' announcements
// and early messages before ServerInit.
struct FramedViewer : Viewer {
  explicit FramedViewer(int port) : Viewer(port) {
    c.readServerVersion();
    c.sendVersion(4, 1);
    const unsigned n = c.u8();
    if (n == 0) throw rfbtest::ClientError(c.read(c.u32()));
    c.read(n);
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw rfbtest::ClientError("security failed");
    c.framedMode = true;
    c.sendMsg(Bytes().u16(16).u8(1).s);
    for (int i = 0; i < 50; i++) {
      const std::string frame = c.readFramedMsg();
      rfbtest::MsgFields m(frame);
      if (m.u16() == 16) {
        const int w = (int)m.u16();
        const int h = (int)m.u16();
        c.resizeFramebuffer(w, h);
        break;
      }
      const std::string name = m.bytes(m.u8());
      if (name == "DynamicResolution" && !m.atEnd()) state = (int)m.u8();
    }
  }
  // Sets the encodings and waits for the "DynamicResolution" state when it
  // did not come before ServerInit.
  void start() {
    c.setPixelFormat(c.pf);
    c.setEncodings({0, kDesktopSizeEnc});
    for (int i = 0; i < 50 && state < 0; i++) {
      rfbtest::RfbTestClient::Message m = c.readMessage();
      if (m.type == 18 && m.extName == "DynamicResolution" && m.text.size() == 1)
        state = (uint8_t)m.text[0];
    }
  }
  void requestSize(uint32_t w, uint32_t h) {
    c.write(Bytes::framed(Bytes().u16(18).str8("DynamicResolution").u32(w).u32(h).s));
  }
  // Asks for updates until the framebuffer has the size; the close text
  // when the server closed instead.
  bool resizedTo(int w, int h, std::string* closeText) {
    try {
      for (int i = 0; i < 40; i++) {
        c.updateRequest(true, 0, 0, c.fbWidth, c.fbHeight);
        rfbtest::RfbTestClient::Message m;
        do {
          m = c.readMessage();
          if (m.type == 19) {
            *closeText = m.text;
            return false;
          }
        } while (m.type != 0);
        for (const auto& r : m.rects)
          if (r.encoding == kDesktopSizeEnc) {
            sizes.push_back(std::to_string(r.w) + "x" + std::to_string(r.h));
            if (r.w == w && r.h == h) return true;
          }
      }
    } catch (rfbtest::ClientError& e) {
      *closeText = std::string("(closed: ") + e.what() + ")";
    }
    return false;
  }
  int state = -1;
  std::vector<std::string> sizes;  // of the DesktopSize rectangles seen
};

// A viewer allowed to resize (AllowDynamicResolution on, input rights)
// resizes the real X screen: it gets the new size as DesktopSize and
// xdpyinfo and xrandr show it. A size past the framebuffer is clamped to
// it with a warning; one past the protocol's limit closes that viewer
// with its text, and the server stays up for the next. Only the oldest
// viewer resizes.
TEST(XzelEndToEnd, AViewerResizesTheRealScreen) {
  NEED_TOOL("xdpyinfo");
  NEED_TOOL("xrandr");
  Server s(XZEL_LOOPBACK, {"-geometry", "1024x768", "DynamicResolutionMaxSize=1600x900",
                           "SecurityTypes=None", "AllowDynamicResolution=1"});
  ASSERT_TRUE(s.running()) << s.err();
  struct Case {
    const char* what;
    uint32_t w, h;
    int gotW, gotH;         // 0: the viewer is closed
    const char* warning;    // in the server's log, or null
    const char* closeText;  // when closed
  };
  const Case cases[] = {
      {"smaller", 800, 600, 800, 600, nullptr, nullptr},
      {"new size", 1280, 720, 1280, 720, nullptr, nullptr},
      {"past the framebuffer", 4000, 3000, 1600, 900,
       " warning - DynamicResolution: resolution too large: 4000x3000", nullptr},
      {"past the limit", 32768, 600, 0, 0, nullptr, "Width 32768 is unsupported"},
      {"zero height", 800, 0, 0, 0, nullptr, "Height 0 is unsupported"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    try {
      FramedViewer v(s.port());
      v.start();
      ASSERT_EQ(v.state, 1);
      const int beforeW = v.c.fbWidth, beforeH = v.c.fbHeight;
      v.requestSize(k.w, k.h);
      std::string closed;
      if (k.gotW) {
        EXPECT_TRUE(v.resizedTo(k.gotW, k.gotH, &closed)) << closed << "\n" << s.err();
        const std::string size = std::to_string(k.gotW) + "x" + std::to_string(k.gotH);
        EXPECT_NE(s.run("xdpyinfo").find("dimensions:    " + size + " pixels"), std::string::npos);
        EXPECT_NE(s.run("xrandr").find("current " + std::to_string(k.gotW) + " x " +
                                       std::to_string(k.gotH)),
                  std::string::npos)
            << s.run("xrandr");
      } else {
        // Closed with the reason, which the server logs.
        EXPECT_FALSE(v.resizedTo(beforeW + 1, beforeH, &closed));
        EXPECT_EQ(closed.rfind("(closed", 0), 0u) << closed;
        EXPECT_NE(s.err().find(k.closeText), std::string::npos);
        const std::string size = std::to_string(beforeW) + "x" + std::to_string(beforeH);
        EXPECT_NE(s.run("xdpyinfo").find("dimensions:    " + size + " pixels"), std::string::npos);
      }
      if (k.warning) {
        EXPECT_NE(s.err().find(k.warning), std::string::npos);
      }
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_TRUE(s.alive());
  }
  // While one viewer controls the size, another is told it does not, and
  // its request leaves the screen as it is.
  try {
    FramedViewer first(s.port());
    first.start();
    EXPECT_EQ(first.state, 1);
    FramedViewer second(s.port());
    second.start();
    EXPECT_EQ(second.state, 0);
    second.requestSize(800, 600);
    first.requestSize(1280, 720);
    std::string closed;
    EXPECT_TRUE(first.resizedTo(1280, 720, &closed)) << closed;
    usleep(300000);
    EXPECT_NE(s.run("xdpyinfo").find("dimensions:    1280x720 pixels"), std::string::npos);
    for (const std::string& size : first.sizes)
      EXPECT_NE(size, "800x600");
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
  EXPECT_TRUE(s.alive());
}

// With RecordQuery on, two viewers ask to record: the UI program is asked
// one question at a time, the second only after the first answer (it
// answers when a viewer's clipboard text says so); until the last answer
// no viewer's keys reach the X client while clipboard text still reaches
// the UI program; each answer reaches its viewer and then keys flow again.
TEST(XzelEndToEnd, RecordingQuestionsHoldBackKeysUntilTheUiAnswers) {
  NEED_SERVER();
  Installed x({"RecordQuery=1"});
  ASSERT_TRUE(x.running()) << x.err();
  ASSERT_TRUE(x.recorded("args\tvirtual\t")) << x.err();
  KeyClient client(x.server->display());
  ASSERT_NE(client.d, nullptr);
  auto answerOf = [](ExtViewerAt& v) {
    std::vector<std::string> answer;
    for (int i = 0; i < 100 && answer.empty(); i++) {
      v.v.sync();
      answer = v.v.take("ScreenRecord");
    }
    return answer;
  };
  try {
    ExtViewerAt a(x.port), b(x.port);
    for (ExtViewerAt* v : {&a, &b}) {
      v->v.login(1, {"ScreenRecord"});
      v->v.sync();
      // May record only by asking.
      EXPECT_EQ(v->v.take("ScreenRecord"), std::vector<std::string>{Bytes().u8(0).u8(0).u8(1).s});
    }
    a.key(XK_a);
    EXPECT_EQ(client.nextKey(), KeySym(XK_a)) << x.err();
    a.v.ext("ScreenRecord", Bytes().u8(2).u16(5).s);
    // The question names the viewer's user, a login without a name here.
    const std::string question = recordingQuestion(anonymous());
    EXPECT_EQ(x.recordedLine("recordQuery"), "recordQuery\t5\t" + question) << x.err();
    b.v.ext("ScreenRecord", Bytes().u8(2).u16(6).s);
    b.key(XK_b);
    a.key(XK_c);
    a.v.c.cutText("answer:1");
    EXPECT_EQ(answerOf(a), std::vector<std::string>{Bytes().u8(1).u8(1).u8(1).u8(0).s});
    EXPECT_EQ(x.recordedLine("recordQuery\t6"), "recordQuery\t6\t" + question) << x.err();
    a.key(XK_d);
    b.v.c.cutText("answer:0");
    EXPECT_EQ(answerOf(b), std::vector<std::string>{Bytes().u8(1).u8(0).u8(1).u8(0).s});
    b.key(XK_e);
    EXPECT_EQ(client.nextKey(), KeySym(XK_e)) << x.err();
    // The second question came only after the first answer.
    std::vector<std::string> order;
    for (const std::string& l : lines(x.record))
      if (l.rfind("recordQuery", 0) == 0 || l.rfind("clientCutText\tanswer", 0) == 0)
        order.push_back(l.substr(0, l.find('\t', l.find('\t') + 1)));
    EXPECT_EQ(order, (std::vector<std::string>{"recordQuery\t5", "clientCutText\tanswer:1",
                                               "recordQuery\t6", "clientCutText\tanswer:0"}));
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << x.err();
  }
}

// A viewer's chat reaches the UI program ("ChatStart", "ChatMsg"); the UI
// program's chat window opening reaches the viewer as status 2.
TEST(XzelEndToEnd, ChatPassesBetweenAViewerAndTheUiProgram) {
  NEED_SERVER();
  Installed x({});
  ASSERT_TRUE(x.running()) << x.err();
  ASSERT_TRUE(x.recorded("args\tvirtual\t")) << x.err();
  try {
    ExtViewerAt a(x.port);
    a.v.login(1, {"Chat"});
    a.v.sync();
    a.v.ext("Chat", Bytes().u8(0).s);
    a.v.ext("Chat", Bytes().u8(1).str32("hello desktop").s);
    EXPECT_TRUE(x.recorded("ChatStart")) << x.err();
    // No user name under None; the connection's name; the text.
    const std::string msg = x.recordedLine("ChatMsg\t\t");
    EXPECT_NE(msg.find("\t127.0.0.1"), std::string::npos) << msg;
    EXPECT_TRUE(msg.ends_with("\thello desktop")) << msg << x.err();
    a.v.c.cutText("chat:1");
    std::vector<std::string> status;
    for (int i = 0; i < 100 && status.empty(); i++) {
      a.v.sync();
      status = a.v.take("Chat");
    }
    EXPECT_EQ(status, std::vector<std::string>{Bytes().u8(2).u32(2).s});
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << x.err();
  }
}

// A viewer of generation 3 knows no extensions. Beside a generation-4
// viewer that chats, asks to record and holds floor control, the old one
// gets only the classic messages (its test viewer fails on any other), and
// under policy 2 its keys wait while the other holds control and drive once
// it released control.
TEST(XzelEndToEnd, AGenerationThreeViewerGetsNoExtensionTraffic) {
  NEED_SERVER();
  Installed x({"RecordQuery=1", "FloorControlEnable=1", "FloorControlAllowLegacyClients=2"});
  ASSERT_TRUE(x.running()) << x.err();
  ASSERT_TRUE(x.recorded("args\tvirtual\t")) << x.err();
  KeyClient client(x.server->display());
  ASSERT_NE(client.d, nullptr);
  // The extension messages of name that a got, waiting a while for one.
  auto got = [](ExtViewerAt& a, const char* name) {
    std::vector<std::string> out;
    for (int i = 0; i < 100 && out.empty(); i++) {
      a.v.sync();
      out = a.v.take(name);
    }
    return out;
  };
  try {
    ExtViewerAt old(x.port), a(x.port);
    ASSERT_TRUE(old.v.loginV3());
    a.v.login(1, {"Chat", "ScreenRecord", "FloorControl_v2"});
    a.v.sync();
    // a took control at its ClientInit; old's keys wait.
    EXPECT_EQ(got(a, "FloorControl_v2").back(), Bytes().u8(1).u8(1).s);
    EXPECT_EQ(got(a, "ScreenRecord"), std::vector<std::string>{Bytes().u8(0).u8(0).u8(1).s});
    old.key(XK_a);
    a.key(XK_b);
    EXPECT_EQ(client.nextKey(), KeySym(XK_b)) << x.err();
    // The chat window opens and a's question is asked and answered.
    a.v.c.cutText("chat:1");
    EXPECT_EQ(got(a, "Chat"), std::vector<std::string>{Bytes().u8(2).u32(2).s});
    a.v.ext("ScreenRecord", Bytes().u8(2).u16(7).s);
    EXPECT_TRUE(x.recorded("recordQuery\t7\t")) << x.err();
    old.v.sync();
    a.v.c.cutText("answer:0");
    EXPECT_EQ(got(a, "ScreenRecord"), std::vector<std::string>{Bytes().u8(1).u8(0).u8(1).u8(0).s});
    // a lets go: nobody holds control, and old drives.
    a.v.ext("FloorControl_v2", Bytes().u8(0).s);
    EXPECT_EQ(got(a, "FloorControl_v2").back(), Bytes().u8(1).u8(0).s);
    old.key(XK_c);
    EXPECT_EQ(client.nextKey(), KeySym(XK_c)) << x.err();
    old.v.sync();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << x.err();
  }
}

}  // namespace
