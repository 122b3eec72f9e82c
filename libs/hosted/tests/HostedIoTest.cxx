// The cloud connection against a test viewer on loopback: the ICE road
// with the datagram transport's association on top and a stream carrying
// bytes both ways; the wait for a relay action after a failed ICE run on
// a fake clock; the data relay road through the relay stand-in; malformed
// relay actions; shutdown before any transport; the connection numbers.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataRelayStandIn.h"
#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HostedServicesStandIn.h"
#include "HttpsStandIn.h"
#include "Skip.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "LogCapture.h"
#include "LoopbackOffers.h"
#include "UdpIceSender.h"
#include "hosted/Bed.h"
#include "hosted/DataRelayConnector.h"
#include "hosted/HostedIo.h"
#include "hosted/OfferManager.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "io/TcpConnector.h"
#include "io/sctp/SctpIo.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

using hosted::BedMap;
using hosted::BedPtr;
using hosted::BedSeq;
using hosted::HostedIo;
using hosted::testing::runUntil;
using zeltest::UdpIceSender;

io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}
// The sockets register with the loop that exists when they are made.
struct TestLoop {
  TestLoop() { loop(); }
};

plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

std::string textOf(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

using hostedtest::LoopbackOffers;
using hostedtest::relayAction;
using RelayViewer = hostedtest::RelayViewerEnd;

struct Outcome : hosted::HostedIoCallback {
  void offerReady(HostedIo*, bool have) override { offers.push_back(have); }
  void appData(HostedIo*, const plat::MBuf<unsigned char>& b) override {
    data.assign(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
  }
  void relayWanted(HostedIo*) override { ADD_FAILURE() << "relayWanted"; }
  void failed(HostedIo*, const hosted::HostedException& e) override {
    outcomes++;
    error = e.errorName();
    message = e.message();
  }
  void connected(HostedIo*) override { outcomes++; }
  std::vector<bool> offers;
  std::string data;
  int outcomes = 0;
  std::string error;
  std::string message;
};

struct OfferData : hosted::HostedOfferCallback {
  void makeOfferData(hosted::HostedAppDataCallback* r) override { receiver = r; }
  void peerConnected(hosted::HostedAppDataCallback*, io::Io*,
                     const plat::MBuf<unsigned char>& peer) override {
    peerData.assign(reinterpret_cast<const char*>(peer.data()), size_t(peer.length()));
    if (reject) throw plat::Exception("not this viewer");
  }
  void cancel(hosted::HostedAppDataCallback* r) override {
    if (r == receiver) receiver = nullptr;
    cancels++;
  }
  hosted::HostedAppDataCallback* receiver = nullptr;
  std::string peerData;
  bool reject = false;
  int cancels = 0;
};

struct Reader : io::IoHandler {
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        got.append(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void shutdownComplete(io::Io*) override { completes++; }
  std::string got;
  std::string error;
  int completes = 0;
};

// The viewer's half, its host candidate on 127.0.0.2.
struct Viewer : hostedtest::IceViewerEnd {
  // This side's offer as the rendezvous would carry it.
  BedMap offer() { return hostedtest::viewerOffer(secret, 2, sender->port()); }
  void start(HostedIo& server, UdpIceSender* serverSender) {
    ice->startPairs({senderShare}, {serverSender->selfRemote()}, secret, server.localSecret());
  }
  plat::MBuf<unsigned char> secret = bytesOf("viewer secret 16");
};

struct Shared {
  plat::SharedPtr<LoopbackOffers> offers{new LoopbackOffers()};
  plat::SharedPtr<hosted::OfferManager> manager{offers};
  Outcome outcome;
  OfferData offerData;
};

HostedIo* newIo(Shared& s, int32_t types = 1) {
  return new HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &s.outcome, &s.offerData,
                      plat::SharedPtr<hosted::HostedClients>(),
                      plat::SharedPtr<hosted::HostedDiscovery>(), s.manager, "zel-server", nullptr,
                      types, types);
}

// Ends io from the loop and waits until it went.
void finish(HostedIo* io) {
  Reader gone;
  io->setHandler(&gone);
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return gone.completes == 1; }));
}

