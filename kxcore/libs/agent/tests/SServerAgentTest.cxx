/*
 * Drives an agent proxy over a socket pair, with both ends in one process and one event loop. What
 * the test writes at the server end reaches the proxy, which calls a recording desktop and a
 * recording owner; calls made on the proxy travel back and are decoded into a list at the server
 * end. Incoming data is handled only while the loop runs, so tests send, run some passes and then
 * compare the recorded lists. Most tests talk through a message channel; those that need control
 * over single bytes swap it for a bare descriptor.
 */
#include "agent/SServerAgent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "LogCapture.h"
#include "RfbTestClient.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "agent/AgentMsgNames.h"
#include "agent/AgentProtocol.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/unix/SharedMemPosix.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/CursorWithMask.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/ManagedColourMap.h"

namespace {

using rfbtest::Bytes;

// The object lives as long as the process, so a test that changes it has to end with unsetAll, or
// a later test would not start from the default of 5.
plat::IntParameter testIntParam("AgentProxyTestInt", "for the agent proxy tests", 5, false, nullptr,
                                0, 100);

class TypedError : public plat::Exception {
 public:
  TypedError(const char* message, const char* type) : plat::Exception(message) { setType(type); }
};

// What the proxy did to the desktop, one line per call.
class FakeDesktop : public agent::SDesktop {
 public:
  void keyEvent(uint32_t keysym, bool down) override {
    calls.push_back("key " + std::to_string(keysym) + (down ? " down" : " up"));
  }
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override {
    calls.push_back("pointer " + std::to_string(pos.x) + "," + std::to_string(pos.y) + " " +
                    std::to_string(buttonMask) + (relative ? " rel" : ""));
  }
  void clientCutText(uint32_t length, const char* text) override {
    calls.push_back("cut " + std::string(text, length));
  }
  // A failing start is still logged but throws before the server pointer is stored. The onStart
  // hook runs inside the proxy's own call to start, which lets a test call back into the proxy at
  // that moment.
  void start(agent::SServer* s) override {
    calls.push_back("start");
    if (failStart) throw TypedError("no display", "DesktopGone");
    server = s;
    if (onStart) onStart(s);
  }
  void stop() override {
    calls.push_back("stop");
    server = nullptr;
  }
  void framebufferUpdateRequest() override { calls.push_back("fbUpdateRequest"); }
  rfb::Rect getDesktopRect() override { return rfb::Rect(0, 0, 640, 480); }
  // Overwrites whatever format came in and returns true, so rgb565 is what the proxy has to report
  // in its second message.
  bool getPreferredPixelFormat(rfb::PixelFormat& format) override {
    format = rfb::PixelFormat::rgb565();
    return true;
  }

