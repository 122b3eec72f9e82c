// One RFB server of one test desktop over TCP on loopback: several viewers
// at once through the real security types, updates that decode to the
// desktop's pixels, input through permissions to the desktop, sharing,
// query-connect, time-outs, the blacklist and the phases.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "LoopbackListener.h"
#include "SecTypeViewer.h"
#include "SvrTestUtil.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "http/HttpHelpers.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/ConnNotifier.h"
#include "svr/KeyRemapper.h"
#include "svr/QueryConnHandler.h"
#include "svr/SAnalytics.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "svr/UserAgentSource.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace rfbtest {
// The server gives its viewers the User-Agent text that the programs
// install at start-up; these tests stand in for the program.
const int kUserAgentSourceInstalled = (svr::setUserAgentSource(http::userAgent), 0);

namespace {

constexpr int kPriority = plat::kPriorityPreference;
constexpr int kW = 96, kH = 64;

void setParam(const char* name, const char* value) {
  plat::Configuration::global()->setParam(name, value, kPriority);
}

// Parameters set for one test and removed after it, telling their
// watchers (cached copies would keep the test's value).
struct Params {
  ~Params() {
    for (const char* n : names)
      plat::Configuration::global()->findParam(n)->unset(kPriority, true);
  }
  void set(const char* name, const char* value) {
    setParam(name, value);
    names.push_back(name);
  }
  std::vector<const char*> names;
};

void setPassword(const char* text) {
  svr::passwordParam().unset(kPriority, false);
  if (!text) return;
  plat::MBuf<unsigned char> v = svr::ZelAuthUtil::encodePassword(text, true);
  svr::passwordParam().setValue(v.length(), v.data(), kPriority);
}

// A desktop whose pixels the test changes through its update scheduler and
// which records the input that reaches it.
class TestDesktop : public agent::SDesktop, private agent::UpdateScheduler::Callback {
 public:
  explicit TestDesktop(int w = kW, int h = kH)
      : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, w, h)), scheduler(this) {
    paint(0, pb.getRect());
  }
  void start(agent::SServer* s) override {
    starts++;
    server = s;
    scheduler.setServer(s);
    if (!failStart) s->setPixelBuffer(&pb);
  }
  void stop() override {
    stops++;
    scheduler.setServer(nullptr);
    server = nullptr;
  }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  bool busy() override { return busyNow; }
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t keysym, bool down) override { keys.push_back({keysym, down}); }
  void pointerEvent(const plat::Point& p, int mask, bool) override {
    pointers.push_back({p.x, p.y, mask});
  }
  void clientCutText(uint32_t length, const char* text) override {
    cutTexts.emplace_back(text, length);
  }
  // A pattern that depends on seed, then a change of the rectangle r.
  void paint(int seed) { paint(seed, pb.getRect()); }
  void paint(int seed, rfb::Rect r) {
    int stride = 0;
    uint8_t* data = pb.getPixelsRW(pb.getRect(), &stride);
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++) {
        uint32_t v = pb.getPF().pixelFromRgb(
            rfb::Rgb{(x * 3 + seed) & 255, (y * 5 + seed * 7) & 255, (x + y + seed) & 255},
            nullptr);
        std::memcpy(data + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
      }
    if (server) {
      scheduler.addChanged(r);
      scheduler.scheduleUpdate();
    }
  }
  std::vector<uint8_t> pixels() {
    int stride = 0;
    const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
    std::vector<uint8_t> out;
    for (int y = 0; y < pb.height(); y++)
      out.insert(out.end(), data + size_t(y) * size_t(stride) * 4,
                 data + (size_t(y) * size_t(stride) + size_t(pb.width())) * 4);
    return out;
  }
  struct Key {
    uint32_t keysym;
    bool down;
    bool operator==(const Key&) const = default;
  };
  struct Pointer {
    int x, y, mask;
  };
  rfb::ManagedPixelBuffer pb;
  agent::UpdateScheduler scheduler;
  agent::SServer* server = nullptr;
  // As Xzel: changes compared off the loop, the pass after them not while
  // the desktop is busy.
  bool aside = false;
  bool busyNow = false;
  bool failStart = false;
  int starts = 0, stops = 0;
  std::vector<Key> keys;
  std::vector<Pointer> pointers;
  std::vector<std::string> cutTexts;

 private:
  void updating() override {}
  bool addUpdateAsync(const rfb::UpdateInfo& info) override {
    return aside && server && server->addUpdateAsync(info);
  }
};

// The server's RSA key, made once in memory.
class MemoryKeySource : public crypto::RsaPrivateKeyGetter, private crypto::RsaPrivateKeyReady {
 public:
  void getPrivateKey(crypto::RsaPrivateKeyReady* waiter) override {
    if (!made_) {
      key_.generate(this, false);
      made_ = true;
    }
    waiter->keyReady(key_);
  }
  void cancel(crypto::RsaPrivateKeyReady*) override {}

 private:
  void keyReady(crypto::RsaPrivateKey&) override {}
  crypto::RsaPrivateKey key_;
  bool made_ = false;
};

MemoryKeySource& serverKeys() {
  static bool small = (setParam("RsaModulusBits", "1024"), true);
  (void)small;
  static MemoryKeySource keys;
  return keys;
}

crypto::RsaPrivateKey& viewerKey() {
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    setParam("RsaModulusBits", "1024");
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

// Phases and removals as the server core would see them.
struct Observer : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn&, int phase) override { events.push_back(phase); }
  void connRemoved(svr::SConn& conn, int last) override {
    events.push_back(-last - 1);
    const rfb::ConnClose& r = conn.getCloseReason();
    closes.push_back(std::string(r.type()) + " " + std::to_string(r.code()) + " " + r.message());
  }
  std::vector<int> events;
  std::vector<std::string> closes;
};

// A query-connect handler that answers as the test says.
struct QueryHandler : svr::QueryConnHandler {
  enum Mode { kAccept, kRestrict, kReject, kNever } mode = kAccept;
  void query(svr::SConn& conn) override {
    asked++;
    if (mode == kAccept) conn.queryConnectResult(kxauth::Permissions("d"), false);
    if (mode == kRestrict) conn.queryConnectResult(kxauth::Permissions("s"), false);
    if (mode == kReject) conn.queryConnectResult(kxauth::Permissions("0"), false);
    if (mode == kNever) waiting = &conn;
  }
  void forget(svr::SConn& conn) override {
    if (waiting == &conn) waiting = nullptr;
    forgotten++;
  }
  int asked = 0, forgotten = 0;
  svr::SConn* waiting = nullptr;
};

// The real security types, the server and a listening socket.
struct Fixture : rfbtest::TestLoop {
  explicit Fixture(std::vector<uint32_t> types = {1, 2, 129}, int w = kW, int h = kH)
      : TestLoop(std::chrono::seconds(30)),
        desktop(w, h),
        none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()),
        classic(&mgr, 2, &svr::SSecTypeZelAuthBackend::instance()),
        ra2(&mgr, &verifiers, &serverKeys()) {
    mgr.allow256 = true;
    mgr.setSecTypes(std::move(types), {plat::String("ZelAuth")}, {}, {});
    verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
    server = std::make_unique<svr::SServerRfb>("test desktop", &desktop, &mgr, nullptr, nullptr);
    server->addConnObserver(&observer);
  }
  ~Fixture() {
    server.reset();
    settle();
    for (int fd : clientFds)
      close(fd);
    setPassword(nullptr);
  }
  // A new viewer socket, accepted into the server.
  int connect(const char* flag = nullptr) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    auto* io = new io::FdIo(serverFd);
    if (flag) io->addFlag(flag);
    server->ioAccept(io::IoPtr(io));
    clientFds.push_back(fd);
    serverFds.push_back(serverFd);
    return fd;
  }

  TestDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  kxauth::UserPasswdVerifierMgr verifiers;
  rfbsec::SSecTypeNoneFactory none;
  rfbsec::SSecTypeZelAuthFactory classic;
  rfbsec::SSecTypeRA2Factory ra2;
  Observer observer;
  std::unique_ptr<svr::SServerRfb> server;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
  std::vector<int> serverFds;  // owned by their FdIo
};

struct Version {
  int major, minor;
};

// The viewer's side up to ServerInit for each security type; returns ""
// or the failure text.
std::string login(RfbTestClient& c, const Version& v, uint8_t type, const std::string& password,
                  RfbTestClient::ServerInit* si, bool shared = true) {
  c.readServerVersion();
  c.sendVersion(v.major, v.minor);
  if (v.major == 3 && v.minor == 3) {
    const uint32_t t = c.u32();
    if (t == 0) return c.read(c.u32());
    if (t != type) return "server chose type " + std::to_string(t);
  } else {
    const unsigned n = c.u8();
    if (n == 0) return c.read(c.u32());
    const std::string types = c.read(n);
    if (types.find(char(type)) == std::string::npos) return "type not offered";
    c.write(std::string(1, char(type)));
  }
  if (type == 2) {
    c.write(classicResponse(c.read(16), password));
  } else if (type >= 5 && type != 1) {
    auto& ra2 = static_cast<RfbTestClientRA2&>(c);
    ra2.keyExchange(type >= 129 ? 32 : 16);
    if (ra2.u8() != 0) c.write(Bytes().str8("").str8(password).s);
  }
  if (type != 1 || v.major > 3 || v.minor >= 8) {
    const uint32_t r = c.u32();
    if (r != 0) return (v.major > 3 || v.minor >= 8) ? c.read(c.u32()) : "(failed)";
  }
  c.framedMode = v.major == 4;
  c.sendMsg(v.major == 4 ? Bytes().u16(16).u8(shared ? 1 : 0).s : Bytes().u8(shared ? 1 : 0).s);
  if (v.major < 4) {
    *si = c.readServerInit();
    return "";
  }
  // Generation 4: the extension messages come first (the server's
  // "UserAgent" among them).
  bool userAgent = false;
  for (int i = 0; i < 20; i++) {
    const std::string m = c.readFramedMsg();
    MsgFields f(m);
    const unsigned type = f.u16();
    if (type == 18) {
      if (f.bytes(f.u8()) == "UserAgent") userAgent = f.u8() > 0;
      continue;
    }
    if (type != 16) continue;
    si->width = int(f.u16());
    si->height = int(f.u16());
    si->pf = WirePixelFormat::decode(f.bytes(16));
    si->name = f.bytes(f.u8());
    c.resizeFramebuffer(si->width, si->height);
    return userAgent ? "" : "no user agent";
  }
  return "no ServerInit";
}