TEST(HostedIo, TheIceRoadHandsOverAStreamBothWays) {
  TestLoop testLoop;
  Shared s;
  HostedIo* io = newIo(s);
  EXPECT_TRUE(io->hasFlag("requiresEnc"));
  EXPECT_TRUE(io->hasFlag("requiresKeepAlive"));
  io->requestAppData();
  ASSERT_TRUE(s.offerData.receiver);
  io->makeOffer();
  ASSERT_TRUE(s.offers->last);
  s.offers->last->gather();
  EXPECT_EQ(s.outcome.offers, std::vector<bool>{true});
  ASSERT_TRUE(io->localAddresses().get());
  EXPECT_EQ(io->localAddresses()->end() - io->localAddresses()->begin(), 1);
  EXPECT_TRUE(io->localAddresses()->ptrAt(0)->asMap().get("rns/transient").asBool().value());
  s.offerData.receiver->applicationData(bytesOf("server app data"));
  EXPECT_EQ(s.outcome.data, "server app data");

  Viewer viewer;
  io->setPeer("viewer-principal", "Viewer One");
  EXPECT_EQ(std::string(io->peerEndpoint().get()), "[Viewer One]:1");
  io->acceptOffer(viewer.offer(), bytesOf("viewer app data"));
  viewer.start(*io, s.offers->last->sender_);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && viewer.io; })) << viewer.why;
  EXPECT_EQ(s.outcome.outcomes, 1);
  EXPECT_EQ(s.outcome.error, "");
  EXPECT_EQ(s.offerData.peerData, "viewer app data");
  EXPECT_EQ(io->connectionKind(), 1);
  EXPECT_EQ(io->secretHash().length(), 16);
  ASSERT_FALSE(io->localAddress().isNull());
  EXPECT_NE(std::string(io->localAddress().get()).find("127.0.0.1"), std::string::npos)
      << io->localAddress().get();
  EXPECT_NE(std::string(io->pathTo().get()).find("127.0.0.2"), std::string::npos)
      << io->pathTo().get();

  std::string up, down;
  for (int i = 0; up.size() < 300000; i++)
    up += "up " + std::to_string(i) + "\n";
  for (int i = 0; down.size() < 300000; i++)
    down += "down " + std::to_string(i) + "\n";
  Reader atServer, atViewer;
  io->setHandler(&atServer);
  viewer.io->setHandler(&atViewer);
  io->getOutStream().writeBytes(down.data(), int(down.size()));
  io->getOutStream().flush();
  viewer.io->getOutStream().writeBytes(up.data(), int(up.size()));
  viewer.io->getOutStream().flush();
  EXPECT_TRUE(runUntil([&] {
    return atServer.got.size() >= up.size() && atViewer.got.size() >= down.size();
  })) << atServer.got.size() << " " << atViewer.got.size();
  EXPECT_EQ(atServer.got, up);
  EXPECT_EQ(atViewer.got, down);

  viewer.io->shutdown(false, false);
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return atServer.completes == 1; }));
  runUntil([] { return io::SctpIo::liveCount() == 0; }, 10000);
  viewer.listener.reset();
}

