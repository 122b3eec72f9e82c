/*
 * Runs the agent proxy between a recording server and a fake agent on a real socket pair. Messages
 * from the agent, sent whole or as cut-up bytes, become server calls that are kept as text and
 * compared in order; calls on the proxy become messages collected in FakeAgent::got. FakeMgr notes
 * when an agent is ready and when it is gone. It all happens on one thread, so nothing moves until
 * pump() runs the loop, and timers advance only through advance() on the fake clock. The first
 * recorded call is normally the 300x200 screen that start() sets, which is why many counts begin
 * at one.
 */
#include "svr/SDesktopAgent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "agent/SServer.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "kxutil/Fonts.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/unix/SharedMemPosix.h"
#include "plat/unix/SharedMemSysV.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ColourMap.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/ManagedPixelBuffer.h"
#include "svr/AgentInitCheck.h"

namespace {

using agent::FromAgentMsg;
using agent::ToAgentMsg;

// Boxes are written as left,top-right,bottom with the right and bottom edges exclusive, joined by
// "+": two boxes give "0,0-10,10+20,20-30,30". A region without boxes gives "none".
std::string regionText(const rfb::Region& r) {
  std::string s;
  for (const rfb::RgnRect& b : r)
    s += (s.empty() ? "" : "+") + std::to_string(b.x1) + "," + std::to_string(b.y1) + "-" +
         std::to_string(b.x2) + "," + std::to_string(b.y2);
  return s.empty() ? "none" : s;
}

// Every call of the proxy, as text.
class RecordingServer : public agent::SServer {
 public:
  // Only the pointer is kept, so pixels read through pb later show what the buffer holds by then,
  // such as a blank area or the failure screen.
  void setPixelBuffer(rfb::PixelBuffer* b) override {
    pb = b;
    calls.push_back("setPixelBuffer " + std::to_string(b->width()) + "x" +
                    std::to_string(b->height()));
  }
  void setColourMapEntries(int first, int n) override {
    calls.push_back("setColourMapEntries " + std::to_string(first) + " " + std::to_string(n));
  }
  // The length bounds the copy, so the text needs no terminator.
  void serverCutText(uint32_t length, const char* text) override {
    calls.push_back("serverCutText " + std::string(text, length));
  }
  void bell() override { calls.push_back("bell"); }
  // Asked by the proxy and not recorded; the answer decides whether it requests further updates
  // from the agent.
  bool isUpdateWanted() override { return updateWanted; }
  void desktopFailure(const plat::Exception& e) override {
    calls.push_back(std::string("desktopFailure ") + e.message());
  }
  void closeClients(const rfb::ConnClose& r) override {
    calls.push_back(std::string("closeClients ") + r.message() + " " + r.type() + " " +
                    std::to_string(r.code()));
  }
  void addUpdate(const rfb::UpdateInfo& info) override {
    calls.push_back("addUpdate copied " + regionText(info.copied) + " by " +
                    std::to_string(info.copyDelta.x) + "," + std::to_string(info.copyDelta.y) +
                    " changed " + regionText(info.changed));
  }
  void setCursor(const rfb::Cursor* c) override {
    // A null cursor is a valid call and means that none is shown.
    if (!c) {
      calls.push_back("setCursor none");
      return;
    }
    int stride;
    // The first byte is taken from the top left of the cursor's own rectangle, enough to tell that
    // the image data arrived.
    const uint8_t* p = const_cast<rfb::Cursor*>(c)->image().getPixelsR(c->getRect(), &stride);
    calls.push_back("setCursor " + std::to_string(c->width()) + "x" + std::to_string(c->height()) +
                    " hotspot " + std::to_string(c->hotspot().x) + "," +
                    std::to_string(c->hotspot().y) + " first byte " + std::to_string(p[0]));
  }
  void setCursorPos(const plat::Point& p) override {
    calls.push_back("setCursorPos " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void setName(const char* name) override { calls.push_back(std::string("setName ") + name); }
  void localInputStarted() override { calls.push_back("localInputStarted"); }
  // The cases expect a blank region to arrive as addUpdate, so a call here would show up as a
  // mismatch in the recorded list.
  void setBlankRegion(const rfb::Region& r) override {
    calls.push_back("setBlankRegion " + regionText(r));
  }

  std::vector<std::string> calls;
  rfb::PixelBuffer* pb = nullptr;  // not owned
  bool updateWanted = false;
};

// start() and stop() do nothing, so no agent process is launched; connect() supplies one instead.
// readies gets true when an agent is taken on and false when it leaves, while closes counts only
// the ends reported through agentClosed().
class FakeMgr : public svr::AgentMgr {
 public:
  FakeMgr() : svr::AgentMgr(nullptr) {}
  void start(bool) override {}
  void stop() override {}
  void agentReady(bool ready) override { readies.push_back(ready); }
  void agentClosed() override { closes++; }
  std::vector<bool> readies;
  int closes = 0;
};

// The agent's end of the channel: the real channel and reader, everything
// the server sent, and the sending of the agent's messages.
struct FakeAgent : io::MsgIpc::Reader {
  // Registered without a name, the reader gets the messages of all names; AgentMsgReader tells
  // them apart.
  explicit FakeAgent(int fd) : channel(nullptr, "Server") {
    setIpc(&channel);
    channel.addReader(nullptr, this);
    channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
  }
  // The reader is taken off the channel before the channel closes. The proxy learns of the close
  // only when the loop next runs, so tests pump after agent.reset().
  ~FakeAgent() override {
    channel.removeReader(this);
    setIpc(nullptr);
    channel.close(false);
  }
  // A message not yet read to its end returns false and adds nothing, so got holds whole messages
  // in the order of their arrival.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    ToAgentMsg m;
    if (!reader.read(name, in, m)) return false;
    got.push_back(std::move(m));
    return true;
  }
  // The last argument flushes; with false the message waits for a later one to take it along.
  void send(const FromAgentMsg& m) { agent::sendAgentMsg(channel, m, true); }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const ToAgentMsg& m : got)
      n.push_back(agent::agentMsgName(m));
    return n;
  }
  io::MsgIpc channel;
  agent::AgentMsgReader reader;
  std::vector<ToAgentMsg> got;
};

