// How associations end: graceful shutdown with its flush and guard, the
// shutdown before establishment, the peer's ABORT and the errors the user
// meets after each, on the simulation clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ScopedParam.h"
#include "SctpAssociation.h"
#include "io/IoAcceptor.h"
#include "io/IoPtr.h"
#include "io/sctp/SctpListener.h"
#include "io/sctp/SctpShutdownAnswer.h"

namespace {

using namespace sctptest;

constexpr int64_t kForever = 1LL << 40;

// Shuts its connection down when first told it may write.
class ClosingPeer : public PatternPeer {
 public:
  void writable(io::Io* io) override {
    if (!closed) io->shutdown(true, true);
    closed = true;
  }
  bool closed = false;
};

struct Ends {
  SimNet& net;
  StandInListener listener;
  PatternPeer cp, sp;
  io::SctpIo* client = nullptr;
  io::SctpIo* server = nullptr;

  explicit Ends(SimNet& n) : net(n), listener(n.serverSwitch) {}
  ~Ends() {
    if (client && !cp.complete) client->shutdown(false, false);
    if (server && !sp.complete) server->shutdown(false, false);
  }
  void connect() {
    client = new io::SctpIo(5000, 9899);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
  }
  bool open() {
    connect();
    if (!net.runUntil([&] { return !listener.accepted.empty(); }, 60000)) return false;
    server = listener.accepted[0];
    server->setHandler(&sp);
    // A client that gave up has deleted itself.
    net.runUntil([&] { return cp.complete || client->state() == io::SctpState::Established; },
                 60000);
    if (cp.complete) client = nullptr;
    return client && client->state() == io::SctpState::Established;
  }
  // The client writes n more bytes of the pattern.
  void clientWrites(uint64_t n) {
    cp.total += n;
    client->setHandler(&cp);
  }
  // Connects to a server end that peer serves and has the client write
  // beyond bytes more than the server's first window holds.
  bool overfill(io::IoHandler* peer, uint64_t beyond) {
    listener.handler = peer;
    connect();
    if (!net.runUntil([&] { return !listener.accepted.empty(); }, 5000)) return false;
    server = listener.accepted[0];
    clientWrites(uint64_t(io::SctpInStream::kInitialWindow) + beyond);
    return true;
  }
  bool windowClosed() {
    return net.runUntil([&] { return client->outStream().advertisedWindow() == 0; }, 60000);
  }
};

TEST(SctpIoShutdown, ShutdownFlushesWhatWasWritten) {
  struct Case {
    const char* name;
    LinkConditions c;
  } cases[] = {{"clean", {}}, {"1% loss", {.loss = 0.01}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net(c.c);
    Ends e(net);
    ASSERT_TRUE(e.open());
    e.clientWrites(200000);
    net.step();
    ASSERT_EQ(e.cp.written, 200000u);
    e.client->shutdown(true, true);
    EXPECT_EQ(e.client->state(), io::SctpState::ShutdownPending);
    // The server reads everything, then the end of the data.
    ASSERT_TRUE(net.runUntil([&] { return !e.sp.readError.empty(); }, 60000));
    EXPECT_EQ(e.sp.received, 200000u);
    EXPECT_FALSE(e.sp.corrupt);
    EXPECT_EQ(e.server->state(), io::SctpState::ShutdownReceived);
    EXPECT_EQ(net.server->count(io::kSctpShutdownAck), 0);
    // Writing is refused once the peer has shut down.
    e.sp.total = 10;
    e.server->setHandler(&e.sp);
    net.step();
    EXPECT_NE(e.sp.writeError, "");
    e.server->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return e.cp.complete && e.sp.complete; }, 60000));
    EXPECT_EQ(e.cp.error, "");
    EXPECT_EQ(e.sp.error, "");
    EXPECT_GE(net.client->count(io::kSctpShutdownComplete), 1);
  }
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

