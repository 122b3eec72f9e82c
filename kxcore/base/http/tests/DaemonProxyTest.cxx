// The HTTP client and the proxy connectors through real proxy daemons
// (tinyproxy for HTTP CONNECT with Basic authentication, danted for SOCKS
// 5), each started by the test on a free loopback port in a temporary
// directory and stopped at its end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ClientTestUtil.h"
#include "Skip.h"
#include "TestServer.h"
#include "http/HttpConnectConnector.h"
#include "http/NativeHttpClient.h"
#include "io/Io.h"
#include "io/ProxyError.h"
#include "io/proxy/ProxyTcpConnector.h"

namespace {

using http_test::Conn;
using http_test::TestServer;

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

std::string findProgram(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// A daemon in the foreground, killed and reaped at the end.
class Daemon {
 public:
  Daemon(const std::string& program, std::vector<std::string> args, int port) : port_(port) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the daemon listens.
  bool ready() {
    for (int i = 0; i < 200; i++) {
      if (canConnect(port_)) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }
  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_;
};

void answer(Conn& c) {
  while (!c.readHead().empty())
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserver");
}

struct Outcome : io::IoConnected {
  ~Outcome() override {
    if (io) io->shutdown(false, false);
  }
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = newIo.release(); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    failed = true;
    error = e.message();
    if (auto* p = dynamic_cast<const io::ProxyError*>(&e)) kind = p->kindName();
  }
  io::Io* io = nullptr;
  bool failed = false;
  std::string error, kind;
};

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : target([](Conn& c) { answer(c); }) {}
  ~DaemonTest() override { io_test::runPasses(io::FdSelectManager::mainInstance(), 10); }

  // Fetches the target through the client, with the proxy environment.
  http_test::Result fetch() {
    http::NativeHttpClient client;
    auto r = client.newRequest("GET", ("http://" + target.endpoint() + "/").c_str());
    http_test::Result res;
    EXPECT_TRUE(http_test::runRequest(*r, res));
    client.dropIdle();
    return res;
  }

  http_test::CleanProxyEnv env;
  ostest::TempDir dir;
  TestServer target;
};

TEST_F(DaemonTest, TinyproxyWithBasicAuthentication) {
  std::string program = findProgram("tinyproxy");
  if (program.empty()) ZEL_SKIP_MISSING() << "tinyproxy is not installed (scripts/install-deps.sh)";
  int port = freePort();
  ostest::writeFile(
      dir / "tinyproxy.conf",
      "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" +
          (dir / "tp.pid") + "\"\nLogFile \"" + (dir / "tp.log") +
          "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth alice s3cret\n");
  Daemon proxy(program, {"-d", "-c", dir / "tinyproxy.conf"}, port);
  ASSERT_TRUE(proxy.ready()) << "tinyproxy did not start";

  setenv("http_proxy", ("http://alice:s3cret@" + proxy.endpoint()).c_str(), 1);
  http_test::Result ok = fetch();
  EXPECT_FALSE(ok.failed) << ok.error;
  EXPECT_EQ(ok.body, "server");

  setenv("http_proxy", ("http://alice:wrong@" + proxy.endpoint()).c_str(), 1);
  http_test::Result wrong = fetch();
  EXPECT_TRUE(wrong.failed);
  // tinyproxy refuses a wrong password with 401 rather than a second 407.
  EXPECT_NE(wrong.error.find("Proxy error via " + proxy.endpoint()), std::string::npos)
      << wrong.error;
  EXPECT_NE(wrong.error.find("HTTP status 401"), std::string::npos) << wrong.error;
  EXPECT_EQ(wrong.proxyKind, "AuthenticationFailed");

  setenv("http_proxy", ("http://" + proxy.endpoint()).c_str(), 1);
  http_test::Result none = fetch();
  EXPECT_TRUE(none.failed);
  EXPECT_NE(none.error.find("(AuthenticationRequired)"), std::string::npos) << none.error;
  // The request's failure is the proxy's, with its kind.
  EXPECT_EQ(none.proxyKind, "AuthenticationRequired");
}

TEST_F(DaemonTest, DanteSocks5) {
  std::string program = findProgram("danted");
  if (program.empty()) ZEL_SKIP_MISSING() << "danted is not installed (scripts/install-deps.sh)";
  int port = freePort();
  ostest::writeFile(dir / "danted.conf",
                    "logoutput: " + (dir / "danted.log") +
                        "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                        "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                        "user.privileged: root\nuser.unprivileged: nobody\n"
                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
  Daemon proxy(program, {"-f", dir / "danted.conf", "-p", dir / "danted.pid"}, port);
  ASSERT_TRUE(proxy.ready()) << "danted did not start";

  setenv("ALL_PROXY", ("socks5://" + proxy.endpoint()).c_str(), 1);
  http_test::Result ok = fetch();
  EXPECT_FALSE(ok.failed) << ok.error;
  EXPECT_EQ(ok.body, "server");

  // A port where nothing listens: the proxy's reply code says so.
  io::Socks5Connector c("127.0.0.1", freePort(), proxy.endpoint().c_str());
  Outcome o;
  c.start(&o);
  ASSERT_TRUE(
      io_test::runUntil(io::FdSelectManager::mainInstance(), [&] { return o.io || o.failed; }));
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.kind, "ConnectFailed") << o.error;
}

}  // namespace
