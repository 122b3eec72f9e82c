// The ICE checks on an in-process network and a fake clock: pair order,
// pacing, roles, activation, time-outs, discovery, errors and the datagram
// path above them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "IceTestNet.h"
#include "LogCapture.h"
#include "LossyLink.h"
#include "ScopedParam.h"
#include "crypto/Hmac.h"
#include "crypto/KeyDerivation.h"
#include "hosted/IceDgram.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "plat/SharedPtr.h"

namespace {

using hosted::IceDgram;
using icetest::FakeNet;
using icetest::FakeSender;
using icetest::SentPacket;
using icetest::Outcome;
using icetest::remote;
using icetest::secret;
using Remotes = std::vector<plat::SharedPtr<hosted::IceRemote>>;
using Senders = std::vector<plat::SharedPtr<hosted::IceSender>>;

// A check packet as the peer whose secret is `peer` would send it.
std::vector<unsigned char> checkPacket(const plat::MBuf<unsigned char>& peer, int kind,
                                       const unsigned char* nonce, bool flag,
                                       const unsigned char* echo = nullptr, bool echoFlag = false) {
  // Layout: marker, kind, then a request part (16-byte nonce and flag) unless kind is 1, then a
  // reply part (echoed nonce and flag) unless kind is 0, then a 16-byte tag. Kinds 0 and 1 are
  // thus 2 + 17 + 16 = 35 bytes and kind 2 is 2 + 17 + 17 + 16 = 52. In every kind the first nonce
  // is at bytes 2 to 17 and its flag at byte 18.
  std::vector<unsigned char> p = {0x32, (unsigned char)kind};
  unsigned char zero[16] = {};
  if (kind != 1) {
    p.insert(p.end(), nonce, nonce + 16);
    p.push_back(flag ? 1 : 0);
  }
  if (kind != 0) {
    // For a pure reply the nonce and flag arguments are themselves the echoed values, and echo and
    // echoFlag are ignored. For kind 2 a null echo is sent as sixteen zero bytes.
    const unsigned char* e = kind == 1 ? nonce : (echo ? echo : zero);
    p.insert(p.end(), e, e + 16);
    p.push_back((kind == 1 ? flag : echoFlag) ? 1 : 0);
  }
  static const unsigned char salt[6] = {'Z', 'e', 'l', 'I', 'C', 'E'};
  // The key comes from the sender's own secret, so the receiver has to derive it from the secret
  // it was given for its peer. The same salt is used again in the logging test at the end; the two
  // must stay equal or that test would look for the wrong keys.
  plat::MBuf<unsigned char> key =
      crypto::hkdf(256, 64, salt, 6, peer.data(), size_t(peer.length()), nullptr, 0);
  crypto::Hmac mac(256, key.data(), size_t(key.length()));
  // The MAC covers everything written so far, marker and kind included, so a test that alters a
  // byte after this point also makes the tag wrong. Of the 32 bytes computed, the first 16 are
  // sent.
  mac.update(p.data(), p.size());
  unsigned char tag[32];
  mac.finish(tag, sizeof(tag));
  p.insert(p.end(), tag, tag + 16);
  return p;
}

// The two sides of one test, each with its own senders on the net.
struct Sides {
  // discover applies to the server alone; the viewer here is made with discovery off. Both
  // outcomes get the net, whose fake clock gives the times that tests compare in atMs.
  explicit Sides(FakeNet& net, bool discover = true)
      : net(net),
        controllerOut(&net),
        controlledOut(&net),
        viewer(new IceDgram(IceDgram::ICE_CONTROLLER, "viewer", false, &controllerOut)),
        server(new IceDgram(IceDgram::ICE_CONTROLLED, "server", discover, &controlledOut)) {}
  // Names that start with a bracket are IPv6 and get 10, all others 2, the Linux values of
  // AF_INET6 and AF_INET.
  static int familyOf(const std::string& n) { return n[0] == '[' ? 10 : 2; }
  void start(const std::vector<std::string>& viewerSenders,
             const std::vector<std::string>& serverSenders) {
    // Each side's senders are the other side's remotes, so both lists are complete before either
    // side starts. In startPairs a side's own secret comes before its peer's, which is why the two
    // calls have them swapped.
    Senders vs, ss;
    Remotes vr, sr;
    for (const auto& n : viewerSenders) {
      net.add(n, familyOf(n));
      vs.push_back(net.shared(n));
      vr.push_back(remote(n, familyOf(n)));
    }
    for (const auto& n : serverSenders) {
      net.add(n, familyOf(n));
      ss.push_back(net.shared(n));
      sr.push_back(remote(n, familyOf(n)));
    }
    viewer->startPairs(vs, sr, secret(1), secret(2));
    server->startPairs(ss, vr, secret(2), secret(1));
  }
  bool bothEnded() const { return controllerOut.ended() && controlledOut.ended(); }

  FakeNet& net;
  // The outcomes are declared before the two IceDgrams, which hold plain pointers to them, so they
  // are built first and destroyed last.
  Outcome controllerOut;
  Outcome controlledOut;
  plat::SharedPtr<IceDgram> viewer;
  plat::SharedPtr<IceDgram> server;
};

// The kind is the second byte; a datagram too short to have one gives -1, which matches no kind.
int kindOf(const SentPacket& p) { return p.bytes.size() >= 2 ? p.bytes[1] : -1; }

// Records what a PortDgramSwitch hands on. The bytes are copied, so they can be compared after the
// call that delivered them has returned.
struct Acceptor : io::PacketAcceptor {
  void handlePacket(int length, const unsigned char* bytes) override {
    got.emplace_back(bytes, bytes + length);
  }
  void handleError(const plat::Exception& e) override { errors.push_back(e.message()); }
  std::vector<std::vector<unsigned char>> got;
  std::vector<std::string> errors;
};

std::vector<unsigned char> portDatagram(int from, int to, const char* text) {
  // Four header bytes come before the text: the sender's port, then the receiver's, high byte
  // first. Port 9899 is 0x26AB and is written as 26 AB. The text's closing zero is not sent.
  std::vector<unsigned char> d = {(unsigned char)(from >> 8), (unsigned char)from,
                                  (unsigned char)(to >> 8), (unsigned char)to};
  d.insert(d.end(), text, text + strlen(text));
  return d;
}

void sendOn(io::Dgram& d, const std::vector<unsigned char>& bytes) {
  io::DgramBuf b{int(bytes.size()), bytes.data()};
  d.send(1, &b);
}

}  // namespace

