// The cloud connection over a relayed offer: the native offer manager
// reserves through the HTTPS stand-in and allocates through Debian's
// coturn behind the cloud-form front; the test viewer reaches the relayed
// address only, and the datagram transport's association over it carries
// a stream both ways.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoturnServer.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "NativeServiceTestSupport.h"
#include "ScopedParam.h"
#include "Skip.h"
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
#include "hosted/native/NativeOfferManager.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

namespace ht = hosted::testing;
using hosted::BedMap;
using hosted::BedPtr;
using hosted::BedSeq;
using hosted::HostedIo;
using hosted::PeerAddress;
using ssltest::HttpsStandIn;

plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

struct Outcome : hosted::HostedIoCallback {
  void offerReady(HostedIo*, bool have) override { offers.push_back(have); }
  void appData(HostedIo*, const plat::MBuf<unsigned char>&) override {}
  void relayWanted(HostedIo*) override {}
  void failed(HostedIo*, const hosted::HostedException& e) override {
    outcomes++;
    error = e.errorName();
  }
  void connected(HostedIo*) override { outcomes++; }
  std::vector<bool> offers;
  int outcomes = 0;
  std::string error;
};

struct OfferData : hosted::HostedOfferCallback {
  void makeOfferData(hosted::HostedAppDataCallback* r) override { receiver = r; }
  void peerConnected(hosted::HostedAppDataCallback*, io::Io*,
                     const plat::MBuf<unsigned char>&) override {}
  void cancel(hosted::HostedAppDataCallback* r) override {
    if (r == receiver) receiver = nullptr;
  }
  hosted::HostedAppDataCallback* receiver = nullptr;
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

struct Viewer : hosted::IceHandler, io::IoAcceptor {
  Viewer()
      : ice(new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "viewer", false, this)) {}
  void iceSucceeded() override {
    sw = plat::SharedPtr<io::PortDgramSwitch>(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(ice), nullptr));
    listener = std::make_unique<io::SctpListener>(sw, 0, this);
  }
  void iceFailed(const plat::Exception& e) override { why = e.message(); }
  void ioAccept(io::IoPtr newIo) override { io = newIo.release(); }

  zeltest::UdpIceSender* sender = new zeltest::UdpIceSender("127.0.0.1");
  plat::SharedPtr<hosted::IceSender> senderShare{sender};
  plat::MBuf<unsigned char> secret = bytesOf("viewer secret 16");
  plat::SharedPtr<hosted::IceDgram> ice;
  plat::SharedPtr<io::PortDgramSwitch> sw;
  std::unique_ptr<io::SctpListener> listener;
  io::Io* io = nullptr;
  std::string why;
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

  ht::ProxyEnv proxyEnv;
  std::unique_ptr<HttpsStandIn> server;
  std::string why;
};

TEST_F(HostedIoTurnTest, TheViewerReachesTheRelayedOfferAndAStreamRunsBothWays) {
  HttpsStandIn::Options o;
  o.address = "127.0.0.2";
  o.names = {"127.0.0.2"};
  o.handler = "from hostedServices import handle\n";
  o.pythonPath = {ht::bedCodecDir()};
  server = HttpsStandIn::start(o, why);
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
  ht::Content c;
  c.discoveryUri = base + "/dsy";
  c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
  c.configCount = 1;
  ht::TestConfig store(c, "principal-one", "secret-password");
  plat::SharedPtr<hosted::HostedClients> clients(
      new hosted::HostedClients(store.config, &hosted::defaultFormatCallback()));
  plat::SharedPtr<hosted::HostedDiscovery> discovery(
      new hosted::HostedDiscovery(store.config, clients));
  plat::SharedPtr<hosted::OfferManager> manager =
      hosted::createNativeOfferManager(store.config, clients, discovery);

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

  Viewer viewer;
  BedMap offer;
  offer.set("rns/shared-secret",
            hosted::makeBed<hosted::BedOpaque>(viewer.secret.data(), viewer.secret.length()));
  plat::SharedPtr<BedSeq> seq(new BedSeq());
  plat::SharedPtr<BedMap> a(new BedMap());
  const unsigned char ip[4] = {127, 0, 0, 1};
  PeerAddress(plat::MBuf<unsigned char>(ip, 4), viewer.sender->port(), "ZRTC2-UDP").encode(*a);
  seq->append(BedPtr(a));
  offer.set("rns/peer-addresses", BedPtr(seq));
  io->setPeer("viewer-principal", "Viewer");
  io->acceptOffer(offer, bytesOf("viewer app data"));
  viewer.ice->startPairs({viewer.senderShare},
                         {plat::SharedPtr<hosted::IceRemote>(new zeltest::UdpIceRemote(io::IpInfo(
                             plat::MBuf<unsigned char>(relayed.address().ip()),
                             relayed.address().port())))},
                         viewer.secret, io->localSecret());
  ASSERT_TRUE(ht::runUntil([&] { return outcome.outcomes > 0 && (viewer.io || !viewer.why.empty()); },
                           30000))
      << viewer.why << log.all();
  ASSERT_EQ(outcome.error, "") << log.all();
  ASSERT_TRUE(viewer.io) << viewer.why;
  EXPECT_EQ(std::string(viewer.ice->peerAddressText()), relayed.address().text().get());
  EXPECT_FALSE(io->pathVia().isNull());

  std::string up, down;
  for (int i = 0; up.size() < 1000000; i++)
    up += "up " + std::to_string(i) + "\n";
  for (int i = 0; down.size() < 1000000; i++)
    down += "down " + std::to_string(i) + "\n";
  Reader atServer, atViewer;
  io->setHandler(&atServer);
  viewer.io->setHandler(&atViewer);
  io->getOutStream().writeBytes(down.data(), int(down.size()));
  io->getOutStream().flush();
  viewer.io->getOutStream().writeBytes(up.data(), int(up.size()));
  viewer.io->getOutStream().flush();
  EXPECT_TRUE(ht::runUntil(
      [&] { return atServer.got.size() >= up.size() && atViewer.got.size() >= down.size(); }, 60000))
      << atServer.got.size() << " " << atViewer.got.size();
  EXPECT_TRUE(atServer.got == up);
  EXPECT_TRUE(atViewer.got == down);

  viewer.io->shutdown(false, false);
  io->shutdown(false, true);
  EXPECT_TRUE(ht::runUntil([&] { return atServer.completes == 1; }));
  ht::runUntil([] { return io::SctpIo::liveCount() == 0; }, 10000);
  viewer.listener.reset();
}

}  // namespace
