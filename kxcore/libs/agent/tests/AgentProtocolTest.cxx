#include "agent/AgentProtocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStreamV4.h"
#include "rdr/MemOutStream.h"

namespace {

using rfbtest::Bytes;

// Bytes that arrive only when the test hands them over, as on a
// non-blocking socket; nothing is dropped, so every rewind is possible. The
// buffer never moves (room for all bytes is made first): a framed stream
// keeps pointers into it between refills.
class ArrivingInStream : public rdr::InStream {
 public:
  explicit ArrivingInStream(size_t total) {
    buf_.reserve(total);
    ptr = end = checkpointPtr = buf_.data();
  }
  void arrive(const std::string& bytes) {
    if (buf_.size() + bytes.size() > buf_.capacity()) throw std::logic_error("buffer too small");
    buf_ += bytes;
  }
  uint64_t pos() override { return uint64_t(ptr - buf_.data()); }
  bool overrun(int) override {
    const char* all = buf_.data() + buf_.size();
    if (end == all) return false;
    end = all;
    return true;
  }

 private:
  std::string buf_;
};

std::string wire(const std::string& name, const std::string& body, size_t frameSize = 32766) {
  return Bytes::framed(Bytes().str8(name).raw(body).s, frameSize);
}

// Reads one message as the channel does: the header and name as steps with
// a checkpoint after each, then the reader until it completes. The bytes
// arrive in the pieces given; a piece is handed over only when the reader
// has stopped for want of data.
template <typename Msg>
Msg readPieces(const std::vector<std::string>& pieces, agent::AgentMsgReader& reader) {
  size_t total = 0;
  for (const std::string& p : pieces)
    total += p.size();
  ArrivingInStream below(total);
  rdr::InStreamV4 in(&below);
  size_t next = 0;
  enum { kHeader, kName, kBody } step = kHeader;
  std::string name;
  Msg out;
  for (;;) {
    try {
      if (step == kHeader) {
        if (in.startMsg(false)) {
          step = kName;
          in.setCheckpoint();
          continue;
        }
      } else if (step == kName) {
        name = in.readStdString8();
        step = kBody;
        in.setCheckpoint();
        continue;
      } else if (reader.read(name.c_str(), in, out)) {
        return out;
      }
    } catch (rdr::BlockException&) {
    }
    if (next == pieces.size()) throw std::runtime_error("reader wants bytes after the message");
    below.arrive(pieces[next++]);
  }
}

template <typename Msg>
Msg readWhole(const std::string& name, const std::string& body, size_t frameSize = 32766) {
  agent::AgentMsgReader reader;
  return readPieces<Msg>({wire(name, body, frameSize)}, reader);
}

template <typename Msg>
std::string bodyOf(const Msg& msg) {
  rdr::MemOutStream out;
  agent::writeAgentMsgBody(out, msg);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

std::string pfBytes(const rfb::PixelFormat& pf) {
  rdr::MemOutStream out;
  pf.write(out);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

rfb::Region twoBoxes() {
  rfb::Region r(rfb::Rect(0, 0, 10, 10));
  r.assignUnion(rfb::Region(rfb::Rect(20, 0, 30, 10)));
  return r;
}

// A POSIX segment descriptor: kind 0, size, name, isFile, position.
std::string posixDescriptor(const std::string& name) {
  return Bytes().u8(0).u32(0x1000).str32(name).u8(0).u32(0).u32(0x2000).s;
}

rfb::MonitorInfo monitor() {
  rfb::MonitorInfo m;
  m.flag1 = true;
  m.number = 1;
  m.area[2] = 1920;
  m.area[3] = 1080;
  m.id = "A";
  m.name = "Monitor";
  return m;
}

struct ToAgentCase {
  const char* label;
  agent::ToAgentMsg msg;
  std::string body;
};

std::vector<ToAgentCase> toAgentCases() {
  return {
      {"start", agent::AgentStart{}, ""},
      {"stop", agent::AgentStop{}, ""},
      {"fbUpdateRequest", agent::AgentFbUpdateRequest{}, ""},
      {"pointerEvent", agent::AgentPointerEvent{-5, 10, 0x81, true},
       Bytes().s32(-5).u32(10).u32(0x81).u8(1).s},
      {"keyEvent", agent::AgentKeyEvent{0xff0d, true}, Bytes().u32(0xff0d).u8(1).s},
      {"clientCutText", agent::AgentClientCutText{"hi"}, Bytes().str32("hi").s},
      {"clientCutText with NUL", agent::AgentClientCutText{std::string("a\0b", 3)},
       Bytes().str32(std::string("a\0b", 3)).s},
      {"setParams", agent::AgentSetParams{{{"Log", "*:stderr:30", 20}, {"", "", 0}}},
       Bytes().str8("Log").str32("*:stderr:30").u32(20).str8("").str32("").u32(0).s},
      {"setParams without entries", agent::AgentSetParams{}, ""},
      {"setParams of 1024 bytes", agent::AgentSetParams{{{"P", std::string(1024, 'v'), 1}}},
       Bytes().str8("P").str32(std::string(1024, 'v')).u32(1).s},
      {"setLogLevel", agent::AgentSetLogLevel{30}, Bytes().u32(30).s},
      {"SetXServerOwner", agent::AgentSetXServerOwner{1000, 1001},
       Bytes().u32(0).u32(1000).u32(0).u32(1001).s},
      {"setDisplayMode", agent::AgentSetDisplayMode{1920, 1080}, Bytes().u32(1920).u32(1080).s},
      {"setMonitor", agent::AgentSetMonitor{"DP-1"}, Bytes().str8("DP-1").s},
      {"setMonitor none", agent::AgentSetMonitor{""}, Bytes().u8(0).s},
  };
}

struct FromAgentCase {
  const char* label;
  agent::FromAgentMsg msg;
  std::string body;
};

std::vector<FromAgentCase> fromAgentCases() {
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  const rfb::PixelFormat& alpha = rfb::PixelFormat::rgba32();
  std::vector<agent::AgentColour> all(256);
  for (int i = 0; i < 256; i++)
    all[size_t(i)] = {uint8_t(i), uint8_t(255 - i), 7};
  std::string allBytes = Bytes().u8(0).u8(255).s;
  for (int i = 0; i < 256; i++)
    allBytes += Bytes().u8(unsigned(i)).u8(unsigned(255 - i)).u8(7).s;
  const std::string cursorPixels(16, '\x5a');
  return {
      {"init", agent::AgentInit{}, Bytes().u8(0x7C).u8(0xCA).u8(0x9E).u8(0xCB).s},
      {"initRectAndPf", agent::AgentInitRectAndPf{rfb::Rect(0, 0, 1920, 1080), pf},
       Bytes().u32(0).u32(0).u32(1920).u32(1080).raw(pfBytes(pf)).s},
      {"setPixelBuffer new POSIX segment",
       agent::AgentSetPixelBuffer{
           pf, rfb::Rect(0, 0, 16, 8), 16, true, {posixDescriptor("/zel-1-0")}},
       Bytes()
           .raw(pfBytes(pf))
           .u32(0)
           .u32(0)
           .u32(16)
           .u32(8)
           .u32(16)
           .u8(1)
           .raw(posixDescriptor("/zel-1-0"))
           .s},
      {"setPixelBuffer new System V segment",
       agent::AgentSetPixelBuffer{
           pf, rfb::Rect(0, 0, 16, 8), 20, true, {Bytes().u8(1).u32(0x1000).s32(42).s}},
       Bytes()
           .raw(pfBytes(pf))
           .u32(0)
           .u32(0)
           .u32(16)
           .u32(8)
           .u32(20)
           .u8(1)
           .u8(1)
           .u32(0x1000)
           .s32(42)
           .s},
      {"setPixelBuffer segment name of 1024 bytes",
       agent::AgentSetPixelBuffer{
           pf, rfb::Rect(0, 0, 16, 8), 16, true, {posixDescriptor("/" + std::string(1023, 'n'))}},
       Bytes().raw(pfBytes(pf)).u32(0).u32(0).u32(16).u32(8).u32(16).u8(1).s +
           posixDescriptor("/" + std::string(1023, 'n'))},
      {"setPixelBuffer same segment",
       agent::AgentSetPixelBuffer{pf, rfb::Rect(0, 0, 16, 8), 16, false, {}},
       Bytes().raw(pfBytes(pf)).u32(0).u32(0).u32(16).u32(8).u32(16).u8(0).s},
      {"setColourMapEntries", agent::AgentSetColourMapEntries{254, {{1, 2, 3}, {4, 5, 6}}},
       Bytes().u8(254).u8(1).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).s},
      {"setColourMapEntries of 256", agent::AgentSetColourMapEntries{0, all}, allBytes},
      {"serverCutText", agent::AgentServerCutText{"clip"}, Bytes().str32("clip").s},
      {"serverCutText empty", agent::AgentServerCutText{""}, Bytes().u32(0).s},
      {"bell", agent::AgentBell{}, ""},
      {"desktopFailure", agent::AgentDesktopFailure{"gone", "X"}, Bytes().str8("gone").str8("X").s},
      {"closeClients", agent::AgentCloseClients{"bye", "T", 7},
       Bytes().str32("bye").str8("T").u32(7).s},
      {"fbUpdate", agent::AgentFbUpdate{rfb::Region(rfb::Rect(0, 0, 10, 10)), 5, -2, twoBoxes()},
       Bytes()
           .u16(1)
           .u16(0)
           .u16(0)
           .u16(10)
           .u16(10)
           .s32(5)
           .s32(-2)
           .u16(2)
           .u16(0)
           .u16(0)
           .u16(30)
           .u16(10)
           .u16(0)
           .u16(0)
           .u16(10)
           .u16(10)
           .u16(20)
           .u16(0)
           .u16(30)
           .u16(10)
           .s},
      {"fbUpdate with empty regions", agent::AgentFbUpdate{},
       Bytes()
           .u16(1)
           .u16(0)
           .u16(0)
           .u16(0)
           .u16(0)
           .s32(0)
           .s32(0)
           .u16(1)
           .u16(0)
           .u16(0)
           .u16(0)
           .u16(0)
           .s},
      {"setCursorImage none", agent::AgentSetCursorImage{}, Bytes().u8(0).s},
      {"setCursorImage",
       agent::AgentSetCursorImage{true, alpha, rfb::Rect(-1, -1, 1, 1), 128, cursorPixels},
       Bytes()
           .u8(1)
           .raw(pfBytes(alpha))
           .s32(-1)
           .s32(-1)
           .s32(1)
           .s32(1)
           .u32(128)
           .u32(16)
           .raw(cursorPixels)
           .s},
      {"setCursorPos", agent::AgentSetCursorPos{3, -4}, Bytes().s32(3).s32(-4).s},
      {"localInput", agent::AgentLocalInput{}, ""},
      {"setBlankRegion", agent::AgentSetBlankRegion{rfb::Region(rfb::Rect(1, 2, 3, 4))},
       Bytes().u16(1).u16(1).u16(2).u16(3).u16(4).s},
      {"logMsg", agent::AgentLogMsg{30, "X11Desktop", "started"},
       Bytes().u32(30).str8("X11Desktop").str32("started").s},
      {"captureBroken", agent::AgentCaptureBroken{true}, Bytes().u8(1).s},
      {"desktopUidChanged to nobody", agent::AgentDesktopUidChanged{-1, ""},
       Bytes().u32(0).u32(0xFFFFFFFF).u8(0).s},
      {"desktopUidChanged", agent::AgentDesktopUidChanged{1000, "/run/user/1000/xauth"},
       Bytes().u32(0).u32(1000).str8("/run/user/1000/xauth").s},
      {"displayModesSupported", agent::AgentDisplayModesSupported{true}, Bytes().u8(1).s},
      {"displayModesUpdated", agent::AgentDisplayModesUpdated{}, ""},
      {"monitorsUpdated", agent::AgentMonitorsUpdated{{monitor()}, "", "A"},
       Bytes()
           .u8(1)
           .u8(1)
           .u8(0)
           .u8(0)
           .u8(0)
           .u32(1)
           .u32(0)
           .u32(0)
           .u32(1920)
           .u32(1080)
           .str8("A")
           .str8("Monitor")
           .str8("")
           .str8("")
           .str8("A")
           .s},
      {"monitorsUpdated none", agent::AgentMonitorsUpdated{}, Bytes().u8(0).str8("").str8("").s},
  };
}

// Names and bodies are what both ends agree on: each message written, then
// read back from its bytes, then written again gives the same bytes.
template <class Msg, class Case>
void expectRoundTrips(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = agent::agentMsgName(c.msg);
    EXPECT_EQ(name, std::string(c.label).substr(0, name.size()));
    ASSERT_EQ(bodyOf(c.msg), c.body);
    Msg back = readWhole<Msg>(name, c.body);
    EXPECT_EQ(back.index(), c.msg.index());
    EXPECT_EQ(bodyOf(back), c.body);
  }
}

TEST(AgentProtocol, ServerToAgentMessagesRoundTrip) {
  expectRoundTrips<agent::ToAgentMsg>(toAgentCases());
}

TEST(AgentProtocol, AgentToServerMessagesRoundTrip) {
  expectRoundTrips<agent::FromAgentMsg>(fromAgentCases());
}

// Fields that the round trip alone would not tell apart from a symmetric
// mistake of writer and reader.
TEST(AgentProtocol, ReadFieldsAreThoseWritten) {
  auto cm = std::get<agent::AgentSetColourMapEntries>(readWhole<agent::FromAgentMsg>(
      "setColourMapEntries", Bytes().u8(0).u8(255).raw(std::string(768, '\1')).s));
  EXPECT_EQ(cm.first, 0);
  EXPECT_EQ(cm.colours.size(), 256u);
  auto uid = std::get<agent::AgentDesktopUidChanged>(
      readWhole<agent::FromAgentMsg>("desktopUidChanged", Bytes().u32(0).u32(0xFFFFFFFF).u8(0).s));
  EXPECT_EQ(uid.uid, -1);
  auto update = std::get<agent::AgentFbUpdate>(readWhole<agent::FromAgentMsg>(
      "fbUpdate", bodyOf(agent::FromAgentMsg(agent::AgentFbUpdate{
                      rfb::Region(rfb::Rect(0, 0, 4, 4)), 2, 3, twoBoxes()}))));
  EXPECT_TRUE(update.copied.equals(rfb::Region(rfb::Rect(0, 0, 4, 4))));
  EXPECT_EQ(update.dx, 2);
  EXPECT_EQ(update.dy, 3);
  EXPECT_TRUE(update.changed.equals(twoBoxes()));
  // An extents box with x1 >= x2 is the empty region.
  auto blank = std::get<agent::AgentSetBlankRegion>(readWhole<agent::FromAgentMsg>(
      "setBlankRegion", Bytes().u16(1).u16(5).u16(0).u16(5).u16(9).s));
  EXPECT_TRUE(blank.region.isEmpty());
  auto cursor = std::get<agent::AgentSetCursorImage>(
      readWhole<agent::FromAgentMsg>("setCursorImage", Bytes().u8(0).s));
  EXPECT_FALSE(cursor.present);
  auto params = std::get<agent::AgentSetParams>(readWhole<agent::ToAgentMsg>(
      "setParams", Bytes().str8("A").str32("1").u32(0).str8("B").str32("2").u32(30).s));
  ASSERT_EQ(params.entries.size(), 2u);
  EXPECT_EQ(params.entries[1], (agent::AgentParamEntry{"B", "2", 30}));
}

// The reader is entered again and again while the bytes trickle in: at
// every split of the message into two arrivals, and one byte at a time,
// over frames of the largest size and of three bytes.
template <typename Msg, typename Case>
void checkEverySplit(const Case& c) {
  const std::string name = agent::agentMsgName(c.msg);
  for (size_t frameSize : {size_t(32766), size_t(3)}) {
    SCOPED_TRACE(frameSize);
    const std::string bytes = wire(name, c.body, frameSize);
    agent::AgentMsgReader reader;
    for (size_t split = 0; split <= bytes.size(); split++) {
      Msg m = readPieces<Msg>({bytes.substr(0, split), bytes.substr(split)}, reader);
      ASSERT_EQ(bodyOf(m), c.body) << "split at " << split;
    }
    std::vector<std::string> single;
    for (char b : bytes)
      single.emplace_back(1, b);
    EXPECT_EQ(bodyOf(readPieces<Msg>(single, reader)), c.body);
  }
}

TEST(AgentProtocol, ReadersResumeAtEverySplit) {
  for (const ToAgentCase& c : toAgentCases()) {
    SCOPED_TRACE(c.label);
    checkEverySplit<agent::ToAgentMsg>(c);
  }
  for (const FromAgentCase& c : fromAgentCases()) {
    SCOPED_TRACE(c.label);
    checkEverySplit<agent::FromAgentMsg>(c);
  }
}

// A text across several frames, handed over in pieces of odd sizes.
TEST(AgentProtocol, LongClipboardTextArrivesInPieces) {
  std::string text(100000, 'x');
  for (size_t i = 0; i < text.size(); i++)
    text[i] = char('a' + i % 26);
  const std::string bytes = wire("serverCutText", Bytes().str32(text).s);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size(); at += 4093)
    pieces.push_back(bytes.substr(at, 4093));
  agent::AgentMsgReader reader;
  auto m = std::get<agent::AgentServerCutText>(readPieces<agent::FromAgentMsg>(pieces, reader));
  EXPECT_EQ(m.text, text);
}