// What the owner of a segment sends for another process to attach to it; the tests put these bytes
// into a frame message unchanged.
std::string descriptorOf(plat::SharedMem& mem) {
  rdr::MemOutStream os;
  mem.send(os);
  return std::string(static_cast<const char*>(os.data()), os.length());
}

// The pixels a buffer reads back for r, as 32-bit values.
std::vector<uint32_t> pixelsOf(rfb::PixelBuffer& pb, const rfb::Rect& r) {
  // The stride counts pixels, not bytes, and p points at the top left of r, so row y begins at p[y
  // * stride]. Only buffers of 32 bits per pixel can be read this way.
  int stride;
  const uint32_t* p = reinterpret_cast<const uint32_t*>(pb.getPixelsR(r, &stride));
  std::vector<uint32_t> out;
  for (int y = 0; y < r.height(); y++)
    for (int x = 0; x < r.width(); x++)
      out.push_back(p[y * stride + x]);
  return out;
}

// The proxy with a recording server and manager, a fake agent over a real
// socket pair, the event loop on a fake clock, and a runtime directory of
// its own for the segments' records.
class SDesktopAgentTest : public ::testing::Test {
 protected:
  // The system root has to point into the test's own directory before the proxy or a segment is
  // made, and the fonts have to be registered before the failure text is drawn.
  void SetUp() override {
    if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
    os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
    std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    // mkdir() applies the umask to its mode, so the full 01777 needs a separate chmod().
    chmod(tmp.c_str(), 01777);
    os::setSystemRoot(dir.path().c_str());
    kxutil::registerBuiltInFonts();
    proxy = std::make_unique<svr::SDesktopAgent>(&mgr, params);
  }
  // The proxy goes while the system root still points at the test's directory. After a skipped
  // SetUp() both pointers are null and the resets do nothing.
  void TearDown() override {
    agent.reset();
    proxy.reset();
    os::setSystemRoot(nullptr);
  }

  // A new agent connects; returns it.
  FakeAgent& connect() {
    int fds[2];
    os::makeSocketPair(fds);
    agent = std::make_unique<FakeAgent>(fds[1]);
    // The new end is handed over before the loop runs again, so an agent that is merely replaced
    // here is not counted in closes.
    proxy->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    pump();
    return *agent;
  }
  // Runs at most 200 rounds without blocking and does not say whether the condition came true, so
  // callers check the result themselves. Without a condition all 200 rounds run, which is also how
  // a test shows that nothing more happens. The fake clock stands still meanwhile.
  void pump(const std::function<bool()>& until = nullptr) {
    for (int i = 0; i < 200; i++) {
      loop.processEvents(0);
      if (until && until()) return;
    }
  }
  // The clock moves first; the rounds that follow let the timers that have come due fire.
  void advance(int ms) {
    clock.advanceMs(ms);
    pump();
  }
  // n is a size noted earlier. The list only grows, so the result is what was recorded after that
  // moment.
  std::vector<std::string> callsSince(size_t n) {
    return std::vector<std::string>(server.calls.begin() + long(n), server.calls.end());
  }
  // Sends a segment-backed frame of w x h (stride w) and waits for it.
  void sendSegment(plat::SharedMem& shm, int w, int h, int stride = 0) {
    agent::AgentSetPixelBuffer m;
    m.pf = rfb::PixelFormat::native24();
    m.rect = rfb::Rect(0, 0, w, h);
    // A stride of 0 stands for the width; a larger one leaves unused pixels at the end of each
    // row.
    m.stride = uint32_t(stride ? stride : w);
    m.newSegment = true;
    m.segment.bytes = descriptorOf(shm);
    const size_t before = server.calls.size();
    agent->send(m);
    // A refused segment makes no server call, so a close ends the wait as well. If closes is still
    // above 0 from an earlier agent, the wait ends after one round; a test that needs the full
    // wait sets it to 0 first.
    pump([&] { return server.calls.size() > before || mgr.closes > 0; });
  }

  // Declared first and so destroyed last, after everything that may keep files in it.
  zeltest::TrustedDir dir{"zel-agent"};
  zeltest::ScopedFakeClock clock;
  io::FdSelectManager loop{true};
  FakeMgr mgr;
  // Null, so the proxy has no parameters to pass on: a new agent then gets "setLogLevel" and
  // "start" without a "setParams" before them.
  plat::Configuration* params = nullptr;
  RecordingServer server;
  std::unique_ptr<svr::SDesktopAgent> proxy;
  std::unique_ptr<FakeAgent> agent;
};

