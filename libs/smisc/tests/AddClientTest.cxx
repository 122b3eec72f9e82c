// Reverse connections to a listening test viewer on loopback: asked for on
// a control connection, by the UI, by "-connect" in a real process and by
// "-iconnect" at start-up; failures answered with their text; a requester
// that goes cancels its attempt; through a test HTTP CONNECT proxy in a
// real process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildServing.h"
#include "LogTestUtil.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "TestHost.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "http/ProxyConfig.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/AddClient.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SModuleCtrlComms.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace {

using rfbtest::RfbTestClient;

constexpr int kDisplay = 9, kScreen = 0;

// Names and bodies of what a peer channel received.
class Recorder : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back(std::string(name) + "|" + body);
    return true;
  }
  std::vector<std::string> got;
};

// A listening socket on loopback; its port.
int listenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  EXPECT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port nobody listens on.
int closedPort() {
  int port = 0;
  close(listenLoopback(&port));
  return port;
}

// A test HTTP CONNECT proxy in its own process: reads the request head,
// writes its first line to report, then either connects to the target and
// relays (answer true) or never answers.
pid_t startProxy(int listenFd, int report, bool answer) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only what the proxy needs stays open: the test's channels must close
  // when the test closes them.
  for (int fd = 3; fd < 1024; fd++)
    if (fd != listenFd && fd != report) close(fd);
  const int c = accept(listenFd, nullptr, nullptr);
  std::string head;
  char ch;
  while (head.find("\r\n\r\n") == std::string::npos && read(c, &ch, 1) == 1)
    head.push_back(ch);
  const std::string line = head.substr(0, head.find("\r\n"));
  if (write(report, line.data(), line.size()) < 0) _exit(2);
  close(report);
  if (!answer) {
    pause();
    _exit(0);
  }
  // "CONNECT host:port HTTP/1.1"
  const size_t colon = line.rfind(':', line.rfind(' '));
  const int port = atoi(line.c_str() + colon + 1);
  const int t = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(3);
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (write(c, ok, sizeof(ok) - 1) < 0) _exit(4);
  pollfd fds[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
  char buf[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) _exit(5);
    for (int i = 0; i < 2; i++) {
      if (!fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) _exit(0);
      if (write(fds[1 - i].fd, buf, size_t(n)) != n) _exit(0);
    }
  }
}

class AddClient : public testing::Test, public rfbtest::TestLoop {
 protected:
  AddClient() : TestLoop(std::chrono::seconds(60)) {
    pathComponent = "zeladdc" + std::to_string(getpid());
    os::setAppInfo("zeladdctest", "Kovalt", pathComponent.c_str(), nullptr, nullptr);
    runtimeDir = os::getRuntimeDir(nullptr).str();
    score::setMode(score::kModeUser);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                         &kxauth::SSessionAnonFactory::instance());
    // Reverse connections need no authentication: type None only for them.
    types->setSecTypes({}, {}, {1}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    proxy = std::make_unique<http::ProxyConfigParam>(0, plat::Configuration::global(), false);
    proxy->setServer("");
    http::ProxyConfig::globalConfig() = proxy.get();
    smisc::setCtrlInstance(kDisplay, kScreen);
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      s->setDestLevel(&log, 100);
  }
  ~AddClient() override {
    plat::LogSrc::forgetDest(&log);
    uiPeer.removeReader(&ui);
    ctrlPeer.reset();
    listen.reset();
    core.reset();
    settle();
    http::ProxyConfig::globalConfig() = nullptr;
    proxy->setServer("");
    smisc::disableAddNewClientParam().unsetAll(false);
    for (int fd : fds)
      close(fd);
    rmdir(runtimeDir.c_str());
  }