  std::vector<std::string> calls;
  agent::SServer* server = nullptr;
  bool failStart = false;
  std::function<void(agent::SServer*)> onStart;
};

// Logs the owner's callbacks in order. Tests compare the whole list, so a superfluous notification
// fails them just as a missing one does.
class FakeOwner : public agent::SServerAgent::Callback {
 public:
  void desktopStarted(bool started) override { calls.push_back(started ? "started" : "stopped"); }
  void serverDisconnected() override { calls.push_back("disconnected"); }
  std::vector<std::string> calls;
};

// A frame buffer in a real POSIX segment, which the server end maps.
class ShmBuffer : public rfb::FullFramePixelBuffer {
 public:
  // The segment is sized in bytes while the stride is given in pixels: 8 by 8 at 8 bits per pixel
  // takes 64 bytes with a stride of 8. The colour map is kept as a pointer and must outlive the
  // buffer.
  ShmBuffer(int w, int h, const rfb::PixelFormat& pf = rfb::PixelFormat::native24(),
            const rfb::ColourMap* cm = nullptr)
      : shm(uint32_t(w) * h * (pf.bpp / 8)) {
    setBuffer(pf, rfb::Rect(0, 0, w, h), cm, shm.data(), w);
  }
  plat::SharedMem* getSharedMem() override { return &shm; }
  // Logs the region asked for but fills the whole segment, so one byte read through another
  // mapping is enough to tell whether a grab has happened.
  void grabRegion(const rfb::Region& region) override {
    grabs.push_back(region);
    // What the display would hold now.
    memset(shm.data(), fill, shm.size());
  }
  void setBuffer(const rfb::PixelFormat& f, const rfb::Rect& r, const rfb::ColourMap* cm,
                 uint8_t* d, int s) {
    pf = f;
    rect = r;
    colourMap = cm;
    data = d;
    stride = s;
  }
  plat::SharedMemPosix shm;
  std::vector<rfb::Region> grabs;
  uint8_t fill = 0x5a;
};

// The server's end of the channel.
struct ServerEnd : io::MsgIpc::Reader, io::MsgIpc::Callback {
  ServerEnd() : channel(this, "Agent") {
    setIpc(&channel);
    channel.addReader(nullptr, this);
  }
  // The destructor body runs before the members are destroyed, so the channel still exists when
  // the reader is taken off it.
  ~ServerEnd() override {
    channel.removeReader(this);
    setIpc(nullptr);
  }
  // Returns false for a message the decoder does not take. Decoded ones are appended in order of
  // arrival, which the tests on the first two messages depend on.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    agent::FromAgentMsg m;
    if (!reader.read(name, in, m)) return false;
    got.push_back(std::move(m));
    return true;
  }
  void closed(io::MsgIpc*) override { isClosed = true; }
  // Picks the messages of one type, in order of arrival, so index 1 is the second of that type
  // whatever came between. The results are copies and stay valid when more messages arrive or the
  // server end is replaced.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& m : got)
      if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
    return out;
  }
  io::MsgIpc channel;
  agent::AgentMsgReader reader;
  std::vector<agent::FromAgentMsg> got;
  bool isClosed = false;
};

// Name and body go into one frame. Since both are plain strings, a test can pair a known name with
// a body that does not fit it, or use a name nobody serves.
std::string wire(const std::string& name, const std::string& body) {
  return Bytes::framed(Bytes().str8(name).raw(body).s);
}

// The empty literal stands in for a null data() pointer, which must not be handed to the string
// constructor.
std::string body(const agent::ToAgentMsg& m) {
  rdr::MemOutStream os;
  agent::writeAgentMsgBody(os, m);
  return std::string(os.data() ? os.data() : "", size_t(os.length()));
}

std::string wire(const agent::ToAgentMsg& m) {
  return wire(agent::agentMsgName(m), body(m));
}

// The proxy on one end of a socket pair; the test writes raw bytes on the
// other end or talks through a channel there.
class SServerAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The segments keep their records in a runtime directory that must sit
    // below trusted folders.
    if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
    os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    // The mode given to mkdir is reduced by the process umask; chmod sets the full sticky,
    // world-writable mode regardless of it.
    chmod(tmp.c_str(), 01777);
    os::setSystemRoot(dir.path().c_str());
    connect();
  }
  // Runs after a skipped SetUp too, when there is no server end and no raw descriptor, so each
  // step has to cope with that. The system root is put back last, once the proxy is gone.
  void TearDown() override {
    proxy.reset();
    server.reset();
    if (rawFd >= 0) close(rawFd);
    os::setSystemRoot(nullptr);
  }
  // A channel at the server end.
  void connect() {
    int fds[2];
    os::makeSocketPair(fds);
    // A new server end starts with an empty list, so after a second connect() entries 0 and 1
    // belong to the new connection. The loop does not run between dropping the old end and
    // ioAccept, so the proxy is given the new connection before it can process the old one's
    // closing.
    server = std::make_unique<ServerEnd>();
    server->channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    proxy->ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }
  // A bare descriptor at the server end.
  void connectRaw() {
    int fds[2];
    os::makeSocketPair(fds);
    // From here on server is null: a test using the raw descriptor must not call send() or
    // roundTrip(), which go through the channel.
    server.reset();
    rawFd = fds[0];
    proxy->ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }
  // Expects the socket to take the whole string in one write. Long messages therefore have to be
  // written in pieces, with loop passes in between to drain them.
  void writeRaw(const std::string& bytes) {
    ASSERT_EQ(write(rawFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void send(const agent::ToAgentMsg& m) { agent::sendAgentMsg(server->channel, m, true); }
  // Runs a fixed number of passes without a condition, which suits checks that something did not
  // happen.
  void passes(int n = 20) {
    for (int i = 0; i < n; i++)
      loop.processEvents(0);
  }
  // Tests the condition before each pass and once more at the end, so one that already holds costs
  // no pass and one that never holds ends after 2000.
  bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); i++)
      loop.processEvents(5);
    return done();
  }
  size_t gotCount() { return server ? server->got.size() : 0; }
  // Sends m and waits for the agent's replies to settle.
  void roundTrip(const agent::ToAgentMsg& m) {
    send(m);
    passes();
  }

  zeltest::TrustedDir dir{"zel-agentproxy"};
  io::FdSelectManager loop{true};
  FakeDesktop desktop;
  FakeOwner owner;
  // Declared after the loop, desktop and owner because members are destroyed in reverse order: the
  // proxy goes before the objects it was given pointers to.
  std::unique_ptr<agent::SServerAgent> proxy =
      std::make_unique<agent::SServerAgent>(&desktop, &owner);
  std::unique_ptr<ServerEnd> server;
  int rawFd = -1;
};

