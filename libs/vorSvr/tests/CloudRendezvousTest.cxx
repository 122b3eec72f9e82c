// Cloud connections end to end: a real core of the server program's
// features listens through the rendezvous, which long-polls the stand-in
// Rendezvous service. For each complete action the server's offer goes out
// in the next poll; the test viewer answers with its own offer (address,
// shared secret, its pre-shared key and RSA hash), runs the controlling
// side of ICE and takes the association, and the generation-5 viewer then
// runs the PSK suite over it to ServerInit. The data relay road goes
// through the relay stand-in; ICE also under seeded loss, with the peer
// transport's own offer manager and with a TURN offer asked for. The
// flags and the name the connection reaches the core with (a guest by
// code is asked about, not authenticated), and the audit event, are
// checked. Then the cloud modules on the same core: listening through the
// cloud-access module, which reports the connection established, and the
// connection-code module asking the desktop user through the UI channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CloudViewer.h"
#include "CoreFixture.h"
#include "CoturnServer.h"
#include "DataRelayStandIn.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "RfbTestClientV6.h"
#include "ScopedParam.h"
#include "SealedMedia.h"
#include "Skip.h"
#include "TurnFront.h"
#include "UiRecorder.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "hosted/Bed.h"
#include "hosted/DataRelayConnector.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedIo.h"
#include "hosted/HostedRendezvous.h"
#include "hosted/HostedRequest.h"
#include "hosted/PeerAddress.h"
#include "hosted/RfbOfferCallback.h"
#include "hosted/native/HostedListener.h"
#include "hosted/native/HostedStun.h"
#include "hosted/native/HostedTurn.h"
#include "hosted/native/NativeOfferManager.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SModuleCloudAccess.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "hostedremoteaccess/SModuleParlo.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/MsgIpc.h"
#include "io/PortDgram.h"
#include "io/SocketUtil.h"
#include "io/TcpConnector.h"
#include "kxauth/Permissions.h"
#include "os/PersistentStoreFile.h"
#include "plat/Base64.h"
#include "plat/BinToHex.h"
#include "plat/Time.h"
#include "rfb/Connection.h"
#include "rfb/UpdateInfo.h"
#include "smisc/SModuleQueryConnect.h"
#include "svr/QueryConnHandler.h"
#include "svr/SServerRfb.h"

namespace {

using namespace vorsvrtest;
namespace ht = hosted::testing;
using hosted::BedMap;
using hosted::BedPtr;
using hostedtest::CloudViewer;
using hostedtest::LoopbackOfferManager;
using hostedtest::SocketBridge;

constexpr const char* kViewerPrincipal = "viewer-principal";
const std::string kCloudViewerPsk = "viewer psk 16 b.";

std::string hex(const void* data, int n) {
  std::unique_ptr<char[]> h(plat::binToHex(n, static_cast<const unsigned char*>(data)));
  return h.get();
}

// The stand-in's JSON form of a BED value.
std::string json(const hosted::BedValue& v) {
  if (auto* m = dynamic_cast<const hosted::BedMap*>(&v)) {
    std::string out = "[\"m\", [";
    bool first = true;
    for (const auto& e : *m) {
      out += std::string(first ? "" : ", ") + "[\"" + e.key.get() + "\", " + json(*e.value) + "]";
      first = false;
    }
    return out + "]]";
  }
  if (auto* s = dynamic_cast<const hosted::BedSeq*>(&v)) {
    std::string out = "[\"q\", [";
    for (auto it = s->begin(); it != s->end(); ++it)
      out += std::string(it == s->begin() ? "" : ", ") + json(**it);
    return out + "]]";
  }
  if (auto* o = dynamic_cast<const hosted::BedOpaque*>(&v))
    return "[\"o\", \"" + hex(o->data(), o->length()) + "\"]";
  if (auto* i = dynamic_cast<const hosted::BedInt*>(&v))
    return "[\"i\", " + std::to_string(i->value()) + "]";
  if (auto* b = dynamic_cast<const hosted::BedBool*>(&v))
    return std::string("[\"b\", ") + (b->value() ? "true" : "false") + "]";
  if (auto* t = dynamic_cast<const hosted::BedString*>(&v))
    return "[\"s\", \"" + std::string(t->value()) + "\"]";
  ADD_FAILURE() << "no JSON form";
  return "null";
}

std::string text(const std::string& t) {
  return "[\"s\", \"" + t + "\"]";
}

// The connection broker's user data (and conditions) as the actions carry them.
std::string attributes(const std::string& userName, const std::string& email,
                       const std::vector<std::string>& conditions) {
  std::string user = "[[\"/type\", [\"s\", \"connection-broker/common/user-data\"]]";
  if (!userName.empty()) user += ", [\"cnn/user-name\", " + text(userName) + "]";
  if (!email.empty()) user += ", [\"cnn/user-email\", " + text(email) + "]";
  user += "]";
  std::string out = "[\"any/attributes\", [\"q\", [[\"m\", " + user + "]";
  if (!conditions.empty()) {
    std::string list;
    for (const std::string& c : conditions)
      list += (list.empty() ? "" : ", ") + text(c);
    out +=
        ", [\"m\", [[\"/type\", [\"s\", \"security/principal/conditions\"]], "
        "[\"scy/conditions\", [\"q\", [" +
        list + "]]]]]";
  }
  return out + "]]]";
}

struct Owner : hosted::HostedRendezvousCallback {
  void listeningFailed(hosted::HostedRendezvous*, const hosted::HostedException& e, int) override {
    failure = std::string(e.errorName()) + " " + e.message();
  }
  void peerConnecting(hosted::HostedRendezvous*) override { connecting++; }
  std::string failure;
  int connecting = 0;
};

// What reached the core: the flags and the name at hand-over.
struct Handover : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override {
    flags.clear();
    for (const plat::String& f : io->getFlags())
      flags.push_back(f.get());
    name = io->displayName() ? io->displayName() : "";
    hostedIo = dynamic_cast<hosted::HostedIo*>(io.get());
    count++;
    next->ioAccept(std::move(io));
  }
  bool has(const std::string& flag) const {
    for (const std::string& f : flags)
      if (f == flag) return true;
    return false;
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const std::string& f : flags)
      if (f.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  io::IoAcceptor* next = nullptr;
  std::vector<std::string> flags;
  std::string name;
  hosted::HostedIo* hostedIo = nullptr;
  int count = 0;
};

struct RelayViewer : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = newIo.release(); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { why = e.message(); }
  io::Io* io = nullptr;
  std::string why;
};

