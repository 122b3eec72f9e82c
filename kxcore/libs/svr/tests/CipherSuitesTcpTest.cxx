// The RFB server of one desktop on generation 5 over TCP on loopback: the
// server's cipher-factory manager with the RA4, RA4ne, RA4-PSK and SignOnly
// factories, viewers of each suite at once with the user-name and password
// method, updates that decode to the desktop's pixels.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoopbackListener.h"
#include "PskFlags.h"
#include "RfbTestClientV5.h"
#include "SvrTestUtil.h"
#include "TestAuth.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogSrc.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/cipherSuites.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SCipherSignOnly.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "svr/SServerRfb.h"
#include "svr/ServerFactoryMgrs.h"

namespace rfbtest {
namespace {

constexpr int kW = 80, kH = 48;

// A desktop whose pixels change through its update scheduler.
class Desktop : public agent::SDesktop {
 public:
  // The server pointer is still null here, so this first paint fills the pixels without scheduling
  // an update.
  Desktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) { paint(0); }
  void start(agent::SServer* s) override {
    starts++;
    server = s;
    scheduler.setServer(s);
    s->setPixelBuffer(&pb);
  }
  // After this, paint still changes the pixels but tells nobody, until a new start sets the server
  // again.
  void stop() override {
    stops++;
    scheduler.setServer(nullptr);
    server = nullptr;
  }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  // Records presses and drops releases, so the tests can count one entry for each key pressed.
  void keyEvent(uint32_t keysym, bool down) override {
    if (down) keys.push_back(keysym);
  }
  void pointerEvent(const plat::Point&, int, bool) override {}
  void clientCutText(uint32_t, const char*) override {}
  // The pattern depends on position and seed, so shifted or stale pixels show up in a comparison.
  // For x = 10, y = 2 and seed 5, red is 55, green 6 + 55 = 61 and blue 10 ^ 2 ^ 5 = 13.
  void paint(int seed, rfb::Rect r = rfb::Rect(0, 0, kW, kH)) {
    int stride = 0;
    // The stride counts pixels, not bytes, which is why the offsets here and in pixels() are
    // multiplied by 4.
    uint8_t* data = pb.getPixelsRW(pb.getRect(), &stride);
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++) {
        uint32_t v = pb.getPF().pixelFromRgb(
            rfb::Rgb{(x * 5 + seed) & 255, (y * 3 + seed * 11) & 255, (x ^ y ^ seed) & 255},
            nullptr);
        std::memcpy(data + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
      }
    if (server) {
      scheduler.addChanged(r);
      scheduler.scheduleUpdate();
    }
  }
  // Packs the rows without stride padding, 80 * 4 = 320 bytes each and 15360 in total, so the
  // result can be compared directly with a viewer's framebuffer.
  std::vector<uint8_t> pixels() {
    int stride = 0;
    const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
    std::vector<uint8_t> out;
    for (int y = 0; y < kH; y++)
      out.insert(out.end(), data + size_t(y) * size_t(stride) * 4,
                 data + (size_t(y) * size_t(stride) + kW) * 4);
    return out;
  }
  rfb::ManagedPixelBuffer pb;
  agent::UpdateScheduler scheduler;
  agent::SServer* server = nullptr;
  int starts = 0, stops = 0;
  std::vector<uint32_t> keys;
};

// Generating an RSA key is slow, so one key is made on first use and shared by the server's key
// source and the viewers. The modulus size stays set in the global configuration afterwards.
crypto::RsaPrivateKey& key2048() {
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    plat::Configuration::global()->setParam("RsaModulusBits", "2048", plat::kPriorityPreference);
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    // The callback does nothing, because the key is taken as complete as soon as this call
    // returns.
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

// Answers from within the request, so no request is ever left waiting and cancel has nothing to
// do.
struct KeySource : crypto::RsaPrivateKeyGetter {
  void getPrivateKey(crypto::RsaPrivateKeyReady* w) override { w->keyReady(key2048()); }
  void cancel(crypto::RsaPrivateKeyReady*) override {}
};

// The two keys differ, so that mixing up the viewer's and the server's role cannot go unnoticed.
// Both are 32 characters long.
const std::string kViewerPsk = "the viewer's pre-shared key ....";
const std::string kServerPsk = "the server's pre-shared key ....";

struct Fixture : rfbtest::TestLoop {
  Fixture()
      : TestLoop(std::chrono::seconds(30)),
        ra4(&ciphers, &keys),
        ne(&ciphers, &keys),
        psk(&ciphers, &keys),
        sign(&ciphers, &keys) {
    ciphers.allow256 = true;
    // Runs after the four factories have been constructed with this manager, and after allow256 is
    // set, since the list names 256-bit suites.
    ciphers.applyPolicy(
        "RA4_128,RA4_256,RA4b_256,RA4ne_128,RA4-PSK_128,RA4-PSK_256,RA4b-PSK_256,SignOnly");
    server = std::make_unique<svr::SServerRfb>("cipher desktop", &desktop, &secTypes, &ciphers,
                                               &auth.protoFactory);
  }
  ~Fixture() {
    // The server goes first, while the desktop, keys and factories it was given still exist, and
    // the loop settles before the viewers' sockets are closed.
    server.reset();
    settle();
    for (int fd : clientFds)
      close(fd);
  }
  // A viewer socket accepted into the server with these Io flags.
  int connect(const std::vector<std::string>& flags) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    auto* io = new io::FdIo(serverFd);
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    // Endpoint and pointer are noted before the Io is handed over. Each connect overwrites them,
    // so a test has to pick them up before the next one.
    lastEndpoint = io->myEndpoint().get();
    lastIo = io;
    // Ownership passes to the server here, so the flags have to be in place before this call.
    server->ioAccept(io::IoPtr(io));
    clientFds.push_back(fd);
    return fd;
  }

  // Members are destroyed in reverse order, so the desktop, the key source and the cipher manager
  // outlive the factories and the server that point to them.
  Desktop desktop;
  KeySource keys;
  rfbsec::SSecTypeFactoryMgr secTypes;
  svr::SCipherFactoryMgr ciphers;
  rfbsec::SCipherRA4Factory ra4;
  rfbsec::SCipherRA4neFactory ne;
  rfbsec::SCipherRA4PskFactory psk;
  rfbsec::SCipherSignOnlyFactory sign;
  TestAuth auth;
  std::unique_ptr<svr::SServerRfb> server;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
  std::string lastEndpoint;
  io::Io* lastIo = nullptr;  // not owned: the server's, while its viewer is connected
};

// The pre-shared key flags of a connection whose viewer holds key2048().
std::vector<std::string> pskFlags() {
  return svrtest::pskFlags(key2048(), kServerPsk, kViewerPsk);
}

TEST(CipherSuitesTcp, ViewersOfEverySuiteAtOnceSeeTheDesktop) {
  Fixture f;
  struct Case {
    uint16_t suite;
    int encoding;
  };
  // The encodings alternate between raw (0) and ZRLE (16), so both run over several ciphers. Bit
  // 0x400 marks the pre-shared key suites: it is set in 0x0602, 0x0703 and 0x0F03, but not in
  // 0x0B03.
  const Case cases[] = {{0x0202, 0}, {0x0303, 16}, {0x0B03, 0}, {0x0204, 16},
                        {0x0602, 0}, {0x0703, 16}, {0x0F03, 0}, {0x0101, 16}};
  std::vector<std::unique_ptr<RfbTestClientV5>> viewers;
  for (const Case& c : cases) {
    SCOPED_TRACE(rfb::cipherSuiteName(c.suite).str());
    std::vector<std::string> flags = {"secureTransport"};
    // Replaces "secureTransport" instead of adding to it, so the pre-shared key viewers connect
    // without that flag.
    if (c.suite & 0x400) flags = pskFlags();
    auto v = std::make_unique<RfbTestClientV5>(f.connect(flags), f.wait());
    v->realSuites = true;
    v->viewerKey = &key2048();
    v->ownPsk = kViewerPsk;
    v->serverPsk = kServerPsk;
    v->serverEndpoint = f.lastEndpoint;
    RfbTestClientV5::Offer offer;
    // With a single suite on offer the server cannot fall back to another, so a suite that does
    // not work fails the connection.
    offer.suites = {c.suite};
    if (c.suite & 0x400) offer.params = v->pskHintParams({c.suite});
    RfbTestClient::ServerInit si;
    try {
      si = v->connect(offer);
    } catch (ClientError& e) {
      FAIL() << e.what();
    }
    EXPECT_EQ(v->chosenSuite, c.suite);
    EXPECT_EQ(si.width, kW);
    EXPECT_EQ(si.height, kH);
    EXPECT_EQ(si.name, "cipher desktop");
    // Holds on each round: the first viewer starts the desktop and later ones join it without a
    // second start.
    EXPECT_EQ(f.desktop.starts, 1);
    if (c.suite == 0x0101) {
      EXPECT_TRUE(v->signatureVerified);
    }
    v->setPixelFormat(v->pf);
    v->setEncodings({c.encoding});
    v->updateRequest(false, 0, 0, kW, kH);
    RfbTestClient::Message m;
    try {
      m = readUpdate(*v);
    } catch (ClientError& e) {
      FAIL() << e.what();
    }
    ASSERT_FALSE(m.rects.empty());
    EXPECT_EQ(m.rects[0].encoding, c.encoding);
    EXPECT_EQ(v->fb, f.desktop.pixels());
    // The viewer's index is added to 0x41, giving 0x41 to 0x48 over the eight viewers. Moving the
    // viewer into the vector afterwards keeps its connection open while the others join.
    v->keyEvent(true, 0x41 + uint32_t(viewers.size()));
    viewers.push_back(std::move(v));
  }
  EXPECT_EQ(f.server->authenticatedCount(), int(std::size(cases)));
  // Key events are still in flight when the viewers have written them, so the loop has to run
  // until all eight have arrived.
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.keys.size() == std::size(cases); }));
  // A change reaches every viewer as an incremental update.
  for (auto& v : viewers)
    v->updateRequest(true, 0, 0, kW, kH);
  // Only this area changes, yet whole framebuffers are compared below, so pixels outside it must
  // have survived from the first update.
  f.desktop.paint(5, rfb::Rect(8, 4, 60, 40));
  for (size_t i = 0; i < viewers.size(); i++) {
    SCOPED_TRACE(rfb::cipherSuiteName(cases[i].suite).str());
    readUpdate(*viewers[i]);
    EXPECT_EQ(viewers[i]->fb, f.desktop.pixels());
  }
  // Shutdown ends the connections but keeps the descriptors valid, since the fixture's destructor
  // closes them.
  for (int fd : f.clientFds)
    shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
  EXPECT_EQ(f.desktop.stops, 1);
}