// What the server writes just before it ends a connection (a refusal's
// reason, say) reaches the viewer whole before its end, and once the viewer
// closes too both ends finish.
TEST(HostedIo, AFlushingShutdownDeliversTheLastBytesOverTheIceRoad) {
  TestLoop testLoop;
  Shared s;
  HostedIo* io = newIo(s);
  io->requestAppData();
  ASSERT_TRUE(s.offerData.receiver);
  io->makeOffer();
  ASSERT_TRUE(s.offers->last);
  s.offers->last->gather();
  s.offerData.receiver->applicationData(bytesOf("server app data"));
  Viewer viewer;
  io->setPeer("viewer-principal", "Viewer One");
  io->acceptOffer(viewer.offer(), bytesOf("viewer app data"));
  viewer.start(*io, s.offers->last->sender_);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && viewer.io; })) << viewer.why;
  ASSERT_EQ(s.outcome.error, "");

  std::string last;
  for (int i = 0; last.size() < 200000; i++)
    last += "last " + std::to_string(i) + "\n";
  Reader atServer, atViewer;
  io->setHandler(&atServer);
  viewer.io->setHandler(&atViewer);
  io->getOutStream().writeBytes(last.data(), int(last.size()));
  io->getOutStream().flush();
  io->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return !atViewer.error.empty(); }))
      << atViewer.got.size() << " of " << last.size();
  EXPECT_EQ(atViewer.error, "End of in-memory IO stream");
  EXPECT_EQ(atViewer.got.size(), last.size());
  EXPECT_TRUE(atViewer.got == last);
  viewer.io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return atServer.completes == 1 && atViewer.completes == 1; }));
  runUntil([] { return io::SctpIo::liveCount() == 0; }, 10000);
  viewer.listener.reset();
}

class HostedIoClock : public zeltest::FakeClock {
 protected:
  // Turns the loop, moving the clock on in steps, until done.
  bool advanceUntil(const std::function<bool()>& done, int stepMs, int limitMs) {
    for (int t = 0; t <= limitMs; t += stepMs) {
      loop().processEvents(0);
      if (done()) return true;
      advanceMs(stepMs);
    }
    loop().processEvents(0);
    return done();
  }
};

// No pair to check: ICE fails, and then 15000 ms of waiting for a relay.
TEST_F(HostedIoClock, NoRelayActionFailsAfterFifteenSeconds) {
  TestLoop testLoop;
  Shared s;
  plattest::LogCapture log({"HostedIo"});
  HostedIo* io = newIo(s);
  io->makeOffer();
  BedMap offer;
  offer.set("rns/peer-addresses", BedPtr(new BedSeq()));
  io->setPeer("viewer-principal", nullptr);
  io->acceptOffer(offer, bytesOf(""));
  ASSERT_TRUE(advanceUntil([&] { return log.contains("ICE failed"); }, 100, 60000)) << log.all();
  advanceMs(14999);
  loop().processEvents(0);
  EXPECT_EQ(s.outcome.outcomes, 0);
  advanceMs(1);
  loop().processEvents(0);
  EXPECT_EQ(s.outcome.outcomes, 1);
  EXPECT_EQ(s.outcome.error, "P2PNoRelayRequest");
  EXPECT_NE(s.outcome.message.find("Did not receive a relay request"), std::string::npos)
      << s.outcome.message;
  // After the outcome: nothing reaches the dropped callback.
  ASSERT_TRUE(s.offerData.receiver == nullptr);
  finish(io);
  EXPECT_EQ(s.outcome.outcomes, 1);
}

TEST(HostedIo, TheDataRelayRoadCarriesBytesBothWays) {
  TestLoop testLoop;
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", "relay secret");
  Shared s;
  HostedIo* io = newIo(s, 4);
  io->setPeer("viewer-principal", "Viewer");
  io->openDataRelay(relayAction(relay.port(), "s1", "relay secret"), bytesOf("peer"));
  EXPECT_EQ(s.offers->relayHost, "127.0.0.1");
  RelayViewer rv;
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
                                    bytesOf("s1"), bytesOf("relay secret"));
  viewer.start(&rv);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && (rv.io || !rv.why.empty()); }))
      << rv.why;
  ASSERT_TRUE(rv.io) << rv.why;
  EXPECT_EQ(s.outcome.error, "");
  EXPECT_EQ(io->connectionKind(), 4);
  EXPECT_EQ(std::string(io->pathVia().get()), "127.0.0.1");
  // A relay-only connection is identified by the relay's secret.
  EXPECT_EQ(io->secretHash().length(), 16);

  Reader atServer, atViewer;
  io->setHandler(&atServer);
  rv.io->setHandler(&atViewer);
  io->getOutStream().writeBytes("from server", 11);
  io->getOutStream().flush();
  rv.io->getOutStream().writeBytes("from viewer", 11);
  rv.io->getOutStream().flush();
  EXPECT_TRUE(runUntil([&] { return atServer.got == "from viewer" && atViewer.got == "from server"; }))
      << atServer.got << " / " << atViewer.got;
  rv.io.reset();
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return atServer.completes == 1; }));
}