struct Viewer {
  const char* name;
  Version v;
  uint8_t type;
};

TEST(SServerRfb, FourViewersAtOnceSeeTheDesktop) {
  Fixture f;
  setPassword("secret");
  const Viewer viewers[] = {{"3.3 None", {3, 3}, 1},
                            {"3.8 classic", {3, 8}, 2},
                            {"4.1 RA2_256", {4, 1}, 129},
                            {"3.8 RA2_256", {3, 8}, 129}};
  std::vector<std::unique_ptr<RfbTestClient>> clients;
  for (const Viewer& v : viewers) {
    SCOPED_TRACE(v.name);
    const int fd = f.connect();
    std::unique_ptr<RfbTestClient> c;
    if (v.type >= 5)
      c = std::make_unique<RfbTestClientRA2>(fd, f.wait(), &viewerKey());
    else
      c = std::make_unique<RfbTestClient>(fd, f.wait());
    RfbTestClient::ServerInit si;
    ASSERT_EQ(login(*c, v.v, v.type, "secret", &si), "");
    EXPECT_EQ(si.width, kW);
    EXPECT_EQ(si.height, kH);
    EXPECT_EQ(si.name, "test desktop");
    EXPECT_EQ(si.pf.bpp, 32);
    EXPECT_EQ(f.desktop.starts, 1);
    c->setPixelFormat(c->pf);
    // Raw and ZRLE in turn.
    const int encoding = clients.size() % 2 ? 16 : 0;
    c->setEncodings({encoding});
    c->updateRequest(false, 0, 0, kW, kH);
    const RfbTestClient::Message m = readUpdate(*c);
    ASSERT_FALSE(m.rects.empty());
    EXPECT_EQ(m.rects[0].encoding, encoding);
    EXPECT_EQ(c->fb, f.desktop.pixels());
    clients.push_back(std::move(c));
  }
  EXPECT_EQ(f.server->authenticatedCount(), 4);
  // A change reaches every viewer as an incremental update.
  for (auto& c : clients)
    c->updateRequest(true, 0, 0, kW, kH);
  f.desktop.paint(9, rfb::Rect(10, 10, 50, 40));
  for (size_t i = 0; i < clients.size(); i++) {
    SCOPED_TRACE(viewers[i].name);
    readUpdate(*clients[i]);
    EXPECT_EQ(clients[i]->fb, f.desktop.pixels());
  }
  // The desktop stops after the last viewer.
  for (int fd : f.clientFds)
    shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
  EXPECT_EQ(f.desktop.stops, 1);
  // Phases 1 to 4 for each, then removals from phase 4.
  int fours = 0, removed = 0;
  for (int e : f.observer.events) {
    if (e == 4) fours++;
    if (e == -5) removed++;
  }
  EXPECT_EQ(fours, 4);
  EXPECT_EQ(removed, 4);
}

// A viewer of the None type at 3.8, up to the first full update.
struct NoneViewer {
  NoneViewer(Fixture& f, const char* flag = nullptr, bool shared = true)
      : c(f.connect(flag), f.wait()) {
    result = login(c, {3, 8}, 1, "", &si, shared);
    if (!result.empty()) return;
    c.setPixelFormat(c.pf);
    c.setEncodings({0});
    c.updateRequest(false, 0, 0, kW, kH);
    readUpdate(c);
  }
  RfbTestClient c;
  RfbTestClient::ServerInit si;
  std::string result;
};

// A viewer that keeps every byte the server sent it.
class RecordingClient : public RfbTestClient {
 public:
  using RfbTestClient::RfbTestClient;
  std::string received;

 protected:
  std::string receiveBytes() override {
    std::string b = RfbTestClient::receiveBytes();
    received += b;
    return b;
  }
};

