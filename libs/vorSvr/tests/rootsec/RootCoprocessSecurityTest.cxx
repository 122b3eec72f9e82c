// The security handler of the root coprocess against the real clients: the
// coprocess is a forked child running the whole handler on its own event
// loop over one end of a socket pair; this process holds the other end as
// the server does, with the key feature's provider and a real RFB server
// whose security phases the relay hands over. Passwords go through real
// PAM in the stand-in PAM program beside this test program.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ItvViewer.h"
#include "LoopbackListener.h"
#include "PamTestSetup.h"
#include "RfbTestClient.h"
#include "RfbTestClientV5.h"
#include "SecTypeViewer.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestLoop.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/RsaPublicKeyReady.h"
#include "intText/UiEdit.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "os/AppInfo.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/Connection.h"
#include "rfb/SConnection.h"
#include "rfb/SecNums.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeRA2.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "smisc/FeatureRootSecurity.h"
#include "svr/ConnNotifier.h"
#include "svr/QueryConnHandler.h"
#include "svr/SConn.h"
#include "svr/SProtoSecIpc.h"
#include "svr/SServerRfb.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/UnixSession.h"
#include "sysauth/unix/BlocklistCheck.h"
#include "vorSvr/RootCoprocessSecurity.h"

namespace {

constexpr int kPriority = plat::kPriorityPreference;
constexpr uint32_t kRA2 = 5;

struct SmallKeys {
  SmallKeys() { plat::Configuration::global()->setParam("RsaModulusBits", "1024", kPriority); }
};

crypto::RsaPrivateKey& viewerKey() {
  static SmallKeys small;
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

std::string keyBytes(const crypto::RsaPublicKey& key) {
  rdr::MemOutStream os;
  key.write(os, false);
  return std::string(os.data(), size_t(os.length()));
}

// The public part of the key in a file, or "" when it does not load.
std::string filePublicKey(const std::string& path) {
  crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, false, false);
  crypto::RsaPublicKey key;
  try {
    if (!store.loadPublicKey(key)) return "";
  } catch (plat::Exception&) {
    return "";
  }
  return keyBytes(key);
}

// The coprocess: the handler for uid with the per-user base directory
// base, until its channel closes. Each change of the number of open phases
// is a line "phases N" in log.
class Coprocess {
 public:
  Coprocess(const std::string& base, long uid, const std::string& log) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      serve(fds[1], base, uid, log);
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Coprocess() {
    if (fd_ >= 0) close(fd_);
    int status = 0;
    for (int i = 0; i < 500; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  int takeFd() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  pid_t pid() const { return pid_; }

 private:
  struct Closed : io::MsgIpc::Callback {
    void closed(io::MsgIpc*) override { done = true; }
    bool done = false;
  };
  static void serve(int fd, const std::string& base, long uid, const std::string& log) {
    os::setUserBaseDir(base.c_str());
    rfb::registerEncoders();
    io::FdSelectManager loop(true);
    Closed closed;
    io::MsgIpc channel(&closed, "RootCoprocess");
    {
      vorSvr::RootCoprocessSecurity security(&channel, uid);
      channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
      int last = -1;
      while (!closed.done) {
        loop.processEvents(20);
        const int open = int(security.openPhases());
        if (open != last) {
          std::ofstream(log, std::ios::app) << "phases " << open << "\n";
          last = open;
        }
      }
    }
  }
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace

namespace {

// Messages on the channel that no reader of ours expects.
struct Strays : io::MsgIpc::Reader, io::MsgIpc::Callback {
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    try {
      while (!in.atEnd()) {
        if (in.nUnread() == 0 && !in.check(false, 1)) return false;
        const int n = in.nUnread();
        partial.append(static_cast<const char*>(in.advance(n)), size_t(n));
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
      return false;
    }
    names.emplace_back(name);
    bodies.push_back(partial);
    partial.clear();
    return true;
  }
  void closed(io::MsgIpc*) override { closedCount++; }
  std::vector<std::string> names;
  std::vector<std::string> bodies;
  std::string partial;
  int closedCount = 0;
};

// Every connection without "skipAuth" goes to the coprocess; the session
// of the account it vouches for is made here, as the server's module makes
// it, with this process's permission list.
struct Handler : svr::SecPhaseHandler, svr::SProtoSecIpc::Callback {
  void startSecurityPhase(svr::SConn& conn) override {
    new svr::SProtoSecIpc(*channel, this, conn, auth);  // owned by the connection
  }
  kxauth::SSession* createSession(const char* userName) override {
    return new sysauth::UnixSession(userName, "Root");
  }
  io::MsgIpc* channel = nullptr;         // not owned
  kxauth::SAuthFactoryMgr* auth = nullptr;  // not owned
};

// The permission list this process publishes while it lives. The test's
// sessions, made and ended at any time, never reach the system log.
struct PublishedPermissions {
  explicit PublishedPermissions(const char* text) : before(sysauth::effectivePermissions()) {
    sysauth::setEffectivePermissions(text);
    sysauth::setSyslogAuthSink([](const char*) {});
  }
  ~PublishedPermissions() { sysauth::setEffectivePermissions(before.str()); }
  plat::String before;
};

struct Closed {
  std::string type;
  int code = -1;
  std::string message;
};
struct CloseRecorder : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn&, int) override {}
  void connRemoved(svr::SConn& conn, int) override {
    const rfb::ConnClose& r = conn.getCloseReason();
    closes.push_back({r.type(), r.code(), r.message()});
  }
  std::vector<Closed> closes;
};

// A key getter for the server's own listing of RA2; never asked.
struct NoKey : crypto::RsaPrivateKeyGetter {
  void getPrivateKey(crypto::RsaPrivateKeyReady*) override { ADD_FAILURE() << "key asked"; }
  void cancel(crypto::RsaPrivateKeyReady*) override {}
};

// The server's side: the channel with the key provider on it, the RFB
// server with its relay, and the coprocess for uid.
struct Env : rfbtest::TestLoop {
  explicit Env(long uid = long(getuid()), std::string base = "")
      : TestLoop(std::chrono::seconds(60)),
        base_(base.empty() ? dir.file("zel") : base),
        coprocess(base_, uid, dir.file("log")),
        ra2(&secTypes, &verifiers, &noKey) {
    (void)viewerKey();
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    channel.addReader(nullptr, &strays);
    channel.ioAccept(io::IoPtr(new io::FdIo(coprocess.takeFd())));
    secTypes.setSecTypes({kRA2}, {plat::String("SystemAuth")}, {}, {});
    handler.channel = &channel;
    handler.auth = &auth;
    rfbServer = std::make_unique<svr::SServerRfb>("test", &desktop, &secTypes, nullptr, nullptr);
    rfbServer->setSecPhaseHandler(&handler);
    rfbServer->addConnObserver(&recorder);
    feature = new smisc::FeatureRootSecurity(score::SFeatureManager::instance(), nullptr, &channel);
  }
  ~Env() {
    rfbServer->removeConnObserver(&recorder);
    rfbServer.reset();
    settle();
    for (int fd : clientFds)
      close(fd);
  }
  int connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    rfbServer->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    clientFds.push_back(fd);
    return fd;
  }
  std::string keyFile() const { return base_ + "/rsaKeys/Xzel-root.privatekey"; }
  // The last count of open phases the coprocess logged.
  int openPhases() {
    std::ifstream in(dir.file("log"));
    std::string line;
    int n = -1;
    while (std::getline(in, line))
      if (line.rfind("phases ", 0) == 0) n = std::stoi(line.substr(7));
    return n;
  }
  svr::SConn* onlyConn() {
    std::vector<svr::SConn*> conns = rfbServer->getAuthenticatedConns();
    return conns.size() == 1 ? conns[0] : nullptr;
  }

  PublishedPermissions permissions{"*:d"};
  zeltest::TempDir dir{"zel-rootcop-sec"};
  std::string base_;
  Coprocess coprocess;
  Strays strays;
  io::MsgIpc channel{&strays, "root"};
  score::ServerManager server{0, 0};
  smisc::FeatureRootSecurity* feature = nullptr;  // owned by the feature manager
  rfbsec::SSecTypeFactoryMgr secTypes;
  kxauth::UserPasswdVerifierMgr verifiers;
  NoKey noKey;
  rfbsec::SSecTypeRA2Factory ra2;
  kxauth::SAuthFactoryMgr auth;
  svrtest::StillDesktop desktop{16, 16};
  Handler handler;
  CloseRecorder recorder;
  std::unique_ptr<svr::SServerRfb> rfbServer;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
};

struct Progress : crypto::RsaPrivateKeyStore::Callback {
  void generating(bool started) override { notices.push_back(started); }
  std::vector<bool> notices;
};

// The provider's answers, read as the key commands read them.
void askKey(smisc::FeatureRootSecurity& feature, crypto::RsaPublicKey& key) {
  struct Fill : crypto::RsaPublicKeyReady {
    explicit Fill(crypto::RsaPublicKey& k) : key(k) {}
    void publicKeyReady(const crypto::RsaPublicKey& k) override { key.assign(k); }
    crypto::RsaPublicKey& key;
  } fill(key);
  feature.getPublicKey(&fill);
  feature.waitForAnswers();
}
void generate(smisc::FeatureRootSecurity& feature, Progress* progress) {
  feature.generatePrivateKey(progress);
  feature.waitForAnswers();
}

TEST(RootCoprocessSecurity, KeyRequestsThroughTheProvider) {
  Env env;
  // Before any key: an empty key, and none is made.
  crypto::RsaPublicKey before;
  askKey(*env.feature, before);
  EXPECT_EQ(keyBytes(before), keyBytes(crypto::RsaPublicKey()));
  struct stat st;
  EXPECT_NE(stat(env.keyFile().c_str(), &st), 0);
  // The first generation is reported new, the second finds the key.
  struct Step {
    const char* name;
    std::vector<bool> notices;
  };
  const Step steps[] = {{"first", {true, false}}, {"second", {}}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Progress progress;
    generate(*env.feature, &progress);
    EXPECT_EQ(progress.notices, s.notices);
    ASSERT_EQ(stat(env.keyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  crypto::RsaPublicKey after;
  askKey(*env.feature, after);
  EXPECT_EQ(keyBytes(after), filePublicKey(env.keyFile()));
  EXPECT_NE(keyBytes(after), keyBytes(crypto::RsaPublicKey()));
  EXPECT_TRUE(env.strays.names.empty());
}

// Real PAM for the coprocess: one-time codes of pam_oath for "daemon", the
// attempt files in a folder of the test's own.
struct PamForCoprocess {
  PamForCoprocess() {
    plat::Configuration::global()->setParam("PamApplicationName", "zeltest.otp", kPriority);
    plat::Configuration::global()->setParam("PamAccountCheck", "1", kPriority);
    sysauth::BlocklistCheck::setDirForTests(auth.file("blocklist").c_str());
  }
  ~PamForCoprocess() {
    sysauth::BlocklistCheck::setDirForTests(nullptr);
    plat::Configuration::global()->findParam("PamApplicationName")->unset(kPriority, false);
  }
  pamtest::Services services;
  zeltest::TempDir auth{"zel-rootcop-auth"};
};

std::string missingForPam() {
  std::string why = pamtest::whatIsMissing();
  if (why.empty()) why = pamtest::whyProgramRefused();
  return why;
}

// The viewer up to RA2's credentials: version 3.8, the type, the key
// exchange, the mode byte.
int ra2Start(rfbtest::RfbTestClientRA2& v, const rfbtest::RfbTestClientRA2::Options& options,
             uint32_t type = kRA2) {
  v.readServerVersion();
  v.sendVersion(3, 8);
  const std::string types = v.read(v.u8());
  EXPECT_EQ(types, std::string(1, char(type)));
  v.write(std::string(1, char(type)));
  v.keyExchange(type >= 129 ? 32 : 16, options);
  return v.u8();
}

TEST(RootCoprocessSecurity, SecurityPhaseThroughTheRelay) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  PamForCoprocess pam;
  struct Case {
    const char* name;
    // The one-time code's counter (each is good once), or -1 for a wrong one.
    int code;
    bool swapDigestKeys;       // a failure inside the phase, not a refusal
    bool byteAtATime;          // every viewer byte a round trip of its own
    uint32_t type;             // the RA2 family member
    const char* resultText;    // the security result's reason; "" for success
    Closed closed;             // how the server closed the connection
  };
  const Case cases[] = {
      {"right code", 0, false, false, kRA2, "", {}},
      {"right code, a byte at a time", 1, false, true, kRA2, "", {}},
      {"right code, 256-bit keys", 2, false, false, 129, "", {}},
      {"wrong code", -1, false, false, kRA2,
       "Either the username was not recognised, or the password was incorrect",
       {"AuthFailure", 13, ""}},
      {"broken key exchange", 0, true, false, kRA2, nullptr,
       {"ProtocolError", 3, "Session key mismatch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.secTypes.allow256 = true;
    env.secTypes.setSecTypes({c.type}, {plat::String("SystemAuth")}, {}, {});
    Progress progress;
    generate(*env.feature, &progress);
    ASSERT_EQ(progress.notices, (std::vector<bool>{true, false}));
    rfbtest::RfbTestClientRA2 v(env.connect(), env.wait(), &viewerKey());
    v.byteAtATime = c.byteAtATime;
    rfbtest::RfbTestClientRA2::Options options;
    options.swapDigestKeys = c.swapDigestKeys;
    if (c.swapDigestKeys) {
      v.readServerVersion();
      v.sendVersion(3, 8);
      v.read(v.u8());
      v.write(std::string(1, char(kRA2)));
      try {
        v.keyExchange(16, options);
        v.u8();
      } catch (...) {
      }
    } else {
      // The key the viewer saw is the coprocess's.
      const int mode = ra2Start(v, options, c.type);
      EXPECT_EQ(keyBytes(v.serverKey), filePublicKey(env.keyFile()));
      // A user name and a password (the system accounts' verifier).
      EXPECT_EQ(mode, 1);
      const std::string password = c.code >= 0 ? pamtest::code(c.code) : "000000";
      v.write(rfbtest::Bytes().str8("daemon").str8(password).s);
      const uint32_t result = v.u32();
      if (*c.resultText == 0) {
        EXPECT_EQ(result, 0u);
        v.sendMsg(rfbtest::Bytes().u8(1).s);
        EXPECT_EQ(v.readServerInit().width, 16);
        svr::SConn* conn = env.onlyConn();
        ASSERT_TRUE(conn);
        auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->name.str(), "daemon");
        ASSERT_EQ(s->texts.size(), 2u);
        EXPECT_STREQ(s->texts[0].get(), "Root");
        EXPECT_STREQ(s->texts[1].get(), "SystemAuth");
      } else {
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(v.read(v.u32()), c.resultText);
      }
    }
    if (!c.closed.type.empty()) {
      ASSERT_TRUE(env.runUntil([&] { return !env.recorder.closes.empty(); }));
      const Closed& got = env.recorder.closes[0];
      EXPECT_EQ(got.type, c.closed.type);
      EXPECT_EQ(got.code, c.closed.code);
      EXPECT_NE(got.message.find(c.closed.message), std::string::npos) << got.message;
    }
    // Every phase ends in the coprocess, and nothing comes after it.
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
    env.runFor(50);
    EXPECT_TRUE(env.strays.names.empty());
  }
}

// A viewer that goes away mid-phase: the relay abandons the phase and the
// coprocess drops it without a word.
TEST(RootCoprocessSecurity, AbandonedPhaseEndsQuietly) {
  Env env;
  Progress progress;
  generate(*env.feature, &progress);
  rfbtest::RfbTestClientRA2 v(env.connect(), env.wait(), &viewerKey());
  v.readServerVersion();
  v.sendVersion(3, 8);
  v.read(v.u8());
  v.write(std::string(1, char(kRA2)));
  ASSERT_TRUE(env.runUntil([&] { return env.openPhases() == 1; }));
  close(env.clientFds.back());
  env.clientFds.pop_back();
  EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
  env.runFor(50);
  EXPECT_TRUE(env.strays.names.empty());
  // The coprocess still serves.
  crypto::RsaPublicKey key;
  askKey(*env.feature, key);
  EXPECT_EQ(keyBytes(key), filePublicKey(env.keyFile()));
}

// The coprocess is root acting for a user: the key file below the user's
// home is made, read and written with the user's identity, so that a link
// the user planted there leads root nowhere the user could not go.
TEST(RootCoprocessSecurity, KeyFileOnlyWithTheUsersIdentity) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to act for another user";
  const long kUser = 65534;
  os::UserInfo nobody;
  try {
    nobody.lookup(false, nullptr, uid_t(kUser));
  } catch (plat::Exception& e) {
    ZEL_SKIP_MISSING() << "an account of uid 65534: " << e.message();
  }
  // A key of root's in a folder of root's alone, and a folder of root's
  // that others may enter but not write.
  zeltest::TempDir rootOnly("zel-rootcop-rootonly");
  const std::string rootKey = rootOnly.file("root.key");
  {
    (void)viewerKey();
    crypto::RsaPrivateKeyStoreFile store(rootKey.c_str(), nullptr, true, false);
    store.ensureKey(false, false);
  }
  ASSERT_FALSE(filePublicKey(rootKey).empty());
  zeltest::TempDir rootShared("zel-rootcop-rootshared");
  ASSERT_EQ(chmod(rootShared.path().c_str(), 0755), 0);

  struct Case {
    const char* name;
    const char* plant;       // "keyFile", "keyFolder" or "" for none
    int generated;           // the reply to GeneratePrivateKey
    bool publicKeyEmpty;     // GetPublicKey afterwards
  };
  const Case cases[] = {
      {"the user's own folder", "", 1, false},
      {"the key file links to root's key", "keyFile", 0, true},
      {"the key folder links to root's folder", "keyFolder", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir home("zel-rootcop-home");
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const std::string base = home.file(".zel");
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(chown(base.c_str(), uid_t(kUser), nobody.gid()), 0);
    const std::string keys = base + "/rsaKeys";
    const std::string plant = c.plant;
    if (plant == "keyFile") {
      ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
      ASSERT_EQ(chown(keys.c_str(), uid_t(kUser), nobody.gid()), 0);
      ASSERT_EQ(symlink(rootKey.c_str(), (keys + "/Xzel-root.privatekey").c_str()), 0);
    } else if (plant == "keyFolder") {
      ASSERT_EQ(symlink(rootShared.path().c_str(), keys.c_str()), 0);
    }
    Env env(kUser, base);
    // Read first: nothing of root's comes back.
    crypto::RsaPublicKey first;
    askKey(*env.feature, first);
    EXPECT_EQ(keyBytes(first), keyBytes(crypto::RsaPublicKey()));
    Progress progress;
    generate(*env.feature, &progress);
    EXPECT_EQ(progress.notices.size(), c.generated ? 2u : 0u);
    crypto::RsaPublicKey after;
    askKey(*env.feature, after);
    EXPECT_EQ(keyBytes(after) == keyBytes(crypto::RsaPublicKey()), c.publicKeyEmpty);
    // Root's files stay as they were; a key made is the user's.
    EXPECT_FALSE(filePublicKey(rootKey).empty());
    struct stat st;
    EXPECT_NE(lstat(rootShared.file("Xzel-root.privatekey").c_str(), &st), 0);
    if (c.generated) {
      ASSERT_EQ(lstat(env.keyFile().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, uid_t(kUser));
      ASSERT_EQ(lstat(keys.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid_t(kUser));
    }
  }
}

// A "SecIpc" body as the relay writes it, for a 3.8 viewer offered RA2.
std::string secIpcBody(const std::string& name) {
  struct Record : rfb::Connection {
    Record() : rfb::Connection(nullptr) {}
    void suspendMsgs(bool) override {}
  } record;
  record.majorVersion = record.clientMajor = record.sentMajor = 3;
  record.minorVersion = record.clientMinor = record.sentMinor = 8;
  rdr::MemOutStream os;
  os.writeString8(name.c_str());
  record.serialize(os);
  os.writeU8(0);  // no flags
  rfb::SecNums types;
  types.push_back(kRA2);
  types.write(os);
  os.writeU16(1);
  os.writeString8("SystemAuth");
  rfb::SecNums().write(os);
  os.writeU16(0);
  rfb::SecNums().write(os);
  os.writeU16(0);  // no flows
  os.writeU16(0);
  return std::string(os.data(), size_t(os.length()));
}

void send(io::MsgIpc& channel, const std::string& name, const std::string& body) {
  rdr::OutStreamV4& os = channel.writeMsg(name.c_str());
  os.writeBytes(body.data(), int(body.size()));
  os.endMsg(true);
}

// Whatever a client sends, every data message gets its answer and the
// coprocess serves on: a bad request ends only its own phase.
TEST(RootCoprocessSecurity, BadMessagesEndOnlyTheirPhase) {
  struct Case {
    const char* name;
    std::string secIpc;                // the "SecIpc" body
    std::vector<std::string> data;     // data messages after the opening one
    std::string outcome;               // the failure text, "" when none comes
  };
  const std::string big(size_t(1048576) + 16, 'x');
  const Case cases[] = {
      {"a cut connection record", std::string("\x07SecIpcX", 8) + "\x01\x02", {}, "End of"},
      {"viewer data beyond the input's room", secIpcBody("SecIpcX"), {std::string(1, '\0') + big},
       "OutStream full"},
      {"a data message without its abort byte", secIpcBody("SecIpcX"), {""}, "empty message"},
      {"a flag count beyond the body", secIpcBody("SecIpcX").substr(0, 80), {}, "End of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    send(env.channel, "SecIpc", c.secIpc);
    // The opening step.
    send(env.channel, "SecIpcX", std::string(1, '\0'));
    for (const std::string& d : c.data) {
      ASSERT_TRUE(env.runUntil(
          [&] { return !env.strays.names.empty() || env.strays.closedCount > 0; }));
      send(env.channel, "SecIpcX", d);
    }
    // A coprocess that ends (its channel closes) answers nothing more.
    ASSERT_TRUE(env.runUntil([&] {
      return env.strays.closedCount > 0 ||
             (!env.strays.bodies.empty() && env.strays.bodies.back()[0] >= 2);
    }));
    ASSERT_EQ(env.strays.closedCount, 0);
    const std::string& last = env.strays.bodies.back();
    EXPECT_EQ(last[0], 3);
    rdr::MemInStream is(last.data() + 1, int(last.size() - 1));
    const std::string message = is.readString8().str();
    is.readString8();
    EXPECT_EQ(is.readU8(), 3);
    EXPECT_NE(message.find(c.outcome), std::string::npos) << message;
    for (const std::string& n : env.strays.names)
      EXPECT_EQ(n, "SecIpcX");
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
    // The coprocess still answers.
    crypto::RsaPublicKey key;
    askKey(*env.feature, key);
    EXPECT_EQ(env.strays.closedCount, 0);
  }
}

// The phase's channel name becomes a reader of the shared channel: only a
// phase's own kind of name that no open phase holds is taken.
TEST(RootCoprocessSecurity, PhaseNamesTakeNothingElse) {
  struct Case {
    const char* name;
    std::string channelName;
    int openAfter;  // phases open once the request was read
  };
  const Case cases[] = {
      {"a request's name", "GetPublicKey", 1},
      {"the request itself", "SecIpc", 1},
      {"no name", "", 1},
      {"an open phase's name", "SecIpcA", 1},
      {"a name of its own", "SecIpcB", 2},
      // Beyond the limit of a request's body.
      {"a request too long", secIpcBody("SecIpcC") + std::string(2 * 1048576, 'x'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    send(env.channel, "SecIpc", secIpcBody("SecIpcA"));
    ASSERT_TRUE(env.runUntil([&] { return env.openPhases() == 1; }));
    const bool whole = c.channelName.size() > 255;
    send(env.channel, "SecIpc", whole ? c.channelName : secIpcBody(c.channelName));
    // The key request after it is the handler's still.
    env.channel.addReader("GetPublicKeyReply", &env.strays);
    send(env.channel, "GetPublicKey", "");
    ASSERT_TRUE(env.runUntil(
        [&] { return !env.strays.names.empty() || env.strays.closedCount > 0; }));
    ASSERT_FALSE(env.strays.names.empty());
    EXPECT_EQ(env.strays.names[0], "GetPublicKeyReply");
    env.runFor(100);
    EXPECT_EQ(env.openPhases(), c.openAfter);
    EXPECT_EQ(env.strays.names.size(), 1u);
  }
}

// Password attempts inside the phase count against the session user's
// blocklist: after ten failures within a minute even the right code is
// refused, before PAM is asked.
TEST(RootCoprocessSecurity, FailedPasswordsBlockTheUser) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  PamForCoprocess pam;
  // The server's own blocking of the viewer's address would come first.
  plat::Configuration::global()->setParam("BlacklistThreshold", "0", kPriority);
  struct Restore {
    ~Restore() { plat::Configuration::global()->findParam("BlacklistThreshold")->unset(kPriority, false); }
  } restore;
  Env env;
  Progress progress;
  generate(*env.feature, &progress);
  struct Attempt {
    const char* name;
    int count;
    bool right;
    const char* closeType;
  };
  const Attempt attempts[] = {
      {"wrong codes", 10, false, "AuthFailure"},
      {"the right code, blocked", 1, true, "TooManySecFail"},
  };
  size_t closes = 0;
  for (const Attempt& a : attempts) {
    for (int i = 0; i < a.count; i++) {
      SCOPED_TRACE(std::string(a.name) + " " + std::to_string(i));
      rfbtest::RfbTestClientRA2 v(env.connect(), env.wait(), &viewerKey());
      EXPECT_EQ(ra2Start(v, {}), 1);
      v.write(rfbtest::Bytes().str8("daemon").str8(a.right ? pamtest::code(0) : "000000").s);
      EXPECT_EQ(v.u32(), 1u);
      closes++;
      ASSERT_TRUE(env.runUntil([&] { return env.recorder.closes.size() >= closes; }));
      EXPECT_EQ(env.recorder.closes.back().type, a.closeType);
      EXPECT_EQ(env.recorder.closes.back().code, 13);
    }
  }
}

// The server's own listing of a method it hands to the coprocess.
struct ListedMethod : kxauth::SAuthFactory {
  ListedMethod(kxauth::SAuthFactoryMgr* mgr, uint32_t method) : kxauth::SAuthFactory(mgr, method) {}
  kxauth::SAuth* create(uint32_t, kxauth::SConn*, int, const uint8_t*) override {
    ADD_FAILURE() << "method made in the server";
    return nullptr;
  }
  bool writeOffer(uint32_t, kxauth::SConn*, rdr::OutStream&) override { return true; }
};

// A generation-5 viewer: the RA4 suite with the coprocess's key, then the
// PAM dialogue of the interactive method, both run by the coprocess.
TEST(RootCoprocessSecurity, InteractiveLoginThroughTheRelay) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  PamForCoprocess pam;
  struct Case {
    const char* name;
    int code;  // the one-time code's counter, or -1 for a wrong one
    bool accepted;
  };
  const Case cases[] = {
      {"right code", 0, true},
      {"wrong code", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's listing of the suite, alive as long as the server.
    NoKey noKey;
    rfbsec::SCipherFactoryMgr ciphers;
    rfbsec::SCipherRA4Factory ra4(&ciphers, &noKey);
    ciphers.enabledSuites.push_back(0x0202);
    Env env;
    ListedMethod method2(&env.auth, 2);
    env.auth.flows.push_back({kxauth::FlowStep(2, "InteractiveSystemAuth")});
    env.rfbServer->removeConnObserver(&env.recorder);
    env.rfbServer = std::make_unique<svr::SServerRfb>("test", &env.desktop, &env.secTypes,
                                                      &ciphers, nullptr);
    env.rfbServer->setSecPhaseHandler(&env.handler);
    env.rfbServer->addConnObserver(&env.recorder);
    Progress progress;
    generate(*env.feature, &progress);

    rfbtest::RfbTestClientV5 v(env.connect(), env.wait());
    v.realSuites = true;
    v.viewerKey = &viewerKey();
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    std::vector<rfbtest::RfbTestClientV5::Method> methods;
    try {
      methods = v.authenticateUpToOffer(offer);
    } catch (std::exception& e) {
      FAIL() << e.what();
    }
    ASSERT_EQ(methods.size(), 1u);
    EXPECT_EQ(methods[0].number, 2);
    v.chooseMethod(2);
    intTextTest::ItvViewer itv(v);
    intTextTest::ItvPrompt prompt;
    std::vector<std::string> labels;
    bool ended = false;
    try {
      while (itv.readPrompt(prompt)) {
        std::vector<std::pair<std::string, std::string>> answers;
        for (const auto& e : prompt.elements) {
          auto* edit = dynamic_cast<const intText::UiEdit*>(e.get());
          if (!edit) continue;
          labels.emplace_back(edit->label());
          if (std::string(edit->id()) == "username")
            answers.emplace_back(edit->id(), "daemon");
          else
            answers.emplace_back(edit->id(), c.code >= 0 ? pamtest::code(c.code) : "000000");
        }
        itv.answerTexts(answers);
      }
      v.readAuthDone();
      ended = true;
    } catch (std::exception& e) {
      EXPECT_FALSE(c.accepted) << e.what();
    }
    EXPECT_EQ(labels.size(), 2u);
    if (c.accepted) {
      ASSERT_TRUE(ended);
      EXPECT_EQ(v.clientInit(true).width, 16);
      svr::SConn* conn = env.onlyConn();
      ASSERT_TRUE(conn);
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
      ASSERT_TRUE(s);
      EXPECT_STREQ(s->name.str(), "daemon");
      ASSERT_EQ(s->texts.size(), 2u);
      EXPECT_STREQ(s->texts[1].get(), "InteractiveSystemAuth");
    } else {
      ASSERT_TRUE(env.runUntil([&] { return !env.recorder.closes.empty(); }));
      EXPECT_EQ(env.recorder.closes[0].code, 13);
    }
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
    EXPECT_TRUE(env.strays.names.empty());
  }
}

// Processes of parent still running (not yet zombies).
int liveChildren(pid_t parent) {
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") n++;
  }
  closedir(proc);
  return n;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One viewer's check that waits inside PAM, a password or a step of the
// PAM dialogue, holds nothing else of the coprocess: another viewer's
// password login through the same coprocess is decided meanwhile, and the
// waiting viewer gets nothing until its own check has decided. However the
// waiting connection ends, no phase and no run of the PAM program stay
// behind: a viewer that left is seen once its check decided (its input is
// not read meanwhile); a phase the server drops goes at once, the check
// still waiting.
TEST(RootCoprocessSecurity, AWaitingCheckHoldsNoOtherLogin) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  enum class End { kGoesOn, kViewerLeaves, kServerDrops };
  struct Case {
    const char* name;
    bool dialogue;  // the interactive method, else RA2's user name and password
    End end;
  };
  const Case cases[] = {
      {"dialogue, goes on", true, End::kGoesOn},
      {"dialogue, the viewer leaves", true, End::kViewerLeaves},
      {"dialogue, the server drops the connection", true, End::kServerDrops},
      {"password, goes on", false, End::kGoesOn},
      {"password, the viewer leaves", false, End::kViewerLeaves},
      {"password, the server drops the connection", false, End::kServerDrops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PamForCoprocess pam;
    // For "bin" the PAM module waits until the test lets it go on.
    const std::string dir = pam.services.dir();
    const std::string started = dir + "/started", go = dir + "/go";
    // At most 45 s, should the test never let it go on.
    const std::string script = std::string("#!/bin/sh\n") +
                               "[ \"$PAM_USER\" = bin ] || exit 0\n" +
                               "touch " + started + "\n" +
                               "i=0\n" +
                               "while [ ! -e " + go + " ] && [ $i -lt 900 ]; do\n" +
                               "  sleep 0.05; i=$((i+1))\n" +
                               "done\n" +
                               "exit 0\n";
    pamtest::writeFile(dir + "/waitbin", script, 0700);
    const std::string service = "auth optional pam_exec.so quiet " + dir + "/waitbin\n" +
                                "auth requisite pam_oath.so usersfile=" + dir +
                                "/users.oath window=4\n" + "account required pam_permit.so\n";
    pamtest::writeFile(dir + "/zeltest.waitbin", service);
    plat::Configuration::global()->setParam("PamApplicationName", "zeltest.waitbin", kPriority);
    struct Release {
      ~Release() { pamtest::writeFile(path, ""); }
      std::string path;
    } release{go};

    NoKey noKey;
    rfbsec::SCipherFactoryMgr ciphers;
    rfbsec::SCipherRA4Factory ra4(&ciphers, &noKey);
    ciphers.enabledSuites.push_back(0x0202);
    Env env;
    ListedMethod method2(&env.auth, 2);
    env.auth.flows.push_back({kxauth::FlowStep(2, "InteractiveSystemAuth")});
    env.rfbServer->removeConnObserver(&env.recorder);
    env.rfbServer = std::make_unique<svr::SServerRfb>("test", &env.desktop, &env.secTypes,
                                                      &ciphers, nullptr);
    env.rfbServer->setSecPhaseHandler(&env.handler);
    env.rfbServer->addConnObserver(&env.recorder);
    Progress progress;
    generate(*env.feature, &progress);

    // The first viewer gives its user name; PAM then waits.
    const int firstFd = env.connect();
    std::unique_ptr<rfbtest::RfbTestClientV5> v5;
    std::unique_ptr<intTextTest::ItvViewer> itv;
    std::unique_ptr<rfbtest::RfbTestClientRA2> ra2;
    intTextTest::ItvPrompt prompt;
    if (c.dialogue) {
      v5 = std::make_unique<rfbtest::RfbTestClientV5>(firstFd, env.wait());
      v5->realSuites = true;
      v5->viewerKey = &viewerKey();
      rfbtest::RfbTestClientV5::Offer offer;
      offer.suites = {0x0202};
      try {
        ASSERT_EQ(v5->authenticateUpToOffer(offer).size(), 1u);
      } catch (std::exception& e) {
        FAIL() << e.what();
      }
      v5->chooseMethod(2);
      itv = std::make_unique<intTextTest::ItvViewer>(*v5);
      ASSERT_TRUE(itv->readPrompt(prompt));
      itv->answerTexts({{"username", "bin"}});
    } else {
      ra2 = std::make_unique<rfbtest::RfbTestClientRA2>(firstFd, env.wait(), &viewerKey());
      ASSERT_EQ(ra2Start(*ra2, {}), 1);
      ra2->write(rfbtest::Bytes().str8("bin").str8(pamtest::code(0)).s);
    }
    ASSERT_TRUE(env.runUntil([&] { return exists(started); }));

    // The second viewer's whole login meanwhile.
    {
      rfbtest::RfbTestClientRA2 second(env.connect(), env.wait(), &viewerKey());
      ASSERT_EQ(ra2Start(second, {}), 1);
      second.write(rfbtest::Bytes().str8("daemon").str8(pamtest::code(0)).s);
      EXPECT_EQ(second.u32(), 0u);
      second.sendMsg(rfbtest::Bytes().u8(1).s);
      EXPECT_EQ(second.readServerInit().width, 16);
    }
    char byte;
    EXPECT_LT(recv(firstFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0)
        << "the first viewer was answered before its PAM check decided";
    EXPECT_FALSE(exists(go));

    if (c.end != End::kGoesOn) {
      if (c.end == End::kViewerLeaves) {
        close(firstFd);
        env.clientFds.erase(std::find(env.clientFds.begin(), env.clientFds.end(), firstFd));
        pamtest::writeFile(go, "");
      } else {
        // A fresh server in its place: the old one ends its connections.
        env.rfbServer->removeConnObserver(&env.recorder);
        env.rfbServer = std::make_unique<svr::SServerRfb>("test", &env.desktop, &env.secTypes,
                                                          &ciphers, nullptr);
        env.rfbServer->addConnObserver(&env.recorder);
      }
      EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
      // Dropped while the module still waits. The dialogue's run is
      // stopped; the password check's run ends when its PAM call returns,
      // its channel closed.
      if (c.end == End::kServerDrops) {
        EXPECT_FALSE(exists(go));
        if (!c.dialogue) pamtest::writeFile(go, "");
      }
      EXPECT_TRUE(env.runUntil([&] { return liveChildren(env.coprocess.pid()) == 0; }));
      if (c.end == End::kServerDrops && c.dialogue) {
        EXPECT_FALSE(exists(go));
      }
    } else if (c.dialogue) {
      pamtest::writeFile(go, "");
      ASSERT_TRUE(itv->readPrompt(prompt));
      std::vector<std::pair<std::string, std::string>> answers;
      for (const auto& e : prompt.elements) {
        if (auto* edit = dynamic_cast<const intText::UiEdit*>(e.get()))
          answers.emplace_back(edit->id(), pamtest::code(0));
      }
      ASSERT_EQ(answers.size(), 1u);
      itv->answerTexts(answers);
      EXPECT_FALSE(itv->readPrompt(prompt));
      v5->readAuthDone();
      EXPECT_EQ(v5->clientInit(true).width, 16);
    } else {
      pamtest::writeFile(go, "");
      EXPECT_EQ(ra2->u32(), 0u);
      ra2->sendMsg(rfbtest::Bytes().u8(1).s);
      EXPECT_EQ(ra2->readServerInit().width, 16);
    }
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
    env.runFor(50);
    EXPECT_TRUE(env.strays.names.empty());
  }
}

// Root checks passwords for the session user's viewers: a login without a
// user name is the session user's account, as a server checking for itself
// takes its own account for it (never the coprocess's root); a login
// without a password is refused at once, PAM not asked and nothing counted.
TEST(RootCoprocessSecurity, NoUserNameIsTheSessionUserAndNoPasswordIsRefusedUnasked) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to act for another user";
  PamForCoprocess pam;
  os::UserInfo daemon;
  daemon.lookup(true, "daemon", 0);
  struct Case {
    const char* name;
    const char* user;
    const char* password;  // "code": the next right one-time code
    uint32_t result;
    const char* closeType;  // "" when admitted
    bool counted;           // an attempt stays in the session user's file
  };
  const Case cases[] = {
      {"no user name, the right code", "", "code", 0, "", false},
      {"no user name, a wrong code", "", "000000", 1, "AuthFailure", true},
      {"no password", "daemon", "", 1, "AuthFailure", false},
  };
  int counter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string attempts =
        pam.auth.file("blocklist") + "/" + std::to_string(daemon.uid());
    unlink(attempts.c_str());
    // The session user's base folder, where the coprocess keeps the key as
    // that user.
    zeltest::TempDir home("zel-rootcop-home");
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const std::string base = home.file("zel");
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(chown(base.c_str(), daemon.uid(), daemon.gid()), 0);
    Env env(long(daemon.uid()), base);
    Progress progress;
    generate(*env.feature, &progress);
    rfbtest::RfbTestClientRA2 v(env.connect(), env.wait(), &viewerKey());
    EXPECT_EQ(ra2Start(v, {}), 1);
    const std::string password =
        std::string(c.password) == "code" ? pamtest::code(counter++) : c.password;
    v.write(rfbtest::Bytes().str8(c.user).str8(password).s);
    EXPECT_EQ(v.u32(), c.result);
    if (*c.closeType) {
      ASSERT_TRUE(env.runUntil([&] { return !env.recorder.closes.empty(); }));
      EXPECT_EQ(env.recorder.closes[0].type, c.closeType);
    } else {
      v.sendMsg(rfbtest::Bytes().u8(1).s);
      EXPECT_EQ(v.readServerInit().width, 16);
      svr::SConn* conn = env.onlyConn();
      ASSERT_TRUE(conn);
      EXPECT_STREQ(conn->getSession()->name.str(), "daemon");
    }
    struct stat st;
    EXPECT_EQ(stat(attempts.c_str(), &st) == 0 && st.st_size > 0, c.counted);
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
  }
}

// The account the coprocess vouches for gets what this process's list
// gives it, not the set the coprocess's own sessions carry: one entry
// grants it full rights, another none.
TEST(RootCoprocessSecurity, TheServersListDecidesWhatTheAccountMayDo) {
  const std::string missing = missingForPam();
  if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
  PamForCoprocess pam;
  struct Case {
    const char* list;
    const char* permissions;  // "" when refused
  };
  const Case cases[] = {{"daemon:f", "f"}, {"daemon:v", "v"}, {"nosuchuser:f", ""}};
  int counter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Env env;
    PublishedPermissions list(c.list);
    Progress progress;
    env.feature->generatePrivateKey(&progress);
    rfbtest::RfbTestClientRA2 v(env.connect(), env.wait(), &viewerKey());
    EXPECT_EQ(ra2Start(v, {}), 1);
    v.write(rfbtest::Bytes().str8("daemon").str8(pamtest::code(counter++)).s);
    if (*c.permissions) {
      EXPECT_EQ(v.u32(), 0u);
      v.sendMsg(rfbtest::Bytes().u8(1).s);
      EXPECT_EQ(v.readServerInit().width, 16);
      svr::SConn* conn = env.onlyConn();
      ASSERT_TRUE(conn);
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
      ASSERT_TRUE(s);
      EXPECT_STREQ(s->permissions.toString(), c.permissions);
    } else {
      ASSERT_TRUE(env.runUntil([&] { return !env.recorder.closes.empty(); }));
      EXPECT_EQ(env.recorder.closes[0].type, "AuthDenied");
    }
    EXPECT_TRUE(env.runUntil([&] { return env.openPhases() == 0; }));
  }
}

}  // namespace