TEST_F(SServerAgentTest, FirstMessagesAreInitThenTheDesktopsRectAndFormat) {
  ASSERT_TRUE(runUntil([&] { return server->got.size() >= 2; }));
  ASSERT_TRUE(std::holds_alternative<agent::AgentInit>(server->got[0]));
  EXPECT_NO_THROW(
      agent::checkAgentProtocolValue(std::get<agent::AgentInit>(server->got[0]).protocolValue));
  // std::get throws if the second message is of another type, which fails the test, so the type
  // needs no check of its own.
  const auto& rp = std::get<agent::AgentInitRectAndPf>(server->got[1]);
  EXPECT_EQ(rp.rect, rfb::Rect(0, 0, 640, 480));
  EXPECT_EQ(rp.pf, rfb::PixelFormat::rgb565());
}

TEST_F(SServerAgentTest, UpdateRequestsAreMergedUntilTheNextUpdate) {
  roundTrip(agent::AgentStart{});
  roundTrip(agent::AgentFbUpdateRequest{});
  // The first request is still open, so this one is absorbed and the desktop hears only one.
  roundTrip(agent::AgentFbUpdateRequest{});
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"start", "fbUpdateRequest"}));
  EXPECT_TRUE(proxy->isUpdateWanted());
  // The fields are copied region, copy offset and changed region, so this reports a plain 8 by 8
  // change. It answers the open request, which is why the next one reaches the desktop again.
  proxy->addUpdate({rfb::Region(), {}, rfb::Region(rfb::Rect(0, 0, 8, 8))});
  EXPECT_FALSE(proxy->isUpdateWanted());
  roundTrip(agent::AgentFbUpdateRequest{});
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{"start", "fbUpdateRequest", "fbUpdateRequest"}));
  // A stop forgets the request.
  roundTrip(agent::AgentStop{});
  EXPECT_FALSE(proxy->isUpdateWanted());
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"started", "stopped"}));
}