class CloudRendezvous : public CoreFixture {
 protected:
  void SetUp() override {
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    ssltest::HttpsStandIn::Options o;
    o.address = "127.0.0.3";
    o.names = {o.address};
    o.handler = "from rendezvousService import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    std::string why;
    service_ = ssltest::HttpsStandIn::start(o, why);
    if (!service_) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
    base_ = "https://" + o.address + ":" + std::to_string(service_->port());
    publish();
    ht::Content c;
    c.discoveryUri = base_ + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store_ = std::make_unique<ht::TestConfig>(c, "server-principal", "secret-password");
    clients_ =
        plat::SharedPtr<hosted::HostedClients>(new hosted::HostedClients(store_->config, nullptr));
    discovery_ = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store_->config, clients_));
    keys_ = dynamic_cast<crypto::RsaPublicKeyGetter*>(feature("RsaKeyFile"));
    ASSERT_TRUE(keys_);
    offerData_ = std::make_unique<hosted::RfbOfferCallback>(keys_);
    handover_.next = core_->getIoAcceptor();
  }
  void TearDown() override {
    viewers_.clear();
    bridges_.clear();
    rdv_.reset();
    // Connections shut down go from the loop's next passes.
    runFor(100);
    offerData_.reset();
    discovery_.reset();
  }
  void listen(int lossPercent = 0) {
    offers_ = plat::SharedPtr<LoopbackOfferManager>(new LoopbackOfferManager(lossPercent));
    listenWith(plat::SharedPtr<hosted::OfferManager>(offers_));
  }
  void listenWith(const plat::SharedPtr<hosted::OfferManager>& manager,
                  uint32_t types = hosted::HostedRendezvous::kPeerToPeer |
                                   hosted::HostedRendezvous::kTcpRelay) {
    rdv_ = std::make_unique<hosted::HostedRendezvous>(store_->config, clients_, discovery_, manager,
                                                      offerData_.get(), &owner_, types, nullptr,
                                                      nullptr);
    rdv_->setAcceptor(&handover_);
  }
  // Polls of an earlier rendezvous, some still held by the stand-in.
  void forget() {
    rdv_.reset();
    runFor(100);
    pollsBefore_ = polls().size();
  }
  void publish() {
    std::string list;
    for (const auto& a : answers_)
      list += (list.empty() ? "" : ", ") + a;
    service_->setState(R"({"holdSecs": 20, "services": {"/dsy": {"discovery": {"uris": [")" +
                       base_ + R"(/dsy2"]}}, "/dsy2": {"rendezvous": {"uris": [")" + base_ +
                       R"(/rdv"]}}}, "audit": {"/rdv": [200]}, "rdv": {"/rdv": [)" + list + "]}" +
                       moreState_ + "}");
  }
  // The n-th poll (counted over every rendezvous of the test) gets the
  // action; earlier ones still held get nothing.
  void answer(size_t n, const std::string& action) {
    while (answers_.size() < n)
      answers_.push_back(R"({"poll": 30})");
    answers_.resize(n);
    answers_.push_back(R"({"poll": 30, "actions": [)" + action + "]}");
    publish();
  }
  // The index of the poll the live rendezvous holds open.
  size_t heldPoll() {
    size_t n = 0;
    EXPECT_TRUE(runUntil([&] {
      n = polls().size();
      return n > std::max(answers_.size(), pollsBefore_) || !owner_.failure.empty();
    })) << owner_.failure;
    return n - 1;
  }
  std::vector<ssltest::HttpsStandIn::Request> polls() const {
    std::vector<ssltest::HttpsStandIn::Request> out;
    for (const auto& r : service_->requests())
      if (r.path == "/rdv/1.6/peer") out.push_back(r);
    return out;
  }
  // The body of the n-th poll, once it came.
  BedPtr pollBody(size_t n) {
    BedPtr body;
    const bool came = runUntil([&] {
      std::vector<ssltest::HttpsStandIn::Request> p = polls();
      if (p.size() <= n) return !owner_.failure.empty();
      hosted::BedDecoder d(p[n].body.data(), int(p[n].body.size()));
      body = d.decodeValue();
      return true;
    });
    EXPECT_TRUE(came && body) << owner_.failure << service_->journal();
    return body;
  }
  // The server's finished offer of this kind ("rns/offer" or
  // "rns/data-relay-offer") in the poll after the complete action.
  BedPtr finishedOffer(const char* key, const char* completeType,
                       const std::string& extra = std::string()) {
    const size_t n = heldPoll();
    answer(n, R"([["/type", ["s", ")" + std::string(completeType) +
                  R"("]], ["rns/complete-correlation-id", ["i", 7]])" + extra + "]");
    BedPtr body = pollBody(n + 1);
    if (!body) return BedPtr();
    const BedMap& offer = body->asMap().get(key).asMap();
    EXPECT_FALSE(offer.get("rns/partial").asBool().value());
    EXPECT_EQ(offer.get("rns/complete-correlation-id").asInt().value(), 7);
    return body->asMap().getPtr(key);
  }
  static std::string opaque(const BedMap& map, const char* key) {
    const hosted::BedOpaque& o = map.get(key).asOpaque();
    return std::string(reinterpret_cast<const char*>(o.data()), size_t(o.length()));
  }
  // The server's key from its offer's application data.
  static std::string serverPsk(const BedMap& offer) {
    const hosted::BedOpaque& data = offer.get("any/application-data").asOpaque();
    hosted::BedDecoder d(data.data(), data.length());
    BedPtr map = d.decodeValue();
    return opaque(map->asMap(), "any/rfb-psk");
  }
  // A generation-5 viewer over the descriptor of a bridge to io; its wait
  // the fixture's unless given.
  std::unique_ptr<RfbTestClientV5> viewerOver(io::Io* io, const std::string& serverPsk,
                                              RfbTestClient::Wait waitWith = nullptr) {
    bridges_.push_back(std::make_unique<SocketBridge>(io));
    auto v = std::make_unique<RfbTestClientV5>(bridges_.back()->fd(),
                                               waitWith ? std::move(waitWith) : wait());
    v->realSuites = true;
    v->viewerKey = &serverKey();
    v->ownPsk = kCloudViewerPsk;
    v->serverPsk = serverPsk;
    return v;
  }
  RfbTestClient::ServerInit pskRoad(RfbTestClientV5& v) {
    RfbTestClientV5::Offer offer;
    offer.suites = {0x0602};
    offer.params = v.pskHintParams({0x0602});
    return v.connect(offer, RfbTestClientV5::kUserPasswd, "", kPassword);
  }
  // Through the peer-to-peer road up to the association at the viewer.
  // Null when it did not come (the failure recorded).
  CloudViewer* iceRoad(const std::string& attrs, std::string* psk,
                       const std::string& viewerHash = std::string(), int lossPercent = 0,
                       const std::string& completeExtra = std::string()) {
    BedPtr offer =
        finishedOffer("rns/offer", "rendezvous/peer/complete-offer-action", completeExtra);
    if (!offer) return nullptr;
    *psk = serverPsk(offer->asMap());
    viewers_.push_back(std::make_unique<CloudViewer>("127.0.0.2", lossPercent));
    CloudViewer* viewer = viewers_.back().get();
    const std::string hash = viewerHash.empty() ? CloudViewer::rsaHash(serverKey()) : viewerHash;
    plat::SharedPtr<BedMap> own = viewer->offer(CloudViewer::rfbAppData(kCloudViewerPsk, hash));
    const int64_t id = offer->asMap().get("rns/correlation-id").asInt().value();
    answer(polls().size() - 1, R"([["/type", ["s", "rendezvous/peer/peer-to-peer-connect-action"]],
        ["rns/from-principal-name", ["s", ")" +
                                   std::string(kViewerPrincipal) + R"("]],
        ["rns/correlation-id", ["i", )" +
                                   std::to_string(id) + R"(]],
        ["rns/offer", )" + json(*own) +
                                   "], " + attrs + "]");
    viewer->connect(offer->asMap());
    const bool up = runUntil([&] {
      return (viewer->io() && handover_.count > 0) || !viewer->why().empty() ||
             !owner_.failure.empty();
    });
    EXPECT_TRUE(up && viewer->io()) << viewer->why() << owner_.failure;
    return up && viewer->io() ? viewer : nullptr;
  }
  // The audit events that reached the stand-in.
  std::vector<std::string> audits() const {
    const std::string journal = service_->journal();
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1)
      if (journal.substr(at, end - at).find("/rdv/1.6/audit") != std::string::npos)
        out.push_back(journal.substr(at, end - at));
    return out;
  }

  ht::ProxyEnv proxyEnv_;
  std::unique_ptr<ssltest::HttpsStandIn> service_;
  std::string base_;
  std::vector<std::string> answers_;
  // Further services of the stand-in: ", " and their JSON entries.
  std::string moreState_;
  size_t pollsBefore_ = 0;
  std::unique_ptr<ht::TestConfig> store_;
  plat::SharedPtr<hosted::HostedClients> clients_;
  plat::SharedPtr<hosted::HostedDiscovery> discovery_;
  crypto::RsaPublicKeyGetter* keys_ = nullptr;
  std::unique_ptr<hosted::RfbOfferCallback> offerData_;
  plat::SharedPtr<LoopbackOfferManager> offers_;
  Owner owner_;
  Handover handover_;
  std::unique_ptr<hosted::HostedRendezvous> rdv_;
  std::vector<std::unique_ptr<CloudViewer>> viewers_;
  std::vector<std::unique_ptr<SocketBridge>> bridges_;
};

