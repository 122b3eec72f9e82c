// The native offers: which addresses an offer gathers from what STUN or
// TURN found, which of the viewer's addresses become remotes, the fallback
// from TURN to STUN, and a real run of the checks between an offer's
// senders and a test viewer over host addresses in a private network.

#include "hosted/native/NativeOfferManager.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "HostedServiceTestSupport.h"
#include "LogCapture.h"
#include "Skip.h"
#include "TurnTestSupport.h"
#include "UdpIceSender.h"
#include "hosted/BedText.h"
#include "hosted/HostedRequest.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "hosted/native/TurnDgram.h"
#include "io/FdSelectManager.h"
#include "io/IoConnected.h"
#include "io/IoConnector.h"
#include "io/UdpDgram.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

// Hands results to an offer as HostedStun and HostedTurn do.
struct NativeOfferProbe {
  static void stun(NativeOfferManager::NativeOffer& o, const HostCandidates& hosts,
                   const std::vector<ServerReflexive>& reflexive) {
    o.stunComplete(hosts, reflexive);
  }
  static void turn(NativeOfferManager::NativeOffer& o, const HostCandidates& hosts,
                   const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
                   const plat::SharedPtr<TurnDgram>& relayed) {
    o.turnSucceeded(hosts, reflexive, relayed);
  }
  static void turnFailed(NativeOfferManager::NativeOffer& o, const char* name) {
    o.turnFailed(HostedTurnException(name));
  }
};

}  // namespace hosted

namespace {

namespace ht = hosted::testing;
using hosted::NativeOfferManager;
using hosted::NativeOfferProbe;
using hosted::PeerAddress;
using Offer = NativeOfferManager::NativeOffer;
using Senders = std::vector<plat::SharedPtr<hosted::IceSender>>;
using Remotes = std::vector<plat::SharedPtr<hosted::IceRemote>>;

struct Owner : hosted::OfferManager::Owner {
  void addressesGathered(const std::vector<PeerAddress>& a) override {
    calls++;
    addresses = a;
  }
  int calls = 0;
  std::vector<PeerAddress> addresses;
};

plat::MBuf<unsigned char> bytes(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

plat::MBuf<unsigned char> ipOf(const char* host) {
  io::IpInfo a(host, 0);
  auto b = a.getBinAddr();
  return plat::MBuf<unsigned char>(b.data(), int(b.size()));
}

// "host::port transport", and " via X to Y bw N" for a relayed one.
std::string describe(const PeerAddress& p) {
  std::string s = p.address().text().get();
  s += std::string(" ") + (p.transport() ? p.transport() : "-");
  if (p.kind() == 2) {
    const hosted::RelayedPath& r = p.relayed();
    s += std::string(" via ") + r.via().text().get() + " to " + r.to().text().get() + " " +
         r.transport() + " bw " + std::to_string(r.transferBandwidth());
  }
  return s;
}

std::vector<std::string> describeAll(const std::vector<PeerAddress>& list) {
  std::vector<std::string> out;
  for (const auto& p : list)
    out.push_back(describe(p));
  return out;
}

std::string text(const char* s) { return s ? s : "(none)"; }

plat::SharedPtr<io::UdpDgram> udp(const char* host) {
  return plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo(host, 0), false));
}

std::string name(const plat::SharedPtr<io::UdpDgram>& s) { return s->myInfo().getName(); }

// A TURN allocation as HostedTurn hands it over: its socket under a mux
// towards a server that is only a socket the test holds.
struct Allocation {
  explicit Allocation(const char* serverName) {
    turntest::loop();  // the thread's manager, for the sockets
    socket = udp("127.0.0.1");
    mux = plat::SharedPtr<hosted::TurnMux>(new hosted::TurnMux(socket, server.address()));
    relayed = plat::SharedPtr<hosted::TurnDgram>(new hosted::TurnDgram(
        mux, bytes("token-1"), "user", bytes("mac-key"), 600, io::IpInfo("198.51.100.4", 40000),
        io::IpInfo("203.0.113.9", 50000), serverName, 125000));
  }
  turntest::Socket server;
  plat::SharedPtr<io::UdpDgram> socket;
  plat::SharedPtr<hosted::TurnMux> mux;
  plat::SharedPtr<hosted::TurnDgram> relayed;
};

// Nothing starts: the results come from the probe.
std::unique_ptr<Offer> offer(Owner& owner, int offered, int allowed = 3) {
  return std::make_unique<Offer>(&owner, offered, allowed, plat::SharedPtr<hosted::HostedStun>(),
                                 plat::SharedPtr<hosted::HostedTurn>());
}