// Each server message, its bytes handed over in two pieces split at every
// position: the desktop hears it once, whole, only when the last byte came.
TEST_F(SServerAgentTest, EveryMessageAtEverySplitIsHandledOnceWhole) {
  struct Case {
    agent::ToAgentMsg msg;
    std::vector<std::string> calls;
  };
  // Each expected list is the full history including the start. Key symbols are logged in decimal,
  // 0xffe1 as 65505. Parameters never reach the desktop, so that row adds no call and is checked
  // by the value after the loop.
  const Case cases[] = {
      {agent::AgentStart{}, {"start"}},
      {agent::AgentFbUpdateRequest{}, {"start", "fbUpdateRequest"}},
      {agent::AgentPointerEvent{-3, 70000, 5, true}, {"start", "pointer -3,70000 5 rel"}},
      {agent::AgentKeyEvent{0xffe1, true}, {"start", "key 65505 down"}},
      {agent::AgentClientCutText{"clip board\ntext"}, {"start", "cut clip board\ntext"}},
      {agent::AgentSetParams{{{"AgentProxyTestInt", "42", 30}}}, {"start"}},
      {agent::AgentStop{}, {"start", "stop"}},
  };
  for (const Case& c : cases) {
    const std::string bytes = wire(c.msg);
    // Both ends of the range are included: at split 0 the first piece is empty, at the full size
    // the second one is.
    for (size_t split = 0; split <= bytes.size(); split++) {
      SCOPED_TRACE(std::string(agent::agentMsgName(c.msg)) + " split at " + std::to_string(split));
      // Each split gets its own connection, so bytes left from one round cannot complete a message
      // in the next. Replacing the connection also stops a desktop started in the round before,
      // and the clear that follows drops that stop from the log.
      connectRaw();
      desktop.calls.clear();
      // Every case but "start" itself runs on a started desktop.
      if (!std::holds_alternative<agent::AgentStart>(c.msg)) writeRaw(wire(agent::AgentStart{}));
      passes(3);
      desktop.calls.clear();
      // The real start was just cleared together with anything else logged so far; putting the
      // entry back by hand makes the log match the expected histories.
      if (!std::holds_alternative<agent::AgentStart>(c.msg)) desktop.calls.push_back("start");
      writeRaw(bytes.substr(0, split));
      passes(3);
      if (split < bytes.size()) {
        // With at least one byte outstanding, the log may hold only the entry put there above, or
        // nothing when start itself is being split.
        EXPECT_EQ(desktop.calls.size(), std::holds_alternative<agent::AgentStart>(c.msg) ? 0u : 1u);
      }
      writeRaw(bytes.substr(split));
      passes(3);
      EXPECT_EQ(desktop.calls, c.calls);
    }
  }
  EXPECT_EQ(testIntParam.getValue(), 42);
  testIntParam.unsetAll(true);
}

TEST_F(SServerAgentTest, ClipboardTextInManyPiecesArrivesOnceWhole) {
  connectRaw();
  // Letters are scattered through the run of x at a step unrelated to the piece size, so a lost,
  // repeated or swapped piece would change the text.
  std::string text(300000, 'x');
  for (size_t i = 0; i < text.size(); i += 997)
    text[i] = char('a' + i % 26);
  const std::string bytes = wire(agent::AgentClientCutText{text});
  for (size_t at = 0; at < bytes.size(); at += 4093) {
    writeRaw(bytes.substr(at, 4093));
    passes(2);
    if (at + 4093 < bytes.size()) {
      // No start was sent in this test, yet the text is delivered at the end: input reaches the
      // desktop whether or not it is started.
      EXPECT_TRUE(desktop.calls.empty());
    }
  }
  passes(3);
  ASSERT_EQ(desktop.calls.size(), 1u);
  EXPECT_EQ(desktop.calls[0], "cut " + text);
}

