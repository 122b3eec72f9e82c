// The UDP listener over real sockets on loopback. A small receiver stands on
// each peer's switch where the datagram transport's listener goes: it echoes
// datagrams, plays an association on request and hands up connections.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/DgramExceptions.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpAddrParseError.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "plat/TimerClock.h"

namespace {

using io_test::LogCapture;
using io_test::runPasses;
using io_test::runUntil;
using io_test::ScopedParam;

// Port number the fake transport puts in its own header and registers under. It has nothing to do
// with the UDP port of the sockets, which comes from freePort.
constexpr int kListenKey = 9899;

// Puts a 4-byte header of two big-endian 16-bit ports before the payload. Port 9899 is 0x26AB, so
// it travels as the bytes 0x26 and 0xAB, and handlePacket joins the source port again the same
// way.
std::string prefixed(int src, int dst, const std::string& payload) {
  std::string d{char(src >> 8), char(src), char(dst >> 8), char(dst)};
  return d + payload;
}

// A connection standing for an association: its transport details are the
// switch it runs on.
class TestIo : public io::Io {
 public:
  TestIo(io::DgramSwitch* details, std::vector<std::string>* shutdowns)
      : details_(details), shutdowns_(shutdowns) {}
  void setHandler(io::IoHandler*, bool) override {}
  // Deletes the object, so the caller must not touch it afterwards. The entry in the record is the
  // one trace left for a test to count.
  void shutdown(bool, bool) override {
    shutdowns_->push_back("shutdown");
    delete this;
  }
  io::IoTransportDetails* transportDetails() override { return details_; }
  const char* displayName() override { return "test"; }
  plat::String peerEndpoint() override { return plat::String("test"); }
  plat::String peerAddress() override { return plat::String("test"); }
  plat::String myEndpoint() override { return plat::String("test"); }
  void setTimeout(int) override {}

 private:
  io::DgramSwitch* details_;  // not owned
  std::vector<std::string>* shutdowns_;
};

// Owns the connections it is handed and deletes them without calling shutdown, so the shutdown
// record does not count them.
class TestAcceptor : public io::IoAcceptor {
 public:
  ~TestAcceptor() override {
    for (io::Io* io : accepted)
      delete io;
  }
  void ioAccept(io::IoPtr io) override { accepted.push_back(io.release()); }
  std::vector<io::Io*> accepted;
};

// What the receivers saw, shared by the test.
struct Record {
  std::vector<std::string> errors;
  std::vector<std::string> localEndpoints;
  std::vector<std::string> shutdowns;
  plat::SharedPtr<io::PortDgramSwitch> kept;  // as an association would keep it
};

class TestReceiver : public io::PacketAcceptor {
 public:
  // The registration for remote port 0 lasts as long as the receiver. A second one, for the
  // sender's own port, comes and goes with "assoc" and "end", and the idle and full-table tests
  // rely on it to mark a peer as associated.
  TestReceiver(const plat::SharedPtr<io::PortDgramSwitch>& sw, io::IoAcceptor* acceptor,
               Record* record)
      : sw_(sw), acceptor_(acceptor), record_(record) {
    sw_->registerAcceptor(this, kListenKey, 0, true);
  }
  // Takes back whatever is still registered, because the switch is shared and outlives this
  // receiver when a test has kept it.
  ~TestReceiver() override {
    if (assocPort_) sw_->registerAcceptor(this, kListenKey, assocPort_, false);
    sw_->registerAcceptor(this, kListenKey, 0, false);
  }

  // Carries out the payload's command first and replies last, so a test that has the reply can
  // check the effect at once. The length must cover the 4 header bytes, as the payload is what
  // follows them. An "end" without an association is merely echoed.
  void handlePacket(int length, const unsigned char* bytes) override {
    int src = (bytes[0] << 8) | bytes[1];
    std::string payload(reinterpret_cast<const char*>(bytes) + 4, length - 4);
    record_->localEndpoints.push_back(sw_->dgram()->myEndpoint());
    if (payload == "assoc") {
      assocPort_ = src;
      sw_->registerAcceptor(this, kListenKey, src, true);
    } else if (payload == "end" && assocPort_) {
      sw_->registerAcceptor(this, kListenKey, assocPort_, false);
      assocPort_ = 0;
    } else if (payload == "accept") {
      // This acceptor is the one the listener passed to the factory, so the connection meets the
      // IP filter before it can reach TestAcceptor.
      acceptor_->ioAccept(io::IoPtr(new TestIo(sw_.get(), &record_->shutdowns)));
    } else if (payload == "keep") {
      record_->kept = sw_;
    }
    std::string reply = prefixed(kListenKey, src, payload + "@" + sw_->dgram()->peerEndpoint());
    io::DgramBuf b{int32_t(reply.size()), reinterpret_cast<const unsigned char*>(reply.data())};
    sw_->dgram()->send(1, &b);
  }
  void handleError(const plat::Exception& e) override {
    record_->errors.push_back(std::string(e.type()) + ": " + e.message());
  }