TEST(SctpIoShutdown, SecondShutdownChangesNothing) {
  SimNet net;
  Ends e(net);
  ASSERT_TRUE(e.open());
  e.client->shutdown(true, true);
  const size_t sent = net.client->sent.size();
  e.client->shutdown(true, true);
  e.client->shutdown(false, false);  // but drops the handler
  EXPECT_EQ(net.client->sent.size(), sent);
  EXPECT_EQ(e.client->state(), io::SctpState::ShutdownSent);
  e.server->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return e.sp.complete && io::SctpIo::liveCount() == 0; }, 60000));
  EXPECT_FALSE(e.cp.complete);  // no longer its handler
  e.client = nullptr;
}

TEST(SctpIoShutdown, ShutdownBeforeEstablishment) {
  // In COOKIE-WAIT the peer's tag is unknown: nothing is sent.
  {
    SCOPED_TRACE("COOKIE-WAIT");
    SimNet net({.blackoutFrom = 0, .blackoutTo = kForever});
    Ends e(net);
    e.connect();
    net.step();
    e.client->shutdown(false, true);
    ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 10));
    EXPECT_EQ(e.cp.error, "");
    EXPECT_EQ(net.client->count(io::kSctpAbort), 0);
    EXPECT_EQ(net.client->count(io::kSctpInit), 1);
  }
  // In COOKIE-ECHOED it is: the peer hears why.
  {
    SCOPED_TRACE("COOKIE-ECHOED");
    SimNet net;
    Ends e(net);
    e.connect();
    ASSERT_TRUE(
        net.runUntil([&] { return e.client->state() == io::SctpState::CookieEchoed; }, 1000));
    e.client->shutdown(false, true);
    ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 10));
    EXPECT_EQ(net.client->count(io::kSctpAbort), 1);
    // The COOKIE ECHO still made an association at the listener; the ABORT
    // behind it ends that one.
    ASSERT_TRUE(net.runUntil([&] { return !e.listener.accepted.empty(); }, 1000));
    e.server = e.listener.accepted[0];
    ASSERT_TRUE(net.runUntil([&] { return e.server->state() == io::SctpState::Closed; }, 1000));
    ASSERT_TRUE(e.server->storedError());
    EXPECT_STREQ(e.server->storedError()->message(),
                 "Connection aborted by peer (User Initiated Abort - Abandoning connection "
                 "attempt)");
    e.server->shutdown(false, false);
    e.server = nullptr;
  }
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

// A DATA chunk the transport does not take, as if from the server.
void deliverData(Ends& e, bool unordered, uint16_t streamId) {
  io::SctpPacketWriter p;
  p.writeCommonHeader(9899, 5000, e.client->ownTag());
  const uint8_t byte = 'x';
  io::writeDataChunk(p, unordered, false, 12345, streamId, 0, &byte, 1);
  p.finish();
  e.net.client->deliver(std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size())));
}