// Input the server should never send ends only the channel: the owner is
// told the server went, the started desktop is stopped, the process lives.
TEST_F(SServerAgentTest, BadInputFromTheServerClosesTheChannel) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Some rows lie right at a boundary. 0x80000000 is negative as a signed 32-bit number, the
  // second row is one above the limit and carries no text, so the length alone must be refused,
  // and the key event has one byte more than its four for the symbol and one for the state.
  const Case cases[] = {
      {"negative clipboard length", wire("clientCutText", Bytes().u32(0x80000000u).raw("ab").s)},
      {"clipboard longer than allowed",
       wire("clientCutText", Bytes().u32(agent::kAgentMaxCutText + 1).s)},
      {"clipboard body shorter than its length",
       wire("clientCutText", Bytes().u32(10).raw("ab").s)},
      {"key event too long", wire("keyEvent", Bytes().u32(1).u8(1).u8(0).s)},
      {"pointer event too short", wire("pointerEvent", Bytes().u32(1).s)},
      {"start with a body", wire("start", "x")},
      {"parameter value too long",
       wire("setParams",
            Bytes().str8("AgentProxyTestInt").str32(std::string(2000, '1')).u32(30).s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.calls.clear();
    desktop.calls.clear();
    connectRaw();
    writeRaw(wire(agent::AgentStart{}));
    // Written straight after the start without a loop pass, so both may arrive in one read; the
    // start must still take effect before the bad message ends the channel.
    writeRaw(c.bytes);
    passes(5);
    // The order matters: the owner hears that the desktop stopped before it hears that the server
    // went.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"started", "stopped", "disconnected"}));
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(proxy->isStarted());
  }
}

// A name the proxy does not serve is skipped; what follows still counts.
TEST_F(SServerAgentTest, UnknownMessageIsSkipped) {
  connectRaw();
  // Both frames go out in one write, so the proxy has to step over exactly the unknown body to
  // find the key event behind it.
  writeRaw(wire("noSuchMessage", "abc") + wire(agent::AgentKeyEvent{65, true}));
  passes(5);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"key 65 down"}));
  EXPECT_TRUE(owner.calls.empty());
}

TEST_F(SServerAgentTest, SetParamsDefaultsAndPriorities) {
  plattest::LogCapture log({"SServerAgent"}, 0);
  // Puts a value in place at priority 30, so that the entry below, which comes with priority 0 and
  // so stands for the server's default, has something to remove.
  testIntParam.setParam("17", 30);
  // The server's default equals ours: only the earlier value goes.
  roundTrip(agent::AgentSetParams{{{"AgentProxyTestInt", "5", 0}}});
  EXPECT_EQ(testIntParam.getValue(), 5);
  EXPECT_EQ(testIntParam.getPriority(), 0);
  EXPECT_FALSE(log.contains("Bad default"));

  // The name differs in case and is still found, while the warning quotes it as the server spelled
  // it. A default of 9 is not adopted: the parameter falls back to its own 5.
  testIntParam.setParam("17", 30);
  roundTrip(agent::AgentSetParams{{{"agentproxytestint", "9", 0}}});
  EXPECT_EQ(testIntParam.getValue(), 5);
  EXPECT_TRUE(log.has("SServerAgent: Bad default for parameter 'agentproxytestint': '9' != '5'"));

  // Two entries in one message: the unknown one is logged and neither blocks the other nor closes
  // the channel, as the last check of the test confirms.
  roundTrip(agent::AgentSetParams{{{"AgentProxyTestInt", "33", 20}, {"NoSuchParam", "1", 20}}});
  EXPECT_EQ(testIntParam.getValue(), 33);
  EXPECT_TRUE(log.has("SServerAgent: Unknown parameter 'NoSuchParam'"));
  // A later entry replaces every earlier value, whatever its priority.
  roundTrip(agent::AgentSetParams{{{"AgentProxyTestInt", "34", 10}}});
  EXPECT_EQ(testIntParam.getValue(), 34);
  EXPECT_FALSE(testIntParam.hasValueAt(20));
  testIntParam.unsetAll(true);
  EXPECT_FALSE(server->isClosed);
}