// Updates encoded on the server's worker threads are byte for byte what
// the loop itself writes, encoder state included.
TEST(SServerRfb, UpdatesFromWorkerThreadsAreTheLoopsBytes) {
  struct Case {
    const char* name;
    int32_t encoding;
  };
  const Case cases[] = {{"Raw", 0}, {"Hextile", 5}, {"ZRLE", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes[2];
    for (int threads : {0, 2}) {
      Fixture f({1});
      f.server->setUpdateThreads(threads);
      RecordingClient v(f.connect(), f.wait());
      RfbTestClient::ServerInit si;
      ASSERT_EQ(login(v, {3, 8}, 1, "", &si), "");
      v.setPixelFormat(v.pf);
      v.setEncodings({c.encoding});
      v.updateRequest(false, 0, 0, kW, kH);
      readUpdate(v);
      for (int i = 1; i <= 6; i++) {
        v.updateRequest(true, 0, 0, kW, kH);
        f.desktop.paint(i * 11, rfb::Rect(i * 3, i * 2, i * 3 + 40, i * 2 + 30));
        readUpdate(v);
        EXPECT_EQ(v.fb, f.desktop.pixels());
      }
      bytes[threads ? 1 : 0] = v.received;
    }
    EXPECT_EQ(bytes[0].size(), bytes[1].size());
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

// Viewers that want the next update, as the server has read their requests.
bool allWaiting(Fixture& f, size_t n) {
  return f.runUntil([&] {
    const std::vector<svr::SConn*> conns = f.server->getAuthenticatedConns();
    return size_t(std::count_if(conns.begin(), conns.end(),
                                [](svr::SConn* c) { return c->wantsUpdate(); })) == n;
  });
}

// Large changes, which a worker encodes from the comparison's own copy of
// the frame, give the loop's bytes too, and the viewer the desktop's
// picture, also when the next change is compared while the worker reads.
TEST(SServerRfb, LargeChangesFromWorkerThreadsAreTheLoopsBytes) {
  struct Case {
    const char* name;
    int32_t encoding;
  };
  const Case cases[] = {{"Hextile", 5}, {"ZRLE", 16}, {"JPEG", 21}};
  const rfb::Rect changes[] = {rfb::Rect(0, 0, kW, kH), rfb::Rect(0, 0, kW, kH / 2),
                               rfb::Rect(kW / 2, 0, kW, kH), rfb::Rect(8, 8, 8 + kW / 2, 8 + kH / 2),
                               rfb::Rect(0, 0, kW, kH)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes[2];
    for (int threads : {0, 2}) {
      SCOPED_TRACE(threads);
      Fixture f({1});
      f.server->setUpdateThreads(threads);
      RecordingClient v(f.connect(), f.wait());
      RfbTestClient::ServerInit si;
      ASSERT_EQ(login(v, {3, 8}, 1, "", &si), "");
      v.setPixelFormat(v.pf);
      v.setEncodings({c.encoding});
      v.updateRequest(false, 0, 0, kW, kH);
      readUpdate(v);
      // A second viewer on the loop: its requests make passes compare while
      // the first one's update may still be encoded.
      NoneViewer other(f);
      ASSERT_EQ(other.result, "");
      int seed = 1;
      for (const rfb::Rect& r : changes) {
        v.updateRequest(true, 0, 0, kW, kH);
        ASSERT_TRUE(allWaiting(f, 1));
        f.desktop.paint(seed++ * 17, r);
        const std::vector<uint8_t> picture = f.desktop.pixels();
        other.c.updateRequest(true, 0, 0, kW, kH);
        readUpdate(other.c);
        // Compared while the first viewer's update may still be encoded.
        other.c.updateRequest(true, 0, 0, kW, kH);
        f.desktop.paint(seed++ * 17, r);
        readUpdate(other.c);
        EXPECT_EQ(other.c.fb, f.desktop.pixels());
        readUpdate(v);
        if (c.encoding != 21) {
          EXPECT_EQ(v.fb, picture);
        }
        // The second change comes with the next update.
        v.updateRequest(true, 0, 0, kW, kH);
        readUpdate(v);
        if (c.encoding != 21) {
          EXPECT_EQ(v.fb, f.desktop.pixels());
        }
      }
      bytes[threads ? 1 : 0] = v.received;
    }
    EXPECT_EQ(bytes[0].size(), bytes[1].size());
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

// What a viewer sends while its update is encoded on a worker waits for
// the job's end and is read then: the update after follows the encodings
// it set, and the pictures stay the desktop's.
TEST(SServerRfb, MessagesSentWhileAnUpdateEncodesAreReadAfterIt) {
  const int32_t encodings[] = {5, 16};
  for (int32_t encoding : encodings) {
    SCOPED_TRACE(encoding);
    Fixture f({1});
    f.server->setUpdateThreads(2);
    RfbTestClient v(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    ASSERT_EQ(login(v, {3, 8}, 1, "", &si), "");
    v.setPixelFormat(v.pf);
    v.setEncodings({encoding});
    v.updateRequest(false, 0, 0, kW, kH);
    readUpdate(v);
    for (int i = 1; i <= 6; i++) {
      SCOPED_TRACE(i);
      const int32_t next = i % 2 ? 0 : encoding;
      v.updateRequest(true, 0, 0, kW, kH);
      ASSERT_TRUE(allWaiting(f, 1));
      f.desktop.paint(i * 19);
      // The job begun (the request taken), not yet finished on the loop:
      // the viewer's next messages arrive while it is the worker's.
      svr::SConn* conn = f.server->getAuthenticatedConns().at(0);
      ASSERT_TRUE(f.runUntil([&] { return !conn->wantsUpdate(); }));
      v.setEncodings({next});
      v.updateRequest(true, 0, 0, kW, kH);
      readUpdate(v);
      EXPECT_EQ(v.fb, f.desktop.pixels());
      f.desktop.paint(i * 23, rfb::Rect(4, 4, 40, 30));
      const RfbTestClient::Message m = readUpdate(v);
      ASSERT_FALSE(m.rects.empty());
      EXPECT_EQ(m.rects[0].encoding, next);
      EXPECT_EQ(v.fb, f.desktop.pixels());
    }
  }
}

// A viewer's login and first full update in the encoding and pixel format
// given.
struct SharingViewer {
  SharingViewer(Fixture& f, int32_t encoding, const WirePixelFormat& pf)
      : fd(f.connect()), c(fd, f.wait()) {
    RfbTestClient::ServerInit si;
    result = login(c, {3, 8}, 1, "", &si);
    if (!result.empty()) return;
    c.setPixelFormat(pf);
    c.setEncodings({encoding});
    c.updateRequest(false, 0, 0, kW, kH);
    readUpdate(c);
  }
  // The bytes of the next update, as it arrived.
  std::string nextUpdate() {
    c.received.clear();
    readUpdate(c);
    return c.received;
  }
  int fd;  // the fixture's
  RecordingClient c;
  std::string result;
};

WirePixelFormat rgb565() {
  WirePixelFormat pf;
  pf.bpp = 16;
  pf.depth = 16;
  pf.trueColour = true;
  pf.redMax = 31;
  pf.greenMax = 63;
  pf.blueMax = 31;
  pf.redShift = 11;
  pf.greenShift = 5;
  pf.blueShift = 0;
  return pf;
}

// Viewers of an encoding that carries nothing from one update to the next
// get one encoding of each change between them, byte for byte what each
// would have got alone, on the loop and from the worker threads alike.
TEST(SServerRfb, ViewersWithTheSameSettingsShareOneEncoding) {
  struct Case {
    const char* name;
    int32_t encoding;
  };
  const Case cases[] = {{"Raw", 0}, {"Hextile", 5}, {"TRLE", 15}, {"JPEG", 21}};
  constexpr int kViewers = 4, kChanges = 4;
  for (const Case& k : cases) {
    for (int threads : {0, 2}) {
      SCOPED_TRACE(std::string(k.name) + (threads ? " on workers" : " on the loop"));
      // The bytes a lone viewer gets for the same changes.
      std::vector<std::string> alone;
      {
        Fixture f({1});
        f.server->setUpdateThreads(threads);
        SharingViewer v(f, k.encoding, WirePixelFormat());
        ASSERT_EQ(v.result, "");
        for (int i = 1; i <= kChanges; i++) {
          v.c.updateRequest(true, 0, 0, kW, kH);
          ASSERT_TRUE(allWaiting(f, 1));
          f.desktop.paint(i * 13, rfb::Rect(i * 4, i * 3, i * 4 + 48, i * 3 + 32));
          alone.push_back(v.nextUpdate());
        }
        EXPECT_EQ(f.server->sharedEncodes().replays(), 0u);
      }
      Fixture f({1});
      f.server->setUpdateThreads(threads);
      std::vector<std::unique_ptr<SharingViewer>> viewers;
      for (int i = 0; i < kViewers; i++) {
        viewers.push_back(std::make_unique<SharingViewer>(f, k.encoding, WirePixelFormat()));
        ASSERT_EQ(viewers.back()->result, "");
      }
      const uint64_t recordingsBefore = f.server->sharedEncodes().recordings();
      const uint64_t replaysBefore = f.server->sharedEncodes().replays();
      for (int i = 1; i <= kChanges; i++) {
        for (auto& v : viewers)
          v->c.updateRequest(true, 0, 0, kW, kH);
        ASSERT_TRUE(allWaiting(f, kViewers));
        f.desktop.paint(i * 13, rfb::Rect(i * 4, i * 3, i * 4 + 48, i * 3 + 32));
        for (auto& v : viewers) {
          EXPECT_TRUE(v->nextUpdate() == alone[size_t(i - 1)]);
          if (k.encoding != 21) {
            EXPECT_EQ(v->c.fb, f.desktop.pixels());
          }
        }
      }
      EXPECT_EQ(f.server->sharedEncodes().recordings() - recordingsBefore, uint64_t(kChanges));
      EXPECT_EQ(f.server->sharedEncodes().replays() - replaysBefore,
                uint64_t(kChanges * (kViewers - 1)));
    }
  }
}

// Only viewers whose encoder settings, pixel format and request agree
// share; an encoding that carries state from update to update never does,
// and a viewer that joins after a change still gets its full picture.
TEST(SServerRfb, OnlyViewersThatWouldGetTheSameBytesShare) {
  Fixture f({1});
  f.server->setUpdateThreads(0);
  struct Kind {
    const char* name;
    int32_t encoding;
    WirePixelFormat pf;
  };
  const Kind kinds[] = {{"Hextile 32", 5, WirePixelFormat()},
                        {"Hextile 32 again", 5, WirePixelFormat()},
                        {"Hextile 16", 5, rgb565()},
                        {"Raw 32", 0, WirePixelFormat()},
                        {"ZRLE 32", 16, WirePixelFormat()},
                        {"ZRLE 32 again", 16, WirePixelFormat()}};
  std::vector<std::unique_ptr<SharingViewer>> viewers;
  for (const Kind& k : kinds) {
    viewers.push_back(std::make_unique<SharingViewer>(f, k.encoding, k.pf));
    ASSERT_EQ(viewers.back()->result, "") << k.name;
  }
  const uint64_t replaysBefore = f.server->sharedEncodes().replays();
  for (auto& v : viewers)
    v->c.updateRequest(true, 0, 0, kW, kH);
  ASSERT_TRUE(allWaiting(f, viewers.size()));
  f.desktop.paint(21, rfb::Rect(8, 8, 72, 56));
  std::vector<std::string> bytes;
  for (size_t i = 0; i < viewers.size(); i++) {
    SCOPED_TRACE(kinds[i].name);
    bytes.push_back(viewers[i]->nextUpdate());
    if (kinds[i].pf.bpp == 32) {
      EXPECT_EQ(viewers[i]->c.fb, f.desktop.pixels());
    }
  }
  // The second Hextile 32 viewer alone sent a recording.
  EXPECT_EQ(f.server->sharedEncodes().replays() - replaysBefore, 1u);
  EXPECT_TRUE(bytes[0] == bytes[1]);
  EXPECT_FALSE(bytes[0] == bytes[2]);

  // A viewer joining now starts with the whole picture, then shares.
  viewers.push_back(std::make_unique<SharingViewer>(f, 5, WirePixelFormat()));
  ASSERT_EQ(viewers.back()->result, "");
  EXPECT_EQ(viewers.back()->c.fb, f.desktop.pixels());
  for (auto& v : viewers)
    v->c.updateRequest(true, 0, 0, kW, kH);
  ASSERT_TRUE(allWaiting(f, viewers.size()));
  f.desktop.paint(22, rfb::Rect(0, 30, 96, 50));
  for (size_t i = 0; i < viewers.size(); i++) {
    SCOPED_TRACE(i);
    viewers[i]->nextUpdate();
    if (i >= std::size(kinds) || kinds[i].pf.bpp == 32) {
      EXPECT_EQ(viewers[i]->c.fb, f.desktop.pixels());
    }
  }
  // Now three Hextile 32 viewers: two more recordings sent.
  EXPECT_EQ(f.server->sharedEncodes().replays() - replaysBefore, 3u);
}

// Raw viewers of one pixel format get the same bytes from one translation
// of the change; a Raw viewer of another format gets its own, in its
// format.
TEST(SServerRfb, RawViewersOfOneFormatShareOneTranslation) {
  Fixture f({1});
  f.server->setUpdateThreads(2);
  struct Kind {
    const char* name;
    WirePixelFormat pf;
  };
  const Kind kinds[] = {{"Raw 32", WirePixelFormat()},
                        {"Raw 32 again", WirePixelFormat()},
                        {"Raw 16", rgb565()}};
  std::vector<std::unique_ptr<SharingViewer>> viewers;
  for (const Kind& k : kinds) {
    viewers.push_back(std::make_unique<SharingViewer>(f, 0, k.pf));
    ASSERT_EQ(viewers.back()->result, "") << k.name;
  }
  const rfb::Rect changed(10, 6, 74, 46);
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    const uint64_t recordingsBefore = f.server->sharedEncodes().recordings();
    const uint64_t replaysBefore = f.server->sharedEncodes().replays();
    for (auto& v : viewers)
      v->c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, viewers.size()));
    f.desktop.paint(30 + round, changed);
    std::vector<std::string> bytes;
    for (size_t i = 0; i < viewers.size(); i++) {
      SCOPED_TRACE(kinds[i].name);
      bytes.push_back(viewers[i]->nextUpdate());
      if (kinds[i].pf.bpp == 32) {
        EXPECT_EQ(viewers[i]->c.fb, f.desktop.pixels());
      }
    }
    // One translation per format; the second 32-bit viewer sent it again.
    EXPECT_EQ(f.server->sharedEncodes().recordings() - recordingsBefore, 2u);
    EXPECT_EQ(f.server->sharedEncodes().replays() - replaysBefore, 1u);
    EXPECT_TRUE(bytes[0] == bytes[1]);
    // The 16-bit viewer's rectangle: its own pixels, two bytes each, after
    // the message and rectangle headers.
    EXPECT_EQ(bytes[2].size(), size_t(4 + 12 + changed.area() * 2));
    EXPECT_EQ(bytes[0].size(), size_t(4 + 12 + changed.area() * 4));
  }
}

// Viewers sharing one recording, each socket written by a worker from
// one list of the recording's headers and bodies, get byte for byte what
// every viewer gets when the loop writes them rectangle by rectangle, in
// the same place among their other messages.
TEST(SServerRfb, ViewersSharingARecordingGetTheBytesWrittenOneByOne) {
  struct Case {
    const char* name;
    int32_t encoding;
    size_t viewers;
    bool shared;  // false: each viewer's own recording, its encoder's state kept
  };
  const Case cases[] = {{"Raw, 2", 0, 2, true},
                        {"Raw, 5", 0, 5, true},
                        {"Hextile, 3", 5, 3, true},
                        {"ZRLE, 3", 16, 3, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> streams[2];
    for (int threads : {0, 2}) {
      SCOPED_TRACE(threads ? "writes offloaded" : "writes on the loop");
      Fixture f({1});
      f.server->setUpdateThreads(threads);
      std::vector<std::unique_ptr<SharingViewer>> viewers;
      for (size_t i = 0; i < k.viewers; i++) {
        viewers.push_back(std::make_unique<SharingViewer>(f, k.encoding, WirePixelFormat()));
        ASSERT_EQ(viewers.back()->result, "");
        viewers.back()->c.received.clear();
      }
      const uint64_t replaysBefore = f.server->sharedEncodes().replays();
      for (int round = 0; round < 3; round++) {
        for (auto& v : viewers)
          v->c.updateRequest(true, 0, 0, kW, kH);
        ASSERT_TRUE(allWaiting(f, viewers.size()));
        // Several rectangles, one of them relative to nothing but the frame.
        f.desktop.paint(50 + round, rfb::Rect(0, 0, kW, kH / 2));
        f.desktop.paint(60 + round, rfb::Rect(10 + round, 40, 70, 60));
        for (auto& v : viewers) {
          readUpdate(v->c);
          EXPECT_EQ(v->c.fb, f.desktop.pixels());
        }
      }
      EXPECT_EQ(f.server->sharedEncodes().replays() > replaysBefore, k.shared);
      for (auto& v : viewers)
        streams[threads ? 1 : 0].push_back(v->c.received);
    }
    ASSERT_EQ(streams[0].size(), streams[1].size());
    for (size_t i = 0; i < streams[0].size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_GT(streams[0][i].size(), size_t(1024));
      EXPECT_TRUE(streams[0][i] == streams[1][i])
          << streams[0][i].size() << " and " << streams[1][i].size() << " bytes";
    }
  }
}

// A lone Raw viewer of the desktop's own format gets a large change
// straight from the comparison's copy, by reference: the desktop's picture,
// the same bytes on the loop and with its writes offloaded. A viewer that
// reads nothing meanwhile gets the picture of its update once it reads,
// not the changes drawn after it.
TEST(SServerRfb, ALoneRawViewersLargeChangeGoesFromTheComparedCopy) {
  constexpr int kBigW = 1024, kBigH = 768;
  std::string bytes[2];
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads ? "writes offloaded" : "writes on the loop");
    Fixture f({1}, kBigW, kBigH);
    f.server->setUpdateThreads(threads);
    RecordingClient v(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    ASSERT_EQ(login(v, {3, 8}, 1, "", &si), "");
    v.setPixelFormat(WirePixelFormat());
    v.setEncodings({0});
    v.updateRequest(false, 0, 0, kBigW, kBigH);
    readUpdate(v);
    v.received.clear();
    const rfb::Rect changes[] = {rfb::Rect(0, 0, kBigW, kBigH), rfb::Rect(100, 50, 900, 700),
                                 rfb::Rect(0, 100, kBigW, 500)};
    int seed = 3;
    for (const rfb::Rect& r : changes) {
      v.updateRequest(true, 0, 0, kBigW, kBigH);
      ASSERT_TRUE(allWaiting(f, 1));
      f.desktop.paint(seed++, r);
      readUpdate(v);
      EXPECT_TRUE(v.fb == f.desktop.pixels());
    }
    bytes[threads ? 1 : 0] = v.received;

    // The viewer's socket holds little, and it reads nothing while the
    // desktop changes twice more.
    const int small = 16384;
    ASSERT_EQ(setsockopt(f.serverFds.at(0), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    ASSERT_EQ(setsockopt(f.clientFds.at(0), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    v.updateRequest(true, 0, 0, kBigW, kBigH);
    ASSERT_TRUE(allWaiting(f, 1));
    f.desktop.paint(seed++);
    const std::vector<uint8_t> picture = f.desktop.pixels();
    ASSERT_TRUE(allWaiting(f, 0));
    f.settle();
    f.desktop.paint(seed++);
    f.settle();
    f.desktop.paint(seed++, rfb::Rect(0, 0, kBigW, kBigH / 2));
    readUpdate(v);
    EXPECT_TRUE(v.fb == picture);
    v.updateRequest(true, 0, 0, kBigW, kBigH);
    readUpdate(v);
    EXPECT_TRUE(v.fb == f.desktop.pixels());
  }
  EXPECT_GT(bytes[0].size(), size_t(kBigW) * kBigH * 4);
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

// Viewers that ask for their next update one after the other, each once
// the one before has its own, still share one encoding per pixel format
// while the desktop stays as it was; a change in between, or a viewer that
// leaves with its update unread, gives the others the desktop as it is.
TEST(SServerRfb, ViewersAskingInTurnShareUntilTheDesktopChanges) {
  struct Case {
    const char* name;
    int32_t encoding;
    int threads;
  };
  const Case cases[] = {{"Raw on the loop", 0, 0},
                        {"Raw with workers", 0, 2},
                        {"Hextile on the loop", 5, 0},
                        {"Hextile on workers", 5, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f({1});
    f.server->setUpdateThreads(k.threads);
    SharingViewer a(f, k.encoding, WirePixelFormat());
    SharingViewer b(f, k.encoding, WirePixelFormat());
    SharingViewer other(f, k.encoding, rgb565());
    for (SharingViewer* v : {&a, &b, &other})
      ASSERT_EQ(v->result, "");
    const svr::SharedEncodes& shared = f.server->sharedEncodes();

    // One change, reaching the three in three passes.
    uint64_t recordings = shared.recordings(), replays = shared.replays();
    a.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, 1));
    f.desktop.paint(41, rfb::Rect(10, 6, 74, 46));
    const std::string fromA = a.nextUpdate();
    b.c.updateRequest(true, 0, 0, kW, kH);
    const std::string fromB = b.nextUpdate();
    other.c.updateRequest(true, 0, 0, kW, kH);
    const std::string fromOther = other.nextUpdate();
    EXPECT_TRUE(fromA == fromB);
    EXPECT_FALSE(fromA == fromOther);
    EXPECT_EQ(a.c.fb, f.desktop.pixels());
    EXPECT_EQ(b.c.fb, f.desktop.pixels());
    EXPECT_EQ(shared.recordings() - recordings, 2u);
    EXPECT_EQ(shared.replays() - replays, 1u);

    // The desktop changes again after the first viewer had its update,
    // and the third sees that change: the second then gets both changes as
    // they are now, encoded anew.
    recordings = shared.recordings();
    replays = shared.replays();
    a.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, 1));
    f.desktop.paint(42, rfb::Rect(0, 20, 96, 40));
    a.nextUpdate();
    other.c.updateRequest(true, 0, 0, kW, kH);
    other.nextUpdate();
    other.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, 1));
    f.desktop.paint(43, rfb::Rect(30, 0, 60, 64));
    other.nextUpdate();
    b.c.updateRequest(true, 0, 0, kW, kH);
    b.nextUpdate();
    EXPECT_EQ(b.c.fb, f.desktop.pixels());
    EXPECT_EQ(shared.replays() - replays, 0u);
    EXPECT_EQ(shared.recordings() - recordings, 4u);

    // The first viewer goes with its update unread; the second still gets
    // the desktop's picture.
    a.c.updateRequest(true, 0, 0, kW, kH);
    a.nextUpdate();
    EXPECT_EQ(a.c.fb, f.desktop.pixels());
    a.c.updateRequest(true, 0, 0, kW, kH);
    b.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, 2));
    f.desktop.paint(44, rfb::Rect(0, 0, kW, kH));
    shutdown(a.fd, SHUT_RDWR);
    b.nextUpdate();
    EXPECT_EQ(b.c.fb, f.desktop.pixels());
    b.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(f.runUntil([&] { return f.server->authenticatedCount() == 2; }));
    f.desktop.paint(45, rfb::Rect(5, 5, 20, 20));
    b.nextUpdate();
    EXPECT_EQ(b.c.fb, f.desktop.pixels());
  }
}

const std::string& lastClose(Fixture& f) {
  static const std::string none;
  return f.observer.closes.empty() ? none : f.observer.closes.back();
}

TEST(SServerRfb, InputReachesTheDesktop) {
  Fixture f({1});
  NoneViewer a(f), b(f);
  ASSERT_EQ(a.result, "");
  ASSERT_EQ(b.result, "");
  a.c.keyEvent(true, 'a');
  a.c.keyEvent(false, 'a');
  a.c.keyEvent(false, 'z');  // never pressed: dropped
  // ISO_Left_Tab becomes Shift+Tab.
  a.c.keyEvent(true, 0xFE20);
  // The pointer held by a is not b's.
  a.c.pointerEvent(1, 5, 6);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers.size() == 1; }));
  b.c.pointerEvent(0, 7, 8);
  f.runFor(50);
  a.c.pointerEvent(0, 9, 9);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers.size() == 2; }));
  b.c.pointerEvent(0, 7, 8);
  // Held keys go up when the viewer leaves.
  b.c.keyEvent(true, 'q');
  ASSERT_TRUE(
      f.runUntil([&] { return f.desktop.pointers.size() >= 3 && f.desktop.keys.size() >= 6; }));
  shutdown(f.clientFds[1], SHUT_RDWR);
  ASSERT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
  using K = TestDesktop::Key;
  const std::vector<K> keys = {{'a', true},     {'a', false}, {0xFFE1, true}, {0xFF09, true},
                               {0xFFE1, false}, {'q', true},  {'q', false}};
  EXPECT_EQ(f.desktop.keys, keys);
  ASSERT_EQ(f.desktop.pointers.size(), 3u);
  EXPECT_EQ(f.desktop.pointers[0].mask, 1);
  EXPECT_EQ(f.desktop.pointers[1].x, 9);
  EXPECT_EQ(f.desktop.pointers[2].x, 7);
}