// What the failure screen must look like on a frame of that size.
std::vector<uint32_t> expectedFailureScreen(int w, int h) {
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, w, h));
  pb.fillRect(pb.getRect(), 0);
  // The 6 pixel margin keeps the text between 6 and 294 on a screen 300 wide, the limits the first
  // test checks.
  kxutil::fontFor(240, 400)->drawTextBlock(pb, LOC_TEXT("svr_capture_fail_msg"),
                                           rfb::Rect(6, 6, w - 6, h - 6), 0xFFFFFF, 1, 1);
  return pixelsOf(pb, pb.getRect());
}

TEST_F(SDesktopAgentTest, BeforeAnyAgentTheScreenIsBlackWithTheFailureText) {
  proxy->start(&server);
  ASSERT_EQ(server.calls, std::vector<std::string>{"setPixelBuffer 300x200"});
  EXPECT_EQ(proxy->getDesktopRect(), rfb::Rect(0, 0, 300, 200));
  const rfb::Rect all(0, 0, 300, 200);
  // The buffer is read through the pointer the server was given, so this is the picture that
  // viewers would get.
  const std::vector<uint32_t> got = pixelsOf(*server.pb, all);
  EXPECT_EQ(got, expectedFailureScreen(300, 200));
  // The text is there, white, inside the margin and centred.
  int left = 300, right = 0, top = 200, bottom = 0, white = 0;
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 300; x++) {
      const uint32_t p = got[size_t(y * 300 + x)];
      if (p == 0) continue;
      EXPECT_EQ(p, 0xFFFFFFu);
      white++;
      // The bounds start inverted, left at 300 and right at 0, so the first white pixel sets both.
      // right and bottom are exclusive, hence the + 1.
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  EXPECT_GT(white, 100);
  EXPECT_GE(left, 6);
  EXPECT_LE(right, 294);
  // Compares the two side margins: with text from 50 to 252 they are 50 and 48, a difference of 2,
  // which passes.
  EXPECT_LE(std::abs(left - (300 - right)), 4);
  EXPECT_LE(std::abs(top - (200 - bottom)), 6);
}

TEST_F(SDesktopAgentTest, DesktopCallsBecomeMessagesToTheAgent) {
  plat::Configuration config("AgentTestParams");
  plat::IntParameter level("AgentTestLevel", "", 5, false, &config);
  plat::StringParameter mode("AgentTestMode", "", "fast", false, &config);
  // The second argument is the priority; it travels with the value and comes back as the 20 in the
  // first "setParams".
  level.setParam("7", 20);
  // A proxy enters itself in mgr when built and clears the entry when destroyed, so the old one
  // has to go before its successor is made.
  proxy.reset();
  proxy = std::make_unique<svr::SDesktopAgent>(&mgr, &config);
  EXPECT_EQ(mgr.proxy(), proxy.get());
  // Set before the agent connects, so that "start" is followed at once by an "fbUpdateRequest".
  server.updateWanted = true;
  proxy->start(&server);
  FakeAgent& a = connect();
  EXPECT_EQ(mgr.readies, std::vector<bool>{true});
  proxy->keyEvent(0x61, true);
  proxy->pointerEvent(plat::Point(3, 4), 5, true);
  proxy->clientCutText(3, "abc");
  proxy->framebufferUpdateRequest();
  // A change while the agent is connected sends the changed parameter alone, not the whole list
  // again.
  level.setParam("9", 30);
  proxy->stop();
  // Ten messages: four when the agent connects (parameters, log level, start, update request) and
  // six for the calls above, from keyEvent() to stop().
  pump([&] { return a.got.size() >= 10; });
  EXPECT_EQ(a.names(),
            (std::vector<std::string>{"setParams", "setLogLevel", "start", "fbUpdateRequest",
                                      "keyEvent", "pointerEvent", "clientCutText",
                                      "fbUpdateRequest", "setParams", "stop"}));
  ASSERT_EQ(a.got.size(), 10u);
  const auto& all = std::get<agent::AgentSetParams>(a.got[0]).entries;
  // A parameter left at its default is sent too, with priority 0.
  EXPECT_EQ(all, (std::vector<agent::AgentParamEntry>{{"AgentTestMode", "fast", 0},
                                                      {"AgentTestLevel", "7", 20}}));
  const auto& key = std::get<agent::AgentKeyEvent>(a.got[4]);
  EXPECT_EQ(key.keysym, 0x61u);
  EXPECT_TRUE(key.down);
  const auto& ptr = std::get<agent::AgentPointerEvent>(a.got[5]);
  EXPECT_EQ(ptr.x, 3);
  EXPECT_EQ(ptr.y, 4);
  EXPECT_EQ(ptr.buttonMask, 5u);
  EXPECT_TRUE(ptr.relative);
  EXPECT_EQ(std::get<agent::AgentClientCutText>(a.got[6]).text, "abc");
  EXPECT_EQ(std::get<agent::AgentSetParams>(a.got[8]).entries,
            (std::vector<agent::AgentParamEntry>{{"AgentTestLevel", "9", 30}}));
  proxy.reset();
  EXPECT_EQ(mgr.proxy(), nullptr);
}

// One message of the agent and the call it must make.
struct MsgCase {
  const char* name;
  FromAgentMsg msg;
  std::vector<std::string> calls;
};

