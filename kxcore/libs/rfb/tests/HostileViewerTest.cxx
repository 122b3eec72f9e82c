// Viewers that behave badly without sending anything malformed: one that
// stops reading, huge encoding lists, scattered requests, updates of more
// rectangles than a header can count, many extension names, 24-bit pixels,
// runs of empty frames. None may stall the loop, grow memory without bound
// or desynchronise a viewer.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "RfbTestUtil.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfbenc/encodingNames.h"

namespace rfbtest {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A server connection over a socket pair with a desktop of the given size;
// the viewer is a RfbTestClient (3.8, None, rgb888 at 32 bpp) whose waits
// run the loop (its own, or one shared with other sessions) and answer the
// requests.
struct Session {
  Session(int width, int height, io::FdSelectManager* shared = nullptr)
      : ownLoop(shared ? nullptr : std::make_unique<io::FdSelectManager>(true)),
        loop(shared ? *shared : *ownLoop),
        desktop(rfb::PixelFormat::native24(), rfb::Rect(0, 0, width, height)),
        deadline(Clock::now() + std::chrono::seconds(90)) {
    registerAll();
    fillPattern(desktop);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    viewerFd = fds[1];
    conn = std::make_unique<TestServerConn>(secTypes.manager(), &desktop);
    fdio = new io::FdIo(fds[0]);
    viewer = std::make_unique<RfbTestClient>(viewerFd, [this] {
      pump();
      waits++;
      return Clock::now() < deadline;
    });
  }
  ~Session() {
    if (conn) conn->releaseIo();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    conn.reset();
    close(viewerFd);
  }
  // A pass of the loop; then every session on it answers its requests.
  void pump() {
    loop.processEvents(2);
    for (Session* s : onLoop)
      s->answer();
  }
  void answer() {
    if (!conn) return;
    if (conn->isClosed())
      conn->releaseIo();
    else
      conn->answerRequests();
  }
  void start() {
    conn->attach(fdio);
    RfbTestClient& c = *viewer;
    EXPECT_EQ(c.readServerVersion(), versionText(4, 1));
    c.sendVersion(3, 8);
    EXPECT_EQ(c.u8(), 1);
    EXPECT_EQ(c.u8(), 1);
    c.write(std::string(1, '\1'));
    EXPECT_EQ(c.u32(), 0u);
    c.write(std::string(1, '\1'));
    c.readServerInit();
    c.setPixelFormat(WirePixelFormat());
    c.setEncodings({rfb::kEncodingRaw});
  }