// What one viewer holds counts for all: a Shift held by one makes another's
// ISO_Left_Tab a plain Tab, and the buttons of a viewer that leaves while
// holding them go up where its pointer last was.
TEST(SServerRfb, InputHeldByOneViewerAcrossViewers) {
  Fixture f({1});
  NoneViewer a(f), b(f);
  ASSERT_EQ(a.result, "");
  ASSERT_EQ(b.result, "");
  a.c.keyEvent(true, 0xFFE1);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.keys.size() == 1; }));
  b.c.keyEvent(true, 0xFE20);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.keys.size() == 2; }));
  a.c.pointerEvent(1, 5, 6);
  a.c.pointerEvent(1, 30, 40);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers.size() == 2; }));
  shutdown(f.clientFds[0], SHUT_RDWR);
  ASSERT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
  using K = TestDesktop::Key;
  const std::vector<K> keys = {{0xFFE1, true}, {0xFF09, true}, {0xFFE1, false}};
  EXPECT_EQ(f.desktop.keys, keys);
  ASSERT_EQ(f.desktop.pointers.size(), 3u);
  EXPECT_EQ(f.desktop.pointers[2].mask, 0);
  EXPECT_EQ(f.desktop.pointers[2].x, 30);
  EXPECT_EQ(f.desktop.pointers[2].y, 40);
  EXPECT_EQ(f.server->pointerOwner(), nullptr);
}