TEST_F(CloudRendezvous, PskSuiteOverIceReachesServerInit) {
  listen();
  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("", "ann@zel.invalid", {}), &psk);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(owner_.connecting, 1);
  EXPECT_TRUE(handover_.has("requiresPsk"));
  EXPECT_TRUE(handover_.has("requiresAuth"));
  EXPECT_TRUE(handover_.has("user=ann@zel.invalid"));
  EXPECT_FALSE(handover_.has("skipAuth"));
  // The English text: the user, then where from.
  EXPECT_EQ(handover_.name.rfind("ann@zel.invalid (from 127.0.0.2", 0), 0u) << handover_.name;
  EXPECT_EQ(rdv_->pendingConnections(), 0u);

  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  RfbTestClient::ServerInit si = pskRoad(*v);
  EXPECT_EQ(si.width, kW);
  EXPECT_EQ(v->chosenSuite, 0x0602);
  // The viewer's keys reach the desktop over the same path.
  for (uint32_t keysym : {0x61u, 0xff0du}) {
    v->keyEvent(true, keysym);
    v->keyEvent(false, keysym);
  }
  EXPECT_TRUE(runUntil([&] { return desktop_.keys.size() >= 2; }));
  EXPECT_EQ(desktop_.keys, (std::vector<uint32_t>{0x61u, 0xff0du}));

  // As cloud listening does once the connection counts as established.
  ASSERT_TRUE(handover_.hostedIo);
  const plat::MBuf<unsigned char> hash = handover_.hostedIo->secretHash();
  handover_.hostedIo->connectionEstablished();
  ASSERT_TRUE(runUntil([&] { return !audits().empty(); })) << service_->journal();
  runFor(200);
  std::vector<std::string> events = audits();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"(["event", "conn-success-v1"])"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"(["conn-method", "peer-to-peer"])"), std::string::npos) << events[0];
  std::unique_ptr<char[]> hash64(plat::base64Encode(hash.length(), hash.data()));
  EXPECT_NE(events[0].find(std::string(R"(["conn-secret-hash", ")") + hash64.get() + "\"]"),
            std::string::npos)
      << events[0];
}

// The viewer holds a key or a hash other than those of the two offers:
// the key exchange fails and the viewer never reaches ServerInit.
TEST_F(CloudRendezvous, WrongKeysFailTheKeyExchange) {
  struct Case {
    const char* name;
    bool wrongPsk;
    bool wrongHash;
  };
  for (const Case& c : {Case{"the server's key", true, false}, Case{"the RSA hash", false, true}}) {
    SCOPED_TRACE(c.name);
    listen();
    std::string psk;
    const std::string hash = c.wrongHash ? std::string(32, 'h') : std::string();
    CloudViewer* viewer = iceRoad(attributes("ann", "", {}), &psk, hash);
    ASSERT_TRUE(viewer);
    if (c.wrongPsk) psk[0] ^= 1;
    std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
    const size_t closedBefore = closes_.size();
    EXPECT_THROW(pskRoad(*v), ClientError);
    EXPECT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
    v.reset();
    viewers_.clear();
    bridges_.clear();
    forget();
  }
}