TEST_F(SServerAgentTest, PixelBufferSegmentIsDescribedOnlyWhenNew) {
  ShmBuffer first(16, 8);
  ShmBuffer second(32, 8);
  proxy->setPixelBuffer(&first);
  proxy->setPixelBuffer(&first);
  proxy->setPixelBuffer(&second);
  // Waits for at least three but then asserts exactly three, so a message too many among those
  // received fails as well.
  ASSERT_TRUE(runUntil([&] { return server->all<agent::AgentSetPixelBuffer>().size() >= 3; }));
  const auto pbs = server->all<agent::AgentSetPixelBuffer>();
  ASSERT_EQ(pbs.size(), 3u);
  EXPECT_TRUE(pbs[0].newSegment);
  // The same buffer again: the message still goes out, but with an empty description, which leaves
  // the receiver to keep the mapping it has.
  EXPECT_FALSE(pbs[1].newSegment);
  EXPECT_TRUE(pbs[1].segment.bytes.empty());
  EXPECT_TRUE(pbs[2].newSegment);
  EXPECT_EQ(pbs[2].rect, rfb::Rect(0, 0, 32, 8));
  EXPECT_EQ(pbs[2].stride, 32u);
  EXPECT_EQ(pbs[2].pf, rfb::PixelFormat::native24());

  // The description maps the same memory, grabbed before it was announced.
  rdr::MemInStream in(pbs[2].segment.bytes.data(), pbs[2].segment.bytes.size());
  std::unique_ptr<plat::SharedMem> mapped = plat::SharedMem::receive(in);
  ASSERT_EQ(mapped->size(), second.shm.size());
  EXPECT_EQ(mapped->data()[0], 0x5a);
  // Written through one mapping and read through the other, which a mere copy of the pixels would
  // not pass.
  second.shm.data()[5] = 0x11;
  EXPECT_EQ(mapped->data()[5], 0x11);
  EXPECT_EQ(second.grabs.size(), 1u);
  // True colour: no colour map follows.
  EXPECT_TRUE(server->all<agent::AgentSetColourMapEntries>().empty());
}

// A new server knows no segment: the first announcement to it describes
// the segment again, even when the agent kept its buffer.
TEST_F(SServerAgentTest, NewConnectionGetsTheSegmentDescribedAgain) {
  ShmBuffer buffer(16, 8);
  proxy->setPixelBuffer(&buffer);
  ASSERT_TRUE(runUntil([&] { return !server->all<agent::AgentSetPixelBuffer>().empty(); }));
  // The wait below looks at the new server end's empty list, so the announcement made on the first
  // connection cannot satisfy it.
  connect();
  proxy->setPixelBuffer(&buffer);
  ASSERT_TRUE(runUntil([&] { return !server->all<agent::AgentSetPixelBuffer>().empty(); }));
  const auto pb = server->all<agent::AgentSetPixelBuffer>()[0];
  EXPECT_TRUE(pb.newSegment);
  EXPECT_FALSE(pb.segment.bytes.empty());
}

TEST_F(SServerAgentTest, ColourMappedBufferSendsItsColourMap) {
  // Declared before the buffer, which holds a pointer to it. Entry i is (i, 255 - i, i / 2), three
  // different channels, so swapped colours would be noticed.
  rfb::ManagedColourMap cm(256);
  for (int i = 0; i < 256; i++)
    cm.set(i, rfb::Rgb(i, 255 - i, i / 2));
  ShmBuffer buffer(8, 8, rfb::PixelFormat::pal8(), &cm);
  proxy->setPixelBuffer(&buffer);
  proxy->setColourMapEntries(250, 3);
  ASSERT_TRUE(runUntil([&] { return server->all<agent::AgentSetColourMapEntries>().size() >= 2; }));
  const auto maps = server->all<agent::AgentSetColourMapEntries>();
  // The first message comes from setPixelBuffer and carries the whole map, the second only the
  // range asked for. Its index 2 is entry 250 + 2 = 252, hence 252, 3, 126.
  EXPECT_EQ(maps[0].first, 0);
  ASSERT_EQ(maps[0].colours.size(), 256u);
  EXPECT_EQ(maps[0].colours[200], (agent::AgentColour{200, 55, 100}));
  EXPECT_EQ(maps[1].first, 250);
  ASSERT_EQ(maps[1].colours.size(), 3u);
  EXPECT_EQ(maps[1].colours[2], (agent::AgentColour{252, 3, 126}));
}