// The expected calls hold for a frame of 64 x 32 with no blank region set; the tests bring the
// proxy into that state before the first case and clear the region after each one.
std::vector<MsgCase> messageCases() {
  rfb::Region twoBoxes(rfb::Rect(0, 0, 10, 10));
  twoBoxes.assignUnion(rfb::Region(rfb::Rect(20, 20, 30, 30)));
  agent::AgentSetCursorImage cursor;
  cursor.present = true;
  cursor.pf = rfb::PixelFormat::native24();
  // The hotspot is the distance from the top left corner to the origin: with the corner at -1,-2
  // it is 1,2. The size is 3 x 4, so the image needs 3 * 4 * 4 = 48 bytes, and 0x7f is the 127 in
  // the expected text.
  cursor.rect = rfb::Rect(-1, -2, 2, 2);
  cursor.alphaThreshold = 100;
  cursor.data = std::string(3 * 4 * 4, '\x7f');
  // In "update clipped" the copy to 0,0-8,8 by 4,0 has its source at x from -4 to 4. The columns 0
  // to 3 would come from outside the frame and are reported as changed, 0,0-4,8, while 4,0-8,8
  // remains a copy. The changed box 60,30-100,100 is cut at the frame's edge to 60,30-64,32.
  return {
      {"bell", agent::AgentBell{}, {"bell"}},
      {"cut text", agent::AgentServerCutText{"hello"}, {"serverCutText hello"}},
      {"colours",
       agent::AgentSetColourMapEntries{3, {{1, 2, 3}, {4, 5, 6}}},
       {"setColourMapEntries 3 2"}},
      {"close clients",
       agent::AgentCloseClients{"Go away", "Refused", 13},
       {"closeClients Go away Refused 13"}},
      {"update",
       agent::AgentFbUpdate{rfb::Region(rfb::Rect(10, 0, 20, 10)), 10, 0, twoBoxes},
       {"addUpdate copied 10,0-20,10 by 10,0 changed 0,0-10,10+20,20-30,30"}},
      // Outside the 64 x 32 frame nothing is reported; a copy from outside
      // it is a change of its destination.
      {"update clipped",
       agent::AgentFbUpdate{rfb::Region(rfb::Rect(0, 0, 8, 8)), 4, 0,
                            rfb::Region(rfb::Rect(60, 30, 100, 100))},
       {"addUpdate copied 4,0-8,8 by 4,0 changed 0,0-4,8+60,30-64,32"}},
      {"no cursor", agent::AgentSetCursorImage{}, {"setCursor none"}},
      {"cursor", cursor, {"setCursor 3x4 hotspot 1,2 first byte 127"}},
      {"cursor position", agent::AgentSetCursorPos{5, 6}, {"setCursorPos 5,6"}},
      {"local input", agent::AgentLocalInput{}, {"localInputStarted"}},
      {"blank region",
       agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(1, 2, 3, 4))},
       {"addUpdate copied none by 0,0 changed 1,2-3,4"}},
      {"blank region clipped",
       agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(50, 20, 90, 90))},
       {"addUpdate copied none by 0,0 changed 50,20-64,32"}},
      {"frame of its own",
       agent::AgentInitRectAndPf{rfb::Rect(0, 0, 64, 32), rfb::PixelFormat::native24()},
       {"setPixelBuffer 64x32"}},
  };
}

// The wire bytes of one message as the agent's channel writes them; a
// given body replaces the message's own.
std::string wireBytes(const FromAgentMsg& m, const std::string* body = nullptr) {
  // A channel of its own writes into one end and the bytes are read from the other. Both happen on
  // this thread, one after the other, so the message has to fit into the socket's buffer.
  int fds[2];
  os::makeSocketPair(fds);
  {
    io::MsgIpc ch(nullptr, "Bytes");
    ch.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    // The name still comes from m, so a body altered by hand reaches the reader of that message
    // type.
    if (body) {
      rdr::OutStreamV4& os = ch.writeMsg(agent::agentMsgName(m));
      os.writeBytes(body->data(), int(body->size()));
      os.endMsg(true);
    } else {
      agent::sendAgentMsg(ch, m, true);
    }
    // Closing the sending end is what lets the read loop below come to its end.
    ch.close(false);
  }
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[1], buf, sizeof buf)) > 0)
    bytes.append(buf, size_t(n));
  close(fds[1]);
  return bytes;
}

TEST_F(SDesktopAgentTest, EveryMessageBecomesItsServerCall) {
  proxy->start(&server);
  connect();
  agent->send(agent::AgentInitRectAndPf{rfb::Rect(0, 0, 64, 32), rfb::PixelFormat::native24()});
  // Two calls: the 300x200 screen of start() and the 64x32 frame just announced.
  pump([&] { return server.calls.size() == 2; });
  for (const MsgCase& c : messageCases()) {
    SCOPED_TRACE(c.name);
    const size_t before = server.calls.size();
    agent->send(c.msg);
    // Waits only until the expected number of calls is there; the comparison after it covers their
    // text and order.
    pump([&] { return server.calls.size() >= before + c.calls.size(); });
    EXPECT_EQ(callsSince(before), c.calls);
    // Back to no blank region for the next case.
    agent->send(agent::AgentSetBlankRegion{});
    // If clearing the region makes no call, pump() simply uses up its rounds and the next case
    // begins from the same state.
    pump([&] { return server.calls.size() > before + c.calls.size(); });
  }
  EXPECT_EQ(mgr.closes, 0);
}

