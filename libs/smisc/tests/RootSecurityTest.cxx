// Root security with a stand-in root coprocess: a forked process on a
// socket pair answering "GetPublicKey" and "GeneratePrivateKey" in the
// channel's framing and recording every request; the module against a
// real RFB server and viewer sockets.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../score/tests/TestCore.h"
#include "FeatureArgRun.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "LoopbackListener.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestLoop.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Timer.h"
#include "rdr/MemOutStream.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "smisc/FeatureRootSecurity.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/UnixSession.h"
#include "smisc/FeatureRsaKey.h"
#include "svr/SServerRfb.h"

namespace {

constexpr int kPriority = plat::kPriorityPreference;

// The public record of a small key made once, as the coprocess sends it.
const std::string& coprocessKey() {
  static std::string bytes = [] {
    plat::Configuration::global()->setParam("RsaModulusBits", "1024", kPriority);
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    crypto::RsaPrivateKey key;
    key.generate(&ready, false);
    crypto::RsaPublicKey pub;
    pub.assign(key);
    rdr::MemOutStream os;
    pub.write(os, false);
    return std::string(os.data(), size_t(os.length()));
  }();
  return bytes;
}

std::string keyBytes(const crypto::RsaPublicKey& key) {
  rdr::MemOutStream os;
  key.write(os, false);
  return std::string(os.data(), size_t(os.length()));
}

bool readAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r <= 0) return false;
    buf += r;
    n -= size_t(r);
  }
  return true;
}

// One named message in the channel's framing: frames with a u16 header
// (bit 15 on the last), the payload a u8-length name and the body.
bool readNamed(int fd, std::string& name, std::string& body) {
  std::string payload;
  for (;;) {
    unsigned char h[2];
    if (!readAll(fd, reinterpret_cast<char*>(h), 2)) return false;
    const unsigned header = unsigned(h[0]) << 8 | h[1];
    std::string frame(header & 0x7fff, '\0');
    if (!readAll(fd, frame.data(), frame.size())) return false;
    payload += frame;
    if (header & 0x8000) break;
  }
  if (payload.empty()) return false;
  const size_t len = uint8_t(payload[0]);
  name = payload.substr(1, len);
  body = payload.substr(1 + len);
  return true;
}

void writeNamed(int fd, const std::string& name, const std::string& body) {
  std::string payload = std::string(1, char(name.size())) + name + body;
  std::string out;
  out.push_back(char(0x80 | (payload.size() >> 8)));
  out.push_back(char(payload.size() & 0xff));
  out += payload;
  (void)!write(fd, out.data(), out.size());
}

// The stand-in: one line per request in its log; "GeneratePrivateKey" is
// answered 1 the first time (a new key), 0 afterwards. While the file
// "<log>.hold" exists, it answers "GeneratePrivateKey" only once
// "<log>.go" exists, as a long generation would.
class StandIn {
 public:
  explicit StandIn(const std::string& log) {
    const std::string key = coprocessKey();
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      serve(fds[1], key, log);
      _exit(0);
    }
    close(fds[1]);
    fd = fds[0];
  }
  ~StandIn() {
    if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  int takeFd() {
    const int f = fd;
    fd = -1;
    return f;
  }

 private:
  static void serve(int fd, const std::string& key, const std::string& log) {
    bool generated = false;
    std::string name, body;
    while (readNamed(fd, name, body)) {
      {
        std::ofstream out(log, std::ios::app);
        out << name << "\n";
      }
      if (name == "GetPublicKey") writeNamed(fd, "GetPublicKeyReply", key);
      if (name == "GeneratePrivateKey") {
        if (access((log + ".hold").c_str(), F_OK) == 0)
          for (int i = 0; i < 3000 && access((log + ".go").c_str(), F_OK) != 0; i++)
            usleep(10000);
        writeNamed(fd, "GeneratePrivateKeyReply", std::string(1, generated ? '\0' : '\1'));
        generated = true;
      }
    }
  }

  pid_t pid = -1;
  int fd = -1;
};

struct Progress : crypto::RsaPrivateKeyStore::Callback {
  void generating(bool started) override { notices.push_back(started); }
  std::vector<bool> notices;
};

struct KeyWaiter : crypto::RsaPublicKeyReady {
  void publicKeyReady(const crypto::RsaPublicKey& k) override {
    bytes = keyBytes(k);
    told++;
  }
  std::string bytes;
  int told = 0;
};

// A core with a real RFB server.
class CoreWithServer : public score_test::TestCore {
 public:
  CoreWithServer(io::FdSelectManager& loop, svr::SServerRfb* s) : TestCore(loop), server(s) {}
  svr::SServerRfb* getServer() override { return server; }
  svr::SServerRfb* server;
};

