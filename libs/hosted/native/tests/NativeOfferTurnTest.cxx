// Relayed offers made through a real TURN allocation: the reservation
// from the HTTPS stand-in, Allocate through Debian's coturn behind the
// cloud-form front. The offer's senders then run the checks against a test
// viewer over the relayed path and over the mapped one.

#include "hosted/native/NativeOfferManager.h"

#include <gtest/gtest.h>

#include <cstring>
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
#include "hosted/BedText.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "hosted/native/TurnDgram.h"
#include "io/UdpDgram.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;
using hosted::PeerAddress;
using Senders = std::vector<plat::SharedPtr<hosted::IceSender>>;
using Remotes = std::vector<plat::SharedPtr<hosted::IceRemote>>;

// Keeps the latest address list of one offer. calls counts the deliveries, so a test can run the
// loop until the first has come; a later delivery replaces the list.
struct Owner : hosted::OfferManager::Owner {
  void addressesGathered(const std::vector<PeerAddress>& a) override {
    calls++;
    addresses = a;
  }
  int calls = 0;
  std::vector<PeerAddress> addresses;
};

// How one side's checks ended. Successes are counted and failure messages collected, so a test can
// ask for exactly one success and print why there was none.
struct Outcome : hosted::IceHandler {
  void iceSucceeded() override { succeeded++; }
  void iceFailed(const plat::Exception& e) override { failures.push_back(e.message()); }
  bool ended() const { return succeeded || !failures.empty(); }
  int succeeded = 0;
  std::vector<std::string> failures;
};

// Stores what arrives on a dgram as strings, for comparison after the loop has run.
struct Up : io::DgramHandler {
  explicit Up(io::Dgram& d) : dgram(d) {}
  void dgramReadable(io::Dgram*) override {
    // One readable call may stand for several datagrams, so this reads on until receive gives a
    // buffer without data.
    for (io::DgramBuf b = dgram.receive(); b.data; b = dgram.receive())
      got.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
  }
  io::Dgram& dgram;
  std::vector<std::string> got;
};

// Makes 16 bytes that depend on fill: secretOf(1) is 31 to 46 and secretOf(2) is 62 to 77, so the
// two differ at every position.
plat::MBuf<unsigned char> secretOf(unsigned char fill) {
  unsigned char b[16];
  for (int i = 0; i < 16; i++)
    b[i] = (unsigned char)(fill * 31 + i);
  return plat::MBuf<unsigned char>(b, 16, true);
}

class NativeOfferTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    // The source is set for the whole process, so TearDown takes it away again. testAddresses
    // reads localAddresses when it is called, which lets a test fill the list after SetUp.
    hosted::HostedStun::setLocalAddressSource(&testAddresses);
  }
  void TearDown() override { hosted::HostedStun::setLocalAddressSource(nullptr); }

  bool serve() {
    HttpsStandIn::Options o;
    o.address = "127.0.0.2";
    o.names = {"127.0.0.2"};
    o.handler = "from hostedServices import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    server = HttpsStandIn::start(o, why);
    if (!server) return false;
    base = "https://127.0.0.2:" + std::to_string(server->port());
    return true;
  }
  // Scripts the reservation reply from the front's own options, so the manager is handed the
  // credentials and port the front was set up with, then builds the manager on a fresh config. The
  // front has to be started first, since its port goes into the reply.
  void make(const hostedtest::TurnFront& front) {
    const hostedtest::TurnFrontOptions& o = front.options();
    Reply r;
    // Values are tagged by kind: "o" takes bytes as hex, "s" text and "i" a number. The address
    // stays at Reply's default 7f000001, which is 127.0.0.1.
    r.token = R"(["o", ")" + hex(o.accessToken) + R"("])";
    r.user = R"(["s", ")" + o.userName + R"("])";
    r.macKey = R"(["o", ")" + hex(o.macKey) + R"("])";
    r.port = "[\"i\", " + std::to_string(front.address().getPort()) + "]";
    r.bandwidth = R"(["i", 250000])";
    server->setState(R"({"turn": {"/rdv": {"statuses": [200], "reply": )" + r.tagged() + "}}}");
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(
        new hosted::HostedClients(store->config, &hosted::defaultFormatCallback()));
    discovery = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store->config, clients));
    manager = hosted::createNativeOfferManager(store->config, clients, discovery);
  }
  // Only the offered types differ between calls. The request carries a plain pointer to owner, so
  // owner has to outlive the offer.
  plat::SharedPtr<hosted::OfferManager::DirectOffer> relayedOffer(Owner& owner, int offered) {
    hosted::OfferManager::RelayedOfferRequest q;
    q.owner = &owner;
    q.offeredTypes = offered;
    q.allowedTypes = 3;
    q.serviceUri = plat::String((base + "/rdv").c_str());
    q.correlationId = 77;
    return manager->createRelayedOffer(q);
  }

  ht::ProxyEnv proxyEnv;
  // Members go in reverse order: the fixture lets go of the manager first, then of the discovery,
  // the clients and the store they were built on, and of the server after those.
  std::unique_ptr<HttpsStandIn> server;
  std::string base;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  plat::SharedPtr<hosted::HostedDiscovery> discovery;
  plat::SharedPtr<hosted::OfferManager> manager;
  std::string why;
};