TEST(SctpIoShutdown, ErrorsTheUserMeets) {
  struct Case {
    const char* name;
    LinkConditions c;
    std::function<void(Ends&)> act;
    std::string type;
    std::string message;
  } cases[] = {
      {"peer's ABORT",
       {},
       [](Ends& e) { e.server->sendAbort("bye"); },
       "System-104",
       "Connection aborted by peer (User Initiated Abort - bye)"},
      {"peer's ABORT without a cause",
       {},
       [](Ends& e) {
         io::SctpPacketWriter p;
         p.writeCommonHeader(9899, 5000, e.client->ownTag());
         const uint8_t abort[4] = {io::kSctpAbort, 0, 0, 4};
         p.writeBytes(abort, 4);
         p.finish();
         e.net.client->deliver(
             std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size())));
       },
       "System-104",
       "Connection aborted by peer"},
      // Dropped, the chunk would come back for ever and nothing after it
      // could be delivered.
      {"unordered DATA",
       {},
       [](Ends& e) { deliverData(e, true, 0); },
       "System-71",
       "Unordered DATA is not supported"},
      {"DATA on stream 1",
       {},
       [](Ends& e) { deliverData(e, false, 1); },
       "System-71",
       "DATA on a stream other than 0 is not supported"},
      {"unanswered data",
       {.blackoutFrom = 100, .blackoutTo = kForever},
       [](Ends& e) {
         e.net.runUntil([] { return false; }, 200);
         e.clientWrites(10000);
       },
       "System-110",
       ""},
      {"transport error",
       {},
       [](Ends& e) {
         e.net.client->failSends = true;
         e.clientWrites(10000);
       },
       "",
       "Transport error: socket gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net(c.c);
    Ends e(net);
    ASSERT_TRUE(e.open());
    c.act(e);
    ASSERT_TRUE(net.runUntil([&] { return !e.cp.readError.empty(); }, 2000000));
    EXPECT_EQ(e.cp.readErrorType, c.type);
    if (c.message.empty()) {
      // The system's text for ETIMEDOUT and its number.
      EXPECT_NE(e.cp.readError.find("(110)"), std::string::npos) << e.cp.readError;
      EXPECT_EQ(e.client->errorCountValue(), 11u);
    } else {
      EXPECT_EQ(e.cp.readError, c.message);
    }
    EXPECT_EQ(e.client->state(), io::SctpState::Closed);
    // Writing meets the same error.
    try {
      rdr::OutStream& out = e.client->getOutStream();
      out.writeU8(1);
      out.flush();
      ADD_FAILURE() << "written";
    } catch (plat::Exception& x) {
      EXPECT_EQ(x.message(), e.cp.readError);
      EXPECT_STREQ(x.type(), c.type.c_str());
    }
  }
}

TEST(SctpIoShutdown, GuardTimerGivesUp) {
  // The peer is gone; what was written is in flight, or partly not even
  // sent: either way one ABORT, and the error says which.
  struct Case {
    uint64_t bytes;
    const char* error;
  } cases[] = {
      {1000, "Shutdown timed out"},
      {500000, "Shutdown timed out with data unsent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    SimNet net({.blackoutFrom = 100, .blackoutTo = kForever});
    Ends e(net);
    ASSERT_TRUE(e.open());
    net.runUntil([] { return false; }, 200);
    e.clientWrites(c.bytes);
    net.step();
    e.client->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 20000));
    EXPECT_EQ(e.cp.errorType, "System-110");
    EXPECT_EQ(e.cp.error, c.error);
    EXPECT_EQ(net.client->count(io::kSctpAbort), 1);
    EXPECT_EQ(net.client->count(io::kSctpShutdown), 0);
    e.client = nullptr;
  }
}

TEST(SctpIoShutdown, DataLeftWhenThePeerEndedThatCannotGoAbortsAtBothEnds) {
  // The server ends its side while the client still has most of what it
  // wrote to send, and then the link goes dark: the client ends with an
  // ABORT that names the unsent data, never with SHUTDOWN ACK, and the
  // server with an error of its own.
  SimNet net({.blackoutFrom = 300, .blackoutTo = kForever});
  Ends e(net);
  ASSERT_TRUE(e.open());
  net.runUntil([] { return false; }, 200);
  e.clientWrites(500000);
  net.step();
  e.server->shutdown(true, true);
  ASSERT_TRUE(
      net.runUntil([&] { return e.client->state() == io::SctpState::ShutdownReceived; }, 100));
  EXPECT_GT(e.client->outStream().stateBytes(io::SctpOutStream::kUnsent), 0);
  ASSERT_TRUE(net.runUntil([&] { return !e.cp.readError.empty(); }, 1000));
  e.client->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 20000));
  EXPECT_EQ(e.cp.errorType, "System-110");
  EXPECT_EQ(e.cp.error, "Shutdown timed out with data unsent");
  EXPECT_EQ(net.client->count(io::kSctpAbort), 1);
  EXPECT_EQ(net.client->count(io::kSctpShutdownAck), 0);
  ASSERT_TRUE(net.runUntil([&] { return e.sp.complete; }, 600000));
  EXPECT_NE(e.sp.error, "");
  e.client = nullptr;
  e.server = nullptr;
}

