// Connection transfer between real processes: the test accepts a test
// viewer's TCP connection and starts the server program in its transfer
// mode with that socket as standard input; this process's core takes it on
// "ConnTransfer" and the viewer's handshake completes here. Raw senders
// check the length bound, the marks and the peer's uid.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildServing.h"
#include "LogTestUtil.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "SysauthTestUtil.h"
#include "TestHost.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoConnected.h"
#include "io/PortDgramSwitch.h"
#include "io/TcpIo.h"
#include "io/UdpDgram.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpListener.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/ConnTransfer.h"
#include "svr/IpClientAddresses.h"
#include "svr/QueryConnHandler.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/UnixSession.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClient;
using Clock = std::chrono::steady_clock;

constexpr int kDisplay = 7, kScreen = 0;

// The connection state of a connection that has not begun, as a sender
// writes it.
std::string freshConnectionState() {
  struct Fresh : rfb::SConnection, rfb::SConnCallback {
    Fresh() : rfb::SConnection(this) {}
    void suspendMsgs(bool) override {}
  } fresh;
  rdr::MemOutStream os;
  fresh.serialize(os);
  return std::string(static_cast<const char*>(os.data()), os.length());
}

class ConnTransfer : public testing::Test, public rfbtest::TestLoop {
 protected:
  ConnTransfer() : TestLoop(std::chrono::seconds(60)) {
    pathComponent = "zelxfer" + std::to_string(getpid());
    os::setAppInfo("zelxfertest", "Kovalt", pathComponent.c_str(), nullptr, nullptr);
    runtimeDir = os::getRuntimeDir(nullptr).str();
    score::setMode(score::kModeUser);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                         &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    feature = new smisc::FeatureConnTransfer(&manager);
    feature->setEnabled(true);
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, kDisplay, kScreen, false);
    core->startFeatures();
    core->configChanged();
    chmod(runtimeDir.c_str(), 0755);
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      s->setDestLevel(&log, 100);
  }
  ~ConnTransfer() override {
    plat::LogSrc::forgetDest(&log);
    core.reset();
    settle();
    for (int fd : clientFds)
      close(fd);
    svr::ipClientAddresses().unsetAll(false);
    smisc::allowConnTransferParam().unsetAll(false);
    rmdir(runtimeDir.c_str());
  }

  smisc::SModuleConnTransfer* module() {
    return dynamic_cast<smisc::SModuleConnTransfer*>(feature->findModule(core.get()));
  }
  std::string channelPath() { return smisc::connTransferPath(false, kDisplay, kScreen).str(); }

  // A viewer's connection: its end, and the accepted end.
  std::pair<int, int> tcpPair() {
    int accepted = -1;
    const int fd = listener.connect(&accepted);
    clientFds.push_back(fd);
    return {fd, accepted};
  }

  // The server program in transfer mode with accepted as its standard
  // input, while this process's loop serves; out is what it wrote to
  // descriptor 3.
  smisc_test::ProgramRun runSender(int accepted, const char* arg) {
    return smisc_test::runServerProgram(
        loop,
        {"zelxfertest", pathComponent, std::to_string(kDisplay), std::to_string(kScreen), "0", arg},
        3, accepted);
  }

  // Runs fn in a forked child (as uid when not ours) while the loop serves;
  // its exit status.
  int runChild(uid_t uid, const std::function<int()>& fn) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(90);
      signal(SIGPIPE, SIG_IGN);
      int status = 91;
      try {
        status = fn();
      } catch (plat::Exception& e) {
        fprintf(stderr, "sender: %s\n", e.message());
      }
      _exit(status);
    }
    return reap(pid);
  }

  // The child's exit status, the loop serving meanwhile.
  int reap(pid_t pid) {
    const int status = smisc_test::waitServing(loop, pid, std::chrono::seconds(30));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dumpLog() {
    std::string out;
    for (const CaptureDest::Line& l : log.lines)
      if (l.level <= 30) out += l.source + ": " + l.text + "\n";
    return out;
  }
  bool logged(const std::string& text) {
    for (const std::string& l : log.texts())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string pathComponent, runtimeDir;
  score::ServerManager manager{kDisplay, kScreen};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  smisc::FeatureConnTransfer* feature = nullptr;  // owned by the manager
  svrtest::StillDesktop desktop{32, 24};
  smisc_test::TestHost host;
  std::unique_ptr<score::ZelServerCore> core;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
  CaptureDest log;
};

// RFB 3.8 up to the choice of security type None.
void securityPhase(RfbTestClient& c) {
  EXPECT_EQ(c.readServerVersion().substr(0, 4), "RFB ");
  c.sendVersion(3, 8);
  const unsigned n = c.u8();
  ASSERT_GE(n, 1u);
  c.read(n);
  c.write(std::string(1, char(1)));
}

// RFB 3.8 with security type None up to ServerInit.
void handshake(RfbTestClient& c) {
  securityPhase(c);
  EXPECT_EQ(c.u32(), 0u);
  c.write(std::string(1, char(1)));
  RfbTestClient::ServerInit si = c.readServerInit();
  EXPECT_EQ(si.width, 32);
  EXPECT_EQ(si.height, 24);
}

TEST_F(ConnTransfer, TheViewersHandshakeCompletesInTheRunningServer) {
  ASSERT_NE(module(), nullptr);
  ASSERT_NE(module()->listener(), nullptr);
  struct Case {
    const char* arg;
    bool quit;
  };
  const Case cases[] = {
      {"-connTransfer", false}, {"-connTransfer=quit", true}, {"-connTransferAnything", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto [viewerFd, accepted] = tcpPair();
    smisc_test::ProgramRun r = runSender(accepted, c.arg);
    EXPECT_EQ(r.status, 0) << r.out << dumpLog();
    EXPECT_EQ(module()->quitOnClose(), c.quit);
    RfbTestClient v(viewerFd, wait());
    handshake(v);
    EXPECT_EQ(core->getServer()->authenticatedCount(), 1);
    const int stopsBefore = host.terminated;
    std::erase(clientFds, viewerFd);
    close(viewerFd);
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
    // The last client leaving stops the server when the transfer said so.
    EXPECT_EQ(host.terminated - stopsBefore, c.quit ? 1 : 0);
  }
  EXPECT_TRUE(logged("Connection transfer complete"));
}

TEST_F(ConnTransfer, FailuresEndTheSenderWithStatusOne) {
  struct Case {
    const char* name;
    const char* ipFilter;  // IpClientAddresses, or null
    bool allow;            // AllowConnTransferRfb
    const char* senderText;
    const char* serverLog;  // or null
  };
  const Case cases[] = {
      {"IP filter rejects", "-", true, "Failed to transfer connection to Kovalt Server",
       "Connection rejected by IP filter"},
      {"nobody listens", nullptr, false, "connect", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ipFilter) svr::ipClientAddresses().setParam(c.ipFilter, plat::kPriorityPreference);
    smisc::allowConnTransferParam().setParam(c.allow ? "1" : "0", plat::kPriorityPreference);
    core->configChanged();
    EXPECT_EQ(module()->listener() != nullptr, c.allow);
    auto [viewerFd, accepted] = tcpPair();
    smisc_test::ProgramRun r = runSender(accepted, "-connTransfer");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.senderText), std::string::npos) << r.out;
    if (c.serverLog) {
      EXPECT_TRUE(logged(c.serverLog));
    }
    EXPECT_EQ(core->getServer()->connectionCount(), 0u);
    svr::ipClientAddresses().unsetAll(false);
    smisc::allowConnTransferParam().unsetAll(false);
    core->configChanged();
    (void)viewerFd;
  }
  // Allowed again: the listener is back.
  EXPECT_NE(module()->listener(), nullptr);
}

