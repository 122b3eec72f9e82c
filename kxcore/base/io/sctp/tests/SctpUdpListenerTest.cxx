// The transport listener behind a real UDP listener on loopback, as the
// server runs it (one cookie book per listening socket), met by hand-made
// packets from real sockets: where a cookie is good, how often, how many
// associations one address may hold, and that a flood of sources that
// never finish a handshake leaves room for a real peer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SctpAssociation.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/sctp/SctpListener.h"
#include "plat/TimerClock.h"

namespace {

using namespace sctptest;

int64_t fakeNow = 0;
int64_t fakeMono() {
  return fakeNow;
}

struct Kept : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

// One source address and port with the packets a peer sends.
struct Source {
  Source(const char* host, int port = 0) : udp(io::IpInfo(host, port), false) {}
  int port() { return udp.myInfo().getPort(); }
  void send(const io::IpInfo& to, io::SctpPacketWriter& p) {
    p.finish();
    io::DgramBuf b{p.size(), p.bytes()};
    udp.sendTo(1, &b, to, nullptr);
  }
  void sendInit(const io::IpInfo& to, uint16_t sport) {
    io::SctpPacketWriter p;
    p.writeCommonHeader(sport, 9899, 0);
    io::writeInitChunk(p, 0x5EED, 0x100000, 1, 1, 1000, 0);
    send(to, p);
  }
  void sendCookieEcho(const io::IpInfo& to, uint16_t sport, uint32_t tag,
                      const std::vector<uint8_t>& cookie) {
    io::SctpPacketWriter p;
    p.writeCommonHeader(sport, 9899, tag);
    io::writeCookieEchoChunk(p, cookie.data(), int(cookie.size()));
    send(to, p);
  }
  // The first chunk types of every datagram waiting.
  std::vector<int> replies() {
    std::vector<int> types;
    for (io::DgramBuf r = udp.receive(); r.data; r = udp.receive())
      if (r.len > 12) types.push_back(r.data[12]);
    return types;
  }
  // How many of the datagrams waiting are COOKIE ACKs (an association also
  // sends its first heartbeats).
  int cookieAcks() {
    int n = 0;
    for (int t : replies())
      n += t == io::kSctpCookieAck;
    return n;
  }
  // The cookie and tag of the INIT ACK waiting; false when none came.
  bool takeInitAck(std::vector<uint8_t>* cookie, uint32_t* tag) {
    for (io::DgramBuf r = udp.receive(); r.data; r = udp.receive()) {
      io::SctpChunkWalker w(r.data, r.len);
      io::SctpInitFields f{};
      if (!w.done() && w.type() == io::kSctpInitAck &&
          io::parseInitAck(w.chunk(), w.chunkLength(), &f, cookie)) {
        *tag = f.initiateTag;
        return true;
      }
    }
    return false;
  }
  io::UdpDgram udp;
};

class SctpUdpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = plat::TimerClock::mono();
    plat::TimerClock::setMono(&fakeMono);
    listener = std::make_unique<io::UdpListener>(0, nullptr, false);
    listener->setPeerReceiverFactory([](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                        io::IoAcceptor* acc, std::shared_ptr<void>& shared) {
      return std::make_unique<io::SctpListener>(sw, 9899, acc, io::SctpListener::shareOf(shared));
    });
    listener->setListenAddresses("127.0.0.1");
    int port;
    {
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      port = probe.myInfo().getPort();
    }
    listener->setPort(port);
    listener->setAcceptor(&kept);
    ASSERT_EQ(listener->socketCount(), 1);
    to = io::IpInfo("127.0.0.1", listener->socketAddress(0).getPort());
  }
  void TearDown() override {
    // Aborting the peers ends their associations; the loop deletes them.
    listener->setAcceptor(nullptr);
    run();
    kept.ios.clear();
    for (int i = 0; i < 100 && io::SctpIo::liveCount() > 0; i++)
      run();
    EXPECT_EQ(io::SctpIo::liveCount(), 0u);
    listener.reset();
    plat::TimerClock::setMono(nullptr);
  }
  // Lets the listener take what was sent.
  void run() {
    usleep(2000);
    for (int i = 0; i < 20; i++)
      mgr.processEvents(0);
  }
  // INIT from src (SCTP port sport); the cookie it was given.
  std::vector<uint8_t> cookieFor(Source& src, uint16_t sport, uint32_t* tag) {
    src.sendInit(to, sport);
    run();
    std::vector<uint8_t> cookie;
    EXPECT_TRUE(src.takeInitAck(&cookie, tag));
    return cookie;
  }

  io::FdSelectManager mgr{true};
  Kept kept;
  std::unique_ptr<io::UdpListener> listener;
  io::IpInfo to;
};