TEST(IceDgram, BothSidesSucceedOnTheFirstPairAndCarryDatagramsBothWays) {
  FakeNet net;
  Sides s(net);
  s.start({"10.0.0.1::1000", "10.0.0.2::1000"}, {"10.0.1.1::2000", "10.0.1.2::2000"});
  // Two senders on each side make four pairs, but the run ends on the first. The limit is fake
  // time, so a failing test does not take three real seconds.
  net.run(3000, [&] { return s.bothEnded(); });
  ASSERT_EQ(s.controllerOut.succeeded, 1) << testing::PrintToString(s.controllerOut.failures);
  ASSERT_EQ(s.controlledOut.succeeded, 1) << testing::PrintToString(s.controlledOut.failures);
  EXPECT_STREQ(s.viewer->localAddressText(), "10.0.0.1::1000");
  EXPECT_STREQ(s.viewer->peerAddressText(), "10.0.1.1::2000");
  EXPECT_STREQ(s.server->localAddressText(), "10.0.1.1::2000");
  EXPECT_STREQ(s.server->peerAddressText(), "10.0.0.1::1000");
  EXPECT_EQ(s.viewer->relayAddressText(), nullptr);
  // The payload limit is 0 until a path exists, as the test of the interface before success shows.
  EXPECT_EQ(s.viewer->maxPayload(), 1400);
  EXPECT_EQ(s.viewer->bandwidth(), -1);
  EXPECT_EQ(net.sender("10.0.0.1::1000")->connected, 1);
  EXPECT_EQ(net.sender("10.0.1.1::2000")->connected, 1);
  EXPECT_FALSE(s.viewer->isStopped());

  // Two port-keyed receivers on each side, through the ordinary switch.
  io::PortDgramSwitch vsw(plat::SharedPtr<io::Dgram>(s.viewer), nullptr);
  io::PortDgramSwitch ssw(plat::SharedPtr<io::Dgram>(s.server), nullptr);
  EXPECT_EQ(vsw.dgram(), s.viewer.get());
  Acceptor va1, va2, sa1, sa2;
  // The local port comes first and the peer's second. sa2 is registered as 5001, 5000 and so gets
  // the datagram sent from 5000 to 5001, while va2 has the same two numbers the other way round.
  vsw.registerAcceptor(&va1, 9899, 9899, true);
  vsw.registerAcceptor(&va2, 5000, 5001, true);
  ssw.registerAcceptor(&sa1, 9899, 9899, true);
  ssw.registerAcceptor(&sa2, 5001, 5000, true);
  sendOn(*s.viewer, portDatagram(9899, 9899, "to server 1"));
  sendOn(*s.viewer, portDatagram(5000, 5001, "to server 2"));
  sendOn(*s.server, portDatagram(9899, 9899, "to viewer 1"));
  sendOn(*s.server, portDatagram(5001, 5000, "to viewer 2"));
  // No acceptor has port 7, so this one must disappear: the counts of one each below would show it
  // if it went to the wrong receiver.
  sendOn(*s.server, portDatagram(7, 7, "nobody"));
  net.run(5);
  ASSERT_EQ(sa1.got.size(), 1u);
  ASSERT_EQ(sa2.got.size(), 1u);
  ASSERT_EQ(va1.got.size(), 1u);
  ASSERT_EQ(va2.got.size(), 1u);
  EXPECT_EQ(sa1.got[0], portDatagram(9899, 9899, "to server 1"));
  EXPECT_EQ(sa2.got[0], portDatagram(5000, 5001, "to server 2"));
  EXPECT_EQ(va1.got[0], portDatagram(9899, 9899, "to viewer 1"));
  EXPECT_EQ(va2.got[0], portDatagram(5001, 5000, "to viewer 2"));
  // A datagram of the path from another address is not the path's.
  const auto stray = portDatagram(9899, 9899, "stray");
  io::DgramBuf b{int(stray.size()), stray.data()};
  net.sender("10.0.1.2::2000")->sendTo(1, &b, remote("10.0.0.1::1000"));
  net.run(5);
  // The stray datagram carries the ports va1 listens on, so its source address is the one thing
  // that can keep it out. The total stays at the two datagrams received before.
  EXPECT_EQ(va1.got.size() + va2.got.size(), 2u);
}

TEST(IceDgram, PairsAreCheckedInIndexOrder) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &out));
  net.add("s0");
  net.add("s1");
  // Six pairs at 100 ms apart go out at 0, 100 and so on to 500 ms. The run of 560 ms below
  // therefore sees one whole round and nothing of a second. The parameter has to be set before
  // startPairs starts the timers.
  zeltest::ScopedParam slow("_HostedIceInterval", "100");
  plattest::LogCapture log({"IceDgram"});
  ice->startPairs({net.shared("s0"), net.shared("s1")}, {remote("r0"), remote("r1"), remote("r2")},
                  secret(1), secret(2));
  // One preparation for each of the three remotes, done in startPairs before any time passes.
  EXPECT_EQ(net.sender("s0")->prepared, 3);
  EXPECT_EQ(net.sender("s1")->prepared, 3);
  net.run(560);
  std::vector<std::string> order;
  for (const auto& l : log.texts)
    if (l.rfind("Sending request for ", 0) == 0) order.push_back(l.substr(20));
  // The larger index of a pair never falls along this list: 0, 1, 1, 1, 2, 2. Good candidates of
  // both sides are so tried before either side's last ones, and s1 <--> r1 comes ahead of s0 <-->
  // r2.
  const std::vector<std::string> want = {
      "s0 <--> r0, active=0", "s0 <--> r1, active=0", "s1 <--> r0, active=0",
      "s1 <--> r1, active=0", "s0 <--> r2, active=0", "s1 <--> r2, active=0"};
  EXPECT_EQ(order, want);
  EXPECT_TRUE(log.has("IceDgram: Starting ICE with pair s1 <--> r1"));
}