// A raw sender: the descriptor, then the header with length and body as
// given; the reply's status byte, or 255 when the channel closed first.
int sendRaw(const std::string& path, int fd, const std::string& mark, uint32_t length,
            const std::string& body) {
  os::UnixIo channel(path.c_str(), -1, false);
  channel.setTimeout(10000);
  // The receiver may shut the channel while the request is still going
  // out: that counts as shut without a reply.
  try {
    io::fdTransferOut(channel, fd);
    rdr::OutStream& out = channel.getOutStream();
    out.writeBytes(mark.data(), int(mark.size()));
    out.writeU32(length);
    out.writeBytes(body.data(), int(body.size()));
    out.flush();
    rdr::InStream& in = channel.getInStream();
    uint8_t buf[4];
    if (std::memcmp(in.readBytes(buf, 4), "\xC8\xFE\x2A\xCE", 4) != 0) return 254;
    return in.readU8();
  } catch (plat::Exception&) {
    return 255;
  }
}

TEST_F(ConnTransfer, RequestHeaderAndLengthBound) {
  const std::string mark("\xC0\xCC\x8F\xF2", 4);
  // quit 0, type 0, no flags and no unread bytes, a fresh connection, no
  // session; padded to the length.
  const std::string state = Bytes().u8(0).u32(0).u8(0).u32(0).s + freshConnectionState() + '\0';
  // A protocol version below 3 that no handshake reaches (it once met an
  // assertion of the connection).
  std::string badVersion = state;
  badVersion[10 + 3] = 2;
  struct Case {
    const char* name;
    std::string mark;
    uint32_t length;
    const std::string* body;
    int reply;  // 1 success, 0 failure, 255 channel shut without a reply
    const char* log;
  };
  const Case cases[] = {
      {"exactly the bound", mark, 1048576, &state, 1, "Connection transfer complete"},
      {"one above", mark, 1048577, &state, 255, "Invalid data length"},
      {"wrong marks", "\xC0\xCC\x8F\xF3", 100, &state, 255,
       "Connection transfer: version mismatch"},
      {"protocol version 2", mark, uint32_t(badVersion.size()), &badVersion, 0,
       "Connection transfer: bad protocol version"},
  };
  const std::string path = channelPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [viewerFd, accepted] = tcpPair();
    std::string body = *c.body;
    if (c.length <= smisc::ConnTransferIn::kMaxBody) body.resize(c.length, '\0');
    const std::string m = c.mark;
    const uint32_t length = c.length;
    const int fd = accepted;  // a lambda cannot capture a structured binding in C++20
    const int status = runChild(geteuid(), [&] { return sendRaw(path, fd, m, length, body); });
    close(accepted);
    EXPECT_EQ(status, c.reply);
    EXPECT_TRUE(logged(c.log));
    if (c.reply == 1) {
      RfbTestClient v(viewerFd, wait());
      handshake(v);
    }
    std::erase(clientFds, viewerFd);
    close(viewerFd);
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
  }
}