  std::unique_ptr<io::FdSelectManager> ownLoop;
  io::FdSelectManager& loop;
  TestSecTypes secTypes{{1}};
  rfb::ManagedPixelBuffer desktop;
  Clock::time_point deadline;
  int waits = 0;  // passes of the loop the viewer waited for
  int viewerFd = -1;
  std::unique_ptr<TestServerConn> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection
  std::unique_ptr<RfbTestClient> viewer;
  std::vector<Session*> onLoop{this};  // not owned
};

// One viewer asks for full-screen updates and reads nothing, another on the
// same loop is served as usual: the stuck one's unsent output stays near its
// bound (it used to grow to the 128 MiB buffer limit, then the loop blocked
// in the write), and it is closed once its stream time-out has passed on the
// timers' clock.
using HostileViewerTimers = zeltest::FakeClock;

TEST_F(HostileViewerTimers, ViewerThatStopsReadingIsDeferredThenClosed) {
  const int kTimeoutMs = 600;
  const int kStepMs = 20;
  io::FdSelectManager loop(true);
  Session normal(256, 256, &loop);
  Session stuck(256, 256, &loop);
  normal.onLoop = stuck.onLoop = {&normal, &stuck};
  normal.start();
  stuck.start();
  stuck.conn->setStreamTimeout(kTimeoutMs);
  RfbTestClient& s = *stuck.viewer;

  const int frame = 256 * 256 * 4;
  const int bound = stuck.conn->outputBound();
  EXPECT_GE(bound, 2 * frame);
  EXPECT_LE(bound, 4 * frame);
  plattest::LogCapture log({"SConnection"});
  int elapsedMs = 0;
  int mostUnsent = 0;
  int mostWaits = 0;
  int served = 0;
  while (!stuck.conn->isClosed() && elapsedMs < kTimeoutMs + 3000) {
    s.updateRequest(false, 0, 0, 256, 256);
    int before = normal.waits;
    normal.viewer->updateRequest(false, 0, 0, 32, 32);
    RfbTestClient::Message m = normal.viewer->readMessage();
    EXPECT_EQ(m.type, 0);
    mostWaits = std::max(mostWaits, normal.waits - before);
    served++;
    mostUnsent = std::max(mostUnsent, stuck.conn->unsentOutput());
    advanceMs(kStepMs);
    elapsedMs += kStepMs;
    normal.pump();
  }
  ASSERT_TRUE(stuck.conn->isClosed());
  EXPECT_STREQ(stuck.conn->getCloseReason().type(), "WriteTimeout");
  EXPECT_TRUE(stuck.conn->outputAbandoned());
  EXPECT_TRUE(log.contains("Closing connection: the viewer took too little of its output"));
  // A notice, not an error: the server working as meant.
  for (size_t i = 0; i < log.texts.size(); i++)
    if (log.texts[i].rfind("Closing connection: the viewer took", 0) == 0) {
      EXPECT_EQ(log.levels[i], 10);
    }
  // The time-out counts from when the output first went over the bound.
  EXPECT_GE(elapsedMs, kTimeoutMs);
  EXPECT_LT(elapsedMs, kTimeoutMs + 1500);
  // Never more than the bound and the update that crossed it.
  EXPECT_LE(mostUnsent, bound + frame + 4096);
  EXPECT_GT(served, kTimeoutMs / kStepMs);
  // Each answer within a few passes, however far behind the other viewer is.
  EXPECT_LE(mostWaits, 3);
  // Released without waiting for its output: the stuck viewer reaches the
  // end of the stream.
  bool ended = false;
  char buf[65536];
  const auto endBy = Clock::now() + std::chrono::seconds(10);
  while (!ended && Clock::now() < endBy) {
    normal.pump();
    ssize_t n = recv(stuck.viewerFd, buf, sizeof(buf), MSG_DONTWAIT);
    ended = n == 0 || (n < 0 && errno != EAGAIN);
  }
  EXPECT_TRUE(ended);
  // The other viewer is still served.
  normal.viewer->updateRequest(false, 0, 0, 32, 32);
  EXPECT_EQ(normal.viewer->readMessage().type, 0);
}

// SetEncodings of 65535 entries with the status log on: the log line names
// a bounded number of them, and the loop is not held up (building the whole
// list took 2.3 s, quadratic in the text's length; now a few hundred ms
// under the sanitizers on a loaded machine).
TEST(HostileViewer, HugeEncodingListIsLoggedInBrief) {
  MemServer s;
  s.startNormal(3, 8);
  plattest::LogCapture log({"SConnection"});
  Bytes msg;
  msg.u8(2).u8(0).u16(65535);
  for (int i = 0; i < 65535; i++)
    msg.s32(i % 2 ? rfb::kEncodingRaw : 1000 + i);
  auto begin = Clock::now();
  s.feed(msg.s);
  double ms = msSince(begin);
  EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
  EXPECT_EQ(s.conn->peerEncs.size(), 65535u);
  EXPECT_LT(ms, 1500.0);
  bool found = false;
  for (const std::string& l : log.texts) {
    if (l.rfind("Encodings ", 0) != 0) continue;
    found = true;
    EXPECT_LT(l.size(), 4096u);
    EXPECT_NE(l.find("(65535 in all)"), std::string::npos) << l.substr(0, 200);
  }
  EXPECT_TRUE(found);
}

// 100000 scattered 1x1 requests: every one is read and the update covers
// every pixel asked for. What they cost (a pile of boxes kept one by one
// took 16.8 s) is bench_hostileviewer's figure.
TEST(HostileViewer, ScatteredRequestsStayCheap) {
  Session s(1024, 768);
  s.start();
  const int kRequests = 100000;
  Bytes many;
  std::vector<rfb::Rect> asked;
  for (int i = 0; i < kRequests; i++) {
    int x = int((int64_t(i) * 7919) % 1024);
    int y = int((int64_t(i) * 104729 / 1024) % 768);
    asked.emplace_back(x, y, x + 1, y + 1);
    many.u8(3).u8(0).u16(unsigned(x)).u16(unsigned(y)).u16(1).u16(1);
  }
  auto begin = Clock::now();
  s.viewer->write(many.s);
  // Until the server has read them all and answered.
  while (s.conn->requests.size() < size_t(kRequests) && msSince(begin) < 60000)
    s.pump();
  // The answer may come as several updates; read until every pixel arrived.
  rfb::Region wanted;
  wanted.addRects(int(asked.size()), asked.data());
  rfb::Region got;
  bool complete = false;
  while (!complete && msSince(begin) < 60000) {
    RfbTestClient::Message m = s.viewer->readMessage();
    ASSERT_EQ(m.type, 0);
    std::vector<rfb::Rect> rects;
    for (const auto& r : m.rects)
      rects.emplace_back(r.x, r.y, r.x + r.w, r.y + r.h);
    got.addRects(int(rects.size()), rects.data());
    complete = wanted.subtract(got).isEmpty();
  }
  EXPECT_TRUE(complete);
  EXPECT_EQ(s.conn->requests.size(), size_t(kRequests));
}

// An update of more than 65535 rectangles goes as several updates, each
// counting what it carries (the 16-bit count wrapped: 70000 announced as
// 4464, and the viewer read pixels as its next message).
TEST(HostileViewer, UpdateOfMoreRectanglesThanTheHeaderCounts) {
  const int kWidth = 512, kHeight = 300;
  Session s(kWidth, kHeight);
  s.start();
  // Isolated pixels, shifted on every other row so that no two bands merge.
  std::vector<rfb::Rect> dots;
  for (int y = 0; y < kHeight; y++)
    for (int x = y % 2; x < kWidth; x += 2)
      dots.emplace_back(x, y, x + 1, y + 1);
  ASSERT_GT(dots.size(), 70000u);
  rfb::Region changed;
  changed.addRects(int(dots.size()), dots.data());
  ASSERT_EQ(size_t(changed.numRects()), dots.size());
  // The viewer's framebuffer starts as the desktop's opposite.
  s.viewer->fb.assign(s.viewer->fb.size(), 0);
  s.conn->writeUpdate(changed);
  s.conn->bell();
  size_t rects = 0;
  int updates = 0;
  RfbTestClient::Message m;
  while ((m = s.viewer->readMessage()).type == 0) {
    EXPECT_LE(m.rects.size(), 65535u);
    rects += m.rects.size();
    updates++;
  }
  EXPECT_EQ(m.type, 2);  // the bell, read in step
  EXPECT_EQ(rects, dots.size());
  EXPECT_EQ(updates, 2);
  // Every dot has the desktop's pixel.
  int stride = 0;
  const uint8_t* pixels = s.desktop.getPixelsR(s.desktop.getRect(), &stride);
  size_t bad = 0;
  for (const rfb::Rect& d : dots) {
    uint32_t v = 0;
    std::memcpy(&v, pixels + (size_t(d.tl.y) * size_t(stride) + size_t(d.tl.x)) * 4, 4);
    rfb::Rgba c;
    s.desktop.getPF().rgbaFromPixel(v, c, nullptr);
    const uint8_t* got = &s.viewer->fb[(size_t(d.tl.y) * kWidth + size_t(d.tl.x)) * 4];
    if (got[2] != c.red || got[1] != c.green || got[0] != c.blue) bad++;
  }
  EXPECT_EQ(bad, 0u);
}

// A viewer may enable the extensions this server knows and a few names it
// does not; a million names took 336 MB. Beyond the limit the connection
// closes.
TEST(HostileViewer, UnknownExtensionNamesAreBounded) {
  MemServer s;
  CountingExtension known;
  s.startNormal(4, 1);
  s.conn->enableExtension(&known, true);
  std::string msgs;
  for (size_t i = 0; i < rfb::Connection::kMaxUnknownPeerExtensions; i++)
    msgs += Bytes::framed(Bytes().u16(17).str8("Unknown" + std::to_string(i)).u8(1).s);
  msgs += Bytes::framed(Bytes().u16(17).str8("Count").u8(1).s);
  // Enabling a name again costs nothing.
  msgs += Bytes::framed(Bytes().u16(17).str8("Unknown0").u8(1).s);
  s.feed(msgs);
  EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
  EXPECT_EQ(s.conn->peerExts.size(), rfb::Connection::kMaxUnknownPeerExtensions + 1);
  // Disabling frees a place.
  s.feed(Bytes::framed(Bytes().u16(17).str8("Unknown0").u8(0).s));
  s.feed(Bytes::framed(Bytes().u16(17).str8("Another").u8(1).s));
  EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
  s.feed(Bytes::framed(Bytes().u16(17).str8("OneTooMany").u8(1).s));
  EXPECT_TRUE(s.conn->isClosed());
  EXPECT_EQ(s.conn->peerExts.count("OneTooMany"), 0u);
  bool found = false;
  for (const std::string& e : s.conn->closeErrors)
    found = found || e.find("too many unknown extensions") != std::string::npos;
  EXPECT_TRUE(found) << s.conn->summary();
  s.conn->disableExtensions();
}

// RFB allows 8, 16 and 32 bits per pixel; a 24-bit format is refused, as
// some encoders sent rectangle headers without bodies for it.
TEST(HostileViewer, TwentyFourBitFormatsAreRefused) {
  struct Case {
    const char* name;
    WirePixelFormat pf;
    bool refused;
  };
  const Case cases[] = {
      {"24 bpp", {24, 24, false, true, 255, 255, 255, 16, 8, 0}, true},
      {"24 bpp big-endian", {24, 24, true, true, 255, 255, 255, 0, 8, 16}, true},
      {"32 bpp", {32, 24, false, true, 255, 255, 255, 16, 8, 0}, false},
      {"16 bpp", {16, 16, false, true, 31, 63, 31, 11, 5, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServer s;
    s.startNormal(3, 8);
    s.feed(Bytes().u8(0).u8(0).u16(0).raw(c.pf.encode()).s);
    EXPECT_EQ(s.conn->isClosed(), c.refused) << s.conn->summary();
    if (!c.refused) continue;
    bool found = false;
    for (const std::string& e : s.conn->closeErrors)
      found = found || e.find("bad pixel format") != std::string::npos;
    EXPECT_TRUE(found) << s.conn->summary();
  }
}

// Empty frames cost nothing to drop: a run longer than the input buffer
// (8400 headers filled its 16800 bytes and ended the connection), between
// messages and inside one.
TEST(HostileViewer, RunsOfEmptyFramesAreConsumed) {
  struct Case {
    const char* name;
    size_t cut;  // bytes of the key event before the run; 0: before it
  };
  const Case cases[] = {{"between messages", 0}, {"after the type", 2}, {"inside the padding", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(64, 48);
    s.conn->attach(s.fdio);
    RfbTestClient& v = *s.viewer;
    EXPECT_EQ(v.readServerVersion(), versionText(4, 1));
    v.sendVersion(4, 1);
    EXPECT_EQ(v.u8(), 1);
    EXPECT_EQ(v.u8(), 1);
    v.write(std::string(1, '\1'));
    EXPECT_EQ(v.u32(), 0u);
    v.framedMode = true;
    v.sendMsg(Bytes().u16(16).u8(1).s);
    v.readServerInit();
    const std::string empties(2 * 40000, '\0');
    // A key event: type 4, down, padding, keysym.
    const std::string key = Bytes().u16(4).u8(1).u16(0).u32(0x61).s;
    std::string bytes;
    if (c.cut)
      bytes = Bytes().u16(unsigned(c.cut)).raw(key.substr(0, c.cut)).s + empties +
              Bytes().u16(0x8000 | unsigned(key.size() - c.cut)).raw(key.substr(c.cut)).s;
    else
      bytes = empties + Bytes::framed(key);
    v.write(bytes);
    auto begin = Clock::now();
    while (s.conn->keys.empty() && !s.conn->isClosed() && msSince(begin) < 10000)
      s.pump();
    EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
    ASSERT_EQ(s.conn->keys.size(), 1u);
    EXPECT_EQ(s.conn->keys[0].keysym, 0x61u);
  }
}

}  // namespace
}  // namespace rfbtest