 private:
  plat::SharedPtr<io::PortDgramSwitch> sw_;
  io::IoAcceptor* acceptor_;  // not owned
  Record* record_;            // not owned
  int assocPort_ = 0;
};

// A viewer's socket.
struct Client {
  // Port 0 lets the system choose the port, and send writes that same number into the header as
  // the source.
  explicit Client(const char* host = "127.0.0.1") : dgram(io::IpInfo(host, 0), false) {}
  io::UdpDgram dgram;
  int port() { return dgram.myInfo().getPort(); }
  void send(const io::IpInfo& to, const std::string& payload) {
    std::string d = prefixed(port(), kListenKey, payload);
    io::DgramBuf b{int32_t(d.size()), reinterpret_cast<const unsigned char*>(d.data())};
    dgram.sendTo(1, &b, to, nullptr);
  }
  // The reply's payload, or empty.
  std::string reply() {
    // Null data means that nothing is waiting, so this can be polled from runUntil. Each call
    // takes a datagram off the socket, so a predicate has to store the reply if the test needs it
    // later.
    io::DgramBuf r = dgram.receive();
    return r.data ? std::string(reinterpret_cast<const char*>(r.data) + 4, r.len - 4) : "";
  }
};

// Monotonic time in 100-ns units. It moves only through advanceMs, so a slow run cannot make a
// peer idle out by accident.
int64_t fakeNow = 0;
int64_t fakeMono() {
  return fakeNow;
}

class UdpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from the real time avoids a jump when the fake clock takes over.
    fakeNow = plat::TimerClock::mono();
    plat::TimerClock::setMono(&fakeMono);
  }
  void TearDown() override {
    // The listener goes while the fake clock is still installed, so it never sees the two clocks
    // mixed.
    listener.reset();
    plat::TimerClock::setMono(nullptr);
  }

  // Listens on 127.0.0.1 unless told otherwise.
  void listen(const char* addresses = "127.0.0.1") {
    // Port 0 and no acceptor keep the sockets closed during setup. They open at setAcceptor, the
    // last setter, when the factory and the addresses are already in place. A second call to
    // listen replaces the listener along with its peers.
    listener = std::make_unique<io::UdpListener>(0, nullptr, false);
    listener->setPeerReceiverFactory([this](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                            io::IoAcceptor* acc, std::shared_ptr<void>&) {
      return std::make_unique<TestReceiver>(sw, acc, &record);
    });
    listener->setListenAddresses(addresses);
    listener->setPort(freePort());
    listener->setAcceptor(&acceptor);
    ASSERT_GE(listener->socketCount(), 1);
  }
  // The probe gives its port up on return, so that the caller can bind it.
  int freePort() {
    io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
    return probe.myInfo().getPort();
  }
  io::IpInfo target(const char* host = "127.0.0.1") {
    return io::IpInfo(host, listener->socketAddress(0).getPort());
  }
  void advanceMs(int ms) { fakeNow += int64_t(ms) * 10000; }

  // The listener is declared last and so destroyed first: its receivers point into acceptor and
  // record, which must outlive it.
  io::FdSelectManager mgr{true};
  TestAcceptor acceptor;
  Record record;
  std::unique_ptr<io::UdpListener> listener;
};