std::vector<std::string> senderNames(const Offer& o) {
  std::vector<std::string> out;
  for (const auto& s : o.senders())
    out.push_back(std::string(s->name()) + (s->relayedText() ? " relayed" : ""));
  return out;
}

TEST(NativeOffer, DirectOfferGivesHostAndMappedAddressesOneSenderPerSocket) {
  auto a = udp("127.0.0.1"), b = udp("127.0.0.2");
  Owner owner;
  auto o = offer(owner, 1);
  EXPECT_TRUE(o->pending());
  // The STUN socket is one of the host sockets: it gets one sender.
  NativeOfferProbe::stun(*o, {a, b}, {{b, io::IpInfo("198.51.100.7", 40001)}});
  EXPECT_FALSE(o->pending());
  ASSERT_EQ(owner.calls, 1);
  EXPECT_EQ(describeAll(owner.addresses),
            (std::vector<std::string>{name(a) + " ZRTC2-UDP", name(b) + " ZRTC2-UDP",
                                      "198.51.100.7::40001 ZRTC2-UDP"}));
  EXPECT_EQ(senderNames(*o), (std::vector<std::string>{name(a), name(b)}));
}

TEST(NativeOffer, RelayedOfferOffersWhatItsTypesAllow) {
  struct Case {
    int offered;
    const char* serverName;
    bool host, mapped, relayed;
  } cases[] = {
      {1, nullptr, true, true, false},
      {2, nullptr, false, false, true},
      {3, nullptr, true, true, true},
      {2, "turn.zel-test.invalid", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offeredTypes " + std::to_string(c.offered) + " server " + text(c.serverName));
    Allocation alloc(c.serverName);
    auto host = udp("127.0.0.1");
    Owner owner;
    auto o = offer(owner, c.offered);
    NativeOfferProbe::turn(*o, {host}, {{alloc.mux, io::IpInfo("198.51.100.8", 40002)}},
                           alloc.relayed);
    ASSERT_EQ(owner.calls, 1);
    EXPECT_FALSE(o->pending());
    std::vector<std::string> want, senders;
    if (c.host) {
      want.push_back(name(host) + " ZRTC2-UDP");
      senders.push_back(name(host));
    }
    if (c.mapped) {
      want.push_back("198.51.100.8::40002 ZRTC2-UDP");
      senders.push_back(name(alloc.socket));
    }
    if (c.relayed) {
      const std::string via = c.serverName
                                  ? std::string(c.serverName) + "::" +
                                        std::to_string(alloc.server.address().getPort())
                                  : alloc.server.address().getName();
      want.push_back("203.0.113.9::50000 ZRTC2-UDP via " + via +
                     " to 198.51.100.4::40000 TURN/UDP bw 125000");
      senders.push_back(std::string(alloc.relayed->myEndpoint()) + " relayed");
    }
    EXPECT_EQ(describeAll(owner.addresses), want);
    EXPECT_EQ(senderNames(*o), senders);
    if (c.relayed) {
      // The relayed sender names its server and carries the access token.
      const hosted::IceSender* relay = o->senders().back().get();
      EXPECT_EQ(text(relay->relayServerText()), alloc.server.address().getName());
      EXPECT_EQ(text(relay->relayedText()), "203.0.113.9::50000");
      const plat::MBuf<unsigned char> token = relay->relaySessionId();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.data()), size_t(token.length())),
                "token-1");
      EXPECT_FALSE(relay->canSetDontFragment());
    }
  }
}

TEST(NativeOffer, NoCompletionTaskEndsTheOfferWithNoAddress) {
  Owner owner;
  auto o = offer(owner, 3);
  NativeOfferProbe::turnFailed(*o, "TRNNoCompletionTask");
  EXPECT_EQ(owner.calls, 1);
  EXPECT_TRUE(owner.addresses.empty());
  EXPECT_TRUE(o->pending());
}