TEST_F(SServerAgentTest, UpdateGrabsTheUnionBeforeItIsSent) {
  ShmBuffer buffer(64, 64);
  proxy->setPixelBuffer(&buffer);
  // Announcing the buffer already grabbed it once; without this the count below would be off by
  // one.
  buffer.grabs.clear();
  const rfb::Region changed(rfb::Rect(0, 0, 10, 10));
  const rfb::Region copied(rfb::Rect(20, 20, 30, 40));
  // The offsets differ in size and sign, so exchanging dx and dy would fail the checks below.
  proxy->addUpdate({copied, plat::Point(-4, 2), changed});
  // Nothing changed: nothing to grab, but the report still goes.
  proxy->addUpdate({});
  ASSERT_TRUE(runUntil([&] { return server->all<agent::AgentFbUpdate>().size() >= 2; }));
  ASSERT_EQ(buffer.grabs.size(), 1u);
  EXPECT_TRUE(buffer.grabs[0].equals(changed.unite(copied)));
  const auto up = server->all<agent::AgentFbUpdate>()[0];
  EXPECT_TRUE(up.changed.equals(changed));
  EXPECT_TRUE(up.copied.equals(copied));
  EXPECT_EQ(up.dx, -4);
  EXPECT_EQ(up.dy, 2);
}

TEST_F(SServerAgentTest, BlankRegionIsSentOnlyWhenItChanges) {
  const rfb::Region a(rfb::Rect(0, 0, 5, 5));
  const rfb::Region b(rfb::Rect(1, 1, 5, 5));
  // Five calls give three messages. The last a is sent again because the comparison is with the
  // region before it, b, and not with everything sent earlier.
  for (const rfb::Region* r : {&a, &a, &b, &b, &a})
    proxy->setBlankRegion(*r);
  passes();
  const auto blanks = server->all<agent::AgentSetBlankRegion>();
  ASSERT_EQ(blanks.size(), 3u);
  EXPECT_TRUE(blanks[0].region.equals(a));
  EXPECT_TRUE(blanks[1].region.equals(b));
  EXPECT_TRUE(blanks[2].region.equals(a));
}

TEST_F(SServerAgentTest, CursorGoesAsArgbWithItsHotspot) {
  // A two-colour cursor, 3x2, hotspot 1,1; the right column is masked out.
  rfb::CursorWithMask cursor(rfb::PixelFormat::native24(), rfb::Rect(-1, -1, 2, 1));
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) {
      const uint32_t red = 0x00ff0000;
      memcpy(cursor.image().getData() + (y * cursor.image().getStride() + x) * 4, &red, 4);
    }
    // One bit per pixel, leftmost in the highest bit: 0xc0 is 11000000, so columns 0 and 1 show
    // and column 2 does not.
    cursor.mask()[y * cursor.maskStride()] = 0xc0;
  }
  proxy->setCursor(&cursor);
  proxy->setCursor(nullptr);
  passes();
  const auto cursors = server->all<agent::AgentSetCursorImage>();
  ASSERT_EQ(cursors.size(), 2u);
  const auto& c = cursors[0];
  EXPECT_TRUE(c.present);
  EXPECT_EQ(c.rect, rfb::Rect(-1, -1, 2, 1));
  EXPECT_EQ(c.pf.bpp, 32);
  EXPECT_EQ(c.alphaThreshold, 128u);
  // Rows are packed without padding: 3 by 2 pixels of 4 bytes make 24.
  ASSERT_EQ(c.data.size(), 3u * 2 * 4);
  rfb::Rgba px;
  uint32_t v;
  memcpy(&v, c.data.data(), 4);
  c.pf.rgbaFromPixel(v, px, nullptr);
  EXPECT_EQ(px, rfb::Rgba(255, 0, 0, 255));
  // Byte 8 is the third pixel of the first row, the masked column, which must come out fully
  // transparent.
  memcpy(&v, c.data.data() + 8, 4);
  c.pf.rgbaFromPixel(v, px, nullptr);
  EXPECT_EQ(px.alpha, 0);
  EXPECT_FALSE(cursors[1].present);
}

