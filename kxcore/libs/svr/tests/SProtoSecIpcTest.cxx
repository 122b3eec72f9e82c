// The security phase relayed to a root coprocess: a real RFB server on
// loopback, viewers written from RFC 6143, and the coprocess as a separate
// test program on a socket pair, either scripted reply by reply or running
// a real phase with the classic password type.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "MemIo.h"
#include "RfbTestClient.h"
#include "ScopedParam.h"
#include "SecTypeViewer.h"
#include "SvrTestUtil.h"
#include "TempDir.h"
#include "TestAuth.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/String.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/QueryConnHandler.h"
#include "svr/SConn.h"
#include "svr/SProtoSecIpc.h"
#include "svr/SServerRfb.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace rfbtest {
namespace {

constexpr int kPriority = plat::kPriorityPreference;
constexpr int kW = 64, kH = 48;
const char* const kPassword = "secret";

void setPassword(const char* text) {
  svr::passwordParam().unset(kPriority, false);
  if (!text) return;
  plat::MBuf<unsigned char> v = svr::ZelAuthUtil::encodePassword(text, true);
  svr::passwordParam().setValue(v.length(), v.data(), kPriority);
}

std::string hex(const std::string& bytes) {
  return plat::String::adopt(plat::binToHex(int(bytes.size()), bytes.data())).str();
}

// A desktop whose pixels change when the test paints.
class TestDesktop : public agent::SDesktop {
 public:
  TestDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) {}
  void start(agent::SServer* s) override {
    server = s;
    scheduler.setServer(s);
    s->setPixelBuffer(&pb);
  }
  void stop() override {
    scheduler.setServer(nullptr);
    server = nullptr;
  }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t, bool) override {}
  void pointerEvent(const plat::Point&, int, bool) override {}
  void clientCutText(uint32_t, const char*) override {}
  void paint(int seed) {
    int stride = 0;
    uint8_t* data = pb.getPixelsRW(pb.getRect(), &stride);
    for (int y = 0; y < kH; y++)
      std::memset(data + size_t(y) * size_t(stride) * 4, (seed + y) & 255, size_t(kW) * 4);
    if (server) {
      scheduler.addChanged(pb.getRect());
      scheduler.scheduleUpdate();
    }
  }
  rfb::ManagedPixelBuffer pb;
  agent::UpdateScheduler scheduler;
  agent::SServer* server = nullptr;
};

// The root-security module's part: every connection without "skipAuth"
// goes to the coprocess; sessions carry "Root" and what this server's own
// list gives the account: the default set, nothing for "carol".
struct Handler : svr::SecPhaseHandler, svr::SProtoSecIpc::Callback {
  void startSecurityPhase(svr::SConn& conn) override {
    if (conn.getIo() && conn.getIo()->getFlags().count(plat::String("skipAuth"))) return;
    relays.push_back(new svr::SProtoSecIpc(*channel, this, conn, auth));
  }
  kxauth::SSession* createSession(const char* userName) override {
    auto* s = new kxauth::SSessionWithPerms();
    s->texts.emplace_back("Root");
    if (std::string(userName) != "carol") s->permissions.parse("d");
    return s;
  }
  io::MsgIpc* channel = nullptr;
  kxauth::SAuthFactoryMgr* auth = nullptr;
  std::vector<svr::SProtoSecIpc*> relays;  // owned by their connections
};

struct ChannelCallback : io::MsgIpc::Callback {
  void closed(io::MsgIpc*) override { closedCount++; }
  int closedCount = 0;
};