TEST_F(ConnTransfer, OtherUsersAreRefusedBeforeAnythingIsRead) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to run the sender as another uid";
  const std::string path = channelPath();
  auto [viewerFd, accepted] = tcpPair();
  // The quit byte set: a stranger must not be able to stop the server.
  // Let the other user reach the socket, as the file system would on a
  // shared runtime directory: only the peer check stands in the way.
  chmod(runtimeDir.c_str(), 0755);
  const std::string body =
      Bytes().u8(1).u32(0).u8(0).u32(0).s + freshConnectionState() + std::string(1, '\0');
  const int fd = accepted;  // a lambda cannot capture a structured binding in C++20
  const int status = runChild(65534, [&] {
    return sendRaw(path, fd, std::string("\xC0\xCC\x8F\xF2", 4), uint32_t(body.size()), body);
  });
  close(accepted);
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(logged("Refusing connection transfer from uid 65534"));
  EXPECT_FALSE(module()->quitOnClose());
  EXPECT_EQ(core->getServer()->connectionCount(), 0u);
  (void)viewerFd;
}

using sysauthtest::ListInForce;
using sysauthtest::SyslogCapture;

std::string canonical(kxauth::Permissions p) {
  p.canonicalise();
  return p.toString();
}

// The sending server: a forked copy of this process's core serves the
// viewer through its security phase; at the query, holding the session a
// system account's login gives, it hands the connection over.
class HandOver : public svr::QueryConnHandler {
 public:
  HandOver(std::string path, std::string user) : path_(std::move(path)), user_(std::move(user)) {}
  void query(svr::SConn& conn) override {
    done = true;
    conn.setSession(new sysauth::UnixSession(user_.c_str(), "SystemAuth"));
    auto* fdIo = dynamic_cast<io::FdIo*>(conn.getIo());
    if (!fdIo) return;
    rdr::MemOutStream body;
    smisc::writeTransferBody(body, false, *fdIo, conn);
    reply = sendRaw(path_, fdIo->getFd(), std::string("\xC0\xCC\x8F\xF2", 4),
                    uint32_t(body.length()),
                    std::string(static_cast<const char*>(body.data()), body.length()));
    if (reply == 1) smisc::markTransferredOut(conn);
    // The session goes as it would with the handed-over connection.
    conn.setSession(nullptr);
  }
  void forget(svr::SConn&) override {}
  bool done = false;
  int reply = -1;

 private:
  std::string path_, user_;
};