TEST(HostedIo, UnusableRelayActionsFailTheConnection) {
  TestLoop testLoop;
  const struct {
    const char* name;
    std::string session;
    std::string ip;
    bool connects;  // the action is well formed, the relay is not there
  } cases[] = {
      {"address of 5 bytes", "s1", std::string("\x7f\x00\x00\x01\x01", 5), false},
      {"address of 0 bytes", "s1", "", false},
      {"session id of 256 bytes", std::string(256, 'x'), std::string("\x7f\x00\x00\x01", 4), false},
      {"nobody at the port", "s1", std::string("\x7f\x00\x00\x01", 4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shared s;
    HostedIo* io = newIo(s, 4);
    io->setPeer("viewer-principal", nullptr);
    io->openDataRelay(relayAction(c.connects ? 9 : 5999, c.session, "secret", c.ip), bytesOf(""));
    EXPECT_TRUE(runUntil([&] { return s.outcome.outcomes > 0; }));
    EXPECT_EQ(s.outcome.outcomes, 1);
    EXPECT_EQ(s.outcome.error, "P2PNoConnectivity");
    EXPECT_EQ(s.offers->relayHost.empty(), !c.connects);
    finish(io);
    EXPECT_EQ(s.outcome.outcomes, 1);
  }
}

TEST(HostedIo, ShutdownBeforeAnyTransportDestroysOnTheNextTurn) {
  TestLoop testLoop;
  const bool tells[] = {true, false};
  for (bool tell : tells) {
    SCOPED_TRACE(tell ? "tell the handler" : "do not tell");
    Shared s;
    HostedIo* io = newIo(s);
    io->requestAppData();
    Reader handler;
    io->setHandler(&handler);
    io->shutdown(false, tell);
    EXPECT_EQ(handler.completes, 0);  // never inside the caller's stack
    EXPECT_EQ(s.offerData.cancels, 1);
    EXPECT_TRUE(s.offerData.receiver == nullptr);
    if (tell) {
      EXPECT_TRUE(runUntil([&] { return handler.completes == 1; }));
    } else {
      for (int i = 0; i < 5; i++)
        loop().processEvents(0);
      EXPECT_EQ(handler.completes, 0);
    }
  }
}

TEST(HostedIo, TwoConnectionsOfOneViewerAreNumberedOneAndTwo) {
  TestLoop testLoop;
  Shared s;
  HostedIo* a = newIo(s);
  HostedIo* b = newIo(s);
  a->setPeer("viewer-principal", "Same Viewer");
  b->setPeer("viewer-principal", "Same Viewer");
  EXPECT_EQ(a->connectionNumber(), 1);
  EXPECT_EQ(b->connectionNumber(), 2);
  EXPECT_EQ(std::string(b->peerEndpoint().get()), "[Same Viewer]:2");
  EXPECT_EQ(std::string(b->peerAddress().get()), "[Same Viewer]");
  finish(a);
  HostedIo* c = newIo(s);
  c->setPeer("viewer-principal", "Same Viewer");
  EXPECT_EQ(c->connectionNumber(), 1);  // freed with its connection
  finish(b);
  finish(c);
}

TEST(HostedIo, FailuresReachTheCallbackOnceAndLateEventsNothing) {
  TestLoop testLoop;
  {
    SCOPED_TRACE("no addresses");
    Shared s;
    HostedIo* io = newIo(s);
    io->requestAppData();
    io->makeOffer();
    s.offers->last->gather(true);
    EXPECT_TRUE(s.outcome.offers.empty());
    EXPECT_EQ(s.outcome.error, "P2PNoAddresses");
    EXPECT_NE(s.outcome.message.find("The machine has no IP addresses"), std::string::npos);
    // Late application data: the dropped callback hears nothing.
    s.offerData.receiver->applicationData(bytesOf("late"));
    EXPECT_EQ(s.outcome.data, "");
    s.offers->last->gather();
    EXPECT_EQ(s.outcome.offers.size(), 0u);
    EXPECT_EQ(s.outcome.outcomes, 1);
    finish(io);
  }
  {
    SCOPED_TRACE("application data failed");
    Shared s;
    HostedIo* io = newIo(s);
    io->requestAppData();
    s.offerData.receiver->applicationDataFailed(plat::Exception("no key"));
    EXPECT_EQ(s.outcome.error, "AppData");
    EXPECT_EQ(s.outcome.outcomes, 1);
    finish(io);
  }
}

// ICE fails; a relay action 14 s later still makes the connection, and
// the wait for it ends with it.
TEST_F(HostedIoClock, ARelayActionWithinTheWaitConnects) {
  TestLoop testLoop;
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s2", "relay secret");
  Shared s;
  plattest::LogCapture log({"HostedIo"});
  HostedIo* io = newIo(s, 5);
  io->makeOffer();
  BedMap offer;
  offer.set("rns/shared-secret", hosted::makeBed<hosted::BedOpaque>("peer", 4));
  offer.set("rns/peer-addresses", BedPtr(new BedSeq()));
  io->setPeer("viewer-principal", nullptr);
  io->acceptOffer(offer, bytesOf("from ice"));
  ASSERT_TRUE(advanceUntil([&] { return log.contains("ICE failed"); }, 100, 60000)) << log.all();
  const plat::MBuf<unsigned char> iceHash = io->secretHash();
  advanceMs(14000);
  loop().processEvents(0);
  ASSERT_EQ(s.outcome.outcomes, 0);
  io->openDataRelay(relayAction(relay.port(), "s2", "relay secret"), bytesOf("from relay"));
  RelayViewer rv;
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
                                    bytesOf("s2"), bytesOf("relay secret"));
  viewer.start(&rv);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && (rv.io || !rv.why.empty()); }))
      << rv.why;
  EXPECT_EQ(s.outcome.error, "");
  EXPECT_EQ(io->connectionKind(), 4);
  EXPECT_EQ(s.offerData.peerData, "from relay");
  // The secret of the accepted offer stays the connection's.
  EXPECT_EQ(textOf(io->secretHash()), textOf(iceHash));
  advanceMs(2000);
  loop().processEvents(0);
  EXPECT_EQ(s.outcome.outcomes, 1);
  rv.io.reset();
  finish(io);
}