// Requests at the controller with the defaults and three pairs: 0, 24, 48,
// then 428 ms to the next round; five per pair, then the time-out.
TEST(IceDgram, ASilentPeerTimesOutAfterFiveRequestsPerPair) {
  struct Case {
    IceDgram::Mode mode;
    int firstMs;
  };
  // The controlled side sends its first request 75 ms after the start, and every later time in
  // this test shifts by the same amount.
  const Case cases[] = {{IceDgram::ICE_CONTROLLER, 0}, {IceDgram::ICE_CONTROLLED, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeNet net;
    Outcome out(&net);
    auto ice = plat::SharedPtr<IceDgram>(new IceDgram(c.mode, "v", false, &out));
    net.add("s0");
    ice->startPairs({net.shared("s0")}, {remote("r0"), remote("r1"), remote("r2")}, secret(1),
                    secret(2));
    // A single step is enough to send the controller's first request, which is due at 0 ms.
    net.step();
    net.run(4000, [&] { return out.ended(); });
    const auto& sent = net.sender("s0")->sent;
    ASSERT_EQ(sent.size(), 15u);
    for (int round = 0; round < 5; round++) {
      for (int i = 0; i < 3; i++) {
        const SentPacket& p = sent[size_t(round * 3 + i)];
        // A round of three pairs lasts 24 + 24 + 428 = 476 ms. The second request of the third
        // round is thus due at 2 * 476 + 24 = 976 ms for the controller and at 1051 ms for the
        // controlled side.
        EXPECT_EQ(p.atMs, c.firstMs + round * 476 + i * 24) << round << " " << i;
        EXPECT_EQ(p.to, "r" + std::to_string(i));
        EXPECT_EQ(kindOf(p), 0);
        EXPECT_EQ(p.bytes.size(), 35u);
      }
    }
    ASSERT_EQ(out.failures, std::vector<std::string>{"ICE timed out"});
    // The fifth round ends like the others, with its full pause: the last request goes out at 1904
    // + 48 = 1952 ms and the failure follows 428 ms later, at 2380 ms, or at 2455 ms for the
    // controlled side.
    EXPECT_EQ(out.atMs, c.firstMs + 4 * 476 + 48 + 428);
    EXPECT_TRUE(ice->isStopped());
    EXPECT_EQ(ice->pairCount(), 0);
  }
}

TEST(IceDgram, MixedFamiliesGiveNoCandidatePairs) {
  struct Case {
    IceDgram::Mode mode;
    int atMs;
  };
  const Case cases[] = {{IceDgram::ICE_CONTROLLER, 0}, {IceDgram::ICE_CONTROLLED, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeNet net;
    Outcome out(&net);
    auto ice = plat::SharedPtr<IceDgram>(new IceDgram(c.mode, "v", false, &out));
    net.add("127.0.0.1::1", 2);
    net.add("[::1]::1", 10);
    // An IPv4 sender and an IPv6 remote can't form a pair, so the list is empty from the start.
    // The failure is still reported at the time of the first request, 0 or 75 ms, and with its own
    // message, not as a time-out.
    ice->startPairs({net.shared("127.0.0.1::1")}, {remote("[::1]::2", 10)}, secret(1), secret(2));
    net.step();
    net.run(200, [&] { return out.ended(); });
    EXPECT_EQ(out.failures, std::vector<std::string>{"No candidate pairs available"});
    EXPECT_EQ(out.atMs, c.atMs);
    EXPECT_TRUE(net.sender("127.0.0.1::1")->sent.empty());
  }
}

// Datagrams that must change nothing and log nothing.
TEST(IceDgram, MalformedMistaggedAndForeignChecksAreDroppedSilently) {
  unsigned char nonce[16] = {9};
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* from;
  };
  // The kind is changed after tagging, so these two packets have a length that does not fit their
  // kind and a tag that no longer matches either.
  auto kind2Short = checkPacket(secret(1), 0, nonce, false);
  kind2Short[1] = 2;  // a 35-byte datagram of kind 2
  auto kind0Long = checkPacket(secret(1), 2, nonce, false);
  kind0Long[1] = 0;  // a 52-byte datagram of kind 0
  auto badTag = checkPacket(secret(1), 0, nonce, false);
  // Byte 34 is the last of the 35 bytes, so only the end of the tag differs from a valid packet.
  // The truncated case below cuts off just this byte and is a valid packet one byte short.
  badTag[34] ^= 1;
  auto badMarker = checkPacket(secret(1), 0, nonce, false);
  badMarker[0] = 0x33;
  auto badKind = checkPacket(secret(1), 0, nonce, false);
  badKind[1] = 3;
  const Case cases[] = {
      {"kind 2 of 35 bytes", kind2Short, "r0"},
      {"kind 0 of 52 bytes", kind0Long, "r0"},
      {"wrong tag", badTag, "r0"},
      {"wrong secret", checkPacket(secret(7), 0, nonce, false), "r0"},
      {"wrong secret, unknown source", checkPacket(secret(7), 0, nonce, false), "r9"},
      {"not a check", badMarker, "r0"},
      {"kind 3", badKind, "r0"},
      {"one byte", {0x32}, "r0"},
      {"empty", {}, "r0"},
      {"truncated", std::vector<unsigned char>(badTag.begin(), badTag.begin() + 34), "r0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet net;
    Outcome out(&net);
    // Discovery is on, so the packet from r9 would add a second remote if its source were taken
    // before the tag was checked.
    auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", true, &out));
    net.add("s0");
    ice->startPairs({net.shared("s0")}, {remote("r0")}, secret(2), secret(1));
    // Started after startPairs, so that the lines of the start itself don't count as output of the
    // dropped datagram.
    plattest::LogCapture log({"IceDgram"}, 110);
    // The clock has not moved and the controlled side's own first request is not due before 75 ms,
    // so anything in sent would be an answer to this datagram.
    net.sender("s0")->deliver(c.bytes, c.from);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_TRUE(net.sender("s0")->sent.empty());
    EXPECT_EQ(ice->remoteCount(), 1);
    EXPECT_EQ(ice->pairCount(), 1);
  }
}

TEST(IceDgram, AWrongSecretEstablishesNothingAndLogsNothingOfThePeer) {
  FakeNet net;
  Sides s(net);
  plattest::LogCapture log({"IceDgram"}, 110);
  Senders vs = {net.shared("x")};
  net.add("v0");
  net.add("s0");
  s.viewer->startPairs({net.shared("v0")}, {remote("s0")}, secret(1), secret(2));
  // The server is told secret 9 for a viewer that signs with secret 1, so it rejects all the
  // viewer sends. The viewer has the right secret for the server and can read its requests, but
  // never gets a reply to its own.
  s.server->startPairs({net.shared("s0")}, {remote("v0")}, secret(2), secret(9));
  net.run(10000, [&] { return s.bothEnded(); });
  EXPECT_EQ(s.controlledOut.failures, std::vector<std::string>{"ICE timed out"});
  EXPECT_EQ(s.controllerOut.failures, std::vector<std::string>{"ICE timed out"});
  // The viewer reads the server's packets, but the server drops all of the
  // viewer's: nothing gets past the first request on either side.
  for (const auto& l : log.texts) {
    EXPECT_EQ(l.find("Discovered"), std::string::npos) << l;
    EXPECT_EQ(l.find("Established"), std::string::npos) << l;
    EXPECT_EQ(l.find("error"), std::string::npos) << l;
  }
  // The server answers only checks it accepts, so plain requests are all that it may have sent; a
  // kind 1 or 2 here would mean that a packet with the wrong secret was taken.
  for (const auto& p : net.sender("s0")->sent)
    EXPECT_EQ(kindOf(p), 0);
}

// A request on an idle pair gets a request and reply, on a pair that has
// sent its request a plain reply; a reply counts only with our nonce and
// after the peer's request was answered.
TEST(IceDgram, RequestsAndRepliesFollowThePairState) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", false, &out));
  net.add("s0");
  ice->startPairs({net.shared("s0")}, {remote("r0"), remote("r1")}, secret(2), secret(1));
  FakeSender* s0 = net.sender("s0");
  plattest::LogCapture log({"IceDgram"});
  unsigned char peerNonce[16] = {1, 2, 3};

  // State 0: one kind 2 packet, echoing the nonce.
  s0->deliver(checkPacket(secret(1), 0, peerNonce, false), "r1");
  // The fake clock is still at 0, so this packet is purely the answer to the request and not one
  // of the paced ones.
  ASSERT_EQ(s0->sent.size(), 1u);
  EXPECT_EQ(kindOf(s0->sent[0]), 2);
  EXPECT_EQ(s0->sent[0].bytes.size(), 52u);
  EXPECT_EQ(s0->sent[0].to, "r1");
  // The reply part of a kind 2 packet starts after marker, kind, nonce and flag: 2 + 16 + 1 = 19.
  EXPECT_EQ(0, memcmp(s0->sent[0].bytes.data() + 19, peerNonce, 16));

  // State 1 (our request went out at 75 ms): a kind 1 reply.
  net.run(80);
  ASSERT_EQ(s0->sent.size(), 2u);
  EXPECT_EQ(s0->sent[1].to, "r0");
  // The nonce of our own request to r0, bytes 2 to 17. A reply must echo it, so the test reads it
  // from the wire.
  const std::vector<unsigned char> ourNonce(s0->sent[1].bytes.begin() + 2,
                                            s0->sent[1].bytes.begin() + 18);
  // A correct reply in state 1 is logged and changes nothing.
  log.clear();
  // The nonce is right, but r0 has not sent a request of its own yet, so the pair must stay
  // unestablished: both directions have to be proven.
  s0->deliver(checkPacket(secret(1), 1, ourNonce.data(), false), "r0");
  EXPECT_TRUE(log.has("IceDgram: Received reply for s0 <--> r0, activated=0")) << log.all();
  EXPECT_EQ(ice->pairCount(), 2);
  s0->deliver(checkPacket(secret(1), 0, peerNonce, false), "r0");
  ASSERT_EQ(s0->sent.size(), 3u);
  EXPECT_EQ(kindOf(s0->sent[2]), 1);
  // A reply with another nonce: ignored without a line.
  log.clear();
  unsigned char otherNonce[16] = {7};
  s0->deliver(checkPacket(secret(1), 1, otherNonce, false), "r0");
  EXPECT_TRUE(log.lines.empty()) << log.all();
  EXPECT_EQ(ice->pairCount(), 2);
  // The right reply now establishes it.
  s0->deliver(checkPacket(secret(1), 1, ourNonce.data(), false), "r0");
  EXPECT_TRUE(log.has("IceDgram: Established connection s0 <--> r0")) << log.all();
  // An established pair leaves the list of pairs to check, so r1 alone is left. Success is not
  // reported yet, because the controlled side waits for the controller to choose.
  EXPECT_EQ(ice->pairCount(), 1);
  EXPECT_EQ(out.succeeded, 0);
  // The controller's activation request: followed at once.
  s0->deliver(checkPacket(secret(1), 0, peerNonce, true), "r0");
  EXPECT_EQ(out.succeeded, 1);
  EXPECT_TRUE(ice->isActive());
  // Activation ends the checks altogether: the pair with r1 is dropped though it was never
  // settled.
  EXPECT_EQ(ice->pairCount(), 0);
  EXPECT_EQ(s0->sent.back().bytes[18], 1);  // the activate byte echoed
}

TEST(IceDgram, DiscoveryAddsOnlyAuthenticSourcesUpToTwenty) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", true, &out));
  net.add("s0", 2);
  net.add("s1", 2);
  ice->startPairs({net.shared("s0"), net.shared("s1")}, {remote("r0")}, secret(2), secret(1));
  plattest::LogCapture log({"IceDgram"});
  unsigned char n[16] = {5};
  // Mistagged from an unknown address: nothing.
  net.sender("s0")->deliver(checkPacket(secret(3), 0, n, false), "x0");
  EXPECT_EQ(ice->remoteCount(), 1);
  EXPECT_TRUE(log.lines.empty());
  // Authentic ones: added with a pair for every sender, to 20 remotes.
  for (int i = 1; i <= 25; i++)
    net.sender("s0")->deliver(checkPacket(secret(1), 0, n, false), "x" + std::to_string(i));
  // The limit counts the remote given at the start: r0 and x1 to x19 make 20, and x20 to x25 are
  // turned away.
  EXPECT_EQ(ice->remoteCount(), 20);
  // The start gives two senders times one remote, 2 pairs, and each of the 19 new remotes adds one
  // for either sender: 2 + 38 = 40.
  EXPECT_EQ(ice->pairCount(), 2 + 19 * 2);
  EXPECT_TRUE(log.has("IceDgram: Discovered new peer address x19"));
  EXPECT_FALSE(log.contains("x20"));
  EXPECT_FALSE(log.contains("x25"));
}