// A body cut short anywhere is refused, naming the message.
TEST(AgentProtocol, TruncatedBodiesAreRefused) {
  auto check = [](const std::string& name, const std::string& body, auto parse) {
    for (size_t len = 0; len < body.size(); len++) {
      // Entries to the end of the message: a cut at an entry's end is a
      // valid shorter list.
      if (name == "setParams" && len == 0) continue;
      try {
        parse(name.c_str(), body.data(), len);
        ADD_FAILURE() << "read " << len << " of " << body.size() << " bytes";
      } catch (plat::Exception& e) {
        EXPECT_EQ(std::string(e.message()), name + ": message too short") << len;
      }
    }
  };
  for (const ToAgentCase& c : toAgentCases()) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label) == "setParams") continue;  // an entry's end is valid
    check(agent::agentMsgName(c.msg), c.body, agent::parseToAgentMsg);
  }
  for (const FromAgentCase& c : fromAgentCases()) {
    SCOPED_TRACE(c.label);
    check(agent::agentMsgName(c.msg), c.body, agent::parseFromAgentMsg);
  }
  // A list cut inside its second entry.
  const std::string params = Bytes().str8("A").str32("1").u32(0).str8("B").str32("2").s;
  EXPECT_THROW(agent::parseToAgentMsg("setParams", params.data(), params.size()), plat::Exception);
}