// The server, its channel to the coprocess program and a listening socket.
struct Fixture : rfbtest::TestLoop {
  explicit Fixture(const std::vector<std::string>& args)
      : TestLoop(std::chrono::seconds(30)),
        none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()),
        classic(&mgr, 2, &svr::SSecTypeZelAuthBackend::instance()) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    setPassword(kPassword);
    mgr.setSecTypes({2}, {plat::String("ZelAuth")}, {1}, {plat::String("None")});
    auth.flows.push_back({kxauth::FlowStep(2, "A")});
    auth.flows.push_back({kxauth::FlowStep(3, "B")});
    auth.skipAuthFlows.push_back({kxauth::FlowStep(2, "A")});
    server = std::make_unique<svr::SServerRfb>("test desktop", &desktop, &mgr, nullptr, nullptr);
    handler.channel = &channel;
    handler.auth = &auth;
    server->setSecPhaseHandler(&handler);
    startCoprocess(args);
  }
  ~Fixture() {
    server.reset();
    settle();
    channel.close(false);
    stopCoprocess();
    for (int fd : clientFds)
      close(fd);
    setPassword(nullptr);
  }
  void startCoprocess(const std::vector<std::string>& args) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv = {ZEL_SVR_TEST_COPROCESS, std::to_string(fds[1]),
                                     dir.file("log")};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      std::vector<char*> cargs;
      for (std::string& s : argv)
        cargs.push_back(s.data());
      cargs.push_back(nullptr);
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    close(fds[1]);
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  }
  void stopCoprocess() {
    if (pid <= 0) return;
    int status = 0;
    for (int i = 0; i < 200; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  int connect(const char* flag = nullptr) {
    return connect(flag ? std::vector<std::string>{flag} : std::vector<std::string>{});
  }
  int connect(const std::vector<std::string>& flags) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    auto* io = new io::FdIo(serverFd);
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    lastIo = io;
    server->ioAccept(io::IoPtr(io));
    clientFds.push_back(fd);
    return fd;
  }
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::ifstream in(dir.file("log"));
    std::string line;
    // A line still being written (no newline yet) is not there yet.
    while (std::getline(in, line) && !in.eof())
      lines.push_back(line);
    return lines;
  }
  int logCount(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : log())
      if (l.rfind(prefix, 0) == 0) n++;
    return n;
  }
  // Waits until the coprocess has logged n lines beginning with prefix.
  bool waitLog(const std::string& prefix, int n) {
    return runUntil([&] { return logCount(prefix) >= n; });
  }
  svr::SConn* onlyConn() {
    std::vector<svr::SConn*> conns = server->getAuthenticatedConns();
    return conns.size() == 1 ? conns[0] : nullptr;
  }

  zeltest::TempDir dir{"zel-secipc"};
  TestDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none;
  rfbsec::SSecTypeZelAuthFactory classic;
  kxauth::SAuthFactoryMgr auth;
  TestAuthFactory method2{&auth, 2};
  TestAuthFactory method3{&auth, 3};
  ChannelCallback channelCallback;
  io::MsgIpc channel{&channelCallback, "RootCoprocess"};
  Handler handler;
  std::unique_ptr<svr::SServerRfb> server;
  pid_t pid = -1;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
  io::Io* lastIo = nullptr;  // not owned: the server's, while its viewer is connected
};

// A scripted coprocess: one line per data message.
std::vector<std::string> script(zeltest::TempDir& dir, const std::vector<std::string>& lines) {
  const std::string path = dir.file("script");
  std::ofstream out(path);
  for (const std::string& l : lines)
    out << l << "\n";
  return {"script", path};
}

// Reply bodies.
std::string more(const std::string& bytes) {
  return "0:00" + hex(bytes);
}
std::string last(const std::string& bytes) {
  return "0:01" + hex(bytes);
}
std::string session(const std::string& name, const char* perms) {
  kxauth::SSessionWithPerms s;
  s.name = plat::String(name.c_str());
  s.permissions.parse(perms);
  s.texts.emplace_back("SystemAuth");
  rdr::MemOutStream os;
  s.writeTo(os);
  return std::string(os.data(), size_t(os.length()));
}
// Accepted: the name, the session, and a protocol state without a type
// (with extra bytes after it that the restore leaves).
std::string accepted(const std::string& name, const std::string& sessionForm, size_t extra = 0) {
  return "0:02" + hex(Bytes().str8(name).raw(sessionForm).u8(0).raw(std::string(extra, 's')).s);
}
std::string refused(const std::string& reason, const std::string& type, int code) {
  return "0:03" + hex(Bytes().str8(reason).str8(type).u8(unsigned(code)).s);
}

// The close of the only connection the server had.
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