TEST(IceDgram, ADiscoveredAddressOfAnotherFamilyIsLoggedEachTimeAndNotAdded) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", true, &out));
  net.add("s0", 2);
  ice->startPairs({net.shared("s0")}, {remote("r0")}, secret(2), secret(1));
  plattest::LogCapture log({"IceDgram"});
  unsigned char n[16] = {5};
  // The fake sender hands its own family to the source; deliver a v6 one.
  plat::SharedPtr<hosted::IceRemote> v6 = remote("[::9]::9", 10);
  // The packet is correctly tagged, so the address family is the one reason not to add its source.
  auto p = checkPacket(secret(1), 0, n, false);
  for (int i = 0; i < 2; i++)
    net.sender("s0")->handler->dgramReadable(net.sender("s0"), int(p.size()), p.data(), v6);
  int lines = 0;
  for (const auto& l : log.texts)
    lines += l == "Discovered new peer address [::9]::9";
  // As the address is not kept, the second packet finds it unknown again and logs the same line
  // once more.
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(ice->remoteCount(), 1);
  EXPECT_TRUE(net.sender("s0")->sent.empty());
}

TEST(IceDgram, NoDiscoveryWhenNotAllowed) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", false, &out));
  net.add("s0");
  ice->startPairs({net.shared("s0")}, {remote("r0")}, secret(2), secret(1));
  unsigned char n[16] = {5};
  // Correctly tagged with the peer's secret, so the discovery flag given to the constructor is
  // what keeps x1 out.
  net.sender("s0")->deliver(checkPacket(secret(1), 0, n, false), "x1");
  EXPECT_EQ(ice->remoteCount(), 1);
  EXPECT_TRUE(net.sender("s0")->sent.empty());
}