// A server manager, the key feature, a core with its RFB server and the
// stand-in.
struct Env : rfbtest::TestLoop {
  Env()
      : TestLoop(std::chrono::seconds(30)),
        none(&secTypes, 1, &kxauth::SSessionAnonFactory::instance()),
        rfbServer("test", &desktop, &secTypes, nullptr, nullptr),
        core(loop, &rfbServer) {
    secTypes.setSecTypes({1}, {plat::String("None")}, {1}, {plat::String("None")});
    smisc::rsaPrivateKeyFileParam().setParam(dir.file("none.key").c_str(), kPriority);
    keyFeature = new smisc::FeatureRsaKeyFile(score::SFeatureManager::instance());
  }
  ~Env() {
    score::SFeatureManager::instance()->coreStarted(&core, false);
    smisc::rootSecurityParam().unset(kPriority, false);
    rfbServer.setSecPhaseHandler(nullptr);
  }
  // The feature over the stand-in's channel, or with none.
  smisc::FeatureRootSecurity* makeFeature(bool withChannel) {
    if (withChannel) {
      channel = std::make_unique<io::MsgIpc>(nullptr, "root");
      channel->ioAccept(io::IoPtr(new io::FdIo(standIn.takeFd())));
    }
    return new smisc::FeatureRootSecurity(score::SFeatureManager::instance(), keyFeature,
                                          channel.get());
  }
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::ifstream in(dir.file("log"));
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
    return lines;
  }
  zeltest::TempDir dir{"zel-rootsec"};
  score::ServerManager server{0, 0};
  StandIn standIn{dir.file("log")};
  std::unique_ptr<io::MsgIpc> channel;
  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbsec::SSecTypeNoneFactory none;
  svrtest::StillDesktop desktop{16, 16};
  svr::SServerRfb rfbServer;
  CoreWithServer core;
  smisc::FeatureRsaKeyFile* keyFeature;
};

class RootSecurity : public ::testing::Test, public Env {};

TEST(RootSecurityCases, EnabledOnlyWithTheParameterAndAChannel) {
  struct Case {
    bool channel;
    bool param;
    bool enabled;
  };
  const Case cases[] = {
      {true, false, false},
      {false, true, false},
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel ? "channel" : "no channel") +
                 (c.param ? ", RootSecurity" : ""));
    Env fixture;
    smisc::FeatureRootSecurity* feature = fixture.makeFeature(c.channel);
    smisc::rootSecurityParam().setValue(c.param ? 1 : 0, kPriority);
    feature->setEnabled(true);
    score::SFeatureManager::instance()->coreStarted(&fixture.core, true);
    EXPECT_EQ(feature->isEnabled(), c.enabled);
    // The provider answers key requests only while enabled; without it the
    // (missing) key file does.
    crypto::RsaPublicKey key;
    const bool loaded = fixture.keyFeature->loadPublicKey(key);
    EXPECT_EQ(loaded && keyBytes(key) == coprocessKey(), c.enabled);
    // The module, and with it the security-phase handler, follow.
    EXPECT_EQ(fixture.rfbServer.getSecPhaseHandler() != nullptr, c.enabled);
    if (!c.enabled) continue;
    // Switching RootSecurity off removes both.
    smisc::rootSecurityParam().setValue(0, kPriority);
    EXPECT_FALSE(feature->isEnabled());
    EXPECT_EQ(fixture.rfbServer.getSecPhaseHandler(), nullptr);
    crypto::RsaPublicKey again;
    EXPECT_FALSE(fixture.keyFeature->loadPublicKey(again) && keyBytes(again) == coprocessKey());
  }
}

TEST_F(RootSecurity, KeyRequestsGoToTheCoprocess) {
  smisc::FeatureRootSecurity* feature = makeFeature(true);
  smisc::rootSecurityParam().setValue(1, kPriority);
  feature->setEnabled(true);
  KeyWaiter waiter;
  keyFeature->getPublicKey(&waiter);
  ASSERT_TRUE(runUntil([&] { return waiter.told > 0; }));
  EXPECT_EQ(waiter.bytes, coprocessKey());
  // A new key is reported with the progress notices and fetched; the
  // second request finds it and tells nothing.
  Progress progress;
  keyFeature->generate(&progress, false, false);
  ASSERT_TRUE(runUntil([&] { return progress.notices.size() == 2; }));
  EXPECT_EQ(progress.notices, (std::vector<bool>{true, false}));
  Progress again;
  keyFeature->generate(&again, true, false);
  // A key asked after it is answered after it.
  KeyWaiter after;
  keyFeature->getPublicKey(&after);
  ASSERT_TRUE(runUntil([&] { return after.told > 0; }));
  EXPECT_TRUE(again.notices.empty());
  EXPECT_EQ(waiter.told, 1);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GetPublicKey", "GeneratePrivateKey", "GetPublicKey",
                                      "GeneratePrivateKey", "GetPublicKey"}));
}

