// The cloud connection over a relayed offer: the native offer manager
// reserves through the HTTPS stand-in and allocates through Debian's
// coturn behind the cloud-form front; the test viewer reaches the relayed
// address only, and the datagram transport's association over it carries
// a large stream both ways, clean and with a seeded share of the
// datagrams lost at the viewer both ways. And the data relay road, reached
// through the proxy the process's proxy parameters name (Debian's
// tinyproxy), not the environment's.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CoturnServer.h"
#include "DataRelayStandIn.h"
#include "HostedServiceTestSupport.h"
#include "HostedServicesStandIn.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "LoopbackOffers.h"
#include "LossyLink.h"
#include "PatternPump.h"
#include "NativeServiceTestSupport.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TinyproxyServer.h"
#include "TurnFront.h"
#include "UdpIceSender.h"
#include "hosted/Bed.h"
#include "hosted/BedText.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedIo.h"
#include "hosted/HostedRequest.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/PeerAddress.h"
#include "hosted/DataRelayConnector.h"
#include "hosted/native/NativeOfferManager.h"
#include "http/ProxyConfig.h"
#include "plat/Configuration.h"
#include "io/IoAcceptor.h"
#include "io/TcpConnector.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

namespace ht = hosted::testing;
using hosted::HostedIo;
using hosted::PeerAddress;
using ssltest::HttpsStandIn;

plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

using Outcome = hostedtest::HostedIoOutcome;
using OfferData = hostedtest::OfferDataRequest;

struct Viewer : hostedtest::IceViewerEnd {
  Viewer() : IceViewerEnd("127.0.0.1") {}
  plat::MBuf<unsigned char> secret = bytesOf("viewer secret 16");
};

class HostedIoTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    hosted::HostedStun::setLocalAddressSource(&testAddresses);
  }
  void TearDown() override { hosted::HostedStun::setLocalAddressSource(nullptr); }

  // The product's offer manager over a hosted configuration whose
  // Discovery is at discoveryUri; the configuration lives with the test.
  plat::SharedPtr<hosted::OfferManager> nativeManager(const std::string& discoveryUri) {
    ht::Content c;
    c.discoveryUri = discoveryUri;
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    plat::SharedPtr<hosted::HostedClients> clients(
        new hosted::HostedClients(store->config, &hosted::defaultFormatCallback()));
    plat::SharedPtr<hosted::HostedDiscovery> discovery(
        new hosted::HostedDiscovery(store->config, clients));
    return hosted::createNativeOfferManager(store->config, clients, discovery);
  }

  ht::ProxyEnv proxyEnv;
  std::unique_ptr<HttpsStandIn> server;
  std::unique_ptr<ht::TestConfig> store;
  std::string why;
};

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kServerSeed = 0x7e5e7e5e;
constexpr uint64_t kViewerSeed = 0x1e71e3e7;

struct TurnRoadCase {
  const char* name;
  int lossPercent;  // of the datagrams the viewer sends and of those it gets
  uint64_t bytes;   // each way
};
const TurnRoadCase kTurnRoads[] = {
    {"clean", 0, 64 * kMiB},
    {"1% seeded loss both ways", 1, 64 * kMiB},
};