TEST_F(UdpListenerTest, NothingOpensWithoutPortOrAcceptor) {
  // Lacking a port or an acceptor is a state of rest and not a failure, so there is no stored
  // error to raise either.
  struct Case {
    int port;
    bool withAcceptor;
  } cases[] = {{0, true}, {freePort(), false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    io::UdpListener l(c.port, c.withAcceptor ? &acceptor : nullptr, false);
    EXPECT_EQ(l.socketCount(), 0);
    EXPECT_NO_THROW(l.rethrowListenError());
  }
}

TEST_F(UdpListenerTest, ChoosesItsAddresses) {
  struct Case {
    const char* list;
    bool localhostOnly;
    std::vector<std::string> hosts;
  } cases[] = {
      {"192.0.2.55", true, {"127.0.0.1", "[::1]"}},  // the list does not count
      {" , ,\t", false, {"0.0.0.0", "[::]"}},        // blanks and commas: no list
      {"127.0.0.1, ::1", false, {"127.0.0.1", "[::1]"}},
      {nullptr, false, {"0.0.0.0", "[::]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(none)");
    io::UdpListener l(0, &acceptor, false);
    l.setListenAddresses(c.list);
    l.setLocalhostOnly(c.localhostOnly);
    // The port is set last: while it is 0 nothing is open, so the sockets are bound once, with the
    // final address settings.
    l.setPort(freePort());
    std::vector<std::string> hosts;
    for (int i = 0; i < l.socketCount(); i++)
      hosts.push_back(l.socketAddress(i).getHostStr());
    EXPECT_EQ(hosts, c.hosts);
    // Comparing the first host is enough, since a case here has either wildcards alone or loopback
    // addresses alone.
    EXPECT_EQ(l.hasNonLoopback(), c.hosts[0] == "0.0.0.0");
  }
}

TEST_F(UdpListenerTest, ListeningEndpointsOfBoundSockets) {
  listen("127.0.0.1,::1");
  std::vector<std::string> hosts;
  for (const plat::String& h : listener->listeningEndpoints())
    hosts.push_back(h.get());
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "[::1]"}));
  EXPECT_FALSE(listener->hasNonLoopback());
}

TEST_F(UdpListenerTest, BadAddressListensNowhere) {
  LogCapture log("UdpListener");
  io::UdpListener l(0, &acceptor, false);
  l.setListenAddresses("127.0.0.1,not-an-address");
  l.setPort(freePort());
  EXPECT_EQ(l.socketCount(), 0);
  bool parseLine = false;
  for (const auto& t : log.texts())
    parseLine |= t.rfind("failed to parse address 'not-an-address': ", 0) == 0;
  EXPECT_TRUE(parseLine);
  EXPECT_TRUE(log.has("not accepting connections: failed to listen on at least one address."));
  try {
    // setPort did not throw. The error was kept, and this raises it with its own type.
    l.rethrowListenError();
    ADD_FAILURE() << "nothing raised";
  } catch (io::UdpAddrParseError& e) {
    EXPECT_STREQ(e.type(), "UdpAddrParseError");
  }
}

TEST_F(UdpListenerTest, BusyPortFailsAndIsRetried) {
  int port = freePort();
  auto blocker = std::make_unique<io::UdpDgram>(io::IpInfo("127.0.0.1", port), false);
  try {
    io::UdpListener l(port, &acceptor, false);
    ADD_FAILURE() << "constructed";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "unable to create listening sockets");
  }
  io::UdpListener l(0, &acceptor, false);
  l.setListenAddresses("127.0.0.1");
  l.setPort(port);
  EXPECT_EQ(l.socketCount(), 0);
  EXPECT_THROW(l.rethrowListenError(), plat::SystemException);
  blocker.reset();
  l.setPort(port);  // the same port, but nothing is open: retried
  EXPECT_EQ(l.socketCount(), 1);
  EXPECT_NO_THROW(l.rethrowListenError());
}

TEST_F(UdpListenerTest, ServesSeveralPeersApart) {
  listen();
  Client clients[3];
  // The second round comes from the same sources and must find the peers of the first, so the
  // count ends at 3 and not 6.
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 3; i++)
      clients[i].send(target(), "hello " + std::to_string(i));
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      std::string got;
      runUntil(mgr, [&] { return !(got = clients[i].reply()).empty(); });
      EXPECT_EQ(got,
                "hello " + std::to_string(i) + "@127.0.0.1::" + std::to_string(clients[i].port()));
    }
  }
  EXPECT_EQ(listener->peerCount(), 3);
}

TEST_F(UdpListenerTest, EachLocalAddressMakesItsOwnPeer) {
  listen(nullptr);  // wildcard sockets
  Client c;
  // One source port writes to two local addresses. The peers must differ by the local address, as
  // the remote one is the same.
  c.send(target("127.0.0.1"), "a");
  c.send(target("127.0.0.2"), "b");
  runUntil(mgr, [&] { return record.localEndpoints.size() == 2; });
  EXPECT_EQ(listener->peerCount(), 2);
  std::string port = std::to_string(listener->socketAddress(0).getPort());
  EXPECT_EQ(record.localEndpoints,
            (std::vector<std::string>{"127.0.0.1::" + port, "127.0.0.2::" + port}));
  // Each reply leaves from the address it answers.
  std::vector<std::string> replies;
  for (int i = 0; i < 2; i++) {
    std::string r;
    runUntil(mgr, [&] { return !(r = c.reply()).empty(); });
    replies.push_back(r);
  }
  EXPECT_EQ(replies[0].substr(0, 2), "a@");
  EXPECT_EQ(replies[1].substr(0, 2), "b@");
}

