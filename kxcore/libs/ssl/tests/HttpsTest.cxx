// "https" requests through the TLS layer to the HTTPS stand-in (python3's
// ssl server with certificates made by openssl), direct and through a SOCKS
// 5 and an HTTP CONNECT proxy; the server's name is checked against the
// target, never the proxy.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientTestUtil.h"
#include "HttpsStandIn.h"
#include "TestServer.h"
#include "http/NativeHttpClient.h"
#include "ssl/SslConnFactory.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"

namespace {

using http_test::Conn;
using http_test::TestServer;

// Answers every request with the Host header it came with.
const char kHandler[] =
    "def handle(req):\n"
    "    return 200, None, 'secure ' + req.headers.get('Host', '')\n";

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
      // Five seconds without traffic in either direction ends the relay, as does a poll error, so
      // a stuck test can't hold the proxy open.
      if (poll(p, 2, 5000) <= 0) break;
      char buf[16384];
      bool done = false;
      for (int i = 0; i < 2 && !done; i++) {
        // A hang-up is read like data: recv returns what is still queued and then 0, which ends
        // the loop.
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
        // Zero is an orderly close and a negative count an error. MSG_NOSIGNAL makes a send to a
        // closed peer return an error, where SIGPIPE would end the test process.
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
  HttpsTest() {
    ssltest::HttpsStandIn::Options o;
    o.handler = kHandler;
    server = ssltest::HttpsStandIn::start(o, why);
  }
  ~HttpsTest() override { io_test::runPasses(io::FdSelectManager::mainInstance(), 10); }

  // A trusted set holding only the test root.
  static ssl::SslCertLookupCustom* lookup() {
    auto* l = new ssl::SslCertLookupCustom;
    l->addCertificate(ssl::SslCertificate::fromPem(ssltest::HttpsStandIn::rootPem().c_str()));
    return l;
  }

  // Builds a new client for each call, so a proxy variable set just before the call is in place
  // when the client is made. A failed run is reported with EXPECT, since gtest's ASSERT macros
  // can't be used in a function that returns a value.
  http_test::Result fetch(const std::string& host) {
    auto client = ssl::SslConnFactory::createDefault(lookup());
    auto r = client->newRequest(
        "GET", ("https://" + host + ":" + std::to_string(server->port()) + "/").c_str());
    http_test::Result res;
    EXPECT_TRUE(http_test::runRequest(*r, res));
    client->dropIdle();
    io_test::runPasses(io::FdSelectManager::mainInstance(), 10);
    return res;
  }

  http_test::CleanProxyEnv env;
  std::string why;
  std::unique_ptr<ssltest::HttpsStandIn> server;
};

TEST_F(HttpsTest, DirectByNameAndByAddress) {
  ASSERT_TRUE(server) << why;
  http_test::Result ok = fetch("localhost");
  EXPECT_FALSE(ok.failed) << ok.error;
  EXPECT_EQ(ok.body, "secure localhost:" + std::to_string(server->port()));
  // A numeric address gives no name to check, and the leaf names only
  // localhost.
  http_test::Result byAddress = fetch("127.0.0.1");
  EXPECT_TRUE(byAddress.failed);
  // rfind with position 0 is a prefix test: the text after "Error connecting: " is left open and
  // printed on failure.
  EXPECT_EQ(byAddress.error.rfind("Error connecting: ", 0), 0u) << byAddress.error;
}

TEST_F(HttpsTest, ThroughSocksAndHttpConnectProxies) {
  ASSERT_TRUE(server) << why;
  int tlsPort = server->port();
  // Plays the server side of SOCKS 5. The greeting is a version byte and a count of methods, then
  // that many method bytes, and the answer 05 00 picks no authentication.
  TestServer socks([tlsPort](Conn& c) {
    std::string g = c.readBytes(2);
    if (g.size() < 2) return;
    c.readBytes(size_t(uint8_t(g[1])));
    c.write(std::string("\x05\x00", 2));
    std::string req = c.readBytes(5);
    if (req.size() < 5) return;
    // Byte 4 is the length of the name when the target is sent as a domain name, and two port
    // bytes follow it. For "localhost" that is 9 + 2 = 11 bytes. They must be consumed here, or
    // relay would pass them on as TLS data.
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
  // A direct connection would return the same body, so the accept count is what proves that the
  // proxy was used.
  EXPECT_EQ(socks.accepted(), 1);
  // Cleared so that the second fetch has https_proxy alone to go by.
  unsetenv("ALL_PROXY");

  setenv("https_proxy", ("http://" + connect.endpoint()).c_str(), 1);
  http_test::Result viaConnect = fetch("localhost");
  EXPECT_FALSE(viaConnect.failed) << viaConnect.error;
  EXPECT_EQ(viaConnect.body, expected);
  EXPECT_EQ(connect.accepted(), 1);
}

// Nothing is sent here: the scheme check and the URL clean-up happen when the request is made. The
// default port 443 is dropped from the URL, while 8443 stays in both the URL and the Host header.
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