TEST_F(ConnTransfer, AnAuthenticatedViewerKeepsItsSessionAndGainsNothing) {
  const std::string user = os::userNameOf(geteuid(), "").str();
  ASSERT_FALSE(user.empty());
  struct Case {
    const char* name;
    const char* senderList;    // the permission lists in force in each process
    const char* receiverList;
    const char* granted;  // what the received session holds; null: the viewer is refused
  };
  const Case cases[] = {
      {"same lists", ":f", ":f", "f"},
      {"the receiver allows less", ":f", ":v", "v"},
      {"the sender gave less", ":v", ":f", "v"},
      {"the receiver gives the user nothing", ":f", "daemon:f", nullptr},
  };
  ListInForce restore;
  const std::string path = channelPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyslogCapture syslog;
    sysauth::setEffectivePermissions(c.receiverList);
    auto [viewerFd, accepted] = tcpPair();
    const int fd = accepted;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_IGN);
      sysauth::setEffectivePermissions(c.senderList);
      HandOver handOver(path, user);
      core->getServer()->setQueryConnHandler(&handOver);
      core->getServer()->ioAccept(io::IoPtr(new io::TcpIo(fd)));
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (!handOver.done && Clock::now() < until)
        loop.processEvents(5);
      // Leaves without closing the viewer's socket, which is the
      // receiver's now.
      if (handOver.reply != 1) _exit(10 + handOver.reply);
      _exit(SyslogCapture::has("session ended: user " + user + ", transfer out") ? 0 : 5);
    }
    close(accepted);
    RfbTestClient v(viewerFd, wait());
    securityPhase(v);
    EXPECT_EQ(reap(pid), 0) << dumpLog();
    // The security result comes once the query is answered, here.
    const uint32_t result = v.u32();
    if (c.granted) {
      EXPECT_EQ(result, 0u);
      v.write(std::string(1, char(1)));  // ClientInit
      RfbTestClient::ServerInit si = v.readServerInit();
      EXPECT_EQ(si.width, 32);
      std::vector<svr::SConn*> conns = core->getServer()->getAuthenticatedConns();
      ASSERT_EQ(conns.size(), 1u);
      auto* session = dynamic_cast<sysauth::UnixSession*>(conns[0]->getSession());
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(std::string(session->name.str()), user);
      EXPECT_EQ(canonical(session->permissions), canonical(kxauth::Permissions(c.granted)));
      EXPECT_TRUE(SyslogCapture::has("session started: user " + user + " permissions " +
                                     session->permissions.toString() + ", transfer in"));
    } else {
      EXPECT_EQ(result, 1u);
      EXPECT_EQ(v.read(v.u32()), loc::translate("kxauth_error_access_denied"));
      ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
      EXPECT_TRUE(
          SyslogCapture::has("session rejected: user " + user + " permission denied, transfer in"));
      EXPECT_EQ(core->getServer()->authenticatedCount(), 0);
    }
    std::erase(clientFds, viewerFd);
    close(viewerFd);
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
  }
}

// A sender that goes before the success reply: the receiver cannot tell it
// that the connection arrived, and the connection, never started, once
// met an assertion with the viewer's first bytes.
TEST_F(ConnTransfer, ASenderGoneBeforeTheReply) {
  const std::string body = Bytes().u8(0).u32(0).u8(0).u32(0).s + freshConnectionState() + '\0';
  const std::string path = channelPath();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    auto [viewerFd, accepted] = tcpPair();
    const int fd = accepted;  // a lambda cannot capture a structured binding in C++20
    // The whole request, then the channel closes at once: the receiver
    // reads it with the end of the channel.
    const int status = runChild(geteuid(), [&] {
      os::UnixIo io(path.c_str(), -1, false);
      io::fdTransferOut(io, fd);
      rdr::OutStream& out = io.getOutStream();
      out.writeBytes("\xC0\xCC\x8F\xF2", 4);
      out.writeU32(uint32_t(body.size()));
      out.writeBytes(body.data(), int(body.size()));
      out.flush();
      return 0;
    });
    close(accepted);
    EXPECT_EQ(status, 0);
    // The viewer's version reaches whatever the receiver kept.
    const std::string version = "RFB 003.008\n";
    EXPECT_EQ(write(viewerFd, version.data(), version.size()), ssize_t(version.size()));
    for (int i = 0; i < 20; i++)
      loop.processEvents(5);
    std::erase(clientFds, viewerFd);
    close(viewerFd);
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
  }
}