TEST(SServerRfb, InputParametersAndLocalPriority) {
  Fixture f({1});
  NoneViewer a(f);
  ASSERT_EQ(a.result, "");
  {
    // Turning the parameters off releases what a viewer holds.
    a.c.keyEvent(true, 'h');
    a.c.pointerEvent(1, 4, 4);
    ASSERT_TRUE(
        f.runUntil([&] { return f.desktop.keys.size() == 1 && f.desktop.pointers.size() == 1; }));
    Params p;
    p.set("AcceptKeyEvents", "0");
    p.set("AcceptPointerEvents", "0");
    ASSERT_EQ(f.desktop.keys.size(), 2u);
    EXPECT_FALSE(f.desktop.keys[1].down);
    ASSERT_EQ(f.desktop.pointers.size(), 2u);
    EXPECT_EQ(f.desktop.pointers[1].mask, 0);
    f.desktop.keys.clear();
    f.desktop.pointers.clear();
  }
  {
    Params p;
    p.set("AcceptKeyEvents", "0");
    p.set("AcceptPointerEvents", "0");
    a.c.keyEvent(true, 'x');
    a.c.pointerEvent(1, 1, 1);
    a.c.updateRequest(true, 0, 0, 1, 1);
    f.runUntil([&] { return f.server->isUpdateWanted(); });
    EXPECT_TRUE(f.desktop.keys.empty());
    EXPECT_TRUE(f.desktop.pointers.empty());
  }
  {
    Params p;
    p.set("LocalInputPriorityTime", "2000");
    a.c.keyEvent(true, 'b');
    ASSERT_TRUE(f.runUntil([&] { return f.desktop.keys.size() == 1; }));
    f.server->localInputStarted();
    // Released at once, and remote input blocked while the timer runs.
    ASSERT_EQ(f.desktop.keys.size(), 2u);
    EXPECT_FALSE(f.desktop.keys[1].down);
    a.c.keyEvent(true, 'c');
    a.c.updateRequest(true, 0, 0, 2, 2);
    f.runFor(200);
  }
  EXPECT_EQ(f.desktop.keys.size(), 2u);
}