// Refused ports are only logged; other send failures clear that sender's
// pairs with that remote.
TEST(IceDgram, SendErrorsClearPairsExceptConnectionRefused) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    int pairsLeft;
    bool cleared;
  };
  // Each entry throws one kind of exception from the send. The Linux errno 111, connection
  // refused, is the exception to the rule, since the peer's port may simply not be open yet; 113
  // and the two exceptions without an errno count as final for the pair.
  const Case cases[] = {
      {"refused", [] { throw plat::SystemException("sendmsg", 111); }, 2, false},
      {"unreachable", [] { throw plat::SystemException("sendmsg", 113); }, 1, true},
      {"too large", [] { throw io::DgramFragException(); }, 1, true},
      {"other", [] { throw plat::Exception("boom"); }, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet net;
    Outcome out(&net);
    auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &out));
    net.add("s0");
    ice->startPairs({net.shared("s0")}, {remote("r0"), remote("r1")}, secret(1), secret(2));
    plattest::LogCapture log({"IceDgram"});
    // Stays in force for every later send, so in the refused case all five rounds fail and still
    // no pair is cleared.
    net.sender("s0")->failSend = c.raise;
    net.step();  // the first request, to r0, fails
    EXPECT_EQ(ice->pairCount(), c.pairsLeft);
    EXPECT_EQ(log.contains("Clearing s0 <--> r0 due to error"), c.cleared) << log.all();
    EXPECT_TRUE(log.hasTextStarting("UDP error during ICE: ")) << log.all();
    if (!c.cleared) {
      // Every round goes on trying the refusing port until the time-out.
      net.run(4000, [&] { return out.ended(); });
      EXPECT_EQ(out.failures, std::vector<std::string>{"ICE timed out"});
      EXPECT_FALSE(log.contains("Clearing"));
    }
  }
}

TEST(IceDgram, ReceiveErrorsWithoutAPathClearTheSendersPairs) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &out));
  net.add("s0");
  net.add("s1");
  ice->startPairs({net.shared("s0"), net.shared("s1")}, {remote("r0"), remote("r1")}, secret(1),
                  secret(2));
  // A receive error names a sender but no remote, so it concerns all of that sender's pairs. Two
  // senders and two remotes make four: the refused error leaves 4, the next takes the two of s0
  // and the fragment error the two of s1.
  net.sender("s0")->handler->dgramError(net.sender("s0"), plat::SystemException("recvmsg", 111));
  EXPECT_EQ(ice->pairCount(), 4);
  net.sender("s0")->handler->dgramError(net.sender("s0"), plat::SystemException("recvmsg", 101));
  EXPECT_EQ(ice->pairCount(), 2);
  net.sender("s1")->handler->dgramFragError(net.sender("s1"), io::DgramFragException());
  EXPECT_EQ(ice->pairCount(), 0);
  // No pairs left: the rounds are over at once.
  EXPECT_EQ(out.failures, std::vector<std::string>{"ICE timed out"});
}