TEST(HostedIo, RejectedPeerDataFailsTheConnection) {
  TestLoop testLoop;
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s3", "secret");
  Shared s;
  s.offerData.reject = true;
  HostedIo* io = newIo(s, 4);
  io->setPeer("viewer-principal", nullptr);
  io->openDataRelay(relayAction(relay.port(), "s3", "secret"), bytesOf("bad"));
  RelayViewer rv;
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
                                    bytesOf("s3"), bytesOf("secret"));
  viewer.start(&rv);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && (rv.io || !rv.why.empty()); }));
  EXPECT_EQ(s.outcome.outcomes, 1);
  EXPECT_EQ(s.outcome.error, "PeerAppData");
  EXPECT_NE(s.outcome.message.find("not this viewer"), std::string::npos) << s.outcome.message;
  rv.io.reset();
  finish(io);
}

// Shut down while the relay still waits for the viewer: the connector goes
// with it and no outcome follows.
TEST(HostedIo, ShutdownWhileTheRelayRunsEndsItQuietly) {
  TestLoop testLoop;
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s5", "secret");
  Shared s;
  HostedIo* io = newIo(s, 4);
  io->setPeer("viewer-principal", nullptr);
  io->openDataRelay(relayAction(relay.port(), "s5", "secret"), bytesOf(""));
  ASSERT_TRUE(runUntil([&] {
    return relay.waitFor(
        [](const std::vector<hostedtest::RelayConnection>& c) { return !c.empty() && c[0].answered; },
        0);
  }));
  finish(io);
  for (int i = 0; i < 5; i++)
    loop().processEvents(0);
  EXPECT_EQ(s.outcome.outcomes, 0);
}