TEST(NativeOffer, OnlyUsableViewerAddressesOfAllowedKindsBecomeRemotes) {
  const PeerAddress direct(ipOf("192.0.2.10"), 5000, "ZRTC2-UDP");
  const PeerAddress direct6(ipOf("2001:db8::5"), 5001, "ZRTC2-UDP");
  const PeerAddress relayed(
      PeerAddress(ipOf("192.0.2.11"), 5002, "ZRTC2-UDP"),
      hosted::RelayedPath(hosted::OfferAddress(ipOf("10.1.2.3"), 6000),
                          hosted::OfferAddress("turn.example.invalid", 3478), "TURN/UDP", 90000));
  const PeerAddress turnTransport(ipOf("192.0.2.12"), 5003, "TURN/UDP");
  const PeerAddress otherTransport(ipOf("192.0.2.13"), 5004, "ZRTC2-TCP");
  const PeerAddress noTransport(ipOf("192.0.2.14"), 5005, nullptr);
  // What the viewer may send and the address cannot hold.
  const PeerAddress nameOnly("viewer.example.invalid", 5006, "ZRTC2-UDP");
  const PeerAddress wrongLength(plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>("\1\2\3\4\5"), 5),
                                5007, "ZRTC2-UDP");
  const PeerAddress noPort(ipOf("192.0.2.15"), -1, "ZRTC2-UDP");
  const std::vector<PeerAddress> viewer = {direct,  direct6,   relayed,     turnTransport,
                                           otherTransport, noTransport, nameOnly,
                                           wrongLength,    noPort};
  const std::string relayedRemote =
      "192.0.2.11::5002 to 10.1.2.3::6000 via turn.example.invalid::3478 bw 90000";
  struct Case {
    int allowed;
    std::vector<std::string> remotes;
  } cases[] = {
      {1, {"192.0.2.10::5000", "[2001:db8::5]::5001"}},
      {2, {relayedRemote}},
      {3, {"192.0.2.10::5000", "[2001:db8::5]::5001", relayedRemote}},
      {4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("allowedTypes " + std::to_string(c.allowed));
    auto host = udp("127.0.0.1");
    Owner owner;
    auto o = offer(owner, 1, c.allowed);
    NativeOfferProbe::stun(*o, {host}, {});
    plattest::LogCapture log({"NativeOfferManager"});
    Senders senders;
    Remotes remotes;
    o->makeCandidates(viewer, &senders, &remotes);
    std::vector<std::string> got;
    for (const auto& r : remotes) {
      std::string s = r->name();
      if (r->toText()) s += std::string(" to ") + r->toText();
      if (r->viaText()) s += std::string(" via ") + r->viaText();
      if (r->bandwidth() != -1) s += " bw " + std::to_string(r->bandwidth());
      got.push_back(s);
    }
    EXPECT_EQ(got, c.remotes);
    // The senders move to the checks.
    EXPECT_EQ(senders.size(), 1u);
    EXPECT_TRUE(o->senders().empty());
    if (c.allowed & 1) {
      EXPECT_TRUE(log.contains("Skipping viewer address viewer.example.invalid::5006"))
          << log.all();
      EXPECT_TRUE(log.contains("Skipping viewer address 192.0.2.15"));
      EXPECT_TRUE(log.contains("Skipping viewer address (none)"));
    }
  }
}

TEST(NativeOffer, SenderLimitsItsBandwidthByTheRemotes) {
  auto host = udp("127.0.0.1");
  Owner owner;
  auto o = offer(owner, 1);
  NativeOfferProbe::stun(*o, {host}, {});
  const PeerAddress relayed(
      PeerAddress(ipOf("192.0.2.11"), 5002, "ZRTC2-UDP"),
      hosted::RelayedPath(hosted::OfferAddress(ipOf("10.1.2.3"), 6000),
                          hosted::OfferAddress(ipOf("192.0.2.1"), 3478), "TURN/UDP", 90000));
  const PeerAddress direct(ipOf("192.0.2.10"), 5000, "ZRTC2-UDP");
  Senders senders;
  Remotes remotes;
  o->makeCandidates({relayed, direct}, &senders, &remotes);
  ASSERT_EQ(senders.size(), 1u);
  ASSERT_EQ(remotes.size(), 2u);
  EXPECT_EQ(senders[0]->bandwidth(remotes[0]), 90000);
  EXPECT_EQ(senders[0]->bandwidth(remotes[1]), -1);
  EXPECT_TRUE(senders[0]->isSame(*senders[0]));
  EXPECT_EQ(senders[0]->relayServerText(), nullptr);
  EXPECT_EQ(senders[0]->family(), 2);
  EXPECT_FALSE(remotes[0]->equals(*remotes[1]));
}