TEST_F(ConnTransfer, AMalformedSessionIsRefused) {
  const std::string user = os::userNameOf(geteuid(), "").str();
  // quit 0, type 0, no flags and no unread bytes, a fresh connection; then
  // the has-session byte and the session as given.
  const std::string head = Bytes().u8(0).u32(0).u8(0).u32(0).s + freshConnectionState();
  const std::string whole = Bytes().u8(1).u32(uint32_t(user.size())).s + user +
                            Bytes().u8(1).s + "v" + Bytes().u8(0).u8(1).u8(10).s + "SystemAuth";
  struct Case {
    const char* name;
    std::string tail;
    int reply;
    const char* log;
  };
  const Case cases[] = {
      {"flag 2", Bytes().u8(2).s, 0, "Connection transfer: bad session flag"},
      {"nothing after the flag", Bytes().u8(1).s, 0, "End of in-memory input stream"},
      {"name longer than the bound", Bytes().u8(1).u32(0xFFFFFFFFu).s, 0,
       "String exceeds maximum length"},
      {"name cut short", Bytes().u8(1).u32(8).s + "ab", 0, "End of in-memory input stream"},
      {"bad permission text",
       Bytes().u8(1).u32(uint32_t(user.size())).s + user + Bytes().u8(3).s + "v!?" +
           Bytes().u8(0).u8(0).s,
       0, "Invalid permissions string"},
      {"texts cut short", whole.substr(0, whole.size() - 3), 0, "End of in-memory input stream"},
      {"a whole session", whole, 1, "Connection transfer complete"},
  };
  SyslogCapture syslog;
  ListInForce restore;
  sysauth::setEffectivePermissions(":f");
  const std::string path = channelPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [viewerFd, accepted] = tcpPair();
    const std::string body = head + c.tail;
    const int fd = accepted;  // a lambda cannot capture a structured binding in C++20
    const int status = runChild(geteuid(), [&] {
      return sendRaw(path, fd, std::string("\xC0\xCC\x8F\xF2", 4), uint32_t(body.size()), body);
    });
    close(accepted);
    EXPECT_EQ(status, c.reply);
    EXPECT_TRUE(logged(c.log)) << dumpLog();
    if (c.reply == 1) {
      // A session before security: the handshake runs as usual.
      RfbTestClient v(viewerFd, wait());
      handshake(v);
    }
    std::erase(clientFds, viewerFd);
    close(viewerFd);
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
  }
  EXPECT_TRUE(SyslogCapture::has("session started: user " + user + " permissions v, transfer in"));
}