// The bytes of each message arrive in two pieces, split at every point:
// the message is read once, whole, and makes its one call.
TEST_F(SDesktopAgentTest, EveryMessageAtEverySplit) {
  // Uses the bare descriptor and not connect(), since a FakeAgent would send its messages whole.
  proxy->start(&server);
  int fds[2];
  os::makeSocketPair(fds);
  proxy->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  auto writeAll = [&](const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  };
  writeAll(
      wireBytes(agent::AgentInitRectAndPf{rfb::Rect(0, 0, 64, 32), rfb::PixelFormat::native24()}));
  pump([&] { return server.calls.size() == 2; });
  const std::string reset = wireBytes(agent::AgentSetBlankRegion{});
  for (const MsgCase& c : messageCases()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = wireBytes(c.msg);
    // From 1 to size - 1, so both pieces hold at least one byte.
    for (size_t split = 1; split < bytes.size(); split++) {
      SCOPED_TRACE(split);
      const size_t before = server.calls.size();
      writeAll(bytes.substr(0, split));
      // The condition is expected to stay false: the rounds run out, and the assertion after it
      // shows that a part of a message causes no call.
      pump([&] { return server.calls.size() > before; });
      ASSERT_EQ(server.calls.size(), before);
      writeAll(bytes.substr(split));
      pump([&] { return server.calls.size() >= before + c.calls.size(); });
      ASSERT_EQ(callsSince(before), c.calls);
      writeAll(reset);
      pump([&] { return server.calls.size() > before + c.calls.size(); });
      // A drained socket: the proxy's own messages are not read here.
      char sink[4096];
      // MSG_DONTWAIT makes recv() return -1 on an empty socket, which ends the loop where a plain
      // read could block.
      while (recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  }
  EXPECT_EQ(mgr.closes, 0);
  close(fds[1]);
}

// create takes the size in bytes. The tests that loop over kSegments do the same steps for POSIX
// and for System V shared memory.
struct SegmentKind {
  const char* name;
  std::function<std::unique_ptr<plat::SharedMem>(uint32_t)> create;
};
const SegmentKind kSegments[] = {
    {"posix", [](uint32_t n) { return std::make_unique<plat::SharedMemPosix>(n); }},
    {"sysv", [](uint32_t n) { return std::make_unique<plat::SharedMemSysV>(n); }},
};

TEST_F(SDesktopAgentTest, TheAgentsSegmentIsTheFrameBuffer) {
  for (const SegmentKind& kind : kSegments) {
    SCOPED_TRACE(kind.name);
    proxy->start(&server);
    connect();
    std::unique_ptr<plat::SharedMem> shm = kind.create(64 * 32 * 4);
    // Each pixel gets its index times 7, so a value tells where it was read: x,y holds (y * 64 +
    // x) * 7, and 1,1 holds 65 * 7 = 455.
    uint32_t* px = reinterpret_cast<uint32_t*>(shm->data());
    for (int i = 0; i < 64 * 32; i++)
      px[i] = uint32_t(i * 7);
    const size_t before = server.calls.size();
    sendSegment(*shm, 64, 32);
    ASSERT_EQ(callsSince(before), std::vector<std::string>{"setPixelBuffer 64x32"});
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(0, 0, 2, 2)),
              (std::vector<uint32_t>{0, 7, 64 * 7, 65 * 7}));
    // The agent writes, the server reads the same memory.
    px[65] = 0xABCDEF;
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(1, 1, 2, 2)), std::vector<uint32_t>{0xABCDEF});

    // The blank area reads as 0; a cursor there is not shown.
    agent->send(agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(0, 0, 4, 4))});
    agent->send(agent::AgentSetCursorPos{2, 2});
    agent->send(agent::AgentSetCursorPos{5, 5});
    // Three calls for four messages: the frame, the blank region and the second cursor position.
    // The position 2,2 lies in the blank area 0,0-4,4 and is dropped.
    pump([&] { return server.calls.size() >= before + 3; });
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(1, 1, 2, 2)), std::vector<uint32_t>{0});
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(4, 4, 5, 5)), std::vector<uint32_t>{4 * 64 * 7 + 28});
    EXPECT_EQ(callsSince(before + 1),
              (std::vector<std::string>{"addUpdate copied none by 0,0 changed 0,0-4,4",
                                        "setCursorPos 5,5"}));

    // A new shape over the same segment: the old buffer hands it on.
    agent::AgentSetPixelBuffer again;
    again.pf = rfb::PixelFormat::native24();
    again.rect = rfb::Rect(0, 0, 32, 32);
    // The rows of the segment are still 64 pixels long although the frame is now 32 wide, so the
    // pixel 31,31 is at index 31 * 64 + 31 = 2015 and reads 14105.
    again.stride = 64;
    const size_t mid = server.calls.size();
    agent->send(again);
    pump([&] { return server.calls.size() > mid; });
    ASSERT_EQ(callsSince(mid), std::vector<std::string>{"setPixelBuffer 32x32"});
    EXPECT_EQ(server.pb->getSharedMem(), nullptr);  // the server sees only pixels
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(31, 31, 32, 32)),
              std::vector<uint32_t>{uint32_t((31 * 64 + 31) * 7)});
    // The blank region belongs to the proxy and not to one buffer, so it covers the new frame too.
    EXPECT_EQ(pixelsOf(*server.pb, rfb::Rect(0, 0, 1, 1)), std::vector<uint32_t>{0});  // blank
    EXPECT_EQ(mgr.closes, 0);
    // The proxy is used again for the next kind of segment, which must begin without a blank
    // region.
    agent->send(agent::AgentSetBlankRegion{});
    pump([&] { return server.calls.size() > mid + 1; });
    proxy->stop();
  }
}