TEST_F(SctpUdpListenerTest, CookieIsGoodOnlyWhereItWasGiven) {
  Source a("127.0.0.1");
  uint32_t tag = 0;
  const std::vector<uint8_t> cookie = cookieFor(a, 5000, &tag);
  struct Case {
    const char* name;
    const char* host;
    bool samePort;
  } cases[] = {
      {"another port", "127.0.0.1", false},
      {"another address", "127.0.0.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source other(c.host, c.samePort ? a.port() : 0);
    other.sendCookieEcho(to, 5000, tag, cookie);
    run();
    EXPECT_TRUE(other.replies().empty());
    EXPECT_TRUE(kept.ios.empty());
  }
  a.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(a.cookieAcks(), 1);
  EXPECT_EQ(kept.ios.size(), 1u);
}

TEST_F(SctpUdpListenerTest, CookieOutlivesTheIdlePeerDrop) {
  Source a("127.0.0.1");
  uint32_t tag = 0;
  const std::vector<uint8_t> cookie = cookieFor(a, 5000, &tag);
  fakeNow += int64_t(io::UdpListener::kPeerIdleMs + 1) * 10000;
  run();
  ASSERT_EQ(listener->peerCount(), 0);
  a.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(a.cookieAcks(), 1);
  EXPECT_EQ(kept.ios.size(), 1u);
}

TEST_F(SctpUdpListenerTest, ReplayedCookieMakesOneAssociation) {
  Source a("127.0.0.1");
  uint32_t tag = 0;
  const std::vector<uint8_t> cookie = cookieFor(a, 5000, &tag);
  a.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(a.cookieAcks(), 1);
  // From new SCTP ports the cookie is spent and nothing answers; from its
  // own port its association answers and nothing new is made.
  for (uint16_t sport = 5001; sport < 5041; sport++)
    a.sendCookieEcho(to, sport, tag, cookie);
  run();
  EXPECT_EQ(a.cookieAcks(), 0);
  a.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(a.cookieAcks(), 1);
  EXPECT_EQ(kept.ios.size(), 1u);
  // Still spent once its association ended and the peer was dropped.
  io::SctpPacketWriter abort;
  abort.writeCommonHeader(5000, 9899, tag);
  io::writeAbortChunk(abort, "bye");
  a.send(to, abort);
  run();
  kept.ios.clear();
  for (int i = 0; i < 10 && listener->peerCount() > 0; i++)
    run();
  ASSERT_EQ(listener->peerCount(), 0);
  for (uint16_t sport : {5000, 5100})
    a.sendCookieEcho(to, sport, tag, cookie);
  run();
  EXPECT_TRUE(a.replies().empty());
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

TEST_F(SctpUdpListenerTest, AssociationsPerAddressAreCapped) {
  TraceCapture log("UdpListener");
  Source a("127.0.0.1");
  const int n = io::UdpListener::kMaxAssociationsPerAddress;
  for (int i = 0; i <= n; i++) {
    uint32_t tag = 0;
    const uint16_t sport = uint16_t(6000 + i);
    const std::vector<uint8_t> cookie = cookieFor(a, sport, &tag);
    a.sendCookieEcho(to, sport, tag, cookie);
    run();
    a.replies();
  }
  EXPECT_EQ(int(kept.ios.size()), n);
  EXPECT_TRUE(log.has("Too many connections from 127.0.0.1: refusing a new one"));
  // Another address is not held back by this one.
  Source b("127.0.0.2");
  uint32_t tag = 0;
  const std::vector<uint8_t> cookie = cookieFor(b, 5000, &tag);
  b.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(int(kept.ios.size()), n + 1);
}

TEST_F(SctpUdpListenerTest, FloodOfSourcesLeavesRoomForARealPeer) {
  // Fills the peer table with sources that never answer, from 1000 ports.
  auto flood = [&](const char* host) {
    int sent = 0;
    for (int port = 20000; sent < io::UdpListener::kMaxPeers && port < 30000; port++) {
      try {
        Source s(host, port);
        const char junk[12] = {1, 2, 3, 4};
        io::DgramBuf b{12, reinterpret_cast<const unsigned char*>(junk)};
        s.udp.sendTo(1, &b, to, nullptr);
        sent++;
      } catch (plat::Exception&) {
        // A port in use here: take the next.
      }
      if (sent % 100 == 0) run();
    }
    run();
  };
  flood("127.0.0.3");
  ASSERT_EQ(listener->peerCount(), io::UdpListener::kMaxPeers);
  Source real("127.0.0.1");
  uint32_t tag = 0;
  const std::vector<uint8_t> cookie = cookieFor(real, 5000, &tag);
  ASSERT_FALSE(cookie.empty());
  // Its entry pushed out again before it echoes: the cookie still works.
  flood("127.0.0.4");
  real.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(real.cookieAcks(), 1);
  EXPECT_EQ(kept.ios.size(), 1u);
  // Holding an association, it stays however many sources follow.
  flood("127.0.0.5");
  EXPECT_EQ(listener->peerCount(), io::UdpListener::kMaxPeers);
  real.sendCookieEcho(to, 5000, tag, cookie);
  run();
  EXPECT_EQ(real.cookieAcks(), 1);
}

}  // namespace
