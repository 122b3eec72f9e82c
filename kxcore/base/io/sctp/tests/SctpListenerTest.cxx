// The listener and the connector over the in-process relay: connections
// made and handed over, failures reported, and what the listener makes of
// INITs and cookies from anyone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SctpAssociation.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpListener.h"

namespace {

using namespace sctptest;

// As blackoutTo this is about 1.1e12 simulated milliseconds, far past the limit of any run here,
// so a blackout that ends there never lifts.
constexpr int64_t kForever = 1LL << 40;

// Holds on to each accepted connection until ios is cleared or destroyed, so the size of ios is a
// running total of what the listener has handed over.
struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

// A test waits for io or error to be set. The message and type are copied into strings, since the
// exception is only a reference for the length of the call.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    error = e.message();
    type = e.type();
  }
  io::IoPtr io;
  std::string error, type;
};

// The defaults give an acceptable INIT: tag 0 in the common header and a nonzero initiate tag in
// the chunk. Whatever is in more follows the INIT chunk as raw bytes and must go in before
// finish().
std::string initPacket(uint32_t initiateTag, uint16_t src = 5000, uint32_t tag = 0,
                       const std::string& more = "") {
  io::SctpPacketWriter w;
  w.writeCommonHeader(src, 9899, tag);
  io::writeInitChunk(w, initiateTag, 0x800000, 1, 1, 0, 0);
  w.writeBytes(more.data(), int(more.size()));
  w.finish();
  return std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.size()));
}

// The INIT ACK's cookie from the last packet the server sent.
std::string cookieOf(const SimNet& net, uint32_t* ownTag) {
  // Call this right after delivering the INIT: any packet the server sends later takes the place
  // of the INIT ACK at the back.
  const std::string& p = net.server->sent.back().bytes;
  io::SctpInitFields f;
  std::vector<uint8_t> cookie;
  // The 12 bytes skipped are the SCTP common header; the parser starts at the chunk.
  EXPECT_TRUE(io::parseInitAck(reinterpret_cast<const uint8_t*>(p.data()) + 12, int(p.size()) - 12,
                               &f, &cookie));
  *ownTag = f.initiateTag;
  return std::string(cookie.begin(), cookie.end());
}

// The tag goes into the common header and has to be the one cookieOf() returned with this cookie;
// src repeats the port of the INIT.
std::string cookieEcho(const std::string& cookie, uint32_t tag, uint16_t src = 5000) {
  io::SctpPacketWriter w;
  w.writeCommonHeader(src, 9899, tag);
  io::writeCookieEchoChunk(w, reinterpret_cast<const uint8_t*>(cookie.data()), int(cookie.size()));
  w.finish();
  return std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.size()));
}

TEST(SctpListener, ConnectorAndListenerMakeAConnection) {
  // Two packets in a hundred are lost each way, so the handshake and the transfer have to cope
  // with loss too.
  SimNet net({.loss = 0.02});
  Accepted accepted;
  io::SctpListener listener(net.serverSwitch, 0, &accepted);
  EXPECT_EQ(listener.port(), 9899);
  Outcome outcome;
  {
    io::SctpConnector connector(net.clientSwitch, 5000, 9899);
    connector.start(&outcome);
    ASSERT_TRUE(net.runUntil([&] { return outcome.io != nullptr; }, 60000));
    // Once it has handed the connection over, the connector holds no association, so its
    // destruction below leaves the connection alone.
    EXPECT_EQ(connector.association(), nullptr);
  }  // the connection outlives its connector
  ASSERT_EQ(accepted.ios.size(), 1u);

  PatternPeer cp(100000), sp(100000);
  outcome.io->setHandler(&cp);
  accepted.ios[0]->setHandler(&sp);
  ASSERT_TRUE(net.runUntil([&] { return cp.received == 100000 && sp.received == 100000; }, 60000));
  EXPECT_FALSE(cp.corrupt || sp.corrupt);
  // release() gives up the pointer first, so outcome no longer owns the connection while it
  // closes. The server side closes only after its reader has seen the end, and both peers must
  // then complete without an error.
  outcome.io.release()->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return !sp.readError.empty(); }, 60000));
  accepted.ios[0].release()->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return cp.complete && sp.complete; }, 60000));
  EXPECT_EQ(cp.error, "");
  EXPECT_EQ(sp.error, "");
}