// offeredTypes 2 offers only the relayed address, 1 the host and mapped
// ones (the host address 127.0.0.3 is not the 127.0.0.1 the server sees, so
// this is a NAT to it). The viewer on 127.0.0.1 runs the checks against
// what was offered (or only the mapped address, as a viewer that cannot
// reach the host address would); the pair the two agree on then carries
// datagrams both ways.
TEST_F(NativeOfferTurnTest, ChecksRunOverTheRelayedAndTheMappedPath) {
  if (!serve()) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  make(front);
  localAddresses = {io::IpInfo("127.0.0.3", 0)};
  // Row {1, 2, 1, 1} reads: offer types 1, expect two addresses, give the viewer only the one at
  // index 1 (the mapped one), and expect the pair to settle on that. With -1 the viewer gets both
  // and the host address at index 0 wins.
  struct Case {
    int offered;
    size_t addresses;
    int given;  // the one address the viewer is given, -1 for all
    int agreed;  // the offered address of the agreed pair
  } cases[] = {{2, 1, -1, 0}, {1, 2, -1, 0}, {1, 2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offeredTypes " + std::to_string(c.offered) + " given " + std::to_string(c.given));
    plattest::LogCapture log({"HostedTurn", "IceDgram", "NativeOfferManager"});
    // Declared before the offer, so it is destroyed after it.
    Owner owner;
    auto offer = relayedOffer(owner, c.offered);
    ASSERT_TRUE(ht::runUntil([&] { return owner.calls > 0; })) << log.all() << coturn.log();
    ASSERT_EQ(owner.addresses.size(), c.addresses) << log.all();
    if (c.offered == 2) {
      ASSERT_EQ(owner.addresses[0].kind(), 2);
      EXPECT_STREQ(owner.addresses[0].relayed().transport(), "TURN/UDP");
      EXPECT_EQ(owner.addresses[0].relayed().transferBandwidth(), 250000);
      EXPECT_EQ(std::string(owner.addresses[0].relayed().via().text().get()),
                front.address().getName());
    } else {
      // Only the start is compared, since the port is not known beforehand: rfind from position 0
      // returns 0 just when the text begins with the address.
      EXPECT_EQ(std::string(owner.addresses[0].address().text().get()).rfind("127.0.0.3::", 0), 0u);
      EXPECT_EQ(std::string(owner.addresses[1].address().text().get()).rfind("127.0.0.1::", 0), 0u);
    }

    // viewerSenders owns the sender; the plain pointer is kept to reach its socket and is good
    // only as long as that list.
    auto* viewerSender = new zeltest::UdpIceSender("127.0.0.1");
    Senders viewerSenders{plat::SharedPtr<hosted::IceSender>(viewerSender)};
    Remotes viewerRemotes;
    for (int i = 0; i < int(owner.addresses.size()); i++) {
      const hosted::OfferAddress& a = owner.addresses[size_t(i)].address();
      if (c.given < 0 || c.given == i)
        viewerRemotes.emplace_back(new zeltest::UdpIceRemote(
            io::IpInfo(plat::MBuf<unsigned char>(a.ip()), a.port())));
    }
    const io::IpInfo& v = viewerSender->socket().myInfo();
    auto vb = v.getBinAddr();
    Senders senders;
    Remotes remotes;
    // Fills both lists: a sender for each offered address, in the same order, and a remote for the
    // viewer's single address. The checks below index senders by the offered address, hence the
    // fatal size checks.
    offer->makeCandidates(
        {PeerAddress(plat::MBuf<unsigned char>(vb.data(), int(vb.size())), v.getPort(), "ZRTC2-UDP")},
        &senders, &remotes);
    ASSERT_EQ(senders.size(), c.addresses);
    ASSERT_EQ(remotes.size(), 1u);

    // Declared before the two IceDgrams that hold pointers to them, so they are still there when
    // those are destroyed.
    Outcome vOut, sOut;
    plat::SharedPtr<hosted::IceDgram> viewer(
        new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "v", false, &vOut));
    plat::SharedPtr<hosted::IceDgram> ice(
        new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLED, "s", true, &sOut));
    // The secrets are crossed: what one side passes first the other passes second. With the same
    // order on both sides they would not match.
    viewer->startPairs(viewerSenders, viewerRemotes, secretOf(1), secretOf(2));
    ice->startPairs(senders, remotes, secretOf(2), secretOf(1));
    ASSERT_TRUE(ht::runUntil([&] { return vOut.ended() && sOut.ended(); })) << log.all();
    ASSERT_EQ(vOut.succeeded, 1) << testing::PrintToString(vOut.failures) << log.all();
    ASSERT_EQ(sOut.succeeded, 1) << testing::PrintToString(sOut.failures) << log.all();
    // The viewer reached the address it was given, and the server answers
    // from the sender behind it: the relayed endpoint, the host socket or
    // the TURN allocation's own socket.
    const std::string agreed = owner.addresses[size_t(c.agreed)].address().text().get();
    EXPECT_EQ(std::string(viewer->peerAddressText()), agreed) << log.all();
    EXPECT_EQ(std::string(ice->localAddressText()), senders[size_t(c.agreed)]->name()) << log.all();
    // A relayed text is expected only for the relayed offer; the mapped path goes through the
    // allocation's own socket and has none.
    EXPECT_EQ(senders[size_t(c.agreed)]->relayedText() != nullptr, c.offered == 2);

    Up toViewer(*viewer), toServer(*ice);
    viewer->setHandler(&toViewer);
    ice->setHandler(&toServer);
    // Four leading bytes and 17 characters make 21; the count has to follow any change of the
    // text.
    const std::string a("\x26\xab\x26\xab viewer to server", 21);
    const std::string b("\x26\xab\x26\xab server to viewer", 21);
    // The buffers point into a and b without copying.
    io::DgramBuf da{int(a.size()), reinterpret_cast<const unsigned char*>(a.data())};
    io::DgramBuf db{int(b.size()), reinterpret_cast<const unsigned char*>(b.data())};
    viewer->send(1, &da);
    ice->send(1, &db);
    ASSERT_TRUE(ht::runUntil([&] { return !toViewer.got.empty() && !toServer.got.empty(); }, 5000))
        << log.all();
    EXPECT_EQ(toServer.got[0], a);
    EXPECT_EQ(toViewer.got[0], b);
    // The two handlers are destroyed before the dgrams, being declared later, so they are detached
    // while both still exist.
    viewer->setHandler(nullptr);
    ice->setHandler(nullptr);
  }
}

}  // namespace
