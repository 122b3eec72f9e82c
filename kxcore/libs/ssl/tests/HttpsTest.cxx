// "https" requests through the TLS layer to a python3 ssl server with
// certificates made by openssl req, direct and through a SOCKS 5 and an HTTP
// CONNECT proxy; the server's name is checked against the target, never the
// proxy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientTestUtil.h"
#include "TestServer.h"
#include "http/NativeHttpClient.h"
#include "ssl/SslConnFactory.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"

namespace {

using http_test::Conn;
using http_test::TestServer;

const char kServer[] =
    "import http.server, ssl, sys\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "    protocol_version = 'HTTP/1.1'\n"
    "    def do_GET(self):\n"
    "        body = ('secure ' + self.headers.get('Host', '')).encode()\n"
    "        self.send_response(200)\n"
    "        self.send_header('Content-Length', str(len(body)))\n"
    "        self.end_headers()\n"
    "        self.wfile.write(body)\n"
    "    def log_message(self, *a):\n"
    "        pass\n"
    "srv = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
    "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
    "print(srv.server_address[1], flush=True)\n"
    "srv.serve_forever()\n";

bool sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A root and a leaf for localhost, and the server using them.
class TlsServer {
 public:
  explicit TlsServer(const ostest::TempDir& dir) {
    std::string d = dir.path();
    ostest::writeFile(d + "/leaf.ext",
                      "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n");
    ostest::writeFile(d + "/server.py", kServer);
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    ok_ = sh("cd " + d + " && openssl req -x509 " + ec +
             " -keyout ca.key -out ca.crt -days 2 -subj /CN=TestRoot"
             " -addext basicConstraints=critical,CA:true"
             " -addext keyUsage=critical,keyCertSign,cRLSign") &&
          sh("cd " + d + " && openssl req " + ec +
             " -keyout leaf.key -out leaf.csr -subj /CN=localhost") &&
          sh("cd " + d +
             " && openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key"
             " -CAcreateserial -out leaf.crt -days 2 -extfile leaf.ext");
    if (!ok_) return;
    ca_ = ostest::readFile(d + "/ca.crt");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      execlp("python3", "python3", (d + "/server.py").c_str(), (d + "/leaf.crt").c_str(),
             (d + "/leaf.key").c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    pollfd p = {fds[0], POLLIN, 0};
    char buf[32] = {};
    if (poll(&p, 1, 10000) > 0 && read(fds[0], buf, sizeof(buf) - 1) > 0) port_ = atoi(buf);
    // Open while the server runs: a closed pipe would end it at its next
    // write.
    out_ = fds[0];
    ok_ = port_ > 0;
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // A trusted set holding only the test root.
  ssl::SslCertLookupCustom* lookup() const {
    auto* l = new ssl::SslCertLookupCustom;
    l->addCertificate(ssl::SslCertificate::fromPem(ca_.c_str()));
    return l;
  }

 private:
  bool ok_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
  std::string ca_;
};

// Copies bytes both ways until either side closes.
void relay(Conn& a, int port) {
  int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    for (;;) {
      pollfd p[2] = {{a.fd(), POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, 5000) <= 0) break;
      char buf[16384];
      bool done = false;
      for (int i = 0; i < 2 && !done; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
        if (n <= 0)
          done = true;
        else
          send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL);
      }
      if (done) break;
    }
  }
  close(b);
}

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() : server(dir) {}
  ~HttpsTest() override { io_test::runPasses(io::FdSelectManager::mainInstance(), 10); }

  http_test::Result fetch(const std::string& host) {
    auto client = ssl::SslConnFactory::createDefault(server.lookup());
    auto r = client->newRequest(
        "GET", ("https://" + host + ":" + std::to_string(server.port()) + "/").c_str());
    http_test::Result res;
    EXPECT_TRUE(http_test::runRequest(*r, res));
    client->dropIdle();
    io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
    return res;
  }

  http_test::CleanProxyEnv env;
  ostest::TempDir dir;
  TlsServer server;
};

TEST_F(HttpsTest, DirectByNameAndByAddress) {
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  http_test::Result ok = fetch("localhost");
  EXPECT_FALSE(ok.failed) << ok.error;
  EXPECT_EQ(ok.body, "secure localhost:" + std::to_string(server.port()));
  // A numeric address gives no name to check, and the leaf names only
  // localhost.
  http_test::Result byAddress = fetch("127.0.0.1");
  EXPECT_TRUE(byAddress.failed);
  EXPECT_EQ(byAddress.error.rfind("Error connecting: ", 0), 0u) << byAddress.error;
}

TEST_F(HttpsTest, ThroughSocksAndHttpConnectProxies) {
  ASSERT_TRUE(server.ok()) << "openssl or python3 could not make the server";
  int tlsPort = server.port();
  TestServer socks([tlsPort](Conn& c) {
    std::string g = c.readBytes(2);
    if (g.size() < 2) return;
    c.readBytes(size_t(uint8_t(g[1])));
    c.write(std::string("\x05\x00", 2));
    std::string req = c.readBytes(5);
    if (req.size() < 5) return;
    c.readBytes(size_t(uint8_t(req[4])) + 2);
    c.write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
    relay(c, tlsPort);
  });
  TestServer connect([tlsPort](Conn& c) {
    if (c.readHead().empty()) return;
    c.write("HTTP/1.1 200 Connection established\r\n\r\n");
    relay(c, tlsPort);
  });
  std::string expected = "secure localhost:" + std::to_string(tlsPort);

  setenv("ALL_PROXY", ("socks5://" + socks.endpoint()).c_str(), 1);
  http_test::Result viaSocks = fetch("localhost");
  EXPECT_FALSE(viaSocks.failed) << viaSocks.error;
  EXPECT_EQ(viaSocks.body, expected);
  EXPECT_EQ(socks.accepted(), 1);
  unsetenv("ALL_PROXY");

  setenv("https_proxy", ("http://" + connect.endpoint()).c_str(), 1);
  http_test::Result viaConnect = fetch("localhost");
  EXPECT_FALSE(viaConnect.failed) << viaConnect.error;
  EXPECT_EQ(viaConnect.body, expected);
  EXPECT_EQ(connect.accepted(), 1);
}

TEST(HttpsClient, SchemesAndFactory) {
  auto client = ssl::SslConnFactory::createDefault(new ssl::SslCertLookupCustom);
  EXPECT_NE(client->sslConnectorFactory(), nullptr);
  EXPECT_FALSE(client->allowHttp);
  EXPECT_THROW(client->newRequest("GET", "http://h/"), plat::Exception);
  client->allowHttp = true;
  EXPECT_NO_THROW(client->newRequest("GET", "http://h/"));
  auto r = client->newRequest("GET", "https://h:443/a");
  EXPECT_STREQ(r->url(), "https://h/a");
  auto r2 = client->newRequest("GET", "https://h:8443/a");
  EXPECT_STREQ(r2->url(), "https://h:8443/a");
  EXPECT_STREQ(r2->requestHeaders().get("Host"), "h:8443");
}

}  // namespace