TEST(SProtoSecIpc, RepliesByStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // for the empty first step, then "x", then "y"
    std::string sessionName;         // when accepted
    Closed closed;                   // when not
  };
  const Case cases[] = {
      {"pieces, then a refusal",
       {more("AB"), more("CD"), last("EF") + ";" + refused("Go away", "Refused", 13)},
       "",
       {"Refused", 13, "Go away"}},
      {"status 1 then accepted",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("bob", session("bob", "d"))},
       "bob",
       {}},
      {"accepted, the server's list grants the account nothing",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("carol", session("carol", "f"))},
       "",
       {"AuthDenied", 13, ""}},
      {"accepted: the coprocess's set says nothing, the server's list decides",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("bob", session("bob", "0"))},
       "bob",
       {}},
      {"accepted without a name",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("", session("", "d"))},
       "",
       {"AuthDenied", 13, ""}},
      {"accepted under another name",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("alice", session("bob", "d"))},
       "",
       {"AuthDenied", 13, ""}},
      {"long name travels cut, the session holds it whole",
       {more("AB"), more("CD"),
        last("EF") + ";" + accepted(std::string(255, 'n'), session(std::string(300, 'n'), "d"))},
       std::string(300, 'n'),
       {}},
      {"a cut name takes the session's whole name",
       {more("AB"), more("CD"),
        last("EF") + ";" +
            accepted(std::string(255, 'n'), session(std::string(255, 'n') + "x", "d"))},
       std::string(255, 'n') + "x",
       {}},
      {"a protocol state over many reads",
       {more("AB"), more("CD"), last("EF") + ";" + accepted("bob", session("bob", "d"), 200000)},
       "bob",
       {}},
      {"a protocol state too large",
       {more("AB"), more("CD"),
        last("EF") + ";" + accepted("bob", session("bob", "d"), svr::SProtoSecIpc::kMaxPending)},
       "",
       {"OutStreamFull", 3, "SProtoSecIpc: OutStream full"}},
      {"status 1 then status 0",
       {more("AB"), more("CD"), last("EF") + ";" + more("GH")},
       "",
       {"", 3, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir scripts("zel-secipc-script");
    CloseRecorder recorder;
    Fixture f(script(scripts, c.steps));
    f.server->addConnObserver(&recorder);
    RfbTestClient v(f.connect(), f.wait());
    v.readServerVersion();
    v.sendVersion(3, 8);
    EXPECT_EQ(v.read(2), "AB");
    v.write("x");
    EXPECT_EQ(v.read(2), "CD");
    v.write("y");
    EXPECT_EQ(v.read(2), "EF");
    if (!c.sessionName.empty()) {
      ASSERT_TRUE(f.runUntil([&] { return f.onlyConn() != nullptr; }));
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(f.onlyConn()->getSession());
      ASSERT_TRUE(s);
      ASSERT_EQ(s->texts.size(), 2u);
      EXPECT_STREQ(s->texts[0].get(), "Root");
      EXPECT_STREQ(s->texts[1].get(), "SystemAuth");
      EXPECT_EQ(s->name.str(), c.sessionName);
      EXPECT_STREQ(s->permissions.toString(), "d");  // the server's, whatever came
      // The security result is the server's, after query-connect.
      EXPECT_EQ(v.u32(), 0u);
      v.write(std::string(1, '\1'));
      RfbTestClient::ServerInit si = v.readServerInit();
      EXPECT_EQ(si.width, kW);
    } else {
      ASSERT_TRUE(f.runUntil([&] { return !recorder.closes.empty(); }));
      const Closed& got = recorder.closes[0];
      if (c.closed.type.empty()) {
        EXPECT_EQ(got.message.rfind("SProtoSecIpc: reply out of order", 0), 0u) << got.message;
        EXPECT_EQ(got.code, c.closed.code);
      } else {
        EXPECT_EQ(got.type, c.closed.type);
        EXPECT_EQ(got.code, c.closed.code);
        if (!c.closed.message.empty()) {
          EXPECT_EQ(got.message, c.closed.message);
        }
      }
    }
    // Three data messages (the first empty); a verdict ends the phase
    // without an abandon, a broken exchange with one.
    f.server->removeConnObserver(&recorder);
    EXPECT_EQ(f.logCount("data "), 3);
    const std::vector<std::string> lines = f.log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1].back(), ' ');
    f.server.reset();
    const int abandons = c.sessionName.empty() && c.closed.type.empty() ? 1 : 0;
    // The coprocess logs an abandon in its own time.
    if (abandons > 0) {
      EXPECT_TRUE(f.waitLog("abandon ", abandons));
    }
    f.runFor(50);
    EXPECT_EQ(f.logCount("abandon "), abandons);
  }
}

}  // namespace
}  // namespace rfbtest