// Paints the desktop from seed; its pixels as the viewer's framebuffer
// holds them.
std::vector<uint8_t> paint(rfb::ManagedPixelBuffer& pb, int seed) {
  int stride = 0;
  uint8_t* data = pb.getPixelsRW(pb.getRect(), &stride);
  std::vector<uint8_t> out;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const uint32_t v = pb.getPF().pixelFromRgb(
          rfb::Rgb{(x * 37 + seed) & 255, (y * 11 + seed * 7) & 255, (x ^ y ^ seed) & 255},
          nullptr);
      std::memcpy(data + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
      out.insert(out.end(), p, p + 4);
    }
  return out;
}

// Both sides lose what they send at the rate, seeded; the association
// repairs it and every full update equals the desktop.
TEST_F(CloudRendezvous, IceUnderSeededLossKeepsEveryUpdateIntact) {
  for (int loss : {1, 5}) {
    SCOPED_TRACE(std::to_string(loss) + "% loss");
    // Lost packets wait for their retransmission: each case has its own
    // time limit.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    listen(loss);
    std::string psk;
    CloudViewer* viewer = iceRoad(attributes("ann", "", {}), &psk, std::string(), loss);
    ASSERT_TRUE(viewer);
    std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
    ASSERT_EQ(pskRoad(*v).width, kW);
    v->setPixelFormat(v->pf);
    v->setEncodings({0});
    for (int i = 0; i < 150; i++) {
      SCOPED_TRACE("update " + std::to_string(i));
      const std::vector<uint8_t> want = paint(desktop_.pb, i * 13 + loss);
      v->updateRequest(false, 0, 0, kW, kH);
      RfbTestClient::Message m;
      do {
        m = v->readMessage();
      } while (m.type != 0);
      ASSERT_EQ(v->fb, want);
    }
    EXPECT_GT(viewer->loss()->lost() + offers_->loss()->lost(), 0)
        << viewer->loss()->passed() << " " << offers_->loss()->passed();
    v.reset();
    viewers_.clear();
    bridges_.clear();
    forget();
  }
}

// A guest by code: asked for instead of authenticated.
TEST_F(CloudRendezvous, ParloConditionsAskTheDesktopUserInstead) {
  listen();
  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("guest", "", {"mfa", "parlo"}), &psk);
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(handover_.has("requiresQuery"));
  EXPECT_TRUE(handover_.has("skipAuth"));
  EXPECT_TRUE(handover_.has("parlo"));
  EXPECT_FALSE(handover_.has("requiresAuth"));
  EXPECT_TRUE(handover_.has("user=guest"));

  // The connection-code module's place: it asks the desktop user, who
  // lets the guest in.
  struct DesktopUser : svr::QueryConnHandler {
    void query(svr::SConn& conn) override {
      asked++;
      conn.queryConnectResult(kxauth::Permissions("f"), false);
    }
    void forget(svr::SConn&) override {}
    int asked = 0;
  } user;
  auto* queries =
      dynamic_cast<smisc::SModuleQueryConnect*>(core_->getServer()->getQueryConnHandler());
  ASSERT_TRUE(queries);
  queries->setDelegate(&user);
  struct Restore {
    smisc::SModuleQueryConnect* queries;
    ~Restore() { queries->setDelegate(nullptr); }
  } restore{queries};
  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  RfbTestClientV5::Offer offer;
  offer.suites = {0x0602};
  offer.params = v->pskHintParams({0x0602});
  // No method to choose: the guest is not authenticated.
  EXPECT_TRUE(v->authenticateUpToOffer(offer).empty());
  EXPECT_EQ(v->clientInit(true).width, kW);
  EXPECT_EQ(user.asked, 1);
}