// Takes nothing it is sent: its window closes and stays closed.
class StalledPeer : public PatternPeer {
 public:
  void readable(io::Io*) override {}
};

TEST(SctpIoShutdown, FlushThatCannotFinishAbortsAtBothEnds) {
  SimNet net;
  Ends e(net);
  StalledPeer stalled;
  // More than the peer's window, so that some is never sent.
  ASSERT_TRUE(e.overfill(&stalled, 2000000));
  ASSERT_TRUE(net.runUntil(
      [&] {
        return e.client->outStream().stateBytes(io::SctpOutStream::kUnsent) > 0 &&
               e.client->outStream().advertisedWindow() == 0;
      },
      60000));
  e.client->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 20000));
  EXPECT_EQ(e.cp.error, "Shutdown timed out with data unsent");
  // The peer does not take it for a clean end of the data.
  EXPECT_EQ(net.client->count(io::kSctpShutdown), 0);
  EXPECT_EQ(net.client->count(io::kSctpAbort), 1);
  ASSERT_TRUE(net.runUntil([&] { return e.server->state() == io::SctpState::Closed; }, 1000));
  ASSERT_NE(e.server->storedError(), nullptr);
  EXPECT_STREQ(e.server->storedError()->message(),
               "Connection aborted by peer (User Initiated Abort - Shutdown timed out with data "
               "unsent)");
  e.client = nullptr;
}

// A viewer that keeps acknowledging with a closed window takes too little,
// as a TCP viewer that reads nothing does: after LazyFlushTimeout the
// writer's reader hears "Timed out" and the server closes it.
TEST(SctpIoShutdown, WindowClosedPastTheSlowViewerLimitTimesOut) {
  zeltest::ScopedParam limit("LazyFlushTimeout", "5");
  SimNet net;
  Ends e(net);
  StalledPeer stalled;
  ASSERT_TRUE(e.overfill(&stalled, 2000000));
  ASSERT_TRUE(e.windowClosed());
  const int64_t closedAt = net.ms;
  ASSERT_TRUE(net.runUntil([&] { return !e.cp.readError.empty(); }, 20000));
  EXPECT_EQ(e.cp.readError, "Timed out");
  EXPECT_EQ(e.cp.readErrorType, "TimedOut");
  // From the first SACK that showed it closed; a few round trips of slack.
  EXPECT_GE(net.ms - closedAt, 5000);
  EXPECT_LE(net.ms - closedAt, 5200);
  // What the server does then: it closes the connection.
  e.client->shutdown(false, true);
  ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 20000));
  e.client = nullptr;
}

// A slow reader that opens its window now and then is not timed out.
class TricklePeer : public PatternPeer {
 public:
  void readable(io::Io* io) override { in = io; }
  void take(int n) {
    if (!in) return;
    rdr::InStream& s = in->getInStream();
    while (n > 0 && s.check(false, 1)) {
      const int k = std::min(n, s.nUnread());
      s.advance(k);
      n -= k;
    }
    s.setCheckpoint();
  }
  io::Io* in = nullptr;
};

TEST(SctpIoShutdown, SlowReaderThatTakesSomethingIsNotTimedOut) {
  zeltest::ScopedParam limit("LazyFlushTimeout", "2");
  SimNet net;
  Ends e(net);
  TricklePeer slow;
  ASSERT_TRUE(e.overfill(&slow, 20000000));
  ASSERT_TRUE(e.windowClosed());
  // 1 MB a second: far slower than the link, never nothing for 2 s.
  for (int second = 0; second < 8; second++) {
    slow.take(1 << 20);
    net.runUntil([] { return false; }, 1000);
  }
  EXPECT_EQ(e.cp.readError, "");
}