// A viewer over UDP whose whole opening (RFB 3.8 with None up to ServerInit,
// a long encodings list three times and an update request) is sent at once;
// it keeps what the server sends.
struct UdpViewer : io::IoHandler, io::IoConnected {
  UdpViewer() {
    wire = "RFB 003.008\n";
    wire += '\1';  // security type None
    wire += '\1';  // shared
    for (int m = 0; m < 3; m++) {
      wire += std::string("\2\0", 2);
      wire += std::string("\xEA\x60", 2);  // 60000 encodings, all Raw
      wire.append(size_t(60000) * 4, '\0');
    }
    wire += std::string("\3\0\0\0\0\0\0\x20\0\x18", 10);
  }
  void connected(io::IoConnector*, io::IoPtr io) override {
    this->io = std::move(io);
    this->io->setHandler(this);
  }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  void readable(io::Io* from) override {
    rdr::InStream& in = from->getInStream();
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
  void writable(io::Io* to) override {
    rdr::OutStream& out = to->getOutStream();
    while (sent < wire.size() && out.unflushedBytes() < 0x100000) {
      const size_t n = std::min<size_t>(8192, wire.size() - sent);
      out.writeBytes(wire.data() + sent, int(n));
      sent += n;
      out.flush();
    }
  }
  void shutdownComplete(io::Io*) override { closed = true; }

  // The server's answers up to the first framebuffer update, in order:
  // empty while incomplete, "ok", or what is wrong.
  std::string check() const {
    size_t at = 0;
    auto have = [&](size_t n) { return got.size() >= at + n; };
    auto u8 = [&](size_t i) { return unsigned(uint8_t(got[i])); };
    auto u32at = [&](size_t i) { return u8(i) << 24 | u8(i + 1) << 16 | u8(i + 2) << 8 | u8(i + 3); };
    if (!have(12)) return "";
    // The server offers its highest version; the viewer's 3.8 is taken.
    if (got.compare(0, 4, "RFB ") != 0) return "version: " + got.substr(0, 12);
    at = 12;
    if (!have(1)) return "";
    const size_t types = u8(at);
    if (!have(1 + types + 4)) return "";
    if (got.find('\1', at + 1) > at + types) return "no security type None";
    at += 1 + types;
    if (u32at(at) != 0) return "security result";
    at += 4;
    if (!have(24)) return "";
    if ((u8(at) << 8 | u8(at + 1)) != 32 || (u8(at + 2) << 8 | u8(at + 3)) != 24)
      return "ServerInit size";
    const size_t nameLen = u32at(at + 20);
    if (!have(24 + nameLen + 1)) return "";
    at += 24 + nameLen;
    return u8(at) == 0 ? "ok" : "first message " + std::to_string(u8(at));
  }

  std::string wire, got, error;
  size_t sent = 0;
  io::IoPtr io;
  bool closed = false;
};

// The sending process is a daemon of its own that accepted the viewer's
// association on UDP; it hands it over once part of the viewer's opening
// has arrived and the rest is still coming. This process's server then
// answers every byte of the opening, once and in order. Refused by the
// server's IP filter, the association is ended by the server that rebuilt
// it (the daemon stays silent): the viewer hears of it.
TEST_F(ConnTransfer, AnAssociationMovesWithTheViewersDataInFlight) {
  struct Case {
    const char* name;
    const char* ipFilter;  // IpClientAddresses, or null
  };
  const Case cases[] = {{"accepted", nullptr}, {"IP filter rejects", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ipFilter) svr::ipClientAddresses().setParam(c.ipFilter, plat::kPriorityPreference);
    core->configChanged();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fflush(stdout);
    const std::vector<std::string> args = {ZEL_SMISC_TESTCHILD, "zelxfertest", pathComponent,
                                           std::to_string(kDisplay), std::to_string(kScreen),
                                           "0", "-udpSender", std::to_string(64 << 10)};
    std::vector<const char*> argv;
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string line;
    ASSERT_TRUE(runUntil([&] {
      char ch;
      while (read(out[0], &ch, 1) == 1) {
        if (ch == '\n') return true;
        line += ch;
      }
      return false;
    })) << dumpLog();
    close(out[0]);
    const int port = std::stoi(line);

    auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> udpPtr(udp);
    udp->connect(io::IpInfo("127.0.0.1", port), nullptr);
    plat::SharedPtr<io::PortDgramSwitch> sw(new io::PortDgramSwitch(udpPtr, nullptr));
    UdpViewer viewer;
    io::SctpConnector connector(sw, 5000, io::SctpListener::kDefaultPort);
    connector.start(&viewer);
    if (c.ipFilter) {
      EXPECT_EQ(reap(pid), 1);
      EXPECT_TRUE(logged("Connection rejected by IP filter"));
      ASSERT_TRUE(runUntil([&] { return viewer.closed || !viewer.error.empty(); }))
          << viewer.got.size() << " bytes";
      EXPECT_EQ(viewer.got, "");
      EXPECT_EQ(viewer.error, "End of in-memory IO stream");
      EXPECT_EQ(core->getServer()->connectionCount(), 0u);
    } else {
      std::string verdict;
      ASSERT_TRUE(runUntil([&] {
        verdict = viewer.check();
        return !verdict.empty() || !viewer.error.empty();
      })) << viewer.got.size() << " bytes\n"
          << dumpLog();
      EXPECT_EQ(verdict, "ok") << dumpLog();
      EXPECT_EQ(viewer.error, "");
      EXPECT_EQ(viewer.sent, viewer.wire.size());
      EXPECT_EQ(core->getServer()->authenticatedCount(), 1);
      EXPECT_EQ(reap(pid), 0);
      EXPECT_TRUE(logged("Connection transfer complete"));
    }
    // Ended by the viewer, the connection goes.
    if (io::Io* io = viewer.io.release()) {
      if (!viewer.closed) io->shutdown(true, true);
      ASSERT_TRUE(runUntil([&] { return viewer.closed; }));
    }
    ASSERT_TRUE(runUntil([&] { return core->getServer()->connectionCount() == 0; }));
    svr::ipClientAddresses().unsetAll(false);
    core->configChanged();
  }
}

}  // namespace