// The source a datagram is delivered with is reused only while nobody
// kept it: a remote the checks hold never changes its address under them.
TEST(NativeOffer, DeliveredSourcesAreReusedOnlyWhileNobodyKeepsThem) {
  io::FdSelectManager& loop = turntest::loop();
  auto host = udp("127.0.0.1");
  Owner owner;
  auto o = offer(owner, 1);
  NativeOfferProbe::stun(*o, {host}, {});
  Senders senders;
  Remotes remotes;
  o->makeCandidates({}, &senders, &remotes);
  ASSERT_EQ(senders.size(), 1u);
  struct Handler : hosted::IceSender::Handler {
    void dgramReadable(hosted::IceSender*, int length, const unsigned char* b,
                       const plat::SharedPtr<hosted::IceRemote>& source) override {
      got.emplace_back(reinterpret_cast<const char*>(b), size_t(length));
      objects.push_back(source.get());
      names.emplace_back(source->name());
      if (keep) kept.push_back(source);
    }
    void dgramFragError(hosted::IceSender*, const io::DgramFragException&) override { errors++; }
    void dgramError(hosted::IceSender*, const plat::Exception&) override { errors++; }
    bool keep = false;
    std::vector<std::string> got, names;
    std::vector<const hosted::IceRemote*> objects;
    Remotes kept;
    int errors = 0;
  } handler;
  senders[0]->setHandler(&handler);
  auto a = udp("127.0.0.2"), b = udp("127.0.0.3");
  auto send = [&](io::UdpDgram& from, const char* what) {
    io::DgramBuf d{int(strlen(what)), reinterpret_cast<const unsigned char*>(what)};
    from.sendTo(1, &d, host->myInfo(), nullptr);
  };
  auto pump = [&](size_t n) {
    for (int i = 0; i < 200 && handler.got.size() < n; i++)
      loop.processEvents(10);
    return handler.got.size() == n;
  };
  send(*a, "one");
  send(*b, "two");
  ASSERT_TRUE(pump(2));
  EXPECT_EQ(handler.objects[0], handler.objects[1]);
  EXPECT_EQ(handler.names, (std::vector<std::string>{name(a), name(b)}));
  handler.keep = true;
  send(*a, "three");
  send(*b, "four");
  ASSERT_TRUE(pump(4));
  EXPECT_NE(handler.objects[2], handler.objects[3]);
  ASSERT_EQ(handler.kept.size(), 2u);
  EXPECT_EQ(std::string(handler.kept[0]->name()), name(a));
  EXPECT_EQ(std::string(handler.kept[1]->name()), name(b));
  EXPECT_EQ(handler.errors, 0);
  senders[0]->setHandler(nullptr);
}

TEST(NativeOffer, ErrorTextsOfFailedConnections) {
  NativeOfferManager manager{plat::SharedPtr<hosted::HostedStun>(),
                             plat::SharedPtr<hosted::HostedTurn>()};
  struct Case {
    bool connecting;
    int err;
    const char* key;  // null: no text
  } cases[] = {
      {true, ECONNREFUSED, "io_error_tcp_connreset"}, {true, ECONNRESET, "io_error_tcp_connreset"},
      {true, ETIMEDOUT, "io_error_tcp_timedout"},     {true, ENETUNREACH, "io_error_ip_nethostunreach"},
      {true, EHOSTDOWN, "io_error_ip_nethostunreach"}, {true, EHOSTUNREACH, "io_error_ip_nethostunreach"},
      {true, EPIPE, nullptr},                          {false, EPIPE, "io_error_tcp_connreset"},
      {false, ETIMEDOUT, "io_error_tcp_timedout"},     {false, EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.connecting) + " " + std::to_string(c.err));
    plat::String t = manager.errorText(c.connecting, plat::SystemException("connect", c.err));
    if (!c.key) {
      EXPECT_TRUE(t.isNull()) << t.get();
    } else {
      ASSERT_FALSE(t.isNull());
      EXPECT_STREQ(t.get(), loc::translate(c.key));
    }
  }
  // Not a system error: no text.
  EXPECT_TRUE(manager.errorText(true, plat::Exception("refused")).isNull());
}