TEST(SServerRfb, QueryConnect) {
  struct Case {
    const char* name;
    QueryHandler::Mode mode;
    const char* flag;
    bool handler;
    std::string result;
    bool asked;
  };
  const std::string rejected = "Connection rejected by Kovalt Server computer user.";
  const Case cases[] = {
      {"accepts", QueryHandler::kAccept, nullptr, true, "", true},
      {"rejects", QueryHandler::kReject, nullptr, true, rejected, true},
      {"skipQuery skips", QueryHandler::kReject, "skipQuery", true, "", false},
      {"requiresQuery beats skipQuery", QueryHandler::kReject, "requiresQuery", true, rejected,
       true},
      {"no handler lets in", QueryHandler::kReject, nullptr, false, "", false},
      {"no handler refuses requiresQuery", QueryHandler::kAccept, "requiresQuery", false, rejected,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({1});
    QueryHandler h;
    h.mode = c.mode;
    if (c.handler) f.server->setQueryConnHandler(&h);
    RfbTestClient v(f.connect(c.flag), f.wait());
    RfbTestClient::ServerInit si;
    EXPECT_EQ(login(v, {3, 8}, 1, "", &si), c.result);
    EXPECT_EQ(h.asked > 0, c.asked);
    if (!c.result.empty()) {
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
      EXPECT_EQ(lastClose(f), "ServerInUse 13 " + rejected);
    }
    f.server->setQueryConnHandler(nullptr);
  }
}

TEST(SServerRfb, RestrictedSessions) {
  // View only: updates, no input. Input only: input, blank updates.
  Fixture f({1});
  QueryHandler h;
  h.mode = QueryHandler::kRestrict;
  f.server->setQueryConnHandler(&h);
  NoneViewer view(f);
  ASSERT_EQ(view.result, "");
  EXPECT_EQ(view.c.fb, f.desktop.pixels());
  view.c.keyEvent(true, 'v');
  view.c.pointerEvent(1, 2, 2);
  struct InputOnly : QueryHandler {
    void query(svr::SConn& conn) override {
      conn.queryConnectResult(kxauth::Permissions("kp"), false);
    }
  } inputOnly;
  f.server->setQueryConnHandler(&inputOnly);
  NoneViewer input(f);
  ASSERT_EQ(input.result, "");
  EXPECT_EQ(input.c.fb, std::vector<uint8_t>(input.c.fb.size(), 0));
  input.c.keyEvent(true, 'i');
  ASSERT_TRUE(f.runUntil([&] { return !f.desktop.keys.empty(); }));
  ASSERT_EQ(f.desktop.keys.size(), 1u);
  EXPECT_EQ(f.desktop.keys[0].keysym, uint32_t('i'));
  EXPECT_TRUE(f.desktop.pointers.empty());
  f.server->setQueryConnHandler(nullptr);
}

// Losing k releases the keys the session holds.
TEST(SServerRfb, LosingKeyPermissionReleasesKeys) {
  Fixture f({1});
  NoneViewer a(f);
  ASSERT_EQ(a.result, "");
  a.c.keyEvent(true, 'k');
  a.c.pointerEvent(1, 3, 3);
  ASSERT_TRUE(
      f.runUntil([&] { return f.desktop.keys.size() == 1 && f.desktop.pointers.size() == 1; }));
  svr::SConn* conn = f.server->getAuthenticatedConns().at(0);
  auto* s = static_cast<kxauth::SSessionWithPerms*>(conn->getSession());
  s->setPermissions(kxauth::Permissions("s"));
  ASSERT_EQ(f.desktop.keys.size(), 2u);
  EXPECT_FALSE(f.desktop.keys[1].down);
  ASSERT_EQ(f.desktop.pointers.size(), 2u);
  EXPECT_EQ(f.desktop.pointers[1].mask, 0);
  EXPECT_EQ(f.server->pointerOwner(), nullptr);
}

TEST(SServerRfb, Sharing) {
  {
    SCOPED_TRACE("exclusive closes the others");
    Fixture f({1});
    NoneViewer a(f);
    ASSERT_EQ(a.result, "");
    NoneViewer b(f, nullptr, false);
    ASSERT_EQ(b.result, "");
    EXPECT_TRUE(a.c.serverClosed());
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
    EXPECT_EQ(lastClose(f), "NonShared 4 Non-shared connection requested");
  }
  {
    SCOPED_TRACE("NeverShared without DisconnectClients refuses the second");
    Params p;
    p.set("NeverShared", "1");
    p.set("DisconnectClients", "0");
    Fixture f({1});
    NoneViewer a(f);
    ASSERT_EQ(a.result, "");
    NoneViewer b(f);
    EXPECT_EQ(b.result, "Kovalt Server is already in use");
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
    EXPECT_EQ(lastClose(f), "ServerInUse 13 Kovalt Server is already in use");
  }
}

TEST(SServerRfb, TimeOuts) {
  struct Case {
    const char* name;
    const char* param;
    int stage;  // 0 silent viewer, 1 waiting for query, 2 normal
    std::string close;
  };
  const Case cases[] = {
      {"auth", "AuthTimeout", 0, "IdleTimeout 13 The authentication period has timed out."},
      {"idle querying", "IdleTimeout", 1,
       "IdleTimeout 13 This connection has timed out through inactivity."},
      {"idle normal", "IdleTimeout", 2,
       "IdleTimeout 4 This connection has timed out through inactivity."},
      {"connection", "ConnTimeout", 2, "ConnTimeout 5 This connection has timed out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    p.set(c.param, "1");
    Fixture f({1});
    QueryHandler h;
    h.mode = QueryHandler::kNever;
    if (c.stage == 1) f.server->setQueryConnHandler(&h);
    std::unique_ptr<NoneViewer> v;
    std::unique_ptr<RfbTestClient> silent;
    if (c.stage == 0) {
      f.connect();
    } else if (c.stage == 1) {
      silent = std::make_unique<RfbTestClient>(f.connect(), f.wait());
      silent->readServerVersion();
      silent->sendVersion(3, 8);
      silent->read(silent->u8());
      silent->write(std::string(1, '\1'));
      ASSERT_TRUE(f.runUntil([&] { return h.waiting != nullptr; }));
    } else {
      v = std::make_unique<NoneViewer>(f);
      ASSERT_EQ(v->result, "");
    }
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    EXPECT_EQ(lastClose(f), c.close);
    f.server->setQueryConnHandler(nullptr);
  }
  {
    SCOPED_TRACE("keep-alive unanswered");
    Params p;
    p.set("KeepAliveInterval", "1");
    p.set("KeepAliveResponseTimeout", "1");
    Fixture f({1});
    RfbTestClient v(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    ASSERT_EQ(login(v, {4, 1}, 1, "", &si), "");
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    EXPECT_EQ(lastClose(f).substr(0, 22), "NoKeepAliveResponse 3 ");
  }
}

// A refusal before any security type: the server's own version, then, in
// the form of the version the viewer answered, no types and the reason
// (for 3.3 the security type 0 and the reason).
std::string refusal(RfbTestClient& c, const Version& v = {3, 8}) {
  if (c.read(12) == "RFB 003.003\n") return "refused before the version exchange";
  c.sendVersion(v.major, v.minor);
  const uint32_t none = v.major == 3 && v.minor == 3 ? c.u32() : c.u8();
  if (none != 0) return "types offered";
  return c.read(c.u32());
}

TEST(SServerRfb, Blacklist) {
  Params p;
  p.set("BlacklistThreshold", "3");
  const std::string kBad = "Either the username was not recognised, or the password was incorrect";
  setPassword("right");
  {
    SCOPED_TRACE("three wrong, then refused");
    Fixture f({2, 129});
    setPassword("right");
    for (int i = 0; i < 3; i++) {
      std::unique_ptr<RfbTestClient> c;
      const int fd = f.connect();
      const bool ra2 = i == 1;
      if (ra2)
        c = std::make_unique<RfbTestClientRA2>(fd, f.wait(), &viewerKey());
      else
        c = std::make_unique<RfbTestClient>(fd, f.wait());
      RfbTestClient::ServerInit si;
      EXPECT_NE(login(*c, {3, 8}, ra2 ? 129 : 2, "wrong", &si), "");
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    }
    // Every version the server speaks hears why, in its own form.
    for (const Version v : {Version{3, 3}, Version{3, 7}, Version{3, 8}, Version{4, 1}}) {
      SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
      RfbTestClient c(f.connect(), f.wait());
      EXPECT_EQ(
          refusal(c, v).rfind(
              loc::translate("kxauth_error_too_many_failures") + std::string(": try again in "), 0),
          0u);
    }
  }
  {
    SCOPED_TRACE("a right password clears, leaving early counts nothing");
    Fixture f({2});
    setPassword("right");
    for (int round = 0; round < 3; round++) {
      for (int i = 0; i < 2; i++) {
        RfbTestClient c(f.connect(), f.wait());
        RfbTestClient::ServerInit si;
        EXPECT_EQ(login(c, {3, 8}, 2, "wrong", &si), kBad);
        EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
      }
      RfbTestClient c(f.connect(), f.wait());
      RfbTestClient::ServerInit si;
      EXPECT_EQ(login(c, {3, 8}, 2, "right", &si), "");
      shutdown(f.clientFds.back(), SHUT_RDWR);
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    }
    for (int i = 0; i < 5; i++) {
      f.connect();
      shutdown(f.clientFds.back(), SHUT_RDWR);
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    }
    for (int i = 0; i < 6; i++) {
      SCOPED_TRACE(i);
      RfbTestClient c(f.connect(), f.wait());
      RfbTestClient::ServerInit si;
      EXPECT_EQ(login(c, {3, 8}, 2, "right", &si), "");
      shutdown(f.clientFds.back(), SHUT_RDWR);
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    }
  }
}

// Viewers of one host count against the blacklist only while they are
// authenticating: not while silent before choosing a security type, and not
// once they are in. Parallel attempts are still stopped.
TEST(SServerRfb, BlacklistCountsOnlyAttemptsAuthenticating) {
  const std::string kBad = "Either the username was not recognised, or the password was incorrect";
  using Viewers = std::vector<std::unique_ptr<RfbTestClient>>;
  // The version exchange up to the offered types.
  auto toTypes = [](RfbTestClient& c) {
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    return n == 0 ? "refused: " + c.read(c.u32()) : c.read(n);
  };
  // "" once the viewer has its ServerInit (a refusal before the handshake
  // can read as an empty failure text).
  auto loginRight = [](Fixture& f, Viewers& held) {
    held.push_back(std::make_unique<RfbTestClient>(f.connect(), f.wait()));
    RfbTestClient::ServerInit si;
    const std::string result = login(*held.back(), {3, 8}, 2, "right", &si);
    return result.empty() && si.width != kW ? "no ServerInit" : result;
  };
  {
    SCOPED_TRACE("twenty viewers connected at once, four authenticating at a time");
    Fixture f({2});
    setPassword("right");
    Viewers vs;
    for (int i = 0; i < 20; i++)
      vs.push_back(std::make_unique<RfbTestClient>(f.connect(), f.wait()));
    for (auto& v : vs)
      ASSERT_EQ(toTypes(*v), std::string(1, '\2'));
    for (size_t first = 0; first < vs.size(); first += 4) {
      std::vector<std::string> challenges;
      for (size_t i = first; i < first + 4; i++) {
        vs[i]->write(std::string(1, '\2'));
        challenges.push_back(vs[i]->read(16));
      }
      for (size_t i = first; i < first + 4; i++) {
        SCOPED_TRACE(i);
        vs[i]->write(classicResponse(challenges[i - first], "right"));
        ASSERT_EQ(vs[i]->u32(), 0u);
        vs[i]->sendMsg(Bytes().u8(1).s);
        EXPECT_EQ(vs[i]->readServerInit().width, kW);
      }
    }
    EXPECT_EQ(f.server->authenticatedCount(), 20);
  }
  {
    SCOPED_TRACE("five silent sockets beside the owner");
    Fixture f({2});
    setPassword("right");
    for (int i = 0; i < 5; i++)
      f.connect();
    Viewers held;
    EXPECT_EQ(loginRight(f, held), "");
    EXPECT_EQ(loginRight(f, held), "");
  }
  {
    SCOPED_TRACE("one typo beside seven viewers");
    Fixture f({2});
    setPassword("right");
    Viewers held;
    for (int i = 0; i < 7; i++)
      ASSERT_EQ(loginRight(f, held), "") << i;
    RfbTestClient typo(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    EXPECT_EQ(login(typo, {3, 8}, 2, "wrong", &si), kBad);
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 7; }));
    EXPECT_EQ(loginRight(f, held), "");
  }
  {
    SCOPED_TRACE("five half-sent answers keep nobody waiting");
    Fixture f({2});
    setPassword("right");
    Viewers vs;
    std::vector<std::string> challenges;
    for (int i = 0; i < 6; i++) {
      vs.push_back(std::make_unique<RfbTestClient>(f.connect(), f.wait()));
      ASSERT_EQ(toTypes(*vs.back()), std::string(1, '\2'));
      vs.back()->write(std::string(1, '\2'));
      challenges.push_back(vs.back()->read(16));
    }
    // The first five stop inside their answers, the sixth answers whole.
    std::vector<std::string> answers;
    for (int i = 0; i < 6; i++) {
      answers.push_back(classicResponse(challenges[i], i == 0 ? "wrong" : "right"));
      if (i < 5) vs[i]->write(answers[i].substr(0, 15));
    }
    f.runFor(200);
    vs[5]->write(answers[5]);
    EXPECT_EQ(vs[5]->u32(), 0u);
    vs[0]->write(answers[0].substr(15));
    EXPECT_EQ(vs[0]->u32(), 1u);
    EXPECT_EQ(vs[0]->read(vs[0]->u32()), kBad);
    for (int i = 1; i < 5; i++) {
      vs[i]->write(answers[i].substr(15));
      EXPECT_EQ(vs[i]->u32(), 0u) << i;
    }
    EXPECT_EQ(f.server->authenticatedCount(), 5);
  }
}

// A group whose viewers connect and answer at once (a class, or viewers
// through one tunnel, all from loopback) is let in whole; a crowd of wrong
// answers blocks the host, each refused viewer is told why, and the owner
// gets in once the block is over; attempts parked at the challenge keep
// nobody out.
TEST(SServerRfb, BlacklistLetsGroupsInAndStopsGuessers) {
  using Viewers = std::vector<std::unique_ptr<RfbTestClient>>;
  const std::string kBad = "Either the username was not recognised, or the password was incorrect";
  const std::string kTooMany = loc::translate("kxauth_error_too_many_failures");
  // Up to the challenge, for each of n new viewers.
  auto toChallenge = [](Fixture& f, Viewers& vs, int n, std::vector<std::string>& challenges) {
    for (int i = 0; i < n; i++) {
      vs.push_back(std::make_unique<RfbTestClient>(f.connect(), f.wait()));
      RfbTestClient& c = *vs.back();
      c.readServerVersion();
      c.sendVersion(3, 8);
      ASSERT_EQ(c.u8(), 1u);
      ASSERT_EQ(c.read(1), std::string(1, '\2'));
      c.write(std::string(1, '\2'));
      challenges.push_back(c.read(16));
    }
  };
  {
    SCOPED_TRACE("twenty right answers at once");
    Fixture f({2});
    setPassword("right");
    Viewers vs;
    std::vector<std::string> challenges;
    toChallenge(f, vs, 20, challenges);
    for (size_t i = 0; i < vs.size(); i++)
      vs[i]->write(classicResponse(challenges[i], "right"));
    for (size_t i = 0; i < vs.size(); i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(vs[i]->u32(), 0u);
      vs[i]->sendMsg(Bytes().u8(1).s);
      EXPECT_EQ(vs[i]->readServerInit().width, kW);
    }
    EXPECT_EQ(f.server->authenticatedCount(), 20);
  }
  {
    SCOPED_TRACE("thirty wrong answers at once, then the owner");
    zeltest::ScopedFakeClock clock;
    Fixture f({2});
    setPassword("right");
    Viewers vs;
    std::vector<std::string> challenges;
    toChallenge(f, vs, 30, challenges);
    for (size_t i = 0; i < vs.size(); i++)
      vs[i]->write(classicResponse(challenges[i], "wrong"));
    int bad = 0, refused = 0;
    for (size_t i = 0; i < vs.size(); i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(vs[i]->u32(), 1u);
      const std::string reason = vs[i]->read(vs[i]->u32());
      if (reason == kBad) {
        bad++;
      } else {
        EXPECT_EQ(reason, kTooMany + ": try again in 10 s");
        refused++;
      }
    }
    EXPECT_EQ(bad, 5);  // no more guesses checked than the threshold
    EXPECT_EQ(refused, 25);
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    clock.advanceMs(4000);
    RfbTestClient early(f.connect(), f.wait());
    EXPECT_EQ(refusal(early), kTooMany + ": try again in 6 s");
    clock.advanceMs(6000);
    RfbTestClient owner(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    EXPECT_EQ(login(owner, {3, 8}, 2, "right", &si), "");
    EXPECT_EQ(si.width, kW);
  }
  {
    SCOPED_TRACE("five attempts parked at the challenge beside the owner");
    Fixture f({2});
    setPassword("right");
    Viewers parked;
    std::vector<int> parkedFds;
    std::vector<std::string> challenges;
    for (int i = 0; i < 5; i++) {
      toChallenge(f, parked, 1, challenges);
      parkedFds.push_back(f.clientFds.back());
    }
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(i);
      // One parked attempt goes and another takes its place.
      shutdown(parkedFds[i % 5], SHUT_RDWR);
      Viewers again;
      toChallenge(f, again, 1, challenges);
      parked[i % 5] = std::move(again.back());
      parkedFds[i % 5] = f.clientFds.back();
      RfbTestClient owner(f.connect(), f.wait());
      RfbTestClient::ServerInit si;
      EXPECT_EQ(login(owner, {3, 8}, 2, "right", &si), "");
      shutdown(f.clientFds.back(), SHUT_RDWR);
    }
  }
}

// A socket that never chooses a security type is closed after a short
// while (10 s); at a challenge the viewer's answer is due within
// AuthResponseTimeout, and with that at 0 only the authentication period
// bounds it.
TEST(SServerRfb, SilentSocketTimesOutBeforeSecurity) {
  struct Case {
    const char* name;
    int stage;               // 0 silent, 1 silent after the version, 2 silent after choosing a type
    const char* answerSecs;  // AuthResponseTimeout, or null for its default
    int64_t openMs;          // still open this long after connecting
    int64_t closedMs;        // closed by this time
  };
  const Case cases[] = {
      {"silent from the start", 0, nullptr, 9900, 10000},
      {"silent after the version", 1, nullptr, 9900, 10000},
      {"silent at the challenge", 2, nullptr, 59900, 60000},
      {"silent at the challenge, no answer bound", 2, "0", 899000, 900000},
  };
  setPassword("right");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    if (c.answerSecs) p.set("AuthResponseTimeout", c.answerSecs);
    Fixture f({2});
    setPassword("right");
    zeltest::ScopedFakeClock clock;
    RfbTestClient v(f.connect(), f.wait());
    if (c.stage >= 1) {
      v.readServerVersion();
      v.sendVersion(3, 8);
      v.read(v.u8());
    }
    if (c.stage >= 2) {
      v.write(std::string(1, '\2'));
      v.read(16);
    }
    clock.advanceMs(c.openMs);
    f.runFor(20);
    EXPECT_EQ(f.server->connectionCount(), 1);
    clock.advanceMs(c.closedMs - c.openMs);
    EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
    EXPECT_EQ(lastClose(f), "IdleTimeout 13 The authentication period has timed out.");
  }
}