namespace ht = hosted::testing;

// The rendezvous' audit endpoint refuses the connection-success event: the
// reader's next read throws that failure. The event goes out once.
TEST(HostedIoAudit, AFailedSuccessAuditEndsTheConnectionAtItsNextRead) {
  TestLoop testLoop;
  ht::useLoop();
  if (!ht::LoopbackSigner::instance().ok())
    ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
  ht::ProxyEnv proxyEnv;
  std::string why;
  std::unique_ptr<ssltest::HttpsStandIn> service =
      hostedtest::startHostedServices(ht::bedCodecDir(), why);
  if (!service) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
  const std::string base = "https://127.0.0.2:" + std::to_string(service->port());
  ht::Content content;
  content.discoveryUri = base + "/dsy";
  content.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
  content.configCount = 1;
  ht::TestConfig store(content, "principal-one", "secret-password");
  plat::SharedPtr<hosted::HostedClients> clients(new hosted::HostedClients(store.config, nullptr));
  plat::SharedPtr<hosted::HostedDiscovery> discovery(
      new hosted::HostedDiscovery(store.config, clients));
  service->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                    R"(/d2"]}}, "/d2": {"rendezvous": {"uris": [")" + base +
                    R"(/rdv"]}}}, "audit": {"/rdv": [409]}})");

  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s4", "secret");
  Shared s;
  HostedIo* io = new HostedIo(store.config, &s.outcome, &s.offerData, clients, discovery, s.manager,
                              "principal-one", nullptr, 4, 4);
  io->setPeer("viewer-principal", nullptr);
  io->openDataRelay(relayAction(relay.port(), "s4", "secret"), bytesOf(""));
  RelayViewer rv;
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
                                    bytesOf("s4"), bytesOf("secret"));
  viewer.start(&rv);
  ASSERT_TRUE(runUntil([&] { return s.outcome.outcomes > 0 && (rv.io || !rv.why.empty()); }));
  ASSERT_EQ(s.outcome.error, "");
  Reader reader;
  io->setHandler(&reader);
  io->connectionEstablished();
  io->connectionEstablished();
  EXPECT_TRUE(runUntil([&] { return !reader.error.empty(); })) << service->journal();
  EXPECT_NE(reader.error.find("The event could not be stored"), std::string::npos) << reader.error;
  const std::string journal = service->journal();
  std::vector<std::string> audits;
  for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
    if (journal.substr(at, end - at).find("/rdv/1.6/audit") != std::string::npos)
      audits.push_back(journal.substr(at, end - at));
  ASSERT_EQ(audits.size(), 1u) << journal;
  EXPECT_NE(audits[0].find(R"(["event", "conn-success-v1"])"), std::string::npos) << audits[0];
  EXPECT_NE(audits[0].find(R"(["conn-method", "data-relay"])"), std::string::npos) << audits[0];
  rv.io.reset();
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil([&] { return reader.completes == 1; }));
}

}  // namespace