// From a start until the agent's first frame is in the buffer, viewers'
// requests wait: the buffer holds black or the last session's picture. A
// frame, the first change, or the agent's end (the failure screen follows)
// lets them go.
TEST_F(SDesktopAgentTest, RequestsWaitForTheAgentsFirstFrameAfterAStart) {
  // frameReady() is false only between a start with an agent present and the first sign of a
  // picture. Without an agent nothing would ever end the wait, so it is true there.
  EXPECT_TRUE(proxy->frameReady()) << "no agent: nothing to wait for";
  proxy->start(&server);
  EXPECT_TRUE(proxy->frameReady()) << "no agent to start";
  proxy->stop();
  connect();
  std::unique_ptr<plat::SharedMem> shm = kSegments[0].create(64 * 32 * 4);
  struct Case {
    const char* name;
    std::function<void()> arrives;
  };
  const Case cases[] = {
      {"a frame", [&] { sendSegment(*shm, 64, 32); }},
      {"a change",
       [&] {
         const size_t before = server.calls.size();
         // An update without a new frame is enough, as the agent draws into the buffer it already
         // has.
         agent->send(agent::AgentFbUpdate{{}, 0, 0, rfb::Region(rfb::Rect(0, 0, 4, 4))});
         pump([&] { return server.calls.size() > before; });
       }},
      {"the agent's end",
       [&] {
         agent.reset();
         pump([&] { return mgr.closes > 0; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connects again only if an earlier case took the agent away.
    if (!agent) connect();
    proxy->start(&server);
    // Each start() begins the wait anew, even though a frame from the round before is still in the
    // buffer.
    EXPECT_FALSE(proxy->frameReady());
    c.arrives();
    EXPECT_TRUE(proxy->frameReady());
    proxy->stop();
    EXPECT_TRUE(proxy->frameReady()) << "stopped";
  }
}

TEST_F(SDesktopAgentTest, ASegmentSmallerThanTheFrameEndsThatAgent) {
  for (const SegmentKind& kind : kSegments) {
    SCOPED_TRACE(kind.name);
    // Reset for each kind, so that the wait in sendSegment() is not cut short by the close of the
    // round before.
    mgr.closes = 0;
    proxy->start(&server);
    connect();
    // 4096 bytes, while 64 x 32 pixels of 4 bytes need 8192.
    std::unique_ptr<plat::SharedMem> shm = kind.create(4096);
    const size_t before = server.calls.size();
    rfb::PixelBuffer* shown = server.pb;
    sendSegment(*shm, 64, 32);  // 8192 bytes
    pump([&] { return mgr.closes > 0; });
    EXPECT_EQ(mgr.closes, 1);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{});
    // A refused frame leaves the old buffer in place: the server keeps the same pointer and hears
    // nothing.
    EXPECT_EQ(server.pb, shown);
    EXPECT_EQ(proxy->getDesktopRect(), rfb::Rect(0, 0, 300, 200));
    // A stride that makes the frame larger than the segment, too.
    mgr.closes = 0;
    connect();
    // The size check has to go by the stride: 16 x 16 pixels alone would take 1024 bytes and fit,
    // but 16 rows of 1024 * 4 bytes need 65536.
    sendSegment(*shm, 16, 16, 1024);  // 16 rows of 4096 bytes
    pump([&] { return mgr.closes > 0; });
    EXPECT_EQ(mgr.closes, 1);
    EXPECT_EQ(callsSince(before), std::vector<std::string>{});
    proxy->stop();
  }
}

TEST_F(SDesktopAgentTest, WithoutAUsableSegmentTheAgentIsDroppedAfterASecond) {
  proxy->start(&server);
  connect();
  agent::AgentSetPixelBuffer none;  // no new segment and none before
  none.pf = rfb::PixelFormat::native24();
  none.rect = rfb::Rect(0, 0, 64, 32);
  none.stride = 64;
  // Not an immediate end: the proxy gives the agent one second to come up with a usable segment.
  agent->send(none);
  pump();
  // 999 ms is one short of the limit and the agent stays; the next millisecond ends it.
  advance(999);
  EXPECT_EQ(mgr.closes, 0);
  advance(1);
  EXPECT_EQ(mgr.closes, 1);
  EXPECT_EQ(mgr.readies, (std::vector<bool>{true, false}));

  // A timer of a dropped agent does not end the next one.
  connect();
  agent->send(none);
  pump();
  agent.reset();  // goes before its second is up
  pump([&] { return mgr.closes == 2; });
  connect();
  // Goes past the moment when the second agent's timer was due. A timer still running would raise
  // closes to 3 and cut off the third agent.
  advance(1000);
  EXPECT_EQ(mgr.closes, 2);
  EXPECT_TRUE(agent->channel.isAttached());
}

TEST_F(SDesktopAgentTest, FailureScreenFollowsThreeSecondsAfterTheAgentWent) {
  proxy->start(&server);
  connect();
  // The same size as the screen that start() sets, so one rectangle and one expected picture serve
  // for all comparisons.
  std::unique_ptr<plat::SharedMem> shm = std::make_unique<plat::SharedMemPosix>(300 * 200 * 4);
  memset(shm->data(), 0x40, 300 * 200 * 4);
  sendSegment(*shm, 300, 200);
  agent->send(agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(0, 0, 10, 10))});
  pump([&] { return server.calls.back().find("addUpdate") == 0; });
  const rfb::Rect all(0, 0, 300, 200);
  // memset() put 0x40 into each byte, so a 32-bit pixel reads 0x40404040.
  const std::vector<uint32_t> picture(300 * 200, 0x40404040u);

  agent.reset();
  pump([&] { return mgr.closes == 1; });
  EXPECT_EQ(mgr.readies, (std::vector<bool>{true, false}));
  // The blank region goes at once, the picture stays for now.
  EXPECT_EQ(pixelsOf(*server.pb, all), picture);
  const size_t before = server.calls.size();
  advance(2999);
  EXPECT_EQ(pixelsOf(*server.pb, all), picture);
  // 2999 + 1 = 3000 ms: the failure screen replaces the picture now, and a single update covers
  // the whole screen.
  advance(1);
  EXPECT_EQ(pixelsOf(*server.pb, all), expectedFailureScreen(300, 200));
  EXPECT_EQ(callsSince(before),
            std::vector<std::string>{"addUpdate copied none by 0,0 changed 0,0-300,200"});

  // An agent back within the three seconds keeps its picture.
  connect();
  // Fills the segment again, so that the last comparison does not depend on what the failure
  // screen left in the memory.
  memset(shm->data(), 0x40, 300 * 200 * 4);
  sendSegment(*shm, 300, 200);
  agent.reset();
  pump([&] { return mgr.closes == 2; });
  // 2000 ms is inside the three seconds. The new agent then has to cancel the timer, since the
  // 5000 ms that follow run well past its due time.
  advance(2000);
  connect();
  advance(5000);
  EXPECT_EQ(pixelsOf(*server.pb, all), picture);
}

TEST_F(SDesktopAgentTest, UpdatesAskForMoreOnlyWhileAViewerWantsThem) {
  proxy->start(&server);
  FakeAgent& a = connect();
  // Drops the opening messages, so that got shows only what the updates bring about.
  a.got.clear();
  const agent::AgentFbUpdate update{rfb::Region(), 0, 0, rfb::Region(rfb::Rect(0, 0, 5, 5))};
  agent->send(update);
  pump([&] { return !server.calls.empty() && server.calls.back().find("addUpdate") == 0; });
  // Full rounds after the call was seen, to give an unwanted request time to arrive before names()
  // is checked.
  pump();
  EXPECT_EQ(a.names(), std::vector<std::string>{});
  server.updateWanted = true;
  const size_t before = server.calls.size();
  agent->send(update);
  pump([&] { return server.calls.size() > before && !a.got.empty(); });
  EXPECT_EQ(a.names(), std::vector<std::string>{"fbUpdateRequest"});
}

TEST_F(SDesktopAgentTest, ChangingTheBlankRegionReportsBothAreas) {
  proxy->start(&server);
  connect();
  agent->send(agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(0, 0, 10, 10))});
  agent->send(agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(20, 0, 30, 10))});
  // The second update covers both areas: 0,0-10,10 because its pixels show again, 20,0-30,10
  // because it goes blank.
  pump([&] { return server.calls.size() == 3; });
  EXPECT_EQ(callsSince(1), (std::vector<std::string>{
                               "addUpdate copied none by 0,0 changed 0,0-10,10",
                               "addUpdate copied none by 0,0 changed 0,0-10,10+20,0-30,10"}));
}