TEST_F(HostedIoTurnTest, TheViewerReachesTheRelayedOfferAndAStreamRunsBothWays) {
  server = hostedtest::startHostedServices(ht::bedCodecDir(), why);
  if (!server) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
  const std::string base = "https://127.0.0.2:" + std::to_string(server->port());
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  localAddresses = {io::IpInfo("127.0.0.3", 0)};

  const hostedtest::TurnFrontOptions& fo = front.options();
  Reply r;
  r.token = R"(["o", ")" + hex(fo.accessToken) + R"("])";
  r.user = R"(["s", ")" + fo.userName + R"("])";
  r.macKey = R"(["o", ")" + hex(fo.macKey) + R"("])";
  r.port = "[\"i\", " + std::to_string(front.address().getPort()) + "]";
  r.bandwidth = R"(["i", 2500000])";
  server->setState(R"({"turn": {"/rdv": {"statuses": [200], "reply": )" + r.tagged() + "}}}");
  plat::SharedPtr<hosted::OfferManager> manager = nativeManager(base + "/dsy");

  for (const TurnRoadCase& k : kTurnRoads) {
    SCOPED_TRACE(k.name);
    plattest::LogCapture log({"HostedTurn", "IceDgram", "NativeOfferManager", "HostedIo"});
    Outcome outcome;
    OfferData offerData;
    // Offers only the relayed address; no audit (no configuration given).
    HostedIo* io = new HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &outcome, &offerData,
                                plat::SharedPtr<hosted::HostedClients>(),
                                plat::SharedPtr<hosted::HostedDiscovery>(), manager, "zel-server",
                                nullptr, 2, 3);
    io->requestAppData();
    ASSERT_TRUE(offerData.receiver);
    hosted::OfferManager::RelayedOfferRequest q;
    q.serviceUri = plat::String((base + "/rdv").c_str());
    q.correlationId = 78;
    io->makeRelayedOffer(q);
    ASSERT_TRUE(ht::runUntil([&] { return !outcome.offers.empty() || outcome.outcomes > 0; }))
        << log.all() << coturn.log();
    ASSERT_EQ(outcome.offers, std::vector<bool>{true}) << outcome.error << log.all();
    offerData.receiver->applicationData(bytesOf("server app data"));
    ASSERT_TRUE(io->localAddresses().get());
    ASSERT_EQ(io->localAddresses()->end() - io->localAddresses()->begin(), 1);
    PeerAddress relayed = PeerAddress::decode(*io->localAddresses()->ptrAt(0));
    ASSERT_EQ(relayed.kind(), 2);

    // Before the viewer: its sender may outlive it in the checks' hands.
    zeltest::LossyLink sendLoss(k.lossPercent, 0), receiveLoss(k.lossPercent, 0,
                                                                zeltest::LossyLink::kSeed + 1);
    Viewer viewer;
    if (k.lossPercent > 0) {
      viewer.sender->setLoss(&sendLoss);
      viewer.sender->setReceiveLoss(&receiveLoss);
    }
    viewer.sender->journal = false;
    io->setPeer("viewer-principal", "Viewer");
    io->acceptOffer(hostedtest::viewerOffer(viewer.secret, 1, viewer.sender->port()),
                    bytesOf("viewer app data"));
    viewer.ice->startPairs(
        {viewer.senderShare},
        {plat::SharedPtr<hosted::IceRemote>(new zeltest::UdpIceRemote(
            io::IpInfo(plat::MBuf<unsigned char>(relayed.address().ip()), relayed.address().port())))},
        viewer.secret, io->localSecret());
    ASSERT_TRUE(ht::runUntil(
        [&] { return outcome.outcomes > 0 && (viewer.io || !viewer.why.empty()); }, 30000))
        << viewer.why << log.all();
    ASSERT_EQ(outcome.error, "") << log.all();
    ASSERT_TRUE(viewer.io) << viewer.why;
    EXPECT_EQ(std::string(viewer.ice->peerAddressText()), relayed.address().text().get());
    EXPECT_FALSE(io->pathVia().isNull());

    hostedtest::PatternPump atServer(kServerSeed, kViewerSeed, k.bytes);
    hostedtest::PatternPump atViewer(kViewerSeed, kServerSeed, k.bytes);
    io->setHandler(&atServer);
    viewer.io->setHandler(&atViewer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ht::runUntil(
        [&] {
          atServer.feed(io);
          atViewer.feed(viewer.io);
          return (atServer.done() && atViewer.done()) || !atServer.error.empty() ||
                 !atViewer.error.empty();
        },
        120000))
        << atServer.received << " " << atViewer.received << " of " << k.bytes;
    printf("%s: %llu bytes each way through the relay in %.1f s; lost at the viewer %d of %d\n",
           k.name, (unsigned long long)k.bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           sendLoss.lost() + receiveLoss.lost(),
           sendLoss.lost() + sendLoss.passed() + receiveLoss.lost() + receiveLoss.passed());
    EXPECT_EQ(atServer.error, "");
    EXPECT_EQ(atViewer.error, "");
    EXPECT_EQ(atServer.received, k.bytes);
    EXPECT_EQ(atViewer.received, k.bytes);
    EXPECT_EQ(atServer.firstBad, -1) << "first wrong byte at the server at " << atServer.firstBad;
    EXPECT_EQ(atViewer.firstBad, -1) << "first wrong byte at the viewer at " << atViewer.firstBad;
    EXPECT_EQ(sendLoss.lost() + receiveLoss.lost() > 0, k.lossPercent > 0);

    viewer.io->shutdown(false, false);
    io->shutdown(false, true);
    EXPECT_TRUE(ht::runUntil([&] { return atServer.completes == 1; }));
    ht::runUntil([] { return io::SctpIo::liveCount() == 0; }, 10000);
    viewer.listener.reset();
    viewer.sender->setLoss(nullptr);
    viewer.sender->setReceiveLoss(nullptr);
  }
}

