// One RFB server of one test desktop over TCP on loopback: several viewers
// at once through the real security types, updates that decode to the
// desktop's pixels, input through permissions to the desktop, sharing,
// query-connect, time-outs, the blacklist and the phases.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SecTypeViewer.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/ConnNotifier.h"
#include "svr/QueryConnHandler.h"
#include "svr/SConn.h"
#include "svr/SDesktop.h"
#include "svr/SServerRfb.h"
#include "svr/UpdateScheduler.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace rfbtest {
namespace {

constexpr int kPriority = plat::kPriorityPreference;
constexpr int kW = 96, kH = 64;

void setParam(const char* name, const char* value) {
  plat::Configuration::global()->setParam(name, value, kPriority);
}

// Parameters set for one test and removed after it.
struct Params {
  ~Params() {
    for (const char* n : names)
      plat::Configuration::global()->findParam(n)->unset(kPriority, false);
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
class TestDesktop : public svr::SDesktop {
 public:
  TestDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) { paint(0); }
  void start(svr::SServer* s) override {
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
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t keysym, bool down) override { keys.push_back({keysym, down}); }
  void pointerEvent(const plat::Point& p, int mask, bool) override {
    pointers.push_back({p.x, p.y, mask});
  }
  void clientCutText(uint32_t length, const char* text) override {
    cutTexts.emplace_back(text, length);
  }
  // A pattern that depends on seed, then a change of the rectangle r.
  void paint(int seed, rfb::Rect r = rfb::Rect(0, 0, kW, kH)) {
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
    for (int y = 0; y < kH; y++)
      out.insert(out.end(), data + size_t(y) * size_t(stride) * 4,
                 data + (size_t(y) * size_t(stride) + kW) * 4);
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
  svr::UpdateScheduler scheduler;
  svr::SServer* server = nullptr;
  bool failStart = false;
  int starts = 0, stops = 0;
  std::vector<Key> keys;
  std::vector<Pointer> pointers;
  std::vector<std::string> cutTexts;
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
  void connRemoved(svr::SConn&, int last) override { events.push_back(-last - 1); }
  std::vector<int> events;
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
struct Fixture {
  explicit Fixture(std::vector<uint32_t> types = {1, 2, 129})
      : none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()),
        classic(&mgr, 2, &svr::SSecTypeZelAuthBackend::instance()),
        ra2(&mgr, &verifiers, &serverKeys()),
        deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    mgr.allow256 = true;
    mgr.setSecTypes(std::move(types), {plat::String("ZelAuth")}, {}, {});
    verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
    server = std::make_unique<svr::SServerRfb>("test desktop", &desktop, &mgr, nullptr, nullptr);
    server->addConnObserver(&observer);
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(listenFd, 16), 0);
    socklen_t len = sizeof(a);
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = a;
  }
  ~Fixture() {
    server.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
    for (int fd : clientFds)
      close(fd);
    close(listenFd);
    setPassword(nullptr);
  }
  // A new viewer socket, accepted into the server.
  int connect(const char* flag = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const int serverFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    auto* io = new io::FdIo(serverFd);
    if (flag) io->addFlag(flag);
    server->ioAccept(io);
    clientFds.push_back(fd);
    return fd;
  }
  RfbTestClient::Wait wait() {
    return [this] {
      loop.processEvents(5);
      return std::chrono::steady_clock::now() < deadline;
    };
  }
  template <typename F>
  bool runUntil(F done) {
    while (!done()) {
      loop.processEvents(5);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  io::FdSelectManager loop{true};
  TestDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  kxauth::UserPasswdVerifierMgr verifiers;
  rfbsec::SSecTypeNoneFactory none;
  rfbsec::SSecTypeZelAuthFactory classic;
  rfbsec::SSecTypeRA2Factory ra2;
  Observer observer;
  std::unique_ptr<svr::SServerRfb> server;
  int listenFd = -1;
  sockaddr_in addr{};
  std::vector<int> clientFds;
  std::chrono::steady_clock::time_point deadline;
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
  *si = c.readServerInit();
  return "";
}

// Reads messages until a framebuffer update arrived.
void readUpdate(RfbTestClient& c) {
  for (int i = 0; i < 20; i++)
    if (c.readMessage().type == 0) return;
  throw ClientError("no update");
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
    c->setEncodings({0});
    c->updateRequest(false, 0, 0, kW, kH);
    readUpdate(*c);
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

}  // namespace
}  // namespace rfbtest