TEST(IceDgram, TheControllerGivesUpOnAnUnconfirmedActivationAfterFourResends) {
  FakeNet net;
  Sides s(net);
  // No activation request reaches the server.
  net.filter = [](const std::string&, const std::string& to, const std::vector<unsigned char>& b) {
    // False drops the packet. Byte 18 is the sender's own flag in kinds 0 and 2 but the echoed one
    // in kind 1, so replies are let through and only requests that ask for activation are lost.
    return !(to == "s0" && b.size() >= 19 && b[1] != 1 && b[18] == 1);
  };
  s.start({"v0"}, {"s0"});
  net.run(3000, [&] { return s.viewer->isActive(); });
  ASSERT_TRUE(s.viewer->isActive());
  // The run stops as soon as the viewer is active, so the clock still shows the time of the
  // activation. isActive() is true before the peer has confirmed; the owner has been told nothing
  // at this point.
  const int64_t activatedAt = net.nowMs();
  // Sent already: the activation request itself.
  const size_t before = net.sender("v0")->sent.size();
  EXPECT_EQ(net.sender("v0")->sent.back().bytes[18], 1);
  net.run(3000, [&] { return s.controllerOut.ended(); });
  EXPECT_EQ(s.controllerOut.failures, std::vector<std::string>{"ICE activation timed out"});
  // The failure comes 1000 ms after the activation, with a message of its own that sets it apart
  // from checks that never established a pair.
  EXPECT_EQ(s.controllerOut.atMs, activatedAt + 1000);
  // The activation request and four repeats, each with the active byte.
  const auto& sent = net.sender("v0")->sent;
  // before already counts the first activation request, so the difference is the repeats alone.
  ASSERT_EQ(sent.size() - before, 4u);
  for (size_t i = before; i < sent.size(); i++) {
    EXPECT_EQ(kindOf(sent[i]), 0);
    EXPECT_EQ(sent[i].bytes[18], 1);
  }
}

TEST(IceDgram, TheControlledSideWaitsFiftyEightHundredMsForActivation) {
  FakeNet net;
  Sides s(net);
  // No activation request reaches the server.
  net.filter = [](const std::string&, const std::string& to, const std::vector<unsigned char>& b) {
    // The same filter as in the test before, now watched from the server, which has an established
    // pair but never hears that it was chosen.
    return !(to == "s0" && b.size() >= 19 && b[1] != 1 && b[18] == 1);
  };
  s.start({"v0"}, {"s0"});
  int64_t emptyAt = -1;
  net.run(10000, [&] {
    // The condition is asked as the run goes on, so it also serves to note the first moment at
    // which the server's only pair has left the list, which is when it was established.
    if (emptyAt < 0 && s.server->pairCount() == 0) emptyAt = net.nowMs();
    return s.controlledOut.ended();
  });
  ASSERT_GE(emptyAt, 0);
  EXPECT_EQ(s.controlledOut.failures, std::vector<std::string>{"ICE timed out"});
  // 4 * 200 + 5000 is 5800 ms, counted from the moment the last pair left the list and not from
  // the start of the checks.
  EXPECT_EQ(s.controlledOut.atMs, emptyAt + 4 * 200 + 5000);
}

// A relayed pair established first waits for a direct one; the chosen
// pair is still the smaller by index, here the relayed one.
TEST(IceDgram, ARelayedPairWaitsForADirectOneThenTheSmallerIsActivated) {
  FakeNet net;
  Outcome vOut(&net), sOut(&net);
  auto viewer = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &vOut));
  auto server = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "s", false, &sOut));
  // The third argument makes this a relayed sender with the address of its relay.
  net.add("relay0", 2, "turn.example::3478");
  net.add("v1");
  net.add("s0");
  // The direct path takes 300 ms more each way.
  net.delays["v1>s0"] = 300;
  net.delays["s0>v1"] = 300;
  plattest::LogCapture log({"IceDgram"});
  viewer->startPairs({net.shared("relay0"), net.shared("v1")}, {remote("s0")}, secret(1), secret(2));
  // The server lists the same paths in the same order, relayed first, so both sides number the
  // pairs alike.
  server->startPairs({net.shared("s0")}, {remote("relay0"), remote("v1")}, secret(2), secret(1));
  int64_t relayedAt = -1, directAt = -1, activeAt = -1;
  // The condition doubles as an observer that notes the first time of each event; the guards
  // against -1 keep later calls from moving it.
  net.run(5000, [&] {
    if (relayedAt < 0 && log.has("IceDgram: Established connection relay0 <--> s0"))
      relayedAt = net.nowMs();
    if (directAt < 0 && log.has("IceDgram: Established connection v1 <--> s0")) directAt = net.nowMs();
    if (activeAt < 0 && viewer->isActive()) activeAt = net.nowMs();
    return vOut.ended() && sOut.ended();
  });
  ASSERT_EQ(vOut.succeeded, 1) << log.all();
  ASSERT_EQ(sOut.succeeded, 1) << log.all();
  ASSERT_GE(relayedAt, 0);
  ASSERT_GE(directAt, 0);
  EXPECT_LT(directAt - relayedAt, 1000);
  // The relayed pair alone does not start the activation: it happens at the very moment the direct
  // pair is established, even though the relayed one is then chosen for its smaller index.
  EXPECT_EQ(activeAt, directAt);
  EXPECT_STREQ(viewer->localAddressText(), "relay0");
  // On a relayed path the datagrams go to the relay, so the peer address is the relay's and the
  // real peer is given by relayedPeerText().
  EXPECT_STREQ(viewer->peerAddressText(), "turn.example::3478");
  EXPECT_STREQ(viewer->relayAddressText(), "relay0");
  EXPECT_STREQ(viewer->relayedPeerText(), "s0");
}