TEST_F(CloudRendezvous, TheDataRelayRoadReachesServerInit) {
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("session-1", "relay secret");
  listen();
  BedPtr offer =
      finishedOffer("rns/data-relay-offer", "rendezvous/peer/complete-data-relay-offer-action");
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->asMap().get("rns/transient").asBool().value());
  const std::string psk = serverPsk(offer->asMap());
  const int64_t id = offer->asMap().get("rns/correlation-id").asInt().value();
  plat::MBuf<unsigned char> appData =
      CloudViewer::rfbAppData(kCloudViewerPsk, CloudViewer::rsaHash(serverKey()));
  const std::string channel = R"([["any/port", ["i", )" + std::to_string(relay.port()) +
                              R"(]], ["any/ip-address", ["o", "7f000001"]],
      ["rly/shared-secret", ["o", ")" +
                              hex("relay secret", 12) + R"("]],
      ["rly/session-id", ["o", ")" +
                              hex("session-1", 9) + R"("]]])";
  answer(polls().size() - 1, R"([["/type", ["s", "data-relay/channel/data-relay-connect-action"]],
      ["rns/from-principal-name", ["s", ")" +
                                 std::string(kViewerPrincipal) + R"("]],
      ["rns/correlation-id", ["i", )" +
                                 std::to_string(id) + R"(]],
      ["rly/channel-end-address", ["m", )" +
                                 channel + R"(]],
      ["any/application-data", ["o", ")" +
                                 hex(appData.data(), appData.length()) + "\"]], " +
                                 attributes("bob", "", {}) + "]");
  RelayViewer rv;
  hosted::DataRelayConnector connector(
      std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
      plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>("session-1"), 9),
      plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>("relay secret"), 12));
  connector.start(&rv);
  ASSERT_TRUE(runUntil([&] {
    return (rv.io && handover_.count > 0) || !rv.why.empty() || !owner_.failure.empty();
  })) << rv.why
      << owner_.failure;
  ASSERT_TRUE(rv.io) << rv.why;
  EXPECT_EQ(offers_->relayHost(), "127.0.0.1");
  EXPECT_TRUE(handover_.has("requiresAuth"));
  EXPECT_TRUE(handover_.has("user=bob"));
  EXPECT_EQ(handover_.name, "bob (relayed via 127.0.0.1)");

  std::unique_ptr<RfbTestClientV5> v = viewerOver(rv.io, psk);
  RfbTestClient::ServerInit si = pskRoad(*v);
  EXPECT_EQ(si.width, kW);
  v.reset();
  bridges_.clear();
  rv.io->shutdown(false, false);
}

// A relay for a peer-to-peer connection under way: the data-relay connect
// action names it by its secret hash, and that connection, not a new one,
// joins the relay.
TEST_F(CloudRendezvous, ARelayJoinsThePeerToPeerConnectionItNames) {
  hostedtest::DataRelayStandIn relay;
  ASSERT_TRUE(relay.start()) << relay.why();
  relay.addSession("session-2", "relay secret");
  listen();
  BedPtr offer = finishedOffer("rns/offer", "rendezvous/peer/complete-offer-action");
  ASSERT_TRUE(offer);
  const std::string psk = serverPsk(offer->asMap());
  // The viewer's checks never start: its direct path does not work.
  CloudViewer viewer("127.0.0.2");
  plat::SharedPtr<BedMap> own =
      viewer.offer(CloudViewer::rfbAppData(kCloudViewerPsk, CloudViewer::rsaHash(serverKey())));
  const int64_t id = offer->asMap().get("rns/correlation-id").asInt().value();
  size_t n = polls().size() - 1;
  answer(n, R"([["/type", ["s", "rendezvous/peer/peer-to-peer-connect-action"]],
      ["rns/from-principal-name", ["s", ")" +
                std::string(kViewerPrincipal) + R"("]],
      ["rns/correlation-id", ["i", )" +
                std::to_string(id) + R"(]],
      ["rns/offer", )" +
                json(*own) + "], " + attributes("ann", "", {}) + R"(],
      [["/type", ["s", "rendezvous/peer/complete-data-relay-offer-action"]],
       ["rns/complete-correlation-id", ["i", 8]]])");
  BedPtr body = pollBody(n + 1);
  ASSERT_TRUE(body);
  const BedMap& relayOffer = body->asMap().get("rns/data-relay-offer").asMap();
  ASSERT_FALSE(relayOffer.get("rns/partial").asBool().value());
  ASSERT_EQ(rdv_->pendingConnections(), 1u);
  hosted::HostedIo* underWay = rdv_->pending()[0]->hostedIo();
  ASSERT_TRUE(underWay);
  const plat::MBuf<unsigned char> hash = underWay->secretHash();

  BedMap relayData;
  relayData.set("any/peer-to-peer-secret-hash",
                hosted::makeBed<hosted::BedOpaque>(hash.data(), hash.length()));
  const plat::MBuf<unsigned char> encoded = hosted::encodeBed(relayData);
  const std::string channel = R"([["any/port", ["i", )" + std::to_string(relay.port()) +
                              R"(]], ["any/ip-address", ["o", "7f000001"]],
      ["rly/shared-secret", ["o", ")" +
                              hex("relay secret", 12) + R"("]],
      ["rly/session-id", ["o", ")" +
                              hex("session-2", 9) + R"("]]])";
  answer(n + 1, R"([["/type", ["s", "data-relay/channel/data-relay-connect-action"]],
      ["rns/from-principal-name", ["s", ")" +
                    std::string(kViewerPrincipal) + R"("]],
      ["rns/correlation-id", ["i", )" +
                    std::to_string(relayOffer.get("rns/correlation-id").asInt().value()) + R"(]],
      ["rly/channel-end-address", ["m", )" +
                    channel + R"(]],
      ["any/application-data", ["o", ")" +
                    hex(encoded.data(), encoded.length()) + "\"]], " + attributes("ann", "", {}) +
                    "]");
  RelayViewer rv;
  hosted::DataRelayConnector connector(
      std::make_unique<io::TcpConnector>("127.0.0.1", relay.port()),
      plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>("session-2"), 9),
      plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>("relay secret"), 12));
  connector.start(&rv);
  ASSERT_TRUE(runUntil([&] {
    return (rv.io && handover_.count > 0) || !rv.why.empty() || !owner_.failure.empty();
  })) << rv.why
      << owner_.failure;
  ASSERT_TRUE(rv.io) << rv.why;
  EXPECT_EQ(handover_.hostedIo, underWay);
  EXPECT_EQ(underWay->connectionKind(), 4);
  EXPECT_EQ(rdv_->pendingConnections(), 0u);

  std::unique_ptr<RfbTestClientV5> v = viewerOver(rv.io, psk);
  EXPECT_EQ(pskRoad(*v).width, kW);
  v.reset();
  bridges_.clear();
  rv.io->shutdown(false, false);
}

// A connection that cannot be set up is forgotten and polling goes on.
TEST_F(CloudRendezvous, AFailedConnectionIsForgotten) {
  listen();
  BedPtr offer =
      finishedOffer("rns/data-relay-offer", "rendezvous/peer/complete-data-relay-offer-action");
  ASSERT_TRUE(offer);
  const int64_t id = offer->asMap().get("rns/correlation-id").asInt().value();
  // Nobody listens on the discard port of loopback.
  const size_t n = polls().size() - 1;
  answer(n, R"([["/type", ["s", "data-relay/channel/data-relay-connect-action"]],
      ["rns/from-principal-name", ["s", ")" +
                std::string(kViewerPrincipal) + R"("]],
      ["rns/correlation-id", ["i", )" +
                std::to_string(id) + R"(]],
      ["rly/channel-end-address", ["m", [["any/port", ["i", 9]],
        ["any/ip-address", ["o", "7f000001"]], ["rly/shared-secret", ["o", "00"]],
        ["rly/session-id", ["o", "01"]]]]]])");
  ASSERT_TRUE(runUntil([&] { return owner_.connecting == 1; }));
  EXPECT_TRUE(runUntil([&] { return rdv_->pendingConnections() == 0 && polls().size() > n + 1; }));
  EXPECT_EQ(handover_.count, 0);
  EXPECT_EQ(owner_.failure, "");
  // The rendezvous is polling still.
  EXPECT_EQ(rdv_->state(), hosted::HostedRendezvous::kPolling);
}

std::vector<io::IpInfo> loopbackOnly() {
  return {io::IpInfo("127.0.0.1", 0)};
}

// The peer transport's own offer manager: its host address (Discovery
// names no STUN server, so no reflexive one) carries the checks.
TEST_F(CloudRendezvous, TheNativeOfferManagerCarriesTheConnection) {
  hosted::HostedStun::setLocalAddressSource(loopbackOnly);
  struct Restore {
    ~Restore() { hosted::HostedStun::setLocalAddressSource(nullptr); }
  } restore;
  plat::SharedPtr<hosted::HostedStun> stun(new hosted::HostedStun(discovery_));
  plat::SharedPtr<hosted::HostedTurn> turn(new hosted::HostedTurn(store_->config, clients_));
  listenWith(plat::SharedPtr<hosted::OfferManager>(new hosted::NativeOfferManager(stun, turn)));
  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("ann", "", {}), &psk);
  ASSERT_TRUE(viewer);
  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  EXPECT_EQ(pskRoad(*v).width, kW);
  ASSERT_TRUE(handover_.hostedIo);
  EXPECT_EQ(handover_.hostedIo->connectionKind(), 1);
  EXPECT_EQ(handover_.name.rfind("ann (from 127.0.0.2", 0), 0u) << handover_.name;
  v.reset();
  viewers_.clear();
  bridges_.clear();
  rdv_.reset();
}

// The service asks for a TURN offer: the offer manager is asked for a
// relayed one with what the action and the rendezvous know, and the
// connection comes about over it.
TEST_F(CloudRendezvous, ATurnOfferIsAskedForWithTheActionsBandwidth) {
  offers_ = plat::SharedPtr<LoopbackOfferManager>(new LoopbackOfferManager());
  listenWith(plat::SharedPtr<hosted::OfferManager>(offers_),
             hosted::HostedRendezvous::kPeerToPeer | hosted::HostedRendezvous::kUdpRelay);
  std::string psk;
  CloudViewer* viewer =
      iceRoad(attributes("ann", "", {}), &psk, std::string(), 0,
              R"(, ["rns/turn-offer", ["m", [["stn/transfer-bandwidth", ["i", 500]]]]])");
  ASSERT_TRUE(viewer);
  ASSERT_EQ(offers_->relayedOffers(), 1);
  const hosted::OfferManager::RelayedOfferRequest& r = offers_->lastRelayed();
  EXPECT_EQ(r.correlationId, 7);
  EXPECT_EQ(r.requestedBandwidth, 500);
  EXPECT_EQ(r.offeredTypes, 3);
  EXPECT_EQ(r.allowedTypes, 3);
  ASSERT_FALSE(r.serviceUri.isNull());
  EXPECT_EQ(std::string(r.serviceUri.get()), base_ + "/rdv");
  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  EXPECT_EQ(pskRoad(*v).width, kW);
}

// Offers made one after the other carry consecutive 59-bit identifiers,
// whichever record makes them.
TEST_F(CloudRendezvous, OffersCarryConsecutiveCorrelationIds) {
  listen();
  std::vector<int64_t> ids;
  for (const char* kind : {"p2p", "relay", "p2p"}) {
    SCOPED_TRACE(kind);
    const bool p2p = std::string(kind) == "p2p";
    BedPtr offer = p2p ? finishedOffer("rns/offer", "rendezvous/peer/complete-offer-action")
                       : finishedOffer("rns/data-relay-offer",
                                       "rendezvous/peer/complete-data-relay-offer-action");
    ASSERT_TRUE(offer);
    ids.push_back(offer->asMap().get("rns/correlation-id").asInt().value());
  }
  constexpr int64_t kTop = int64_t(1) << 59;
  for (size_t i = 1; i < ids.size(); i++)
    EXPECT_EQ(ids[i], (ids[i - 1] + 1) % kTop);
  for (int64_t id : ids) {
    EXPECT_GE(id, 0);
    EXPECT_LT(id, kTop);
  }
}

// Generation 6 over the cloud path: the video of the screen arrives on the
// media channel beside the association, sealed under the PSK suite's keys,
// and paints what the desktop shows, before and after a change.
TEST_F(CloudRendezvous, GenerationSixVideoOfTheScreenArrivesOverIce) {
  listen();
  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("ann", "", {}), &psk);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(viewer->dgramSwitch());
  const std::vector<uint8_t> screen = paint(desktop_.pb, 5);

  struct MediaIn : io::DgramHandler {
    void dgramReadable(io::Dgram* d) override {
      for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
        got.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
    }
    std::vector<std::string> got;
  } in;
  io::PortDgram media(viewer->dgramSwitch(), rfb::Connection::kMediaPort,
                      rfb::Connection::kMediaPort);
  media.setHandler(&in);
  struct Unset {
    io::PortDgram& media;
    ~Unset() { media.setHandler(nullptr); }
  } unset{media};

  bridges_.push_back(std::make_unique<SocketBridge>(viewer->io()));
  rfbtest::RfbTestClientV6 c(bridges_.back()->fd(), wait());
  c.realSuites = true;
  c.viewerKey = &serverKey();
  c.ownPsk = kCloudViewerPsk;
  c.serverPsk = psk;
  rfbtest::SealedMedia sealed(
      c,
      [&] {
        std::vector<std::string> out;
        out.swap(in.got);
        return out;
      },
      [&](const std::string& d) {
        io::DgramBuf b{int32_t(d.size()), reinterpret_cast<const unsigned char*>(d.data())};
        media.send(1, &b);
      });
  RfbTestClientV5::Offer offer;
  offer.suites = {0x0602};
  offer.params = c.pskHintParams({0x0602});
  c.authenticate(offer, RfbTestClientV5::kUserPasswd, "", kPassword);
  const rfbtest::RfbTestClientV6::ServerInitV6 si =
      c.clientInitV6(true, rfbtest::mediaOffer(false));
  EXPECT_NE(si.sdp.find("m=video"), std::string::npos) << si.sdp;
  std::string want(screen.begin(), screen.end());
  EXPECT_TRUE(runUntil([&] {
    sealed.receive();
    return sealed.picture(kW, kH) == want;
  })) << sealed.packets
      << " packets, " << sealed.decodeErrors << " not decoded";
  // And after a change of the screen.
  const std::vector<uint8_t> changed = paint(desktop_.pb, 11);
  want.assign(changed.begin(), changed.end());
  rfb::UpdateInfo change;
  change.changed = rfb::Region(desktop_.pb.getRect());
  core_->getServer()->addUpdate(change);
  EXPECT_TRUE(runUntil([&] {
    sealed.receive();
    return sealed.picture(kW, kH) == want;
  })) << sealed.packets
      << " packets, " << sealed.decodeErrors << " not decoded";
  EXPECT_GT(sealed.packets, 0);
  EXPECT_EQ(sealed.sequenceErrors, 0);
  EXPECT_EQ(sealed.decodeErrors, 0);
  EXPECT_EQ(sealed.unopened, 0);
}