  // The core with the add-client feature (its options given first), a UI
  // channel and a control connection.
  void startCore(std::vector<const char*> args = {}) {
    feature = new smisc::FeatureAddClient(&manager);
    feature->setEnabled(true);
    args.push_back(nullptr);
    for (score::ArgCursor c = args.data(); *c; c++)
      ASSERT_TRUE(feature->processArg(c)) << *c;
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, kDisplay, kScreen, false);
    int ui2[2];
    os::makeSocketPair(ui2);
    core->getUiComms()->attach(new io::FdIo(ui2[0]));
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(ui2[1])));
    uiPeer.addReader("enableAddClient", &ui);
    uiPeer.addReader(smisc::kMsgAddClientResult, &ui);
    core->startFeatures();
    openControl();
    listen = std::make_unique<smisc::SModuleCtrlCommsListen>(core.get());
    for (int i = 0; i < 5 && !listen->getListener(); i++)
      loop.processEvents(10);
  }
  void openControl() {
    int c2[2];
    os::makeSocketPair(c2);
    core->getCtrlComms()->ioAccept(io::IoPtr(new io::FdIo(c2[0])));
    ctrlPeer = std::make_unique<io::MsgIpc>(nullptr, "CtrlPeer");
    ctrlPeer->ioAccept(io::IoPtr(new io::FdIo(c2[1])));
    ctrlPeer->addReader(smisc::kMsgAddClientResult, &ctrl);
  }
  smisc::SModuleAddClient* module() {
    return dynamic_cast<smisc::SModuleAddClient*>(feature->findModule(core.get()));
  }
  static void sendAddClient(io::MsgIpc& ipc, const std::string& address) {
    rdr::OutStreamV4& os = ipc.writeMsg(smisc::kMsgAddClient);
    os.writeString8(address.c_str());
    os.endMsg(true);
  }
  // The viewer's end of the server's reverse connection.
  int acceptFromServer(int listenFd) {
    int fd = -1;
    fcntl(listenFd, F_SETFL, O_NONBLOCK);
    runUntil([&] {
      fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      return fd >= 0;
    });
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  // RFB 3.8: only type None, no authentication.
  void handshake(int fd) {
    RfbTestClient v(fd, wait());
    v.readServerVersion();
    v.sendVersion(3, 8);
    ASSERT_EQ(v.u8(), 1u);
    EXPECT_EQ(v.u8(), 1u);
    v.write(std::string(1, char(1)));
    EXPECT_EQ(v.u32(), 0u);
    v.write(std::string(1, char(1)));
    EXPECT_EQ(v.readServerInit().width, 16);
  }
  bool logged(const std::string& text) {
    for (const std::string& l : log.texts())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // The server program with args, its standard error collected; killed
  // once killWhen holds.
  smisc_test::ProgramRun runProgram(const std::vector<const char*>& args,
                                    const std::function<bool()>& killWhen = nullptr) {
    std::vector<std::string> argv = {"zeladdctest", pathComponent, std::to_string(kDisplay),
                                     std::to_string(kScreen), "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return smisc_test::runServerProgram(loop, argv, 2, -1, killWhen);
  }

  std::string pathComponent, runtimeDir;
  score::ServerManager manager{kDisplay, kScreen};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  std::unique_ptr<http::ProxyConfigParam> proxy;
  smisc::FeatureAddClient* feature = nullptr;  // owned by the manager
  svrtest::StillDesktop desktop{16, 12};
  smisc_test::TestHost host;
  std::unique_ptr<score::ZelServerCore> core;
  std::unique_ptr<smisc::SModuleCtrlCommsListen> listen;
  Recorder ui, ctrl;
  io::MsgIpc uiPeer{nullptr, "UiPeer"};
  std::unique_ptr<io::MsgIpc> ctrlPeer;
  std::vector<int> fds;
  CaptureDest log;
};

TEST_F(AddClient, ControlRequestsConnectOutOrAnswerTheError) {
  startCore();
  int port = 0;
  const int viewer = listenLoopback(&port);
  fds.push_back(viewer);
  struct Case {
    const char* name;
    std::string address;
    bool reaches;
    const char* error;  // part of the answer's text when it fails
  };
  const Case cases[] = {
      {"listening viewer", "127.0.0.1::" + std::to_string(port), true, nullptr},
      {"refused", "127.0.0.1::" + std::to_string(closedPort()), false, "onnect"},
      {"bad port", "127.0.0.1::70000", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ctrl.got.size();
    sendAddClient(*ctrlPeer, c.address);
    ASSERT_TRUE(runUntil([&] { return ctrl.got.size() > before; }));
    const std::string& answer = ctrl.got.back();
    if (c.reaches) {
      EXPECT_EQ(answer, std::string(smisc::kMsgAddClientResult) + "|" + std::string(1, '\0'));
      const int fd = acceptFromServer(viewer);
      ASSERT_GE(fd, 0);
      handshake(fd);
      auto conns = core->getServer()->getAuthenticatedConns();
      ASSERT_EQ(conns.size(), 1u);
      for (const char* flag : {"AddClient", "skipAuth", "skipQuery"})
        EXPECT_TRUE(conns[0]->getIo()->hasFlag(flag)) << flag;
    } else {
      ASSERT_GE(answer.size(), std::strlen(smisc::kMsgAddClientResult) + 3);
      EXPECT_EQ(answer[std::strlen(smisc::kMsgAddClientResult) + 1], '\1');
      EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
      EXPECT_TRUE(logged("connecting failed: "));
    }
    EXPECT_EQ(module()->pendingCount(), 0u);
  }
  EXPECT_TRUE(logged("connecting to '127.0.0.1::"));
}

TEST_F(AddClient, DisableAddNewClientBarsTheUiOnly) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    smisc::disableAddNewClientParam().setParam(disabled ? "1" : "0", plat::kPriorityPreference);
    if (!core) startCore();
    int port = 0;
    const int viewer = listenLoopback(&port);
    fds.push_back(viewer);
    ui.got.clear();
    core->updateStatus();
    ASSERT_TRUE(runUntil([&] { return !ui.got.empty(); }));
    EXPECT_EQ(ui.got[0], std::string("enableAddClient|") + (disabled ? '\0' : '\1'));
    sendAddClient(uiPeer, "127.0.0.1::" + std::to_string(port));
    if (disabled) {
      for (int i = 0; i < 20; i++)
        loop.processEvents(5);
      EXPECT_EQ(module()->pendingCount(), 0u);
      EXPECT_EQ(ui.got.size(), 1u);
      // The control channel still may.
      const size_t before = ctrl.got.size();
      sendAddClient(*ctrlPeer, "127.0.0.1::" + std::to_string(port));
      ASSERT_TRUE(runUntil([&] { return ctrl.got.size() > before; }));
    } else {
      ASSERT_TRUE(runUntil([&] { return ui.got.size() == 2; }));
      EXPECT_EQ(ui.got[1], std::string(smisc::kMsgAddClientResult) + "|" + std::string(1, '\0'));
    }
    EXPECT_GE(acceptFromServer(viewer), 0);
  }
}

TEST_F(AddClient, ThroughAConnectProxyAndCancelledWhenTheRequesterGoes) {
  startCore();
  int viewerPort = 0, proxyPort = 0;
  const int viewer = listenLoopback(&viewerPort);
  fds.push_back(viewer);
  for (bool answering : {true, false}) {
    SCOPED_TRACE(answering);
    const int proxyListen = listenLoopback(&proxyPort);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = startProxy(proxyListen, report[1], answering);
    close(report[1]);
    close(proxyListen);
    proxy->setServer(("http://127.0.0.1:" + std::to_string(proxyPort)).c_str());
    const size_t before = ctrl.got.size();
    sendAddClient(*ctrlPeer, "127.0.0.1::" + std::to_string(viewerPort));
    // The server's loop must run for the proxy to hear from it.
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    std::string line;
    runUntil([&] {
      char buf[200];
      const ssize_t n = read(report[0], buf, sizeof(buf));
      if (n > 0) line.append(buf, size_t(n));
      return n == 0;
    });
    close(report[0]);
    EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(viewerPort) + " HTTP/1.1");
    if (answering) {
      ASSERT_TRUE(runUntil([&] { return ctrl.got.size() > before; }));
      const int fd = acceptFromServer(viewer);
      ASSERT_GE(fd, 0);
      handshake(fd);
    } else {
      ASSERT_TRUE(runUntil([&] { return module()->pendingCount() == 1; }));
      // The requester goes away: the attempt is dropped, nobody answered.
      ctrlPeer.reset();
      ASSERT_TRUE(runUntil([&] { return module()->pendingCount() == 0; }));
      EXPECT_EQ(ctrl.got.size(), before);
      openControl();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

TEST_F(AddClient, ConnectCommandInARealProcess) {
  startCore();
  ASSERT_NE(listen->getListener(), nullptr);
  int port = 0;
  const int viewer = listenLoopback(&port);
  fds.push_back(viewer);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;  // in standard error
    bool reaches;
  };
  const Case cases[] = {
      {"viewer reached", {"-connect", "127.0.0.1::" + std::to_string(port)}, 0, "", true},
      {"CONNECT in capitals", {"-CONNECT", "127.0.0.1::" + std::to_string(port)}, 0, "", true},
      {"refused", {"-connect", "127.0.0.1::" + std::to_string(closedPort())}, 1, "onnect", false},
      {"no address", {"-connect"}, 1, "-connect", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> args;
    for (const std::string& a : c.args)
      args.push_back(a.c_str());
    smisc_test::ProgramRun r = runProgram(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.err), std::string::npos) << r.out;
    if (c.reaches) {
      EXPECT_EQ(r.out, "");
      const int fd = acceptFromServer(viewer);
      ASSERT_GE(fd, 0);
      handshake(fd);
    }
  }
  // Killed while its attempt is pending (a proxy that never answers): the
  // attempt is cancelled.
  int proxyPort = 0;
  const int proxyListen = listenLoopback(&proxyPort);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = startProxy(proxyListen, report[1], false);
  close(report[1]);
  close(report[0]);
  close(proxyListen);
  proxy->setServer(("http://127.0.0.1:" + std::to_string(proxyPort)).c_str());
  const std::string target = "127.0.0.1::" + std::to_string(port);
  smisc_test::ProgramRun r =
      runProgram({"-connect", target.c_str()}, [&] { return module()->pendingCount() == 1; });
  EXPECT_EQ(r.status, -1);
  ASSERT_TRUE(runUntil([&] { return module()->pendingCount() == 0; }));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(AddClient, IconnectTargetsAreTriedInOrderAtStartUp) {
  int portA = 0, portB = 0;
  const int a = listenLoopback(&portA);
  const int b = listenLoopback(&portB);
  fds.push_back(a);
  fds.push_back(b);
  const std::string ta = "127.0.0.1::" + std::to_string(portA);
  const std::string tb = "127.0.0.1::" + std::to_string(portB);
  startCore({"-iconnect", ta.c_str(), "-ICONNECT", tb.c_str()});
  ASSERT_EQ(feature->targets().size(), 2u);
  EXPECT_EQ(feature->targets()[0].port, portA);
  EXPECT_EQ(feature->targets()[1].port, portB);
  EXPECT_GE(acceptFromServer(a), 0);
  EXPECT_GE(acceptFromServer(b), 0);
  const std::vector<std::string> order = log.texts();
  size_t first = order.size(), second = order.size();
  for (size_t i = 0; i < order.size(); i++) {
    if (order[i] == "connecting to '" + ta + "'" && first == order.size()) first = i;
    if (order[i] == "connecting to '" + tb + "'" && second == order.size()) second = i;
  }
  EXPECT_LT(first, second);
  EXPECT_LT(second, order.size());
}

TEST(AddClientArgs, IconnectAndConnectArguments) {
  score::ServerManager manager(0, 0);
  auto* f = new smisc::FeatureAddClient(&manager);
  struct Case {
    std::vector<const char*> args;
    bool consumed;
    const char* errorType;    // or null
    const char* errorPrefix;  // or null
    const char* host;
    int port;
  };
  const Case cases[] = {
      {{"-iconnect", "viewer.example"}, true, nullptr, nullptr, "viewer.example", 5500},
      {{"-iconnect", "viewer.example::5901"}, true, nullptr, nullptr, "viewer.example", 5901},
      {{"-iconnect", "viewer.example:3"}, true, nullptr, nullptr, "viewer.example", 5503},
      {{"-iconnect", "[::1]::6000"}, true, nullptr, nullptr, "::1", 6000},
      {{"-iconnect"}, false, "BadCmdLineArg", nullptr, nullptr, 0},
      {{"-connect"}, false, "BadCmdLineArg", nullptr, nullptr, 0},
      {{"-iconnect", "host::99999"}, false, nullptr, "-iconnect: ", nullptr, 0},
      {{"-iconnectx", "host"}, false, nullptr, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]) + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    score::ArgCursor cursor = argv.data();
    const size_t before = f->targets().size();
    bool consumed = false;
    std::string type, message;
    try {
      consumed = f->processArg(cursor);
    } catch (plat::Exception& e) {
      type = e.type();
      message = e.message();
    }
    EXPECT_EQ(consumed, c.consumed);
    if (c.errorType) {
      EXPECT_EQ(type, c.errorType);
    }
    if (c.errorPrefix) {
      EXPECT_EQ(message.rfind(c.errorPrefix, 0), 0u) << message;
    }
    if (!c.host) {
      EXPECT_EQ(f->targets().size(), before);
      continue;
    }
    ASSERT_EQ(f->targets().size(), before + 1);
    EXPECT_EQ(f->targets().back().host, c.host);
    EXPECT_EQ(f->targets().back().port, c.port);
    EXPECT_EQ(cursor, argv.data() + 1);
  }
}

}  // namespace