TEST(IceDgram, SendFailuresAndSenderErrorsAreQuietForTheGracePeriodOnly) {
  FakeNet net;
  Sides s(net);
  s.start({"v0"}, {"s0"});
  net.run(3000, [&] { return s.bothEnded(); });
  ASSERT_EQ(s.controlledOut.succeeded, 1);
  io::PortDgramSwitch sw(plat::SharedPtr<io::Dgram>(s.server), nullptr);
  Acceptor a;
  sw.registerAcceptor(&a, 9899, 9899, true);
  FakeSender* s0 = net.sender("s0");
  // Stays set to the end of the test, so the send after the grace period fails in the same way as
  // the one within it.
  s0->failSend = [] { throw plat::SystemException("sendmsg", 101); };
  const auto d = portDatagram(9899, 9899, "x");
  // Within 1500 ms of success.
  EXPECT_NO_THROW(sendOn(*s.server, d));
  // Within the grace period a failed send is swallowed and a receive error is kept from the
  // acceptor.
  s0->handler->dgramError(s0, plat::SystemException("recvmsg", 113));
  EXPECT_TRUE(a.errors.empty());
  s0->handler->dgramFragError(s0, io::DgramFragException());
  // A fragment error is passed on even within the grace period, so the count is 1 before the clock
  // moves on.
  EXPECT_EQ(a.errors.size(), 1u);
  // Takes the clock past the 1500 ms: the same two failures now reach the caller as an exception
  // and the acceptor as a second error.
  net.run(1500);
  EXPECT_THROW(sendOn(*s.server, d), plat::SystemException);
  s0->handler->dgramError(s0, plat::SystemException("recvmsg", 113));
  ASSERT_EQ(a.errors.size(), 2u);
  EXPECT_NE(a.errors[1].find("recvmsg"), std::string::npos);
}

TEST(IceDgram, ChecksSucceedOverLossyLinks) {
  const int losses[] = {1, 5, 20};
  for (int loss : losses) {
    SCOPED_TRACE(loss);
    FakeNet net;
    // Both senders of a side share one link. The seeds differ so that the two directions don't
    // lose packets in the same pattern.
    zeltest::LossyLink vLink(loss, 3), sLink(loss, 3, zeltest::LossyLink::kSeed + 1);
    Sides s(net);
    net.add("v0")->loss = &vLink;
    net.add("v1")->loss = &vLink;
    net.add("s0")->loss = &sLink;
    net.add("s1")->loss = &sLink;
    s.viewer->startPairs({net.shared("v0"), net.shared("v1")}, {remote("s0"), remote("s1")},
                         secret(1), secret(2));
    s.server->startPairs({net.shared("s0"), net.shared("s1")}, {remote("v0"), remote("v1")},
                         secret(2), secret(1));
    net.run(10000, [&] { return s.bothEnded(); });
    EXPECT_EQ(s.controllerOut.succeeded, 1) << testing::PrintToString(s.controllerOut.failures);
    EXPECT_EQ(s.controlledOut.succeeded, 1) << testing::PrintToString(s.controlledOut.failures);
    // At 1 or 5 percent a run this short may lose nothing at all, so that packets were really lost
    // is checked at 20 alone.
    if (loss == 20) {
      EXPECT_GT(vLink.lost() + sLink.lost(), 0);
    }
  }
}

TEST(IceDgram, APathThatDropsEverythingLosesToTheOtherPair) {
  FakeNet net;
  // A loss of 100 percent lets nothing through, so v0, which comes first by index, can't complete
  // a check.
  zeltest::LossyLink dead(100, 0);
  Sides s(net);
  net.add("v0")->loss = &dead;
  net.add("v1");
  net.add("s0");
  s.viewer->startPairs({net.shared("v0"), net.shared("v1")}, {remote("s0")}, secret(1), secret(2));
  s.server->startPairs({net.shared("s0")}, {remote("v0"), remote("v1")}, secret(2), secret(1));
  net.run(10000, [&] { return s.bothEnded(); });
  ASSERT_EQ(s.controllerOut.succeeded, 1);
  ASSERT_EQ(s.controlledOut.succeeded, 1);
  // The winner is the second pair, v1 with s0, and both sides have to agree on it.
  EXPECT_STREQ(s.viewer->localAddressText(), "v1");
  EXPECT_STREQ(s.server->peerAddressText(), "v1");
  // The dead path was really tried and passed nothing, so the success can't have come by way of
  // v0.
  EXPECT_GT(dead.lost(), 0);
  EXPECT_EQ(dead.passed(), 0);
}

TEST(IceDgram, StopEndsTheChecksWithoutTellingTheOwner) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &out));
  net.add("s0");
  ice->startPairs({net.shared("s0")}, {remote("r0")}, secret(1), secret(2));
  // At 30 ms the first request is out and the timer for the next round is still due, so stop() has
  // something to cancel.
  net.run(30);
  ice->stop();
  EXPECT_TRUE(ice->isStopped());
  EXPECT_EQ(ice->pairCount(), 0);
  const size_t sent = net.sender("s0")->sent.size();
  unsigned char n[16] = {1};
  // A correctly tagged request from a known remote, which running checks would answer.
  net.sender("s0")->deliver(checkPacket(secret(2), 0, n, false), "r0");
  // With one pair the five rounds would be over well within 4000 ms, so a timer that outlived
  // stop() would show as another packet or as a failure reported to the owner.
  net.run(4000);
  EXPECT_EQ(net.sender("s0")->sent.size(), sent);
  EXPECT_FALSE(out.ended());
}

TEST(IceDgram, TheOwnerMayDestroyTheChecksFromItsCallbacks) {
  // Drops the owner's reference from within the callback, so the IceDgram may be destroyed while
  // one of its own methods is still on the stack. It must not touch its members after it has
  // called the handler.
  struct Destroyer : hosted::IceHandler {
    void iceSucceeded() override { ice.reset(); }
    void iceFailed(const plat::Exception&) override { ice.reset(); }
    plat::SharedPtr<IceDgram> ice;
  };
  FakeNet net;
  Destroyer vOwner, sOwner;
  vOwner.ice.reset(new IceDgram(IceDgram::ICE_CONTROLLER, "v", false, &vOwner));
  sOwner.ice.reset(new IceDgram(IceDgram::ICE_CONTROLLED, "s", false, &sOwner));
  net.add("v0");
  net.add("s0");
  vOwner.ice->startPairs({net.shared("v0")}, {remote("s0")}, secret(1), secret(2));
  sOwner.ice->startPairs({net.shared("s0")}, {remote("v0")}, secret(2), secret(1));
  net.run(10000, [&] { return !vOwner.ice && !sOwner.ice; });
  EXPECT_FALSE(vOwner.ice);
  EXPECT_FALSE(sOwner.ice);
  // Nothing calls into the dead objects afterwards.
  unsigned char n[16] = {1};
  // s0 was the dead server's sender and still exists on the net. Delivering to it shows that it no
  // longer calls its former handler, and the run after it does the same for leftover timers.
  net.sender("s0")->deliver(checkPacket(secret(1), 0, n, true), "v0");
  net.run(100);
}