// Without proxy settings the relay connector reaches the relay directly.
TEST(NativeOffer, RelayConnectorReachesTheRelay) {
  io::FdSelectManager& loop = turntest::loop();
  ht::ProxyEnv proxyEnv;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  NativeOfferManager manager{plat::SharedPtr<hosted::HostedStun>(),
                             plat::SharedPtr<hosted::HostedTurn>()};
  std::unique_ptr<io::IoConnector> connector =
      manager.makeRelayConnector("127.0.0.1", ntohs(a.sin_port));
  ASSERT_TRUE(connector);
  struct Connected : io::IoConnected {
    void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
    void connectFailed(io::IoConnector*, const plat::Exception& e) override { failure = e.message(); }
    io::IoPtr io;
    std::string failure;
  } connected;
  connector->start(&connected);
  for (int i = 0; i < 500 && !connected.io && connected.failure.empty(); i++)
    loop.processEvents(10);
  EXPECT_TRUE(connected.io) << connected.failure;
  connected.io = nullptr;
  connector.reset();
  close(listener);
}

// A relayed offer whose TURN attempt fails otherwise falls back to STUN,
// here one whose Discovery cannot be reached: the host addresses, when
// peer-to-peer is offered.
std::vector<io::IpInfo> fallbackAddresses;
std::vector<io::IpInfo> testAddresses() { return fallbackAddresses; }

TEST(NativeOffer, TurnFailureFallsBackToStun) {
  ht::useLoop();
  if (!ht::LoopbackSigner::instance().ok())
    ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
  ht::ProxyEnv proxyEnv;
  fallbackAddresses = {io::IpInfo("127.0.0.1", 0)};
  hosted::HostedStun::setLocalAddressSource(&testAddresses);
  ht::Content content;
  content.discoveryUri = "https://127.0.0.1:1/dsy";
  content.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
  content.configCount = 1;
  ht::TestConfig store(content, "principal-one", "secret-password");
  plat::SharedPtr<hosted::HostedClients> clients(
      new hosted::HostedClients(store.config, &hosted::defaultFormatCallback()));
  plat::SharedPtr<hosted::HostedDiscovery> discovery(
      new hosted::HostedDiscovery(store.config, clients));
  plat::SharedPtr<hosted::HostedStun> stun(new hosted::HostedStun(discovery));
  for (int offered : {1, 2, 3}) {
    SCOPED_TRACE("offeredTypes " + std::to_string(offered));
    Owner owner;
    Offer o(&owner, offered, 3, stun, plat::SharedPtr<hosted::HostedTurn>());
    NativeOfferProbe::turnFailed(o, "TRNReservationFailed");
    EXPECT_TRUE(o.pending());
    EXPECT_EQ(owner.calls, 0);
    ASSERT_TRUE(ht::runUntil([&] { return owner.calls > 0; }));
    EXPECT_EQ(owner.calls, 1);
    EXPECT_FALSE(o.pending());
    EXPECT_EQ(owner.addresses.size(), offered & 1 ? 1u : 0u);
    for (const auto& a : owner.addresses)
      EXPECT_EQ(describe(a).rfind("127.0.0.1::", 0), 0u) << describe(a);
  }
  // An offer that goes while STUN runs leaves no attempt behind.
  Owner gone;
  auto pending = std::make_unique<Offer>(&gone, 1, 3, stun, plat::SharedPtr<hosted::HostedTurn>());
  pending->startStun();
  EXPECT_EQ(stun->attemptCount(), 1);
  pending.reset();
  EXPECT_EQ(stun->attemptCount(), 0);
  ht::runUntil([] { return false; }, 300);
  EXPECT_EQ(gone.calls, 0);
  hosted::HostedStun::setLocalAddressSource(nullptr);
}

struct Outcome : hosted::IceHandler {
  void iceSucceeded() override { succeeded++; }
  void iceFailed(const plat::Exception& e) override { failures.push_back(e.message()); }
  bool ended() const { return succeeded || !failures.empty(); }
  int succeeded = 0;
  std::vector<std::string> failures;
};

struct Acceptor : io::PacketAcceptor {
  void handlePacket(int length, const unsigned char* b) override {
    got.emplace_back(reinterpret_cast<const char*>(b), size_t(length));
  }
  std::vector<std::string> got;
};

plat::MBuf<unsigned char> secretOf(unsigned char fill) {
  unsigned char b[16];
  for (int i = 0; i < 16; i++)
    b[i] = (unsigned char)(fill * 31 + i);
  return plat::MBuf<unsigned char>(b, 16, true);
}

bool runUntil(io::FdSelectManager& loop, const std::function<bool()>& done, int limitMs) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    loop.processEvents(10);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return false;
  }
  return true;
}