// Walks the linked list of registered sources, so the capture needs no list of names that could
// fall behind.
std::vector<std::string> allLogSources() {
  std::vector<std::string> names;
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
    names.emplace_back(s->getName());
  return names;
}

TEST(CipherSuitesTcp, PskKeysLeaveTheFlagsAfterTheExchangeAndNeverReachTheLogs) {
  // Constructed before the fixture, so it also captures what the server logs while being set up
  // and torn down.
  plattest::LogCapture log(allLogSources(), INT_MAX);
  Fixture f;
  std::vector<std::string> flags = pskFlags();
  ASSERT_EQ(flags.size(), 3u);
  std::vector<std::string> secrets;
  for (const std::string& flag : flags)
    secrets.push_back(flag.substr(flag.find('=') + 1));
  // Two flags that carry no key: they have to survive the exchange, which shows that the removal
  // is selective.
  flags.push_back("requiresPsk");
  flags.push_back("user=anna");
  RfbTestClientV5 v(f.connect(flags), f.wait());
  io::Io* serverIo = f.lastIo;
  v.realSuites = true;
  v.viewerKey = &key2048();
  v.ownPsk = kViewerPsk;
  v.serverPsk = kServerPsk;
  RfbTestClientV5::Offer offer;
  offer.suites = {0x0602};
  offer.params = v.pskHintParams({0x0602});
  RfbTestClient::ServerInit si;
  try {
    si = v.connect(offer);
  } catch (ClientError& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(v.chosenSuite, 0x0602);
  EXPECT_EQ(si.name, "cipher desktop");
  std::vector<std::string> left;
  for (const plat::String& flag : serverIo->getFlags())
    left.emplace_back(flag.str());
  // The comparison is exact, so it fails if a key flag remains, if another flag is lost or if the
  // order changes. It runs while the viewer is connected, as the Io belongs to the server.
  EXPECT_EQ(left, (std::vector<std::string>{"requiresPsk", "user=anna"}));
  v.setPixelFormat(v.pf);
  v.setEncodings({0});
  v.updateRequest(false, 0, 0, kW, kH);
  try {
    readUpdate(v);
  } catch (ClientError& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(v.fb, f.desktop.pixels());
  // Without this check an empty capture would let the search for secrets pass without having
  // looked at anything.
  EXPECT_FALSE(log.lines.empty());
  for (const std::string& secret : secrets) {
    EXPECT_FALSE(log.contains(secret)) << log.all();
  }
  for (int fd : f.clientFds)
    shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
}

TEST(CipherSuitesTcp, OfferFollowsTheTransportAndTheKeys) {
  // Without "secureTransport" SignOnly is not offered; without pre-shared
  // keys the PSK suites are not: the viewer's choice falls to RA4_128.
  Fixture f;
  auto v = std::make_unique<RfbTestClientV5>(f.connect({}), f.wait());
  v->realSuites = true;
  v->viewerKey = &key2048();
  v->ownPsk = kViewerPsk;
  v->serverPsk = kServerPsk;
  RfbTestClientV5::Offer offer;
  // The expected suite is listed last and the hints for 0x0602 are supplied, so the viewer itself
  // gives no reason to pass over the first two.
  offer.suites = {0x0101, 0x0602, 0x0202};
  offer.params = v->pskHintParams({0x0602});
  ASSERT_NO_THROW(v->connect(offer));
  EXPECT_EQ(v->chosenSuite, 0x0202);
}

}  // namespace
}  // namespace rfbtest