TEST(IceDgram, TheDatagramInterfaceBeforeSuccess) {
  Outcome out;
  IceDgram ice(IceDgram::ICE_CONTROLLER, "display", false, &out);
  EXPECT_STREQ(ice.myEndpoint(), "display");
  EXPECT_EQ(ice.peerEndpoint(), nullptr);
  EXPECT_EQ(ice.maxPayload(), 0);
  EXPECT_EQ(ice.bandwidth(), -1);
  EXPECT_EQ(ice.receive().data, nullptr);
  // The verified payload can only grow: 800 after 1200 leaves it at 1200.
  ice.raiseVerifiedPayload(1200);
  ice.raiseVerifiedPayload(800);
  EXPECT_EQ(ice.verifiedPayload(), 1200);
  EXPECT_EQ(ice.peerAddressText(), nullptr);
  EXPECT_EQ(ice.localAddressText(), nullptr);
  EXPECT_FALSE(ice.canSetDontFragment());
  EXPECT_TRUE(ice.relaySessionId().empty());
}

// Nothing of the secrets or the keys derived from them reaches the log, at
// any level, in a whole run with a peer that has the wrong secret too.
TEST(IceDgram, NeitherSecretsNorCheckKeysAreLogged) {
  auto hex = [](const unsigned char* p, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
    return s;
  };
  static const unsigned char salt[6] = {'Z', 'e', 'l', 'I', 'C', 'E'};
  std::vector<std::string> secrets;
  // 1 and 2 are the secrets the two sides use, and 9 is the one wrongly expected in the second
  // run.
  for (unsigned char fill : {1, 2, 9}) {
    const auto sec = secret(fill);
    const auto key = crypto::hkdf(256, 64, salt, 6, sec.data(), 16, nullptr, 0);
    secrets.push_back(hex(sec.data(), 16));
    // Eight bytes of the key are enough to look for, so a line that shows just the start of a key
    // is caught as well. Each secret is also looked for as raw bytes, in case it is logged without
    // being turned into hex.
    secrets.push_back(hex(key.data(), 8));
    secrets.push_back(std::string(reinterpret_cast<const char*>(sec.data()), 16));
  }
  plattest::LogCapture log({"IceDgram"}, 110);
  {
    FakeNet net;
    Sides s(net);
    s.start({"v0"}, {"s0"});
    net.run(3000, [&] { return s.bothEnded(); });
    EXPECT_EQ(s.controlledOut.succeeded, 1);
  }
  {
    FakeNet net;
    Outcome out(&net);
    auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", true, &out));
    net.add("s0");
    // Secret 9 is expected but the packet is made with secret 1, so this run takes the path on
    // which a check is rejected, and then the one on which the checks fail.
    ice->startPairs({net.shared("s0")}, {remote("r0")}, secret(2), secret(9));
    unsigned char n[16] = {1};
    net.sender("s0")->deliver(checkPacket(secret(1), 0, n, false), "r0");
    net.run(8000, [&] { return out.ended(); });
  }
  // With no lines captured, the search below would pass without having looked at anything.
  ASSERT_FALSE(log.lines.empty());
  for (const auto& l : log.lines)
    for (const auto& sec : secrets)
      EXPECT_EQ(l.find(sec), std::string::npos) << l;
}

// The controlled side with one pair established: a send error clears the
// other pair, so the wait for activation starts, and the pacing timer
// still due finds no pairs.
TEST(IceDgram, ErrorsThatClearTheLastPairsEndAtTheNextPacingTimer) {
  FakeNet net;
  Outcome out(&net);
  auto ice = plat::SharedPtr<IceDgram>(new IceDgram(IceDgram::ICE_CONTROLLED, "v", false, &out));
  net.add("s0");
  ice->startPairs({net.shared("s0")}, {remote("r0"), remote("r1")}, secret(2), secret(1));
  FakeSender* s0 = net.sender("s0");
  net.run(76);  // the request to r0 is out
  ASSERT_EQ(s0->sent.size(), 1u);
  // The nonce of the request sent at 75 ms, needed to make a reply that the pair accepts.
  const std::vector<unsigned char> ours(s0->sent[0].bytes.begin() + 2, s0->sent[0].bytes.begin() + 18);
  unsigned char peer[16] = {4};
  // The order matters: the peer's request has to be answered before its reply can establish the
  // pair. After both, r0 has left the list and r1 is the one pair still to check.
  s0->deliver(checkPacket(secret(1), 0, peer, false), "r0");
  s0->deliver(checkPacket(secret(1), 1, ours.data(), false), "r0");
  ASSERT_EQ(ice->pairCount(), 1);
  s0->failSend = [] { throw plat::SystemException("sendmsg", 101); };
  // The clock goes from 76 to 100 ms, past 75 + 24 = 99, when the request to r1 is due. Its
  // failure empties the list, but with a pair established that is not yet the end.
  net.run(24);  // the request to r1 fails and clears it
  EXPECT_EQ(ice->pairCount(), 0);
  EXPECT_FALSE(out.ended());
  net.run(1000, [&] { return out.ended(); });
  // The pacing timer finds the list empty and ends the checks with this message, long before the
  // 5800 ms wait for activation would run out.
  EXPECT_EQ(out.failures, std::vector<std::string>{"No candidate pairs available"});
  // r1 went out last of one pair: the round is stretched to 476 ms.
  EXPECT_EQ(out.atMs, 75 + 24 + 476);
}