std::string hexText(const std::string& s) {
  return hex(s.data(), int(s.size()));
}

// The road through a real TURN relay (Debian's coturn behind the cloud-form
// front): the service asks for a relayed offer, the peer transport's offer
// manager reserves and allocates it, the viewer reaches the relayed address
// only, and the connection reaches the core named by the relay and the
// viewer's address the relay saw, then ServerInit over the PSK suite.
TEST_F(CloudRendezvous, TheRoadThroughATurnRelayReachesServerInit) {
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  // Loopback is where the relay is.
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  const hostedtest::TurnFrontOptions& fo = front.options();
  moreState_ =
      R"(, "turn": {"/rdv": {"statuses": [200], "reply": ["m", [["rns/turn-params", ["m", [)"
      R"(["stn/att-access-token", ["o", ")" +
      hexText(fo.accessToken) + R"("]], ["stn/att-username", ["s", ")" + fo.userName +
      R"("]], ["stn/mac-key", ["o", ")" + hexText(fo.macKey) + R"("]], ["any/port", ["i", )" +
      std::to_string(front.address().getPort()) +
      R"(]], ["any/ip-address", ["o", "7f000001"]]]]], ["stn/transfer-bandwidth", ["i", 2500000]]]]}})";
  publish();
  hosted::HostedStun::setLocalAddressSource(loopbackOnly);
  struct Restore {
    ~Restore() { hosted::HostedStun::setLocalAddressSource(nullptr); }
  } restore;
  plat::SharedPtr<hosted::HostedStun> stun(new hosted::HostedStun(discovery_));
  plat::SharedPtr<hosted::HostedTurn> turn(new hosted::HostedTurn(store_->config, clients_));
  listenWith(plat::SharedPtr<hosted::OfferManager>(new hosted::NativeOfferManager(stun, turn)),
             hosted::HostedRendezvous::kPeerToPeer | hosted::HostedRendezvous::kUdpRelay);

  BedPtr offer =
      finishedOffer("rns/offer", "rendezvous/peer/complete-offer-action",
                    R"(, ["rns/turn-offer", ["m", [["stn/transfer-bandwidth", ["i", 500]]]]])");
  ASSERT_TRUE(offer) << coturn.log();
  const BedMap& serverOffer = offer->asMap();
  // The viewer tries the relayed address alone.
  BedMap viaRelay;
  viaRelay.set("rns/shared-secret", serverOffer.getPtr("rns/shared-secret"));
  plat::SharedPtr<hosted::BedSeq> relayed(new hosted::BedSeq());
  int relayedPort = 0;
  for (const BedPtr& a : serverOffer.getSeq("rns/peer-addresses")) {
    const hosted::PeerAddress address = hosted::PeerAddress::decode(*a);
    if (address.kind() != 2) continue;
    relayed->append(a);
    relayedPort = address.address().port();
  }
  ASSERT_EQ(relayed->end() - relayed->begin(), 1) << json(serverOffer);
  viaRelay.set("rns/peer-addresses", BedPtr(relayed));

  const std::string psk = serverPsk(serverOffer);
  viewers_.push_back(std::make_unique<CloudViewer>("127.0.0.2"));
  CloudViewer* viewer = viewers_.back().get();
  plat::SharedPtr<BedMap> own =
      viewer->offer(CloudViewer::rfbAppData(kCloudViewerPsk, CloudViewer::rsaHash(serverKey())));
  const int64_t id = serverOffer.get("rns/correlation-id").asInt().value();
  answer(polls().size() - 1, R"([["/type", ["s", "rendezvous/peer/peer-to-peer-connect-action"]],
      ["rns/from-principal-name", ["s", ")" +
                                 std::string(kViewerPrincipal) + R"("]],
      ["rns/correlation-id", ["i", )" +
                                 std::to_string(id) + R"(]],
      ["rns/offer", )" + json(*own) +
                                 "], " + attributes("ann", "", {}) + "]");
  viewer->connect(viaRelay);
  ASSERT_TRUE(runUntil([&] {
    return (viewer->io() && handover_.count > 0) || !viewer->why().empty() ||
           !owner_.failure.empty();
  })) << coturn.log();
  ASSERT_TRUE(viewer->io()) << viewer->why() << owner_.failure;
  ASSERT_TRUE(handover_.hostedIo);
  EXPECT_EQ(handover_.hostedIo->connectionKind(), 2);
  // Via the relayed address, to the viewer as the relay saw it; in the
  // endpoint texts' form.
  EXPECT_EQ(handover_.name, "ann (relayed via 127.0.0.1::" + std::to_string(relayedPort) +
                                " to 127.0.0.2::" + std::to_string(viewer->sender().port()) + ")");
  EXPECT_FALSE(handover_.hostedIo->pathVia().isNull());
  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  EXPECT_EQ(pskRoad(*v).width, kW);
  v.reset();
  viewers_.clear();
  bridges_.clear();
  rdv_.reset();
}

// The server program's core joined to the cloud: the cloud modules over a
// join manager whose record is the test's, and the UI program's end of the
// core's channel.
class CloudModulesOnTheCore : public CloudRendezvous {
 protected:
  void SetUp() override {
    CloudRendezvous::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    store = std::make_unique<os::PersistentStoreFile>((tmp / "store").c_str());
    bed = std::make_unique<hostedremoteaccess::PersistedBed>(store.get(), false, nullptr);
    hostedremoteaccess::SCredentialsData d;
    d.team.id = plat::String("team-1");
    d.team.name = plat::String("Team One");
    d.serverId = plat::String("srv-1");
    d.serverName = plat::String("host-a");
    d.serverSecret = plat::String("server-secret");
    d.principal = plat::String("server-principal");
    d.principalPassword = plat::String("secret-password");
    // Nothing to renew while the test runs.
    d.renewFrom = plat::parseIsoTimeOrThrow("2999-01-01T00:00:00Z");
    bed->write(*d.toBed());
    caps =
        std::make_unique<hostedremoteaccess::CapsClient>(store_->config, clients_.get(), nullptr);
    join = std::make_unique<hostedremoteaccess::JoinMgr>(nullptr, store_->config, caps.get(),
                                                         bed.get(), kUpdateId);
    int ends[2];
    os::makeSocketPair(ends);
    core_->getUiComms()->attach(new io::FdIo(ends[0]));
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(ends[1])));
  }
  void TearDown() override {
    // Before the offer data the listener uses go.
    while (!modules.empty()) {
      core_->addModule(modules.back().get(), false);
      modules.pop_back();
    }
    CloudRendezvous::TearDown();
    uiPeer.removeReader(&ui);
  }
  template <class M>
  M* add(M* module) {
    modules.emplace_back(module);
    core_->addModule(module, true);
    return module;
  }
  void uiSend(const std::string& name, const std::string& body) {
    rdr::OutStreamV4& out = uiPeer.writeMsg(name.c_str());
    out.writeBytes(body.data(), int(body.size()));
    out.endMsg(true);
  }

  static constexpr const char* kUpdateId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  zeltest::TempDir tmp{"zel-cloud-road"};
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<hostedremoteaccess::PersistedBed> bed;
  std::unique_ptr<hostedremoteaccess::CapsClient> caps;
  std::unique_ptr<hostedremoteaccess::JoinMgr> join;
  std::vector<std::unique_ptr<score::SModule>> modules;
  scoretest::UiRecorder ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
};