namespace rfbtest {
namespace {

// Up to the classic challenge's response; the viewer's part of a real
// phase.
void classicLogin(RfbTestClient& v, int minor, const std::string& typed, bool pieces, Fixture& f) {
  v.readServerVersion();
  v.sendVersion(3, minor);
  if (minor == 3) {
    EXPECT_EQ(v.u32(), 2u);
  } else {
    const std::string types = v.read(v.u8());
    EXPECT_EQ(types, std::string(1, '\2'));
    v.write(std::string(1, '\2'));
  }
  const std::string response = classicResponse(v.read(16), typed);
  if (!pieces) {
    v.write(response);
    return;
  }
  v.write(response.substr(0, 7));
  f.waitLog("data ", minor == 3 ? 2 : 3);
  v.write(response.substr(7));
}

TEST(SProtoSecIpc, RealPhaseThroughTheRelay) {
  struct Case {
    const char* name;
    int minor;
    const char* typed;
    bool pieces;
    int dataMessages;
  };
  const Case cases[] = {
      {"3.8, right password", 8, kPassword, false, 3},
      {"3.8, in two pieces", 8, kPassword, true, 4},
      {"3.3, right password", 3, kPassword, false, 2},
      {"3.8, wrong password", 8, "guess", false, 3},
      {"3.3, wrong password", 3, "guess", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseRecorder recorder;
    Fixture f({"real", kPassword, "tester", "-"});
    f.server->addConnObserver(&recorder);
    RfbTestClient v(f.connect(), f.wait());
    classicLogin(v, c.minor, c.typed, c.pieces, f);
    const bool right = std::string(c.typed) == kPassword;
    const uint32_t result = v.u32();
    if (right) {
      EXPECT_EQ(result, 0u);
      v.write(std::string(1, '\1'));
      EXPECT_EQ(v.readServerInit().width, kW);
      svr::SConn* conn = f.onlyConn();
      ASSERT_TRUE(conn);
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
      ASSERT_TRUE(s);
      EXPECT_STREQ(s->name.str(), "tester");
      ASSERT_EQ(s->texts.size(), 2u);
      EXPECT_STREQ(s->texts[0].get(), "Root");
      EXPECT_STREQ(s->texts[1].get(), "ZelAuth");
    } else {
      EXPECT_EQ(result, 1u);
      if (c.minor == 8) {
        EXPECT_EQ(v.read(v.u32()),
                  "Either the username was not recognised, or the password was incorrect");
      }
      ASSERT_TRUE(f.runUntil([&] { return !recorder.closes.empty(); }));
      EXPECT_EQ(recorder.closes[0].type, "AuthFailure");
      EXPECT_EQ(recorder.closes[0].code, 13);
    }
    EXPECT_EQ(f.logCount("data "), c.dataMessages);
    f.server->removeConnObserver(&recorder);
  }
}

TEST(SProtoSecIpc, SecIpcCarriesBothPolicies) {
  struct Case {
    const char* flag;
    const char* line;  // after the channel name
  };
  const Case cases[] = {
      {nullptr,
       "flags= types=2 names=ZelAuth rtypes=1 rnames=None suites= flows=2 rflows=1 version=3.8"},
      {"viaTest",
       "flags=viaTest types=2 names=ZelAuth rtypes=1 rnames=None suites= flows=2 rflows=1 "
       "version=3.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "no flag");
    zeltest::TempDir scripts("zel-secipc-script");
    Fixture f(script(scripts, {"-"}));
    RfbTestClient v(f.connect(c.flag), f.wait());
    v.readServerVersion();
    v.sendVersion(3, 8);
    ASSERT_TRUE(f.waitLog("data ", 1));
    const std::string first = f.log()[0];
    const size_t space = first.find(' ', 7);
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(first.substr(0, 12), "SecIpc SecIp");
    EXPECT_EQ(first.substr(space + 1), c.line);
  }
}

// The coprocess runs the cipher suite and so gets the pre-shared keys; this
// process keeps none of them after handing the phase over.
TEST(SProtoSecIpc, PreSharedKeysGoToTheCoprocessAndLeaveThisProcess) {
  zeltest::TempDir scripts("zel-secipc-script");
  Fixture f(script(scripts, {"-"}));
  RfbTestClient v(f.connect({"myPsk=00112233", "peerPsk=44556677", "peerRsaHash=8899aabb",
                             "requiresPsk", "user=anna"}),
                  f.wait());
  v.readServerVersion();
  v.sendVersion(3, 8);
  ASSERT_TRUE(f.waitLog("data ", 1));
  const std::string first = f.log()[0];
  EXPECT_NE(first.find(" flags=myPsk=00112233,peerPsk=44556677,peerRsaHash=8899aabb,requiresPsk,"
                       "user=anna "),
            std::string::npos)
      << first;
  ASSERT_NE(f.lastIo, nullptr);
  std::vector<std::string> left;
  for (const plat::String& flag : f.lastIo->getFlags())
    left.emplace_back(flag.str());
  EXPECT_EQ(left, (std::vector<std::string>{"requiresPsk", "user=anna"}));
}

// A phase that waits in the coprocess leaves the thread free: an
// authenticated viewer keeps getting updates meanwhile.
TEST(SProtoSecIpc, SlowCoprocessFreezesNothing) {
  // The coprocess holds its verdict until a byte arrives on this FIFO; held
  // open for both ends here, so neither side's open blocks.
  zeltest::TempDir gate("zel-secipc-gate");
  const std::string release = gate.file("release");
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  const int releaseFd = open(release.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(releaseFd, 0);
  Fixture f({"real", kPassword, "tester", release});
  RfbTestClient a(f.connect("skipAuth"), f.wait());
  a.readServerVersion();
  a.sendVersion(3, 8);
  EXPECT_EQ(a.read(a.u8()), std::string(1, '\1'));
  a.write(std::string(1, '\1'));
  EXPECT_EQ(a.u32(), 0u);
  a.write(std::string(1, '\1'));
  a.readServerInit();
  a.setPixelFormat(a.pf);
  a.setEncodings({0});

  RfbTestClient b(f.connect(), f.wait());
  classicLogin(b, 8, kPassword, false, f);
  // The challenge came back, so all before the response is logged; once the
  // response is too, the coprocess holds the verdict.
  ASSERT_TRUE(f.waitLog("data ", f.logCount("data ") + 1));
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    f.desktop.paint(i);
    a.updateRequest(i > 0, 0, 0, kW, kH);
    readUpdate(a);
    EXPECT_EQ(f.server->authenticatedCount(), 1);
  }
  ASSERT_EQ(write(releaseFd, "x", 1), 1);
  EXPECT_TRUE(f.runUntil([&] { return f.server->authenticatedCount() == 2; }));
  EXPECT_EQ(b.u32(), 0u);
  close(releaseFd);
}

TEST(SProtoSecIpc, PhaseEndsWhenTheCoprocessFails) {
  struct Case {
    const char* name;
    bool killCoprocess;
    const char* type;
    const char* message;  // prefix
  };
  const Case cases[] = {
      {"silent coprocess", false, "IdleTimeout", ""},
      {"channel closed", true, "", "SProtoSecIpc: root coprocess channel closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam timeout("AuthTimeout", "1");
    zeltest::TempDir scripts("zel-secipc-script");
    CloseRecorder recorder;
    Fixture f(script(scripts, {"-"}));
    f.server->addConnObserver(&recorder);
    RfbTestClient v(f.connect(), f.wait());
    v.readServerVersion();
    v.sendVersion(3, 8);
    ASSERT_TRUE(f.waitLog("data ", 1));
    if (c.killCoprocess) kill(f.pid, SIGKILL);
    ASSERT_TRUE(f.runUntil([&] { return !recorder.closes.empty(); }));
    EXPECT_EQ(recorder.closes[0].type, c.type);
    EXPECT_EQ(recorder.closes[0].message.rfind(c.message, 0), 0u) << recorder.closes[0].message;
    f.server->removeConnObserver(&recorder);
  }
}

TEST(SProtoSecIpc, ViewerLeavingAbandonsOnce) {
  zeltest::TempDir scripts("zel-secipc-script");
  Fixture f(script(scripts, {more("AB")}));
  const int fd = f.connect();
  RfbTestClient v(fd, f.wait());
  v.readServerVersion();
  v.sendVersion(3, 8);
  EXPECT_EQ(v.read(2), "AB");
  shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
  ASSERT_TRUE(f.waitLog("abandon ", 1));
  f.runFor(100);
  EXPECT_EQ(f.logCount("abandon "), 1);
}

// One relay step carries at most 262144 bytes of viewer data.
TEST(SProtoSecIpc, ViewerDataOfOneStepIsBounded) {
  struct Case {
    int bytes;
    bool relayed;
  };
  const Case cases[] = {{svr::SProtoSecIpc::kMaxPending, true},
                        {svr::SProtoSecIpc::kMaxPending + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    zeltest::TempDir scripts("zel-secipc-script");
    // The memory Io stays the test's (its shutdown does not delete it) and
    // outlives the server.
    auto io = std::make_unique<MemIo>();
    Fixture f(script(scripts, {more("AB"), "-"}));
    f.server->ioAccept(io::IoPtr(io.get()));
    io->feed("RFB 003.008\n");
    io->handler->readable(io.get());
    ASSERT_TRUE(f.runUntil([&] { return io->readableMarked; }));
    EXPECT_EQ(io->take().substr(12), "AB");
    io->feed(std::string(size_t(c.bytes), 'v'));
    io->handler->readable(io.get());
    svr::SConn* conn = f.server->findConnection(io.get());
    ASSERT_TRUE(conn);
    if (c.relayed) {
      ASSERT_TRUE(f.waitLog("data ", 2));
      EXPECT_EQ(f.log().back().size(), f.log()[1].size() + size_t(c.bytes) * 2);
      EXPECT_FALSE(conn->isClosed());
    } else {
      EXPECT_TRUE(conn->isClosed());
      EXPECT_STREQ(conn->getCloseReason().message(), "SProtoSecIpc: too much data from client");
      f.runFor(50);
      EXPECT_EQ(f.logCount("data "), 1);
    }
  }
}

// A reply for a connection that went away reaches nobody: the next
// connection has a name of its own and takes only its own replies.
TEST(SProtoSecIpc, LateReplyForAGoneConnectionIsDropped) {
  zeltest::TempDir scripts("zel-secipc-script");
  Fixture f(script(scripts, {"-", "0:00" + hex("XX") + ":prev;" + more("AB")}));
  RfbTestClient first(f.connect(), f.wait());
  first.readServerVersion();
  first.sendVersion(3, 8);
  ASSERT_TRUE(f.waitLog("data ", 1));
  f.server->closeClients(rfb::ConnClose("bye", "Test", 3));
  ASSERT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 0; }));
  ASSERT_TRUE(f.waitLog("abandon ", 1));

  RfbTestClient second(f.connect(), f.wait());
  second.readServerVersion();
  second.sendVersion(3, 8);
  EXPECT_EQ(second.read(2), "AB");
  f.runFor(50);
  EXPECT_EQ(f.channelCallback.closedCount, 0);
  EXPECT_EQ(f.server->connectionCount(), 1u);
  std::vector<std::string> names;
  for (const std::string& l : f.log())
    if (l.rfind("SecIpc ", 0) == 0) names.push_back(l.substr(7, l.find(' ', 7) - 7));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
}

}  // namespace
}  // namespace rfbtest