struct RefusalCase {
  const char* name;
  bool toAgent;
  std::string body;
  const char* error;
};

// What an agent or a server must never get through: lengths beyond their
// bounds, sizes that do not match, values the protocol does not have.
TEST(AgentProtocol, BadBodiesAreRefusedWithTheirReason) {
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  const rfb::PixelFormat& alpha = rfb::PixelFormat::rgba32();
  const std::string pfb = pfBytes(pf);
  rfb::PixelFormat bad = pf;
  bad.bpp = 7;
  const RefusalCase cases[] = {
      {"clientCutText", true, Bytes().u32(0x80000000).s,
       "clientCutText: text length 0x80000000 has the sign bit set"},
      {"serverCutText", false, Bytes().u32(0x80000005).s,
       "serverCutText: text length 0x80000005 has the sign bit set"},
      {"serverCutText", false, Bytes().u32(16777217).s,
       "serverCutText: text of 16777217 bytes exceeds 16777216"},
      {"setParams", true, Bytes().str8("P").str32(std::string(1025, 'v')).u32(1).s,
       "setParams: value of 1025 bytes exceeds 1024"},
      {"closeClients", false, Bytes().str32(std::string(1025, 'r')).str8("").u32(0).s,
       "closeClients: reason of 1025 bytes exceeds 1024"},
      {"logMsg", false, Bytes().u32(0).str8("s").str32(std::string(1025, 't')).s,
       "logMsg: text of 1025 bytes exceeds 1024"},
      {"setColourMapEntries", false, Bytes().u8(1).u8(255).raw(std::string(768, '\0')).s,
       "setColourMapEntries: entries 1 to 256 beyond 256"},
      {"initRectAndPf", false, Bytes().s32(10).s32(0).s32(0).s32(10).raw(pfb).s,
       "initRectAndPf: bad rectangle 10,0-0,10"},
      {"initRectAndPf", false, Bytes().s32(0).s32(0).s32(40000).s32(10).raw(pfb).s,
       "initRectAndPf: bad rectangle 0,0-40000,10"},
      {"initRectAndPf", false, Bytes().s32(0).s32(0).s32(4).s32(4).raw(pfBytes(bad)).s,
       "initRectAndPf: invalid pixel format"},
      {"setPixelBuffer", false, Bytes().raw(pfb).s32(0).s32(0).s32(16).s32(8).u32(15).u8(0).s,
       "setPixelBuffer: stride 15 below the width 16"},
      {"setPixelBuffer", false, Bytes().raw(pfb).s32(0).s32(0).s32(16).s32(8).u32(70000).u8(0).s,
       "setPixelBuffer: stride 70000 too large"},
      {"setPixelBuffer", false,
       Bytes().raw(pfb).s32(0).s32(0).s32(16).s32(8).u32(16).u8(1).u8(2).u32(0x1000).s32(1).s,
       "Unsupported memory type received"},
      {"setCursorImage", false,
       Bytes()
           .u8(1)
           .raw(pfBytes(alpha))
           .s32(-1)
           .s32(-1)
           .s32(1)
           .s32(1)
           .u32(128)
           .u32(15)
           .raw(std::string(15, 'p'))
           .s,
       "setCursorImage: data length 15 does not match a 2x2 cursor"},
      {"setCursorImage", false,
       Bytes().u8(1).raw(pfBytes(alpha)).s32(0).s32(0).s32(1025).s32(1).u32(128).u32(4100).s,
       "setCursorImage: bad cursor rectangle 0,0-1025,1"},
      {"setCursorImage", false,
       Bytes()
           .u8(1)
           .raw(pfBytes(alpha))
           .s32(0)
           .s32(0)
           .s32(0x7FFFFFFF)
           .s32(0x7FFFFFFF)
           .u32(128)
           .u32(4)
           .s,
       "setCursorImage: bad cursor rectangle 0,0-2147483647,2147483647"},
      {"setCursorImage", false,
       Bytes()
           .u8(1)
           .raw(pfBytes(rfb::PixelFormat::pal8()))
           .s32(0)
           .s32(0)
           .s32(1)
           .s32(1)
           .u32(128)
           .u32(1)
           .u8(0)
           .s,
       "setCursorImage: cursor without true colour"},
      {"fbUpdate", false, Bytes().u16(3).u16(0).u16(0).u16(9).u16(9).u16(0).u16(0).u16(1).s,
       "fbUpdate: message too short"},
      {"desktopUidChanged", false, Bytes().u32(1).u32(0).u8(0).s,
       "desktopUidChanged: uid 0x100000000 out of range"},
      {"SetXServerOwner", true, Bytes().u32(0).u32(5).u32(2).u32(5).s,
       "SetXServerOwner: gid 0x200000005 out of range"},
      {"setDisplayMode", true, Bytes().s32(0).s32(0).s, "setDisplayMode: bad size 0x0"},
      {"setDisplayMode", true, Bytes().s32(-1920).s32(1080).s,
       "setDisplayMode: bad size -1920x1080"},
      // Each end reads only its own direction's names.
      {"start", false, "", "Unknown agent message 'start'"},
      {"init", true, Bytes().u32(agent::kAgentProtocolValue).s, "Unknown agent message 'init'"},
      {"nosuch", false, "", "Unknown agent message 'nosuch'"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.error);
    agent::AgentMsgReader reader;
    try {
      if (c.toAgent) {
        readPieces<agent::ToAgentMsg>({wire(c.name, c.body)}, reader);
      } else {
        readPieces<agent::FromAgentMsg>({wire(c.name, c.body)}, reader);
      }
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
  // A segment name one byte too long is refused by its own bound, not only
  // by the bound of the whole body.
  const std::string longName = Bytes().raw(pfb).s32(0).s32(0).s32(16).s32(8).u32(16).u8(1).s +
                               posixDescriptor("/" + std::string(1024, 'n'));
  try {
    agent::parseFromAgentMsg("setPixelBuffer", longName.data(), longName.size());
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "setPixelBuffer: segment name of 1025 bytes exceeds 1024");
  }
}

// The reader never holds more than the largest body its message can have,
// however the bytes keep coming; after a refusal it reads the next message.
TEST(AgentProtocol, OverlongBodiesAreRefusedWhileArriving) {
  struct Case {
    const char* name;
    bool toAgent;
    size_t length;
    const char* error;
  };
  const Case cases[] = {
      {"start", true, 1, "start: message longer than 0 bytes"},
      {"pointerEvent", true, 14, "pointerEvent: message longer than 13 bytes"},
      {"setMonitor", true, 300, "setMonitor: message longer than 256 bytes"},
      {"init", false, 5, "init: message longer than 4 bytes"},
      {"serverCutText", false, 4 + (16u << 20) + 1,
       "serverCutText: message longer than 16777220 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent::AgentMsgReader reader;
    std::string bytes = wire(c.name, std::string(c.length, '\0'));
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += 65536)
      pieces.push_back(bytes.substr(at, 65536));
    try {
      if (c.toAgent) {
        readPieces<agent::ToAgentMsg>(pieces, reader);
      } else {
        readPieces<agent::FromAgentMsg>(pieces, reader);
      }
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    // The refusal left nothing behind.
    auto m =
        readPieces<agent::FromAgentMsg>({wire("setCursorPos", Bytes().s32(1).s32(2).s)}, reader);
    EXPECT_EQ(std::get<agent::AgentSetCursorPos>(m).y, 2);
  }
}

// A message half read when the connection went away is forgotten.
TEST(AgentProtocol, ResetDropsAHalfReadMessage) {
  agent::AgentMsgReader reader;
  const std::string bytes = wire("logMsg", Bytes().u32(1).str8("s").str32("first").s);
  {
    ArrivingInStream below(bytes.size());
    rdr::InStreamV4 in(&below);
    below.arrive(bytes.substr(0, bytes.size() - 2));
    ASSERT_TRUE(in.startMsg(false));
    in.readStdString8();
    in.setCheckpoint();
    agent::FromAgentMsg m;
    EXPECT_THROW(reader.read("logMsg", in, m), rdr::BlockException);
  }
  reader.reset();
  auto m = readPieces<agent::FromAgentMsg>(
      {wire("logMsg", Bytes().u32(2).str8("s").str32("second").s)}, reader);
  EXPECT_EQ(std::get<agent::AgentLogMsg>(m).text, "second");
}

// The writer side keeps within what the reader accepts.
TEST(AgentProtocol, WritersCutTextsAndRefuseWhatCannotBeSent) {
  auto params = std::get<agent::AgentSetParams>(readWhole<agent::ToAgentMsg>(
      "setParams", bodyOf(agent::ToAgentMsg(agent::AgentSetParams{
                       {{std::string(300, 'n'), std::string(1025, 'v'), 1}}}))));
  EXPECT_EQ(params.entries[0].name.size(), 255u);
  EXPECT_EQ(params.entries[0].value.size(), 1024u);
  auto log = std::get<agent::AgentLogMsg>(readWhole<agent::FromAgentMsg>(
      "logMsg", bodyOf(agent::FromAgentMsg(agent::AgentLogMsg{1, "s", std::string(2000, 't')}))));
  EXPECT_EQ(log.text.size(), 1024u);
  auto close = std::get<agent::AgentCloseClients>(readWhole<agent::FromAgentMsg>(
      "closeClients",
      bodyOf(agent::FromAgentMsg(agent::AgentCloseClients{std::string(1500, 'r'), "t", 1}))));
  EXPECT_EQ(close.reason.size(), 1024u);

  const agent::FromAgentMsg unsendable[] = {
      agent::AgentSetColourMapEntries{1, std::vector<agent::AgentColour>(256)},
      agent::AgentSetColourMapEntries{0, {}},
      agent::AgentSetCursorImage{true, rfb::PixelFormat::rgba32(), rfb::Rect(0, 0, 2, 2), 128,
                                 std::string(15, 'p')},
      agent::AgentServerCutText{std::string((16u << 20) + 1, 'c')},
  };
  for (const agent::FromAgentMsg& m : unsendable) {
    SCOPED_TRACE(agent::agentMsgName(m));
    rdr::MemOutStream out;
    EXPECT_THROW(agent::writeAgentMsgBody(out, m), plat::Exception);
  }
}

TEST(AgentProtocol, ProtocolValueCheck) {
  EXPECT_EQ(agent::kAgentProtocolValue, 2093653707u);
  EXPECT_NO_THROW(agent::checkAgentProtocolValue(0x7CCA9ECB));
  struct Case {
    uint32_t value;
    const char* error;
  };
  const Case cases[] = {
      {0xCB9ECA7C, "agent version mismatch (0xcb9eca7c != 0x7cca9ecb)"},  // byte-swapped
      {0, "agent version mismatch (0x0 != 0x7cca9ecb)"},
      {0x7CCA9ECC, "agent version mismatch (0x7cca9ecc != 0x7cca9ecb)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto init =
        std::get<agent::AgentInit>(readWhole<agent::FromAgentMsg>("init", Bytes().u32(c.value).s));
    try {
      agent::checkAgentProtocolValue(init.protocolValue);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

// One end of a real channel: every message read, in order.
template <typename Msg>
struct ChannelEnd : io::MsgIpc::Reader {
  explicit ChannelEnd(const char* name) : channel(nullptr, name) {
    setIpc(&channel);
    channel.addReader(nullptr, this);
  }
  ~ChannelEnd() override {
    channel.removeReader(this);
    setIpc(nullptr);
  }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    Msg m;
    if (!reader.read(name, in, m)) return false;
    got.push_back(std::move(m));
    return true;
  }
  io::MsgIpc channel;
  agent::AgentMsgReader reader;
  std::vector<Msg> got;
};

// Both ends over a socket pair, as the server and its agent run them: the
// agent's first two messages leave in one flush, a long text crosses in
// several reads, and the server's settings reach the agent.
TEST(AgentProtocol, BothEndsOverASocketPair) {
  io::FdSelectManager loop(true);
  int fds[2];
  os::makeSocketPair(fds);
  ChannelEnd<agent::FromAgentMsg> server("AgentInitCheck");
  ChannelEnd<agent::ToAgentMsg> agent("Server");
  server.channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  agent.channel.ioAccept(io::IoPtr(new io::FdIo(fds[1])));

  const std::string text(200000, 't');
  agent::sendAgentMsg(agent.channel, agent::AgentInit{}, false);
  agent::sendAgentMsg(
      agent.channel,
      agent::AgentInitRectAndPf{rfb::Rect(0, 0, 1024, 768), rfb::PixelFormat::native24()}, true);
  agent::sendAgentMsg(agent.channel, agent::AgentServerCutText{text}, true);
  agent::sendAgentMsg(server.channel, agent::AgentSetParams{{{"Log", "*:stderr:30", 20}}}, true);
  for (int i = 0; i < 1000 && (server.got.size() < 3 || agent.got.empty()); i++)
    loop.processEvents(0);

  ASSERT_EQ(server.got.size(), 3u);
  EXPECT_NO_THROW(
      agent::checkAgentProtocolValue(std::get<agent::AgentInit>(server.got[0]).protocolValue));
  EXPECT_EQ(std::get<agent::AgentInitRectAndPf>(server.got[1]).rect, rfb::Rect(0, 0, 1024, 768));
  EXPECT_EQ(std::get<agent::AgentServerCutText>(server.got[2]).text, text);
  ASSERT_EQ(agent.got.size(), 1u);
  EXPECT_EQ(std::get<agent::AgentSetParams>(agent.got[0]).entries[0].value, "*:stderr:30");
}

}  // namespace