// Cloud listening as the server runs it: the module's own listener (the
// peer transport's offer manager on loopback) polls the stand-in; the
// connection reaches the RFB server marked "CloudAccess", and the module,
// not the test, reports it established once the viewer is in.
TEST_F(CloudModulesOnTheCore, CloudListeningAuditsTheConnectionOnceTheViewerIsIn) {
  hosted::HostedStun::setLocalAddressSource(loopbackOnly);
  struct Restore {
    ~Restore() { hosted::HostedStun::setLocalAddressSource(nullptr); }
  } restore;
  auto* cloudJoin = add(new hostedremoteaccess::SModuleCloudJoin(core_.get(), join.get()));
  auto* access = add(new hostedremoteaccess::SModuleCloudAccess(core_.get(), nullptr, join.get(),
                                                                cloudJoin, offerData_.get(), true));
  ASSERT_TRUE(runUntil([&] { return access->listener() != nullptr; }));
  // What reached the module, on its way to the core.
  handover_.next = access;
  access->listener()->setAcceptor(&handover_);

  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("", "ann@zel.invalid", {}), &psk);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(handover_.hostedIo);
  EXPECT_EQ(handover_.hostedIo->connectionKind(), 1);
  EXPECT_TRUE(handover_.has("requiresPsk"));
  svr::SConn* conn = core_->getServer()->findConnection(handover_.hostedIo);
  ASSERT_TRUE(conn);
  EXPECT_TRUE(conn->getIo()->hasFlag("CloudAccess"));
  runFor(100);
  EXPECT_TRUE(audits().empty()) << "not before the viewer is in";

  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk);
  EXPECT_EQ(pskRoad(*v).width, kW);
  const plat::MBuf<unsigned char> hash = handover_.hostedIo->secretHash();
  ASSERT_TRUE(runUntil([&] { return !audits().empty(); })) << service_->journal();
  // A second one would have come meanwhile.
  runFor(300);
  std::vector<std::string> events = audits();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"(["event", "conn-success-v1"])"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"(["conn-method", "peer-to-peer"])"), std::string::npos) << events[0];
  std::unique_ptr<char[]> hash64(plat::base64Encode(hash.length(), hash.data()));
  EXPECT_NE(events[0].find(std::string(R"(["conn-secret-hash", ")") + hash64.get() + "\"]"),
            std::string::npos)
      << events[0];
  v.reset();
  viewers_.clear();
  bridges_.clear();
}