TEST_F(SDesktopAgentTest, DesktopFailureEndsTheAgent) {
  proxy->start(&server);
  connect();
  agent->send(agent::AgentDesktopFailure{"No display", "XError"});
  pump([&] { return mgr.closes == 1; });
  EXPECT_EQ(mgr.closes, 1);
  EXPECT_EQ(mgr.readies, (std::vector<bool>{true, false}));
  // A manager's disconnect of the next agent is silent.
  connect();
  // disconnect() still reports the agent as no longer ready, but makes no agentClosed() call, so
  // closes stays at 1.
  proxy->disconnect();
  pump();
  EXPECT_EQ(mgr.closes, 1);
  EXPECT_EQ(mgr.readies, (std::vector<bool>{true, false, true, false}));
}

TEST_F(SDesktopAgentTest, BadMessagesEndOnlyThatAgent) {
  proxy->start(&server);
  int fds[2];
  os::makeSocketPair(fds);
  proxy->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  // A stride below the width, from a hand-made body.
  std::string bytes =
      wireBytes(agent::AgentInitRectAndPf{rfb::Rect(0, 0, 64, 32), rfb::PixelFormat::native24()});
  // A good frame first, so that the check at the end can tell that the bad message did not replace
  // it.
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  agent::AgentSetPixelBuffer narrow;
  narrow.pf = rfb::PixelFormat::native24();
  narrow.rect = rfb::Rect(0, 0, 64, 32);
  // A valid stride for now, lowered in the bytes after they are written.
  narrow.stride = 64;
  rdr::MemOutStream body;
  agent::writeAgentMsgBody(body, narrow);
  std::string b(static_cast<const char*>(body.data()), body.length());
  // The body holds 16 bytes of pixel format, 16 of rectangle and then the stride, high byte first,
  // so its low byte is at index 35. 64 becomes 63, one less than the width.
  b[16 + 16 + 3] = 0x3F;  // the stride's low byte: 63
  bytes = wireBytes(narrow, &b);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  pump([&] { return mgr.closes == 1; });
  EXPECT_EQ(mgr.closes, 1);
  EXPECT_EQ(proxy->getDesktopRect(), rfb::Rect(0, 0, 64, 32));
  close(fds[1]);
}

}  // namespace