// The guard is for a peer that takes nothing: one that keeps taking, if
// slowly, gets everything before the SHUTDOWN, however long past the guard.
TEST(SctpIoShutdown, FlushToASlowReaderFinishesPastTheGuard) {
  SimNet net;
  Ends e(net);
  TricklePeer slow;
  ASSERT_TRUE(e.overfill(&slow, 4000000));
  ASSERT_TRUE(e.windowClosed());
  e.client->shutdown(true, true);
  const int64_t shutdownAt = net.ms;
  // An association that gave up has deleted itself: complete first.
  auto sent = [&] { return e.cp.complete || e.client->state() == io::SctpState::ShutdownSent; };
  // 64 KB a second: the rest (at least the writable mark's worth) takes
  // far longer than the guard's 3 s.
  for (int second = 0; second < 60 && !sent(); second++) {
    slow.take(1 << 16);
    net.runUntil(sent, 1000);
  }
  if (e.cp.complete) e.client = nullptr;
  ASSERT_FALSE(e.cp.complete) << e.cp.error;
  ASSERT_EQ(e.client->state(), io::SctpState::ShutdownSent);
  EXPECT_GT(net.ms - shutdownAt, 3000);
  EXPECT_EQ(net.client->count(io::kSctpAbort), 0);
  EXPECT_EQ(e.client->outStream().stateBytes(io::SctpOutStream::kUnsent), 0);
  e.server->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return e.cp.complete && slow.complete; }, 20000));
  EXPECT_EQ(e.cp.error, "");
  e.client = nullptr;
  e.server = nullptr;
}

TEST(SctpIoShutdown, PeerShutsDownBeforeTheUserWasTold) {
  // The server shuts down as soon as it may write: its SHUTDOWN follows
  // the COOKIE ACK so closely that the client has not yet been reported.
  SimNet net;
  Ends e(net);
  ClosingPeer closer;
  e.listener.handler = &closer;
  e.connect();
  ASSERT_TRUE(net.runUntil([&] { return e.cp.complete; }, 1000));
  EXPECT_EQ(e.cp.errorType, "System-104");
  EXPECT_EQ(e.cp.error, "Received SHUTDOWN during establishment");
  EXPECT_EQ(e.cp.writableEvents, 0);
  ASSERT_TRUE(net.runUntil([&] { return closer.complete; }, 20000));
  e.client = nullptr;
}

// The SHUTDOWN COMPLETEs a datagram endpoint sent: whether each had the T
// bit, and its tag.
std::vector<std::pair<bool, uint32_t>> shutdownCompletes(const SimDgram& d) {
  std::vector<std::pair<bool, uint32_t>> v;
  for (const auto& s : d.sent) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.bytes.data());
    if (chunkTypes(s.bytes) == std::vector<int>{io::kSctpShutdownComplete})
      v.push_back({(b[13] & 1) != 0, get32(b + 4)});
  }
  return v;
}