std::string text8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

// A guest by code with the connection-code module itself: the desktop
// user is asked in the UI program with the name and e-mail the service
// gave for the viewer, lets it in, and the viewer reaches ServerInit
// without authenticating.
TEST_F(CloudModulesOnTheCore, AGuestByCodeIsLetInByTheDesktopUser) {
  auto* queries =
      dynamic_cast<smisc::SModuleQueryConnect*>(core_->getServer()->getQueryConnHandler());
  ASSERT_TRUE(queries);
  add(new hostedremoteaccess::SModuleParlo(core_.get(), join.get(), queries));
  listen();
  std::string psk;
  CloudViewer* viewer = iceRoad(attributes("guest", "guest@zel.invalid", {"parlo"}), &psk);
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(handover_.has("requiresQuery"));
  EXPECT_TRUE(handover_.has("skipAuth"));

  // The desktop user answers once asked, while the viewer waits.
  bool answered = false;
  RfbTestClient::Wait inner = wait();
  std::unique_ptr<RfbTestClientV5> v = viewerOver(viewer->io(), psk, [&] {
    if (!answered && ui.count("parloQuery") > 0) {
      answered = true;
      uiSend("parloQueryResult", text8("v") + std::string(1, '\1'));
    }
    return inner();
  });
  RfbTestClientV5::Offer offer;
  offer.suites = {0x0602};
  offer.params = v->pskHintParams({0x0602});
  // No method to choose: the guest is not authenticated.
  EXPECT_TRUE(v->authenticateUpToOffer(offer).empty());
  EXPECT_EQ(v->clientInit(true).width, kW);
  // With what the desktop user granted.
  ASSERT_TRUE(handover_.hostedIo);
  svr::SConn* conn = core_->getServer()->findConnection(handover_.hostedIo);
  ASSERT_TRUE(conn && conn->session());
  EXPECT_EQ(std::string(conn->session()->permissions.toString()),
            std::string(kxauth::Permissions("v").toString()));
  ASSERT_EQ(ui.count("parloQuery"), 1u);
  EXPECT_EQ(ui.bodies("parloQuery")[0], text8("guest") + text8("guest@zel.invalid"));
  EXPECT_EQ(ui.count("parloQueryCancel"), 0u);
  v.reset();
  viewers_.clear();
  bridges_.clear();
}

}  // namespace