// Host candidates from the machine's own list, in a namespace of their own
// with two test addresses on a veth interface: the offer's senders and a
// test viewer run the checks and carry datagrams both ways.
TEST(NativeOffer, ChecksRunOverTheOffersHostSenders) {
  ForkedRun r = runForked({1, 2}, [] {
    if (unshare(CLONE_NEWNET) != 0) {
      printf("unshare(CLONE_NEWNET): %s (needs root)\n", strerror(errno));
      fflush(stdout);
      _exit(77);
    }
    // No IPv6 link-local addresses: the test's two are the only ones.
    if (system("ip link set lo up && ip link add zt0 type veth peer name zt1 && "
               "ip link set zt0 addrgenmode none && ip link set zt1 addrgenmode none && "
               "ip addr add 10.203.0.1/24 dev zt0 && ip addr add 10.203.0.2/24 dev zt0 && "
               "ip link set zt0 up && ip link set zt1 up 2>&1") != 0) {
      printf("cannot make the veth pair (iproute2)\n");
      fflush(stdout);
      _exit(77);
    }
    // The thread's manager, made by an earlier test or here.
    io::FdSelectManager& loop = turntest::loop();
    plat::LogSrc log("NativeOfferTest");
    hosted::HostCandidates hosts =
        hosted::openHostCandidates(hosted::hostCandidateAddresses(log), log);
    Owner owner;
    auto o = offer(owner, 1);
    NativeOfferProbe::stun(*o, hosts, {});
    ASSERT_EQ(owner.addresses.size(), 2u);
    for (const auto& a : owner.addresses)
      EXPECT_EQ(describe(a).rfind("10.203.0.", 0), 0u) << describe(a);

    auto* viewerSender = new zeltest::UdpIceSender("10.203.0.2");
    Senders viewerSenders{plat::SharedPtr<hosted::IceSender>(viewerSender)};
    Remotes viewerRemotes;
    for (const auto& a : owner.addresses)
      viewerRemotes.emplace_back(new zeltest::UdpIceRemote(
          io::IpInfo(plat::MBuf<unsigned char>(a.address().ip()), a.address().port())));
    const io::IpInfo& v = viewerSender->socket().myInfo();
    auto vb = v.getBinAddr();
    const std::vector<PeerAddress> viewerOffer = {
        PeerAddress("viewer.example.invalid", 4000, "ZRTC2-UDP"),
        PeerAddress(plat::MBuf<unsigned char>(vb.data(), int(vb.size())), v.getPort(), "ZRTC2-UDP")};
    Senders senders;
    Remotes remotes;
    o->makeCandidates(viewerOffer, &senders, &remotes);
    ASSERT_EQ(senders.size(), 2u);
    ASSERT_EQ(remotes.size(), 1u);

    Outcome vOut, sOut;
    plat::SharedPtr<hosted::IceDgram> viewer(
        new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "v", false, &vOut));
    plat::SharedPtr<hosted::IceDgram> server(
        new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLED, "s", true, &sOut));
    viewer->startPairs(viewerSenders, viewerRemotes, secretOf(1), secretOf(2));
    server->startPairs(senders, remotes, secretOf(2), secretOf(1));
    ASSERT_TRUE(runUntil(loop, [&] { return vOut.ended() && sOut.ended(); }, 20000));
    ASSERT_EQ(vOut.succeeded, 1) << testing::PrintToString(vOut.failures);
    ASSERT_EQ(sOut.succeeded, 1) << testing::PrintToString(sOut.failures);

    struct Up : io::DgramHandler {
      explicit Up(io::Dgram& d) : dgram(d) {}
      void dgramReadable(io::Dgram*) override {
        for (io::DgramBuf b = dgram.receive(); b.data; b = dgram.receive())
          got.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
      }
      io::Dgram& dgram;
      std::vector<std::string> got;
    } toViewer(*viewer), toServer(*server);
    viewer->setHandler(&toViewer);
    server->setHandler(&toServer);
    const unsigned char a[8] = {0x26, 0xab, 0x26, 0xab, 'v', 's', '1', '2'};
    const unsigned char b[8] = {0x26, 0xab, 0x26, 0xab, 's', 'v', '3', '4'};
    io::DgramBuf da{8, a}, db{8, b};
    viewer->send(1, &da);
    server->send(1, &db);
    ASSERT_TRUE(runUntil(loop, [&] { return !toViewer.got.empty() && !toServer.got.empty(); },
                         5000));
    EXPECT_EQ(toServer.got[0], std::string(reinterpret_cast<const char*>(a), 8));
    EXPECT_EQ(toViewer.got[0], std::string(reinterpret_cast<const char*>(b), 8));
  });
  if (r.status == 77) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
