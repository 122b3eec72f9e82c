// Associations end to end over the in-process relay on the simulation
// clock: the handshake, bytes both ways under loss, simultaneous open, the
// INIT give-up, and packets a hostile peer sends.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ScopedParam.h"
#include "SctpAssociation.h"
#include "SctpTestSupport.h"

namespace {

using namespace sctptest;

// Runs associations against each other over a simulated network and checks what their handlers
// received and which packets went out. Tests step the network through runUntil until a condition
// holds or a limit passes. Pair supplies the usual client and accepted server: open() must succeed
// before close(), and an end's association is gone once its PatternPeer is complete. packet() and
// chunk() build raw bytes that some tests hand straight to the server's endpoint, past the client.
int64_t msOf(int64_t t) {
  return t / kLinkMs;
}

// The associations are held by plain pointers because they delete themselves when they finish;
// cp.complete and sp.complete tell whether a pointer may still be used.
struct Pair {
  SimNet& net;
  StandInListener listener;
  PatternPeer cp, sp;
  io::SctpIo* client = nullptr;
  io::SctpIo* server = nullptr;

  // Each count is what that end sends, so it shows up at the other: Pair(net, 0, 500) is done when
  // cp.received is 500.
  Pair(SimNet& n, uint64_t clientBytes, uint64_t serverBytes)
      : net(n), listener(n.serverSwitch), cp(clientBytes), sp(serverBytes) {}
  // After a failure: what is left finishes without its handlers.
  ~Pair() {
    // The handlers cp and sp are still alive here, since members are destroyed after this body. A
    // completed end has deleted itself and must not be touched; a pointer is null if open() never
    // got that far.
    if (client && !cp.complete) client->shutdown(false, false);
    if (server && !sp.complete) server->shutdown(false, false);
  }

  // Connects in two waits, because the listener makes the server from the COOKIE ECHO, before the
  // client has the COOKIE ACK and is established. False means that either wait failed.
  bool open() {
    client = new io::SctpIo(5000, 9899);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
    if (!net.runUntil([&] { return !listener.accepted.empty(); }, 60000)) return false;
    server = listener.accepted[0];
    server->setHandler(&sp);
    // A client that gave up has deleted itself.
    net.runUntil([&] { return cp.complete || client->state() == io::SctpState::Established; },
                 60000);
    if (cp.complete) client = nullptr;
    return client && client->state() == io::SctpState::Established;
  }
  // Both ends shut down, the client first; both finish cleanly.
  void close() {
    client->shutdown(true, true);
    // The server learns of the client's SHUTDOWN as a read error, which is the sign to go on. A
    // failed ASSERT leaves only close(), not the calling test.
    ASSERT_TRUE(net.runUntil([&] { return !sp.readError.empty(); }, 60000));
    // The peer's SHUTDOWN is answered only once the user shuts down too.
    EXPECT_EQ(net.server->count(io::kSctpShutdownAck), 0);
    server->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return cp.complete && sp.complete; }, 60000));
    EXPECT_EQ(cp.error, "");
    EXPECT_EQ(sp.error, "");
  }
};

TEST(SctpIo, HandshakeAndBytesBothWaysOverLossyLinks) {
  // In the last case 1250 bytes per ms are 1250 * 8 * 1000 = 10,000,000 bits per second.
  struct Case {
    const char* name;
    LinkConditions c;
  } cases[] = {
      {"clean", {}},
      {"1% loss", {.loss = 0.01}},
      {"5% loss, duplicates, reordering",
       {.loss = 0.05, .duplicate = 0.02, .reorder = 0.05, .reorderMs = 15}},
      {"bursts", {.burstEvery = 200, .burstLength = 8}},
      {"10 Mbit/s, 40 ms", {.delayMs = 40, .rateBytesPerMs = 1250}},
  };
  const uint64_t total = 300000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net(c.c);
    Pair p(net, total, total);
    ASSERT_TRUE(p.open());
    EXPECT_TRUE(p.server->reported());
    ASSERT_TRUE(
        net.runUntil([&] { return p.cp.received == total && p.sp.received == total; }, 300000));
    EXPECT_FALSE(p.cp.corrupt);
    EXPECT_FALSE(p.sp.corrupt);
    EXPECT_EQ(p.listener.accepted.size(), 1u);
    p.close();
  }
  // Checked after the loop, when each pair is closed: an association that had not deleted itself
  // would still be counted.
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