TEST_F(UdpListenerTest, PeersWithoutAssociationIdleOut) {
  listen();
  Client idle, busy;
  idle.send(target(), "hi");
  busy.send(target(), "assoc");
  runUntil(mgr, [&] { return listener->peerCount() == 2; });
  // The limit is bracketed: at 4999 ms both peers are still there, and at 5001 ms the one without
  // an association is gone.
  advanceMs(4999);
  runPasses(mgr);
  EXPECT_EQ(listener->peerCount(), 2);
  advanceMs(2);
  runPasses(mgr);
  EXPECT_EQ(listener->peerCount(), 1);  // the association keeps its peer
  // The clock is not moved again, so the peer has to go because its association ended and not
  // after another idle period.
  busy.send(target(), "end");
  runUntil(mgr, [&] { return listener->peerCount() == 0; });
}

// What the receivers of one socket share outlives each peer, so a peer
// dropped while idle finds it again; a socket bound anew starts empty.
TEST_F(UdpListenerTest, ReceiversShareOneSlotPerSocket) {
  listen();
  std::vector<void*> seen;  // the slot's content each receiver found
  int made = 0;
  // Replaces the factory from listen() before the first datagram, so each receiver of this test is
  // seen.
  listener->setPeerReceiverFactory([&](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                       io::IoAcceptor* acc, std::shared_ptr<void>& shared) {
    seen.push_back(shared.get());
    if (!shared) shared = std::make_shared<int>(++made);
    return std::make_unique<TestReceiver>(sw, acc, &record);
  });
  Client a, b;
  a.send(target(), "hi");
  runUntil(mgr, [&] { return listener->peerCount() == 1; });
  b.send(target(), "hi");
  runUntil(mgr, [&] { return listener->peerCount() == 2; });
  // Both peers idle out together, which leaves the socket with no receiver at all. The slot has to
  // survive that too.
  advanceMs(io::UdpListener::kPeerIdleMs + 1);
  runUntil(mgr, [&] { return listener->peerCount() == 0; });
  a.send(target(), "again");
  runUntil(mgr, [&] { return listener->peerCount() == 1; });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], nullptr);
  EXPECT_NE(seen[1], nullptr);
  // The third receiver finds what the first one stored, although both earlier peers are gone.
  EXPECT_EQ(seen[2], seen[1]);

  listener->setPort(freePort());
  Client c;
  c.send(target(), "hi");
  runUntil(mgr, [&] { return listener->peerCount() == 1; });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3], nullptr);
  // One value was made for each of the two sockets, the first and the one bound by setPort.
  EXPECT_EQ(made, 2);
}