// A stray SHUTDOWN ACK is answered from the packet alone; nothing else
// that reaches no association is, however it is dressed.
TEST(SctpIoShutdown, OnlyAValidStrayShutdownAckIsAnswered) {
  using Write = std::function<void(io::SctpPacketWriter&)>;
  const Write shutdownAck = [](io::SctpPacketWriter& p) { io::writeShutdownAckChunk(p); };
  const struct Case {
    const char* name;
    std::vector<Write> chunks;
    bool corrupt;
    bool answered;
  } cases[] = {
      {"SHUTDOWN ACK", {shutdownAck}, false, true},
      {"behind a SACK",
       {[](io::SctpPacketWriter& p) { io::writeSackChunk(p, 1, 1000, {}, 0); }, shutdownAck},
       false,
       true},
      {"with an ABORT",
       {shutdownAck, [](io::SctpPacketWriter& p) { io::writeAbortChunk(p, "x"); }},
       false,
       false},
      {"with a SHUTDOWN COMPLETE",
       {shutdownAck, [](io::SctpPacketWriter& p) { io::writeShutdownCompleteChunk(p); }},
       false,
       false},
      {"bad checksum", {shutdownAck}, true, false},
      {"no SHUTDOWN ACK",
       {[](io::SctpPacketWriter& p) { io::writeShutdownChunk(p, 1); }},
       false,
       false},
      {"no chunks", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::SctpPacketWriter p;
    p.writeCommonHeader(9899, 5000, 0xA1B2C3D4);
    for (const auto& w : c.chunks)
      w(p);
    p.finish();
    std::string bytes(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
    if (c.corrupt) bytes[5] ^= 1;
    SimDgram d;
    EXPECT_EQ(io::answerStrayShutdownAck(&d, int(bytes.size()),
                                         reinterpret_cast<const unsigned char*>(bytes.data())),
              c.answered);
    ASSERT_EQ(d.sent.size(), c.answered ? 1u : 0u);
    if (!c.answered) continue;
    const auto* b = reinterpret_cast<const unsigned char*>(d.sent[0].bytes.data());
    ASSERT_EQ(d.sent[0].bytes.size(), 16u);
    EXPECT_EQ(b[0] << 8 | b[1], 5000);  // back to where it came from
    EXPECT_EQ(b[2] << 8 | b[3], 9899);
    EXPECT_EQ(get32(b + 4), 0xA1B2C3D4u);  // its own tag
    EXPECT_EQ(chunkTypes(d.sent[0].bytes), std::vector<int>{io::kSctpShutdownComplete});
    EXPECT_EQ(b[13], 1);  // the T bit
    EXPECT_EQ(io::checkSctpPacket(b, 16), io::SctpPacketCheck::Ok);
  }
}

struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { list.push_back(static_cast<io::SctpIo*>(io.release())); }
  std::vector<io::SctpIo*> list;  // handed over: the test shuts them down
};

// Our last SHUTDOWN COMPLETE is lost after the association here has gone:
// the peer's next SHUTDOWN ACK is answered from the packet alone (T bit,
// its own tag), by the listener on the listening side and on the
// connecting side by what the association left on its switch, and the
// peer ends cleanly instead of giving up.
TEST(SctpIoShutdown, ALostLastShutdownCompleteIsAnsweredAfterTheEnd) {
  const struct Case {
    const char* name;
    bool clientLoses;  // the connecting side closes first and loses it
  } cases[] = {{"connecting side", true}, {"listening side", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net;
    Accepted accepted;
    io::SctpListener listener(net.serverSwitch, 9899, &accepted);
    PatternPeer cp, sp;
    auto* client = new io::SctpIo(5000, 9899);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
    ASSERT_TRUE(net.runUntil(
        [&] { return !accepted.list.empty() && client->state() == io::SctpState::Established; },
        10000));
    io::SctpIo* server = accepted.list[0];
    server->setHandler(&sp);
    net.step();
    io::SctpIo* first = c.clientLoses ? client : server;
    io::SctpIo* second = c.clientLoses ? server : client;
    PatternPeer& firstPeer = c.clientLoses ? cp : sp;
    PatternPeer& secondPeer = c.clientLoses ? sp : cp;
    SimDgram* loser = c.clientLoses ? net.client : net.server;
    const uint32_t loserTag = first->ownTag();
    loser->dropFirstOfType = io::kSctpShutdownComplete;
    first->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return !secondPeer.readError.empty(); }, 10000));
    second->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return firstPeer.complete; }, 10000));
    EXPECT_EQ(loser->dropFirstOfType, -1);  // the one lost
    ASSERT_TRUE(net.runUntil([&] { return secondPeer.complete; }, 60000));
    EXPECT_EQ(firstPeer.error, "");
    EXPECT_EQ(secondPeer.error, "");
    const auto completes = shutdownCompletes(*loser);
    ASSERT_EQ(completes.size(), 2u);
    EXPECT_FALSE(completes[0].first);
    EXPECT_TRUE(completes[1].first);
    EXPECT_EQ(completes[1].second, loserTag);
    // The answer is kept a bounded time on the connecting side only.
    EXPECT_EQ(io::SctpShutdownAnswer::liveCount(), c.clientLoses ? 1u : 0u);
    net.runUntil([] { return false; }, io::SctpIo::kMaxShutdownTimeoutMs);
    EXPECT_EQ(io::SctpShutdownAnswer::liveCount(), 0u);
    EXPECT_EQ(io::SctpIo::liveCount(), 0u);
  }
}

}  // namespace