namespace {

TEST_F(SDesktopAgentTest, ColourMapFramesKeepTheAgentsColours) {
  proxy->start(&server);
  connect();
  // One byte per pixel: 16 x 16 pixels take 256 bytes.
  plat::SharedMemPosix shm(16 * 16);
  agent::AgentSetPixelBuffer m;
  m.pf = rfb::PixelFormat::pal8();
  m.rect = rfb::Rect(0, 0, 16, 16);
  m.stride = 16;
  m.newSegment = true;
  m.segment.bytes = descriptorOf(shm);
  agent->send(m);
  // Six entries from 250 on fill the map exactly to its last index, 255.
  agent->send(agent::AgentSetColourMapEntries{250, std::vector<agent::AgentColour>(6, {9, 8, 7})});
  // Four calls: the screen of start(), the frame, the "0 0" colour call that comes with the frame,
  // and the agent's six entries.
  pump([&] { return server.calls.size() >= 4; });
  EXPECT_EQ(callsSince(1),
            (std::vector<std::string>{"setPixelBuffer 16x16", "setColourMapEntries 0 0",
                                      "setColourMapEntries 250 6"}));
  const rfb::ColourMap* map = server.pb->getColourMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 256);
  rfb::Rgb c;
  map->lookup(255, &c);
  EXPECT_EQ(c, rfb::Rgb(9, 8, 7));
  // 249 is just below the first entry set and has to be black still.
  map->lookup(249, &c);
  EXPECT_EQ(c, rfb::Rgb(0, 0, 0));
}

}  // namespace

namespace {

TEST_F(SDesktopAgentTest, AgentLogLinesAndSegmentFailuresAreLogged) {
  // Captures by log name, and has to exist before the lines are written.
  plattest::LogCapture log({"Agent", "SDesktopAgent"});
  proxy->start(&server);
  connect();
  agent->send(agent::AgentLogMsg{30, "XDesktop", "screen grabbed"});
  agent::AgentSetPixelBuffer m;
  m.pf = rfb::PixelFormat::native24();
  // 66 - 2 = 64 wide and 35 - 3 = 32 high, which is the "64x32 at 2,3" of the expected line.
  m.rect = rfb::Rect(2, 3, 66, 35);
  m.stride = 64;
  m.newSegment = true;
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  m.segment.bytes = std::string("\x01\x00\x00\x10\x00\xff\xff\xff\xf0", 9);  // a bad id
  agent->send(m);
  pump([&] { return log.contains("Error receiving shm"); });
  EXPECT_TRUE(log.contains("screen grabbed")) << log.all();
  EXPECT_TRUE(
      log.has("SDesktopAgent: setPixelBuffer 64x32 at 2,3 stride 64 pf depth 24 (32 bpp) "
              "little-endian rgb888"))
      << log.all();
  EXPECT_TRUE(log.has("SDesktopAgent: Error receiving shm: Bad SharedMemSysV id -16")) << log.all();
}

}  // namespace

namespace {

// Counts the failures of the version check; the test expects none.
struct NoInitFailure : svr::AgentInitCheckCallback {
  void initCheckFailed() override { failures++; }
  int failures = 0;
};

// The agent's first messages leave in one flush, as a real agent sends
// them: the version check takes "init" and the proxy gets the rest.
TEST_F(SDesktopAgentTest, TakesOverFromTheVersionCheck) {
  NoInitFailure failed;
  svr::AgentInitCheck check(&failed);
  // The connection goes on to the proxy once the check has passed.
  check.setAcceptor(proxy.get());
  proxy->start(&server);
  int fds[2];
  os::makeSocketPair(fds);
  // Not through connect(): the messages have to be on their way before the server's end is
  // accepted, and that end goes to the check first.
  agent = std::make_unique<FakeAgent>(fds[1]);
  // Unflushed, like the next one; the bell's flush sends all three together. The check may then
  // have read beyond "init", and what it read has to reach the proxy, or the frame and the bell
  // would be missing below.
  agent::sendAgentMsg(agent->channel, agent::AgentInit{}, false);
  agent::sendAgentMsg(
      agent->channel,
      agent::AgentInitRectAndPf{rfb::Rect(0, 0, 1024, 768), rfb::PixelFormat::native24()}, false);
  agent::sendAgentMsg(agent->channel, agent::AgentBell{}, true);
  check.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  pump([&] { return server.calls.size() >= 3; });
  EXPECT_EQ(failed.failures, 0);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"setPixelBuffer 300x200",
                                                    "setPixelBuffer 1024x768", "bell"}));
  EXPECT_EQ(mgr.readies, std::vector<bool>{true});
  pump([&] { return agent->got.size() >= 2; });
  EXPECT_EQ(agent->names(), (std::vector<std::string>{"setLogLevel", "start"}));
}

}  // namespace

namespace {

// A frame of our own memory as large as the coordinates allow would be
// 4 GiB: refused, and only that agent goes.
TEST_F(SDesktopAgentTest, AnOversizedFrameOfOurOwnEndsThatAgent) {
  proxy->start(&server);
  connect();
  // Each side is 32767 + 32768 = 65535 pixels. At 4 bytes a pixel that makes 17,179,344,900 bytes,
  // more than a 32-bit size can hold.
  agent->send(agent::AgentInitRectAndPf{rfb::Rect(-32768, -32768, 32767, 32767),
                                        rfb::PixelFormat::native24()});
  pump([&] { return mgr.closes == 1; });
  EXPECT_EQ(mgr.closes, 1);
  // The refused frame makes no server call, and the screen of start() stays as it was.
  EXPECT_EQ(server.calls, std::vector<std::string>{"setPixelBuffer 300x200"});
  EXPECT_EQ(proxy->getDesktopRect(), rfb::Rect(0, 0, 300, 200));
}

}  // namespace