TEST(SctpListener, ConnectorReportsFailures) {
  {
    SCOPED_TRACE("no answer");
    // A start of 0 already switches the blackout on (the default of -1 means none), so even the
    // first INIT is lost.
    SimNet net({.blackoutFrom = 0, .blackoutTo = kForever});
    Outcome outcome;
    io::SctpConnector connector(net.clientSwitch, 5000, 9899);
    connector.start(&outcome);
    ASSERT_TRUE(net.runUntil([&] { return !outcome.error.empty(); }, 40000));
    EXPECT_EQ(outcome.type, "System-110");
    EXPECT_EQ(connector.association(), nullptr);
  }
  {
    SCOPED_TRACE("abandoned after INIT ACK");
    SimNet net;
    Accepted accepted;
    io::SctpListener listener(net.serverSwitch, 9899, &accepted);
    Outcome outcome;
    auto connector = std::make_unique<io::SctpConnector>(net.clientSwitch, 5000, 9899);
    connector->start(&outcome);
    // The run must stop in this state: association() turns null once the connection is handed
    // over, and the condition dereferences it.
    ASSERT_TRUE(net.runUntil(
        [&] { return connector->association()->state() == io::SctpState::CookieEchoed; }, 1000));
    connector.reset();
    // The ABORT is counted before the next step, so it has to leave from the destructor itself.
    EXPECT_EQ(net.client->count(io::kSctpAbort), 1);
    EXPECT_EQ(outcome.error, "");  // a destroyed connector tells nobody
    EXPECT_EQ(outcome.io, nullptr);
    for (int i = 0; i < 100; i++)
      net.step();
  }
  // Checked after both scopes have ended, so a connection that outlived its owners would still be
  // counted here.
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

TEST(SctpListener, AnswersWithoutKeepingState) {
  SimNet net;
  Accepted accepted;
  io::SctpListener listener(net.serverSwitch, 9899, nullptr);
  // Without an acceptor it is not on the switch.
  net.server->deliver(initPacket(0x111));
  EXPECT_TRUE(net.server->sent.empty());
  listener.setAcceptor(&accepted);

  // The two cut packets fail at different depths: 11 bytes are one short of the common header,
  // while 30 leave 18 bytes for an INIT chunk of at least 20.
  struct Case {
    const char* name;
    std::string packet;
    bool answered;
  } cases[] = {
      {"INIT", initPacket(0x111), true},
      {"INIT with more chunks", initPacket(0x112, 5000, 0, std::string("\x81\0\0\4", 4)), true},
      {"INIT from port 0", initPacket(0x113, 0), false},
      {"INIT with a tag", initPacket(0x114, 5000, 7), false},
      {"INIT with tag 0 in the chunk", initPacket(0), false},
      {"short", initPacket(0x115).substr(0, 11), false},
      {"first chunk past the end", initPacket(0x116).substr(0, 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = net.server->sent.size();
    net.server->deliver(c.packet);
    // No step runs in between, so the answer must be sent within deliver() itself.
    EXPECT_EQ(net.server->sent.size(), before + (c.answered ? 1 : 0));
    if (c.answered) {
      EXPECT_EQ(chunkTypes(net.server->sent.back().bytes), std::vector<int>{io::kSctpInitAck});
    }
  }

  // Nothing is kept for an INIT.
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);

  // Two INITs from one peer: two cookies with their own tags.
  net.server->deliver(initPacket(0x201, 5001));
  // The first cookie is read before the second INIT goes in, as cookieOf() sees only the last
  // packet. Both cookies are used below, so a second INIT must not spoil the first one's cookie.
  uint32_t tagA, tagB;
  const std::string a = cookieOf(net, &tagA);
  net.server->deliver(initPacket(0x202, 5001));
  const std::string b = cookieOf(net, &tagB);
  EXPECT_NE(tagA, tagB);

  // The accepted counts are running totals, so the order matters: the refused echoes come first,
  // while the total is still 0, and the last case leaves it at 1.
  struct EchoCase {
    const char* name;
    std::string packet;
    size_t accepted;
  } echoes[] = {
      {"another tag", cookieEcho(a, tagA + 1, 5001), 0},
      {"forged", cookieEcho(std::string(a).replace(20, 1, "\xff"), tagA, 5001), 0},
      {"from port 0", cookieEcho(a, tagA, 0), 0},
      {"tag 0 and a valid cookie", cookieEcho(a, 0, 5001), 1},
      // The other cookie now reaches the association, which ignores it.
      {"the other cookie", cookieEcho(b, tagB, 5001), 1},
  };
  for (const auto& c : echoes) {
    SCOPED_TRACE(c.name);
    net.server->deliver(c.packet);
    EXPECT_EQ(accepted.ios.size(), c.accepted);
  }
  // A cookie kept longer than ten minutes is refused.
  net.server->deliver(initPacket(0x301, 5002));
  uint32_t tagC;
  const std::string stale = cookieOf(net, &tagC);
  // At one millisecond a step this is 600000 ms, or ten minutes, and one more.
  for (int i = 0; i < 600001; i++)
    net.step();
  net.server->deliver(cookieEcho(stale, tagC, 5002));
  // The one connection is still that of the echo cases above; the stale cookie added none.
  EXPECT_EQ(accepted.ios.size(), 1u);
  // Destroys the connection while the listener and the net still exist; at the end of the scope
  // the listener would go first.
  accepted.ios.clear();
}

}  // namespace