// The wait doubles from 500 ms after each of six INITs: 500 + 1000 + 2000 + 4000 + 8000 + 16000 =
// 31500. The last wait sends nothing and ends in the give-up.
TEST(SctpIo, InitGivesUpAfter31_5Seconds) {
  struct Case {
    const char* name;
    bool probe;
    int initSize;
  } cases[] = {{"probing off", false, 1200}, {"probing on", true, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The blackout outlasts the test, so no INIT is answered.
    SimNet net({.blackoutFrom = 0, .blackoutTo = 1LL << 40});
    PatternPeer cp;
    auto* client = new io::SctpIo(5000, 9899);
    client->setProbeEnabled(c.probe);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
    const int64_t start = net.client->sent.at(0).at;
    // The association is Closed shortly before it completes and deletes itself. client is not read
    // again after this wait; the next one watches cp.
    ASSERT_TRUE(net.runUntil([&] { return client->state() == io::SctpState::Closed; }, 40000));
    EXPECT_EQ(msOf(SimClock::now() - start), 31500);
    ASSERT_TRUE(net.runUntil([&] { return cp.complete; }, 10));
    std::vector<int64_t> times;
    for (const auto& s : net.client->sent) {
      EXPECT_EQ(chunkTypes(s.bytes).at(0), io::kSctpInit);
      EXPECT_EQ(int(s.bytes.size()), c.initSize);
      times.push_back(msOf(s.at - start));
    }
    EXPECT_EQ(times, (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500}));
    EXPECT_EQ(cp.errorType, "System-110");
    EXPECT_NE(cp.error.find("(110)"), std::string::npos) << cp.error;
  }
}

TEST(SctpIo, InitAckProvesTheInitSize) {
  SimNet net;
  Pair p(net, 0, 0);
  ASSERT_TRUE(p.open());
  EXPECT_EQ(p.client->minMtu(), 1200);
  EXPECT_EQ(net.client->verified, 1200);
  p.close();
}

TEST(SctpIo, LostCookieAckIsAnsweredAgainByTheAssociation) {
  // The listener made the association from the first COOKIE ECHO; the
  // resent one reaches the association, which answers it.
  SimNet net;
  // Set before open(), since the COOKIE ACK goes out during the handshake.
  net.server->dropFirstOfType = io::kSctpCookieAck;
  Pair p(net, 1000, 1000);
  ASSERT_TRUE(p.open());
  EXPECT_EQ(net.client->count(io::kSctpCookieEcho), 2);
  EXPECT_EQ(p.listener.accepted.size(), 1u);
  ASSERT_TRUE(net.runUntil([&] { return p.cp.received == 1000 && p.sp.received == 1000; }, 10000));
  p.close();
}

TEST(SctpIo, SimultaneousOpenAndClose) {
  zeltest::ScopedParam logging("_SctpLogging", "3");
  TraceCapture trace;
  SimNet net;
  PatternPeer ap(100000), bp(100000);
  // The ports mirror each other and there is no listener, so each INIT lands at the other
  // association.
  auto* a = new io::SctpIo(5000, 6000);
  auto* b = new io::SctpIo(6000, 5000);
  a->setHandler(&ap);
  b->setHandler(&bp);
  // Nothing steps the network between the two calls, so both INITs are on their way before either
  // arrives.
  a->connect(net.clientSwitch, nullptr);
  b->connect(net.serverSwitch, nullptr);
  ASSERT_TRUE(net.runUntil(
      [&] {
        return a->state() == io::SctpState::Established && b->state() == io::SctpState::Established;
      },
      5000));
  EXPECT_TRUE(trace.has("Stopping initialization timers (simultaneous open)"));
  EXPECT_EQ(a->peerTagValue(), b->ownTag());
  EXPECT_EQ(b->peerTagValue(), a->ownTag());
  ASSERT_TRUE(net.runUntil([&] { return ap.received == 100000 && bp.received == 100000; }, 60000));
  EXPECT_FALSE(ap.corrupt || bp.corrupt);
  // No INIT went out again once the other end answered.
  EXPECT_EQ(net.client->count(io::kSctpInit), 1);
  EXPECT_EQ(net.server->count(io::kSctpInit), 1);
  EXPECT_TRUE(trace.has("Ignoring COOKIE ACK (duplicate)"));

  // Both close in the same moment: the SHUTDOWNs cross.
  a->shutdown(true, true);
  b->shutdown(true, true);
  ASSERT_TRUE(net.runUntil([&] { return ap.complete && bp.complete; }, 60000));
  EXPECT_EQ(ap.error, "");
  EXPECT_EQ(bp.error, "");
  EXPECT_TRUE(trace.has("Changing state to SHUTDOWN-ACK-SENT (simultaneous close)"));
  EXPECT_TRUE(trace.has("Changing state to CLOSED (simultaneous close)"));
}