TEST(SServerRfb, DesktopWithoutFrameBufferClosesViewers) {
  Fixture f({1});
  f.desktop.failStart = true;
  RfbTestClient c(f.connect(), f.wait());
  RfbTestClient::ServerInit si;
  try {
    EXPECT_NE(login(c, {3, 8}, 1, "", &si), "");
  } catch (std::exception&) {
    // The server may have closed before the viewer read the end.
  }
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
  EXPECT_EQ(lastClose(f).substr(0, 17), "DesktopFailure 7 ");
  EXPECT_FALSE(f.server->desktopStarted());
  EXPECT_EQ(f.desktop.starts, f.desktop.stops);
}

TEST(SServerRfb, DestroyingTheServerClosesViewers) {
  Fixture f({1});
  NoneViewer a(f);
  ASSERT_EQ(a.result, "");
  f.server.reset();
  EXPECT_EQ(lastClose(f), "ServerShutdown 4 Kovalt Server exited");
  EXPECT_EQ(f.desktop.stops, 1);
  EXPECT_TRUE(a.c.serverClosed());
}

TEST(SServerRfb, BadUpdateRequestClosesOnlyThatViewer) {
  Fixture f({1});
  NoneViewer a(f), b(f);
  ASSERT_EQ(a.result, "");
  a.c.updateRequest(true, 500, 500, 10, 10);
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
  EXPECT_EQ(lastClose(f), "BadFburRect 7 Bad FramebufferUpdateRequest rect");
  // The name reaches the other; a name equal to the current one is dropped.
  f.server->setName("test desktop");
  f.server->bell();
  RfbTestClient::Message m = b.c.readMessage();
  EXPECT_EQ(m.type, 2);
}

// A full update of a rectangle reaching past the framebuffer covers the
// part inside it and nothing else.
TEST(SServerRfb, UpdateRequestsBeyondTheFramebufferAreClamped) {
  struct Case {
    const char* name;
    int x, y, w, h;
    rfb::Rect inside;
  };
  const Case cases[] = {
      {"past the right edge", 80, 10, 100, 20, rfb::Rect(80, 10, kW, 30)},
      {"past the bottom edge", 10, 50, 30, 1000, rfb::Rect(10, 50, 40, kH)},
      {"past both", 90, 60, 65535, 65535, rfb::Rect(90, 60, kW, kH)},
      {"the whole of it and more", 0, 0, 65535, 65535, rfb::Rect(0, 0, kW, kH)},
  };
  Fixture f({1});
  NoneViewer a(f);
  ASSERT_EQ(a.result, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.c.updateRequest(false, c.x, c.y, c.w, c.h);
    const RfbTestClient::Message m = readUpdate(a.c);
    // The rendered cursor may come as a rectangle of its own over the rest.
    rfb::Region covered;
    for (const RfbTestClient::Rect& r : m.rects)
      covered.assignUnion(rfb::Region(rfb::Rect(r.x, r.y, r.x + r.w, r.y + r.h)));
    EXPECT_TRUE(covered.equals(rfb::Region(c.inside)));
  }
  EXPECT_EQ(f.server->connectionCount(), 1);
}

TEST(KeyRemapper, Mappings) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint32_t, uint32_t>> expect;
    size_t size;
  };
  const Case cases[] = {
      {"0x61->0x62", {{0x61, 0x62}, {0x62, 0x62}}, 1},
      {"0x61<>0x62", {{0x61, 0x62}, {0x62, 0x61}}, 2},
      {"0x61 ->0x62", {{0x61, 0x61}}, 0},
      {"0x61->0x62,junk,0xffe3<>0xffe9", {{0x61, 0x62}, {0xffe3, 0xffe9}, {0xffe9, 0xffe3}}, 3},
      {"97->98", {{97, 98}}, 1},
      {"0x61->0x62,0x61->0x63", {{0x61, 0x63}}, 1},
      {"", {{0x61, 0x61}}, 0},
      {"99999999999->1", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    svr::KeyRemapper m;
    m.setMapping(c.text);
    EXPECT_EQ(m.size(), c.size);
    for (const auto& [from, to] : c.expect)
      EXPECT_EQ(m.remap(from), to);
  }
}

TEST(SServerRfb, RemapKeysReachesTheDesktop) {
  Params p;
  p.set("RemapKeys", "0x61->0x62");
  Fixture f({1});
  NoneViewer a(f);
  ASSERT_EQ(a.result, "");
  a.c.keyEvent(true, 'a');
  a.c.keyEvent(false, 'a');
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.keys.size() == 2; }));
  EXPECT_EQ(f.desktop.keys[0].keysym, uint32_t('b'));
  EXPECT_EQ(f.desktop.keys[1].keysym, uint32_t('b'));
}

TEST(SServerRfb, RelativePointerAndUserAgent) {
  Fixture f({1});
  RfbTestClient c(f.connect(), f.wait());
  RfbTestClient::ServerInit si;
  ASSERT_EQ(login(c, {4, 1}, 1, "", &si), "");
  c.sendMsg(Bytes().u16(18).str8("RelPtr").u8(0).u16(0xFFFF).u16(0).s);
  c.sendMsg(Bytes().u16(18).str8("RelPtr").u8(1).u16(0).u16(0).s);
  c.sendMsg(Bytes().u16(18).str8("UserAgent").str8("viewer/1.0").s);
  c.sendMsg(Bytes().u16(18).str8("UserAgent").str8("viewer/1.0").s);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers.size() == 2; }));
  EXPECT_EQ(f.desktop.pointers[0].x, -1);
  EXPECT_EQ(f.desktop.pointers[0].y, 0);
  EXPECT_EQ(f.desktop.pointers[1].mask, 1);
  svr::SConn* conn = f.server->getAuthenticatedConns().at(0);
  ASSERT_TRUE(f.runUntil([&] { return !conn->peerUserAgent.empty(); }));
  EXPECT_STREQ(conn->peerUserAgent.str(), "viewer/1.0");
}

// Input that arrives before the normal state (as generation 5 reads
// extension messages while the desktop user is asked) is dropped.
TEST(SServerRfb, InputWhileQueryingIsDropped) {
  Fixture f({1});
  QueryHandler h;
  h.mode = QueryHandler::kNever;
  f.server->setQueryConnHandler(&h);
  RfbTestClient c(f.connect(), f.wait());
  c.readServerVersion();
  c.sendVersion(3, 8);
  c.read(c.u8());
  c.write(std::string(1, '\1'));
  ASSERT_TRUE(f.runUntil([&] { return h.waiting != nullptr; }));
  rfb::SConnection* conn = h.waiting;
  conn->pointerEvent(plat::Point(3, 3), 1, true);
  conn->keyEvent('x', true);
  static_cast<rfb::Connection*>(conn)->clientCutText(1, "x");
  EXPECT_TRUE(f.desktop.pointers.empty());
  EXPECT_TRUE(f.desktop.keys.empty());
  EXPECT_TRUE(f.desktop.cutTexts.empty());
  f.server->setQueryConnHandler(nullptr);
}

TEST(SAnalytics, ClosesReachTheInstalledHook) {
  struct Counting : svr::SAnalytics {
    void connectionClosed(svr::SConn&, const rfb::ConnClose& r) override {
      types.push_back(r.type());
    }
    std::vector<std::string> types;
  } first, second;
  svr::SAnalytics::setAnalytics(&first);
  {
    Fixture f({1});
    NoneViewer a(f);
    ASSERT_EQ(a.result, "");
  }
  svr::SAnalytics::clearAnalytics();
  svr::SAnalytics::setAnalytics(&second);
  svr::SAnalytics::clearAnalytics();
  ASSERT_EQ(first.types.size(), 1u);
  EXPECT_EQ(first.types[0], "ServerShutdown");
  EXPECT_TRUE(second.types.empty());
}