TEST_F(SServerAgentTest, SmallMessagesOfTheDesktop) {
  proxy->serverCutText(5, "hello");
  proxy->bell();
  proxy->setCursorPos(plat::Point(7, 9));
  proxy->localInputStarted();
  proxy->setName("ignored");
  proxy->closeClients(rfb::ConnClose("going away", "Shutdown", 13));
  // Longer than the limit on close reasons: the proxy is expected to shorten the text and still
  // send the message, not to refuse it.
  const std::string longReason(3000, 'r');
  proxy->closeClients(rfb::ConnClose(longReason.c_str(), "Long", 1));
  proxy->desktopFailure(TypedError("display lost", "XIOError"));
  passes();
  ASSERT_EQ(server->all<agent::AgentServerCutText>().size(), 1u);
  EXPECT_EQ(server->all<agent::AgentServerCutText>()[0].text, "hello");
  EXPECT_EQ(server->all<agent::AgentBell>().size(), 1u);
  ASSERT_EQ(server->all<agent::AgentSetCursorPos>().size(), 1u);
  EXPECT_EQ(server->all<agent::AgentSetCursorPos>()[0].x, 7);
  EXPECT_EQ(server->all<agent::AgentLocalInput>().size(), 1u);
  const auto closes = server->all<agent::AgentCloseClients>();
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].reason, "going away");
  EXPECT_EQ(closes[0].type, "Shutdown");
  EXPECT_EQ(closes[0].code, 13u);
  EXPECT_EQ(closes[1].reason, std::string(agent::kAgentMaxCloseReason, 'r'));
  const auto failures = server->all<agent::AgentDesktopFailure>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "display lost");
  EXPECT_EQ(failures[0].type, "XIOError");
}

TEST_F(SServerAgentTest, ClosingTheServerEndStopsTheDesktop) {
  roundTrip(agent::AgentStart{});
  ASSERT_TRUE(proxy->isStarted());
  // Only closes the socket's far end; the proxy learns of it in the passes that follow.
  server.reset();
  passes();
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"started", "stopped", "disconnected"}));
}

TEST_F(SServerAgentTest, FailedStartReportsAndEndsTheChannel) {
  desktop.failStart = true;
  roundTrip(agent::AgentStart{});
  // The failure report must have been sent before the channel ended, since it is read from what
  // the server end had received by then.
  ASSERT_TRUE(runUntil([&] { return server->isClosed; }));
  const auto failures = server->all<agent::AgentDesktopFailure>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "no display");
  EXPECT_EQ(failures[0].type, "DesktopGone");
  EXPECT_FALSE(proxy->isStarted());
  // The desktop never counted as started, so the owner hears neither a start nor a stop, just the
  // end of the channel.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"disconnected"}));
}

TEST_F(SServerAgentTest, StartAnnouncesTheDesktopsBuffer) {
  ShmBuffer buffer(16, 16);
  // The proxy is called while its own call to the desktop's start is still running, and the
  // announcement must get through all the same.
  desktop.onStart = [&](agent::SServer* s) { s->setPixelBuffer(&buffer); };
  roundTrip(agent::AgentStart{});
  ASSERT_TRUE(runUntil([&] { return !server->all<agent::AgentSetPixelBuffer>().empty(); }));
  // Destroying the proxy stops the desktop.
  proxy.reset();
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"start", "stop"}));
}

// A second connection replaces the first without the owner hearing of a
// disconnection: the started desktop stops, the new server gets "init" and
// "initRectAndPf" first.
TEST_F(SServerAgentTest, NewConnectionStopsTheDesktopQuietly) {
  roundTrip(agent::AgentStart{});
  ASSERT_TRUE(proxy->isStarted());
  connect();
  ASSERT_TRUE(runUntil([&] { return server->got.size() >= 2; }));
  EXPECT_TRUE(std::holds_alternative<agent::AgentInit>(server->got[0]));
  EXPECT_TRUE(std::holds_alternative<agent::AgentInitRectAndPf>(server->got[1]));
  // The started state belongs to a connection: the new server has to send its own start, as it
  // does below.
  EXPECT_FALSE(proxy->isStarted());
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"started", "stopped"}));
  roundTrip(agent::AgentStart{});
  EXPECT_TRUE(proxy->isStarted());
}

}  // namespace