// A packet for the server's association from the client's port.
std::string packet(uint32_t tag, const std::string& chunks, int srcPort = 5000) {
  io::SctpPacketWriter w;
  w.writeCommonHeader(uint16_t(srcPort), 9899, tag);
  w.writeBytes(chunks.data(), int(chunks.size()));
  w.finish();
  return std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.size()));
}

// Builds a chunk with a four-byte header; the length counts header and value but not padding.
// chunk(0x81, 0, "abcde") would give length 9 and 12 bytes in all. A declared length of 0 or more
// replaces the computed one, so chunk(0x81, 0, "", 3) claims less than its own header.
std::string chunk(int type, int flags, const std::string& value, int declared = -1) {
  std::string c;
  const int len = declared >= 0 ? declared : int(value.size()) + 4;
  c += char(type);
  c += char(flags);
  c += char(len >> 8);
  c += char(len);
  c += value;
  while (c.size() % 4)
    c += '\0';
  return c;
}

TEST(SctpIo, HostilePacketsLeaveTheAssociationWhole) {
  SimNet net;
  Pair p(net, 0, 0);
  ASSERT_TRUE(p.open());
  io::SctpIo* s = p.server;
  const uint32_t own = s->ownTag();
  const uint32_t peer = s->peerTagValue();

  // The pattern's next bytes as one DATA chunk with the next TSN.
  uint16_t ssn = 0;  // of the next message delivered
  // Reads the TSN, ssn and pattern offset when called, so a chunk must be made just before it is
  // delivered or it would not be the next one expected.
  auto nextData = [&] {
    uint8_t b[100];
    fillPattern(b, 100, p.sp.received);
    return dataChunk(s->inStream().nextTsn(), ssn,
                     std::string(reinterpret_cast<const char*>(b), sizeof b));
  };
  std::string abortValue =
      "\x00\x0c\x00\x07"
      "bye";
  abortValue += '\0';
  // The top two bits of an unknown chunk type decide: 0xC1 (11) is reported and skipped, 0x81 (10)
  // is skipped silently, 0x41 (01) is reported and ends the walk, so the DATA behind it is not
  // read.
  struct Case {
    const char* name;
    std::function<std::string()> make;
    bool delivered;
    int errors;  // ERROR packets in answer
  } cases[] = {
      {"wrong tag", [&] { return packet(own + 1, nextData()); }, false, 0},
      {"tag 0", [&] { return packet(0, nextData()); }, false, 0},
      {"right tag", [&] { return packet(own, nextData()); }, true, 0},
      {"0xC1 reported, walk goes on",
       [&] { return packet(own, chunk(0xC1, 0, "abcd") + nextData()); }, true, 1},
      {"three 0xC1 reported once",
       [&] {
         return packet(own, chunk(0xC1, 0, "abcd") + chunk(0xC1, 0, "efgh") +
                                chunk(0xC1, 0, "ijkl") + nextData());
       },
       true, 1},
      {"0xC1 with a wrong tag not reported",
       [&] { return packet(own + 1, chunk(0xC1, 0, "abcd")); }, false, 0},
      {"0x41 reported, walk stops",
       [&] { return packet(own, chunk(0x41, 0, "abcd") + nextData()); }, false, 1},
      {"0x81 skipped", [&] { return packet(own, chunk(0x81, 0, "abcd") + nextData()); }, true, 0},
      {"0x01 with a tag is unexpected",
       [&] { return packet(own, chunk(io::kSctpInit, 0, std::string(16, '\1')) + nextData()); },
       true, 0},
      {"second chunk of length 3", [&] { return packet(own, nextData() + chunk(0x81, 0, "", 3)); },
       true, 0},
      {"chunk past the end",
       [&] {
         std::string d = nextData();
         // d[3] is the low byte of the chunk length: 16 + 100 = 116 becomes 156, still one byte,
         // while the packet ends 40 bytes sooner.
         d[3] = char(uint8_t(d[3]) + 40);
         return packet(own, d);
       },
       false, 0},
      {"short packet", [&] { return packet(own, "").substr(0, 11); }, false, 0},
      {"ABORT with T clear and the peer tag",
       [&] { return packet(peer, chunk(io::kSctpAbort, 0, abortValue) + nextData()); }, false, 0},
      {"ABORT with T set and the own tag, then data",
       [&] { return packet(own, chunk(io::kSctpAbort, 1, abortValue) + nextData()); }, true, 0},
      {"COOKIE ECHO with a wrong tag",
       [&] { return packet(own + 1, chunk(io::kSctpCookieEcho, 0, std::string(76, 'x'))); }, false,
       0},
      {"SHUTDOWN ACK while established",
       [&] { return packet(own, chunk(io::kSctpShutdownAck, 0, "")); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = p.sp.received;
    const int errors = net.server->count(io::kSctpError);
    net.server->deliver(c.make());
    for (int i = 0; i < 60; i++)
      net.step();
    EXPECT_EQ(p.sp.received, before + (c.delivered ? 100 : 0));
    // A refused chunk leaves its sequence number free for the next case.
    if (p.sp.received != before) ssn++;
    EXPECT_FALSE(p.sp.corrupt);
    EXPECT_EQ(net.server->count(io::kSctpError) - errors, c.errors);
    EXPECT_EQ(s->state(), io::SctpState::Established);
    EXPECT_EQ(p.listener.accepted.size(), 1u);
  }

  // Cookies: the client's own COOKIE ECHO replayed reaches the association,
  // which answers it and changes nothing; a forged one from another port
  // reaches the listener, which refuses it.
  std::string echo;
  for (const auto& sent : net.client->sent)
    if (chunkTypes(sent.bytes).at(0) == io::kSctpCookieEcho) echo = sent.bytes;
  ASSERT_FALSE(echo.empty());
  const int acks = net.server->count(io::kSctpCookieAck);
  net.server->deliver(echo);
  net.step();
  EXPECT_EQ(net.server->count(io::kSctpCookieAck), acks + 1);
  std::string forged = echo;
  // 5000 is 0x1388, so changing the low byte alone makes 0x1389.
  forged[1] = char(0x89);  // source port 5001
  // Byte 40 lies past the 12-byte common header and the 4-byte chunk header, inside the cookie.
  forged[40] = char(forged[40] ^ 1);
  net.server->deliver(forged);
  net.step();
  EXPECT_EQ(p.listener.refused, 1);
  EXPECT_EQ(p.listener.accepted.size(), 1u);
  EXPECT_EQ(s->state(), io::SctpState::Established);

  // Still a working connection (the injected TSNs stand in for the
  // client's, so the server's side is the one that still has its own).
  p.sp.total = 50000;
  s->setHandler(&p.sp);
  ASSERT_TRUE(net.runUntil([&] { return p.cp.received == 50000; }, 60000));
  EXPECT_FALSE(p.cp.corrupt);
  p.close();
}

TEST(SctpIo, HeartbeatIsAnsweredWithItsInfo) {
  SimNet net;
  Pair p(net, 0, 0);
  ASSERT_TRUE(p.open());
  // The length is passed because the literal holds zero bytes. The 0x0c is 12: 4 bytes of header
  // and 8 of info.
  const std::string info = std::string("\x00\x01\x00\x0c", 4) + "abcdefgh";
  net.server->deliver(packet(p.server->ownTag(), chunk(io::kSctpHeartbeat, 0, info)));
  // No step() is needed: the answer is sent within deliver().
  ASSERT_FALSE(net.server->sent.empty());
  // A reference into sent, so it is used up before close() adds more packets.
  const std::string& answer = net.server->sent.back().bytes;
  EXPECT_EQ(chunkTypes(answer), std::vector<int>{io::kSctpHeartbeatAck});
  EXPECT_EQ(get32(reinterpret_cast<const unsigned char*>(answer.data()) + 4),
            p.server->peerTagValue());
  // 16 skips the common header and the chunk header; info is 12 bytes, so no padding follows it.
  EXPECT_EQ(answer.substr(16), info);
  p.close();
}

TEST(SctpIo, TraceLinesOnlyWhenAsked) {
  for (const char* level : {"0", "2"}) {
    SCOPED_TRACE(level);
    zeltest::ScopedParam logging("_SctpLogging", level);
    TraceCapture trace;
    SimNet net;
    Pair p(net, 1000, 1000);
    ASSERT_TRUE(p.open());
    ASSERT_TRUE(
        net.runUntil([&] { return p.cp.received == 1000 && p.sp.received == 1000; }, 10000));
    p.close();
    EXPECT_EQ(trace.has("] "), level[0] != '0');
    EXPECT_EQ(trace.has("] => Received packet[9899->5000,"), level[0] != '0');
    // Lines inside a packet are indented under it.
    EXPECT_EQ(trace.has("]    Processing packet for association, state=ESTABLISHED"),
              level[0] != '0');
  }
}

TEST(SctpIo, DataBeforeTheFirstWritableEventIsRead) {
  // The server writes at once; its first bytes can reach the client before
  // the client has been told of the connection.
  SimNet net;
  Pair p(net, 0, 500);
  // Must be set before open(), which gives the server its handler only after the wait for
  // acceptance has returned.
  p.listener.handler = &p.sp;
  ASSERT_TRUE(p.open());
  ASSERT_TRUE(net.runUntil([&] { return p.cp.received == 500; }, 10000));
  p.close();
}

}  // namespace