// A new frame buffer of another size: viewers that announced DesktopSize
// get the size change, the others are closed; a request left outside the
// new size stays empty and stops nothing.
TEST(SServerRfb, DesktopResize) {
  Fixture f({1});
  NoneViewer plain(f);
  ASSERT_EQ(plain.result, "");
  RfbTestClient c(f.connect(), f.wait());
  RfbTestClient::ServerInit si;
  ASSERT_EQ(login(c, {3, 8}, 1, "", &si), "");
  c.setPixelFormat(c.pf);
  c.setEncodings({0, -223});
  c.updateRequest(false, 0, 0, kW, kH);
  readUpdate(c);
  NoneViewer outside(f);
  ASSERT_EQ(outside.result, "");
  outside.c.setEncodings({0, -223});
  outside.c.updateRequest(true, 60, 40, 30, 20);
  c.updateRequest(true, 0, 0, kW, kH);
  ASSERT_TRUE(f.runUntil([&] { return f.server->isUpdateWanted(); }));
  f.runFor(50);
  rfb::ManagedPixelBuffer smaller(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 48, 32));
  f.server->setPixelBuffer(&smaller);
  readUpdate(c);
  EXPECT_EQ(c.fbWidth, 48);
  EXPECT_EQ(c.fbHeight, 32);
  EXPECT_TRUE(plain.c.serverClosed());
  EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 2; }));
  EXPECT_EQ(lastClose(f), "NoDesktopResize 3 Client does not support desktop resize");
  f.server->setPixelBuffer(&f.desktop.pb);
}

// A size change clears a classic viewer's picture and goes last in its
// update: it goes alone, and the next update brings the whole new picture,
// whether the viewer's request waited at the change or came after it.
TEST(SServerRfb, AResizedViewerGetsTheWholeNewPicture) {
  struct Case {
    const char* name;
    int w, h;
    bool askedBefore;
  };
  const Case cases[] = {{"smaller, asked before", 48, 32, true},
                        {"smaller, asked after", 48, 32, false},
                        {"larger, asked before", 128, 80, true},
                        {"larger, asked after", 128, 80, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f({1});
    RfbTestClient c(f.connect(), f.wait());
    RfbTestClient::ServerInit si;
    ASSERT_EQ(login(c, {3, 8}, 1, "", &si), "");
    c.setPixelFormat(c.pf);
    c.setEncodings({0, -223});
    c.updateRequest(false, 0, 0, kW, kH);
    readUpdate(c);
    if (k.askedBefore) {
      c.updateRequest(true, 0, 0, kW, kH);
      ASSERT_TRUE(f.runUntil([&] { return f.server->isUpdateWanted(); }));
    }
    TestDesktop resized(k.w, k.h);
    resized.paint(5);
    f.server->setPixelBuffer(&resized.pb);
    if (!k.askedBefore) c.updateRequest(true, 0, 0, kW, kH);
    const RfbTestClient::Message sized = readUpdate(c);
    ASSERT_EQ(sized.rects.size(), 1u);
    EXPECT_EQ(sized.rects[0].encoding, -223);
    EXPECT_EQ(c.fbWidth, k.w);
    EXPECT_EQ(c.fbHeight, k.h);
    c.updateRequest(true, 0, 0, k.w, k.h);
    readUpdate(c);
    EXPECT_EQ(c.fb, resized.pixels());
    f.server->setPixelBuffer(&f.desktop.pb);
  }
}

// A viewer's socket written from a thread of its own as fast as the server
// takes it in, the same burst again and again up to a total.
class Flooder {
 public:
  Flooder(int fd, std::string burst, size_t total)
      : fd_(fd), burst_(std::move(burst)), total_(total), thread_([this] { run(); }) {}
  ~Flooder() {
    stop_ = true;
    // Ends a send waiting for room.
    shutdown(fd_, SHUT_WR);
    thread_.join();
  }
  size_t written() const { return written_; }

 private:
  void run() {
    size_t pos = 0;
    while (!stop_ && written_ < total_) {
      const ssize_t n = send(fd_, burst_.data() + pos, burst_.size() - pos, MSG_NOSIGNAL);
      if (n <= 0) return;
      pos = (pos + size_t(n)) % burst_.size();
      written_ += size_t(n);
    }
  }

  int fd_;
  std::string burst_;
  size_t total_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
  std::thread thread_;
};

std::string setEncodingsMsg(int count) {
  Bytes b;
  b.u8(2).u8(0).u16(unsigned(count));
  for (int i = 0; i < count; i++)
    b.s32(i % 300 - 20);
  return b.s;
}

std::string updateRequestMsg(bool incremental, int x, int y, int w, int h) {
  return Bytes().u8(3).u8(incremental).u16(x).u16(y).u16(w).u16(h).s;
}

// 1x1 requests on every other pixel, as a checkerboard.
std::string scatteredRequests(bool incremental) {
  std::string out;
  for (int y = 0; y < kH; y++)
    for (int x = y % 2; x < kW; x += 2)
      out += updateRequestMsg(incremental, x, y, 1, 1);
  return out;
}

std::string repeated(const std::string& msg, size_t bytes) {
  std::string out;
  while (out.size() < bytes)
    out += msg;
  return out;
}

struct FloodCase {
  const char* name;
  std::string burst;
};

// While one viewer keeps the server's input from it full, another viewer's
// request is still answered: the flooding viewer gets a bounded share of
// each pass of the loop, and its requests are answered together.
TEST(SServerRfb, AFloodingViewerLeavesOthersTheirTurn) {
  const FloodCase cases[] = {
      {"SetEncodings of 65535 entries", setEncodingsMsg(65535)},
      {"full non-incremental requests", repeated(updateRequestMsg(false, 0, 0, kW, kH), 65536)},
      {"full incremental requests", repeated(updateRequestMsg(true, 0, 0, kW, kH), 65536)},
      {"scattered 1x1 requests", scatteredRequests(true)},
      {"scattered 1x1 non-incremental requests", scatteredRequests(false)},
  };
  // Far more than the socket buffers below hold.
  constexpr size_t kTotal = 16 << 20;
  constexpr int kBuffer = 128 * 1024;
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({1});
    NoneViewer flooding(f), probe(f);
    ASSERT_EQ(flooding.result, "");
    ASSERT_EQ(probe.result, "");
    // Small buffers in the kernel, so that what the flooder has written
    // shows what the server has read.
    ASSERT_EQ(setsockopt(f.clientFds[0], SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof(kBuffer)), 0);
    ASSERT_EQ(setsockopt(f.serverFds[0], SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof(kBuffer)), 0);
    Flooder flood(f.clientFds[0], c.burst, kTotal);
    // The buffers full before the probe asks.
    while (flood.written() < size_t(kBuffer))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = std::chrono::steady_clock::now();
    probe.c.updateRequest(false, 0, 0, kW, kH);
    ASSERT_NO_THROW(readUpdate(probe.c));
    const size_t written = flood.written();
    EXPECT_LT(written, kTotal / 2) << "the probe waited for the flood to end";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("[ %s ] the probe waited %lld ms; the flooder had written %zu KiB\n", c.name,
                (long long)waited.count(), written / 1024);
  }
}

// The requests that arrive together are answered together: a burst of
// full requests brings one update, not one each.
TEST(SServerRfb, ABurstOfRequestsIsAnsweredByOneUpdate) {
  Fixture f({1});
  NoneViewer v(f);
  ASSERT_EQ(v.result, "");
  // Room for all the updates the burst could bring.
  const int room = 4 << 20;
  ASSERT_EQ(setsockopt(f.clientFds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof(room)), 0);
  v.c.write(repeated(updateRequestMsg(false, 0, 0, kW, kH), 100 * 10));
  // In order behind the requests: once the key is in, all of them are.
  v.c.keyEvent(true, 'k');
  ASSERT_TRUE(f.runUntil([&] { return !f.desktop.keys.empty(); }));
  f.runFor(20);
  int unread = 0;
  ASSERT_EQ(ioctl(f.clientFds[0], FIONREAD, &unread), 0);
  const int frameBytes = kW * kH * 4;
  EXPECT_LT(unread, 2 * frameBytes);
  readUpdate(v.c);
  EXPECT_EQ(v.c.fb, f.desktop.pixels());
}

// Many scattered small requests make a requested area of a bounded number
// of boxes: the update answering them carries few rectangles, and the
// pixels asked for are right.
TEST(SServerRfb, ScatteredRequestsAreAnsweredInFewRectangles) {
  Fixture f({1});
  NoneViewer v(f);
  ASSERT_EQ(v.result, "");
  v.c.write(scatteredRequests(true));
  // In order behind the requests: once the key is in, all of them are.
  v.c.keyEvent(true, 'k');
  ASSERT_TRUE(f.runUntil([&] { return !f.desktop.keys.empty(); }));
  f.desktop.paint(5);
  const RfbTestClient::Message m = readUpdate(v.c);
  const size_t requests = size_t(kW) * kH / 2;
  EXPECT_LE(m.rects.size(), requests / 2);
  const std::vector<uint8_t> want = f.desktop.pixels();
  for (int y = 0; y < kH; y++)
    for (int x = y % 2; x < kW; x += 2) {
      const size_t at = (size_t(y) * kW + size_t(x)) * 4;
      ASSERT_EQ(std::memcmp(&v.c.fb[at], &want[at], 3), 0) << x << "," << y;
    }
}

}  // namespace
// A desktop that has its changes compared off the loop (Xzel) gets the
// update once the comparison ended, but not amid its own clients'
// requests: then the pass waits until the desktop is idle, or as long as
// a held update waits when it stays busy.
TEST(SServerRfb, AnUpdateComparedAsideWaitsWhileTheDesktopIsBusy) {
  Fixture f({1});
  f.desktop.aside = true;
  NoneViewer v(f);
  ASSERT_EQ(v.result, "");
  int seed = 5;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    v.c.updateRequest(true, 0, 0, kW, kH);
    ASSERT_TRUE(allWaiting(f, 1));
    f.desktop.busyNow = busy;
    f.desktop.paint(seed++, rfb::Rect(8, 8, 40, 30));
    if (busy) {
      ASSERT_TRUE(f.runUntil([&] { return f.server->passOwed(); }));
      pollfd p{f.clientFds.at(0), POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 0) << "an update went while the desktop was busy";
      f.desktop.busyNow = false;
      f.server->desktopIdle();
    }
    readUpdate(v.c);
    EXPECT_EQ(v.c.fb, f.desktop.pixels());
  }
  // Busy for good (a client stalled amid a request): the update goes all
  // the same.
  v.c.updateRequest(true, 0, 0, kW, kH);
  ASSERT_TRUE(allWaiting(f, 1));
  f.desktop.busyNow = true;
  f.desktop.paint(seed++, rfb::Rect(8, 8, 40, 30));
  readUpdate(v.c);
  EXPECT_EQ(v.c.fb, f.desktop.pixels());
  EXPECT_FALSE(f.server->passOwed());
}

}  // namespace rfbtest