// A full table makes room by dropping the oldest peer without an
// association: a flood of sources that never finish a handshake cannot
// shut a new peer out. Only peers that all hold associations refuse it.
TEST_F(UdpListenerTest, AtMostAThousandPeers) {
  struct Case {
    const char* name;
    const char* payload;  // what each of the thousand sends
    bool lateServed;
  } cases[] = {
      {"none holds an association", "x", true},
      {"every one holds an association", "assoc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listen();
    int sent = 0;
    while (sent < io::UdpListener::kMaxPeers) {
      for (int i = 0; i < 50; i++, sent++) {
        // Ephemeral ports may repeat: every sender gets its own address.
        std::string host =
            "127.0." + std::to_string(1 + sent / 200) + "." + std::to_string(1 + sent % 200);
        Client client(host.c_str());
        client.send(target(), c.payload);
      }
      runUntil(mgr, [&] { return listener->peerCount() == sent; });
    }
    Client late("127.0.100.1");
    late.send(target(), "x");
    // A refused datagram gives no event to wait for, so a fixed number of passes has to do.
    runPasses(mgr, 20);
    // The count is the same in both cases: either the late peer took the place of an old one or it
    // was refused. Only its reply tells which.
    EXPECT_EQ(listener->peerCount(), io::UdpListener::kMaxPeers);
    EXPECT_EQ(late.reply().empty(), !c.lateServed);
    listener.reset();
  }
}

TEST_F(UdpListenerTest, ConfigurationChangeAbortsPeers) {
  listen();
  Client c;
  // The receiver stores its switch in the record, so the switch can still be tried after its peer
  // has been dropped.
  c.send(target(), "keep");
  runUntil(mgr, [&] { return !c.reply().empty(); });
  LogCapture log("UdpListener");
  int port = listener->socketAddress(0).getPort();
  listener->setPort(port);  // unchanged while listening: nothing happens
  EXPECT_FALSE(log.has("stopping listening on 127.0.0.1::" + std::to_string(port)));
  EXPECT_EQ(listener->peerCount(), 1);

  // A new port closes the old socket. The receiver must hear of it exactly once, which the
  // comparison with a list of one error checks.
  listener->setPort(freePort());
  EXPECT_TRUE(log.has("stopping listening on 127.0.0.1::" + std::to_string(port)));
  EXPECT_EQ(listener->peerCount(), 0);
  EXPECT_EQ(listener->socketCount(), 1);
  EXPECT_EQ(record.errors, std::vector<std::string>{"DgramAbort: UDP configuration changed"});
  ASSERT_TRUE(record.kept);
  io::DgramBuf b{1, reinterpret_cast<const unsigned char*>("x")};
  try {
    // The kept switch is still a valid object, but its datagram side is dead: sending throws the
    // reason of the abort, and the payload limit is 0.
    record.kept->dgram()->send(1, &b);
    ADD_FAILURE() << "sent";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "UDP configuration changed");
  }
  EXPECT_EQ(record.kept->dgram()->maxPayload(), 0);
  record.kept = nullptr;
}

TEST_F(UdpListenerTest, LossRateDropsIncomingDatagrams) {
  ScopedParam loss("_UdpLossRate", "100");
  listen();
  Client c;
  for (int i = 0; i < 5; i++)
    c.send(target(), "x");
  // Real time, because the datagrams cross the real loopback. Nothing is expected to happen, so
  // there is no condition to wait for.
  usleep(20000);
  runPasses(mgr, 10);
  // No peer at all shows that the loss strikes before a datagram can create one.
  EXPECT_EQ(listener->peerCount(), 0);
}

TEST_F(UdpListenerTest, ConnectionsPassTheIpFilter) {
  struct Case {
    const char* filter;  // null: none
    bool accepted;
    bool query;
  } cases[] = {
      {nullptr, true, false},
      {"+127.0.0.1", true, false},
      {"?127.0.0.1", true, true},
      {"-127.0.0.1,+10.0.0.0/8", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(none)");
    listen();
    listener->setIpFilter(c.filter);
    // The acceptor keeps its connections from case to case, so the check is on growth. The
    // shutdown record is cleared instead.
    size_t before = acceptor.accepted.size();
    record.shutdowns.clear();
    Client client;
    client.send(target(), "accept");
    runUntil(mgr, [&] { return !client.reply().empty(); });
    // The bool adds 0 or 1. A refused connection must be shut down once, and an accepted one not
    // at all.
    EXPECT_EQ(acceptor.accepted.size(), before + c.accepted);
    EXPECT_EQ(record.shutdowns.size(), c.accepted ? 0u : 1u);
    // The size is tested again because a failed EXPECT does not stop the test, and back() needs an
    // element.
    if (c.accepted && acceptor.accepted.size() > before) {
      EXPECT_EQ(acceptor.accepted.back()->hasFlag("requiresQuery"), c.query);
    }
  }
}

TEST_F(UdpListenerTest, FilteredConnectionWithoutUdpPeerIsShutDown) {
  listen();
  listener->setIpFilter("+");
  io::IoAcceptor* asAcceptor = nullptr;
  listener->setPeerReceiverFactory([&](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                       io::IoAcceptor* acc, std::shared_ptr<void>&) {
    // Keeps the acceptor given to the receiver, so the test can hand it a connection directly.
    asAcceptor = acc;
    return std::make_unique<TestReceiver>(sw, acc, &record);
  });
  Client client;
  client.send(target(), "x");
  runUntil(mgr, [&] { return asAcceptor != nullptr; });
  // With null transport details there is no peer address to filter by. Even a filter of "+" must
  // not let the connection through: it is shut down, which deletes it, and the caller gets an
  // exception.
  EXPECT_THROW(asAcceptor->ioAccept(io::IoPtr(new TestIo(nullptr, &record.shutdowns))),
               plat::Exception);
  EXPECT_EQ(record.shutdowns.size(), 1u);
}

}  // namespace