TEST_F(RootSecurity, KeyGenerationWaitsOnTheLoop) {
  smisc::FeatureRootSecurity* feature = makeFeature(true);
  smisc::rootSecurityParam().setValue(1, kPriority);
  feature->setEnabled(true);
  std::ofstream(dir.file("log") + ".hold").close();
  Progress progress;
  KeyWaiter cancelled;
  keyFeature->generate(&progress, false, true);
  keyFeature->getPublicKey(&cancelled);
  keyFeature->cancel(&cancelled);
  // The loop serves its timers while the coprocess generates; the timer
  // lets the generation end.
  struct Tick : plat::Timer::Callback {
    explicit Tick(std::string f, Progress& p) : go(std::move(f)), progress(p) {}
    bool handleTimeout(plat::Timer*) override {
      noticesWhenFired = progress.notices.size();
      fired = true;
      std::ofstream(go).close();
      return false;
    }
    std::string go;
    Progress& progress;
    bool fired = false;
    size_t noticesWhenFired = 0;
  } tick(dir.file("log") + ".go", progress);
  plat::Timer timer(&tick);
  timer.start(1);
  ASSERT_TRUE(runUntil([&] { return progress.notices.size() == 2; }));
  EXPECT_TRUE(tick.fired);
  EXPECT_EQ(tick.noticesWhenFired, 0u);
  EXPECT_EQ(progress.notices, (std::vector<bool>{true, false}));
  // A waiter that cancelled hears nothing of its reply.
  EXPECT_EQ(cancelled.told, 0);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GeneratePrivateKey", "GetPublicKey", "GetPublicKey"}));
}

using smisc_test::runFeatureArgs;

TEST_F(RootSecurity, KeyCommandsAskTheCoprocess) {
  smisc::FeatureRootSecurity* feature = makeFeature(true);
  smisc::rootSecurityParam().setValue(1, kPriority);
  feature->setEnabled(true);
  ForkedRun r = runFeatureArgs(keyFeature, {"-dumpPublicKey"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, smisc_test::hex(coprocessKey()));
  r = runFeatureArgs(keyFeature, {"-generatekeys"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GetPublicKey", "GeneratePrivateKey", "GetPublicKey"}));
}

TEST_F(RootSecurity, SecurityPhaseMovesExceptForSkipAuth) {
  smisc::FeatureRootSecurity* feature = makeFeature(true);
  smisc::rootSecurityParam().setValue(1, kPriority);
  feature->setEnabled(true);
  score::SFeatureManager::instance()->coreStarted(&core, true);
  ASSERT_NE(rfbServer.getSecPhaseHandler(), nullptr);
  plattest::LogCapture log({"FeatureRootSecurity"}, 30);

  rfbtest::LoopbackListener listener;
  struct Case {
    const char* flag;
    bool relayed;
  };
  const Case cases[] = {{"skipAuth", false}, {nullptr, true}};
  int relayed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "no flag");
    int accepted = -1;
    const int fd = listener.connect(&accepted);
    auto* io = new io::FdIo(accepted);
    if (c.flag) io->addFlag(c.flag);
    rfbServer.ioAccept(io::IoPtr(io));
    char version[12];
    ASSERT_TRUE(runUntil([&] { return recv(fd, version, 12, MSG_DONTWAIT) == 12; }));
    ASSERT_EQ(write(fd, "RFB 003.008\n", 12), 12);
    if (c.relayed) {
      relayed++;
      ASSERT_TRUE(runUntil([&] {
        std::vector<std::string> r = requests();
        return r.size() >= 2 && r[0] == "SecIpc";
      }));
      EXPECT_TRUE(log.has("FeatureRootSecurity: Using root coprocess for security phase"));
    } else {
      // The offer comes from this process.
      char offer[2];
      ASSERT_TRUE(runUntil([&] { return recv(fd, offer, 2, MSG_DONTWAIT) == 2; }));
      EXPECT_EQ(std::string(offer, 2), std::string("\x01\x01", 2));
      EXPECT_TRUE(requests().empty());
    }
    close(fd);
  }
  EXPECT_EQ(relayed, 1);
  // Dropping the module removes the handler.
  feature->setEnabled(false);
  EXPECT_EQ(rfbServer.getSecPhaseHandler(), nullptr);
}

// A session the coprocess vouches for is marked "Root" and gets what this
// server's permission list gives the account, as a login the server
// checks itself.
TEST_F(RootSecurity, SessionsOfTheCoprocessAreMarkedRootWithTheServersPermissions) {
  struct Case {
    const char* list;
    const char* permissions;  // "" for none
  };
  const Case cases[] = {{"daemon:v", "v"}, {"daemon:f", "f"}, {"nosuchuser:f", ""}};
  const plat::String before = sysauth::effectivePermissions();
  sysauth::setSyslogAuthSink([](const char*) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    sysauth::setEffectivePermissions(c.list);
    smisc::SModuleRootSecPhase module(&core, nullptr, nullptr);
    std::unique_ptr<kxauth::SSession> s(module.createSession("daemon"));
    auto* withPerms = dynamic_cast<kxauth::SSessionWithPerms*>(s.get());
    ASSERT_TRUE(withPerms);
    ASSERT_EQ(withPerms->texts.size(), 1u);
    EXPECT_STREQ(withPerms->texts[0].get(), "Root");
    EXPECT_EQ(withPerms->grantsAccess(), *c.permissions != 0);
    if (*c.permissions) {
      EXPECT_STREQ(withPerms->permissions.toString(), c.permissions);
    }
  }
  sysauth::setEffectivePermissions(before.str());
}

}  // namespace