// The manager's relay connector takes the proxy from the process's proxy
// parameters; the environment names one where nobody listens, so a
// connector that read it would fail.
TEST_F(HostedIoTurnTest, TheDataRelayRoadGoesThroughTheConfiguredProxy) {
  http_test::TinyproxyServer proxy;
  if (!proxy.start()) ZEL_SKIP_MISSING() << proxy.why();
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("s1", "relay secret");
  proxyEnv.set("http://127.0.0.1:1");
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  http::ProxyConfigParam params(0, plat::Configuration::global(), false);
  http::ProxyConfig::globalConfig() = &params;  // cleared by the fixture's ProxyEnv
  zeltest::ScopedParam proxyServer("ProxyServer", ("http://" + proxy.endpoint()).c_str());
  ASSERT_TRUE(proxyServer.ok());

  plat::SharedPtr<hosted::OfferManager> manager = nativeManager("https://127.0.0.1:1/dsy");

  plattest::LogCapture log({"HostedIo", "DataRelay", "ProxyFetcherConnector"});
  Outcome outcome;
  HostedIo* io = new HostedIo(plat::SharedPtr<hosted::HostedConfig>(), &outcome, nullptr,
                              plat::SharedPtr<hosted::HostedClients>(),
                              plat::SharedPtr<hosted::HostedDiscovery>(), manager, "zel-server",
                              nullptr, 4, 4);
  io->setPeer("viewer-principal", "Viewer");
  io->openDataRelay(hostedtest::relayAction(relay.port(), "s1", "relay secret"), bytesOf("peer"));
  // The viewer's end joins the same session straight.
  hostedtest::RelayViewerEnd rv;
  hosted::DataRelayConnector viewer(std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
                                    bytesOf("s1"), bytesOf("relay secret"));
  viewer.start(&rv);
  ASSERT_TRUE(ht::runUntil([&] { return outcome.outcomes > 0 && (rv.io || !rv.why.empty()); }))
      << log.all() << proxy.log();
  ASSERT_EQ(outcome.error, "") << log.all() << proxy.log();
  ASSERT_TRUE(rv.io) << rv.why;
  EXPECT_EQ(io->connectionKind(), 4);
  const std::string target = "CONNECT 127.0.0.1:" + std::to_string(relay.port());
  EXPECT_NE(proxy.log().find(target), std::string::npos) << proxy.log();

  const uint64_t bytes = 4 * kMiB;
  hostedtest::PatternPump atServer(kServerSeed, kViewerSeed, bytes);
  hostedtest::PatternPump atViewer(kViewerSeed, kServerSeed, bytes);
  io->setHandler(&atServer);
  rv.io->setHandler(&atViewer);
  EXPECT_TRUE(ht::runUntil(
      [&] {
        atServer.feed(io);
        atViewer.feed(rv.io.get());
        return (atServer.done() && atViewer.done()) || !atServer.error.empty() ||
               !atViewer.error.empty();
      },
      60000))
      << atServer.received << " " << atViewer.received << " of " << bytes;
  EXPECT_EQ(atServer.received, bytes);
  EXPECT_EQ(atViewer.received, bytes);
  EXPECT_EQ(atServer.firstBad, -1);
  EXPECT_EQ(atViewer.firstBad, -1);
  rv.io.reset();
  io->shutdown(false, true);
  EXPECT_TRUE(ht::runUntil([&] { return atServer.completes == 1; }));
}

}  // namespace
