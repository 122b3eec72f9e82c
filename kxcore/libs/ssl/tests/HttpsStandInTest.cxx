// The HTTPS stand-in that other libraries' tests use for remote services:
// its route table as a test rewrites it, what it records of each request,
// and an address of its own on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ClientTestUtil.h"
#include "HttpsStandIn.h"
#include "Skip.h"
#include "http/NativeHttpClient.h"
#include "plat/MBuf.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslConnFactory.h"

namespace {

using ssltest::HttpsStandIn;

std::unique_ptr<http::NativeHttpClient> trustingStandIns() {
  auto* roots = new ssl::SslCertLookupCustom;
  roots->addCertificate(ssl::SslCertificate::fromPem(HttpsStandIn::rootPem().c_str()));
  return ssl::SslConnFactory::createDefault(roots);
}

// A key with a method wins over the bare path: GET /a gives 201 and POST /a falls to the "/a"
// entry with 202. The query is part of the key, so /b without ?q=1 gets 404. An entry with no
// status answers 200.
TEST(HttpsStandIn, AnswersFromTheRouteTableAndRecordsEachRequest) {
  http_test::CleanProxyEnv env;
  std::string why;
  auto service = HttpsStandIn::start(why);
  if (!service) ZEL_SKIP_MISSING() << why;
  service->setRoutes(R"({"GET /a": {"status": 201, "body": {"x": 1}},
                         "/a": {"status": 202, "type": "text/plain", "body": "any method"},
                         "/b?q=1": {"bodyHex": "00ff41", "type": "application/octet-stream",
                                    "headers": [["X-Extra", "yes"]]}})");
  auto client = trustingStandIns();
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    // A std::string, because one reply starts with a zero byte and is built with its length, 3: 00
    // FF 41. Its literal is split before the A, which would otherwise be read as another hex digit
    // of the \xff escape.
    std::string reply;
  } kCases[] = {
      {"GET", "/a", "", 201, "{\"x\": 1}"},
      {"POST", "/a", "sent", 202, "any method"},
      {"GET", "/b?q=1", "", 200, std::string("\0\xff" "A", 3)},
      {"GET", "/b", "", 404, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = client->newRequest(c.method, service->url(c.path).c_str());
    if (*c.body) {
      plat::MBuf<unsigned char> bytes(reinterpret_cast<const unsigned char*>(c.body),
                                      int(strlen(c.body)));
      r->setBody("text/plain", bytes);
    }
    http_test::Result res;
    ASSERT_TRUE(http_test::runRequest(*r, res, 20000));
    EXPECT_FALSE(res.failed) << res.error;
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(res.body, c.reply);
    // Requests run one at a time, so the last one recorded is the one just answered, the 404
    // included.
    HttpsStandIn::Request got = service->requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.clientSubject, "");
    // The two spellings of the name show that the lookup ignores case. The assert comes first
    // because the next line dereferences the result.
    ASSERT_TRUE(got.header("host"));
    EXPECT_EQ(*got.header("HOST"), service->host());
  }
  EXPECT_EQ(service->requests().size(), 4u);
  EXPECT_NE(service->journal().find("\"path\": \"/b?q=1\""), std::string::npos);
  client->dropIdle();
}

TEST(HttpsStandIn, ListensOnTheLoopbackAddressGiven) {
  HttpsStandIn::Options o;
  o.address = "127.0.0.2";
  o.names = {"127.0.0.2"};
  std::string why;
  auto service = HttpsStandIn::start(o, why);
  if (!service) ZEL_SKIP_MISSING() << why;
  EXPECT_EQ(service->host(), "127.0.0.2:" + std::to_string(service->port()));
  // The second address must refuse: a listener bound to all interfaces would accept both. A bare
  // TCP connect is enough to tell, with no TLS handshake.
  for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(address);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(service->port()));
    inet_pton(AF_INET, address, &a.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    EXPECT_EQ(connected, strcmp(address, "127.0.0.2") == 0);
  }
  EXPECT_NE(service->leafPem().find("BEGIN CERTIFICATE"), std::string::npos);
}

// A fault in a test's handler shows as a 500 and its trace, not as a
// connection that closes without a word.
TEST(HttpsStandIn, AHandlerThatRaisesAnswers500WithItsTrace) {
  http_test::CleanProxyEnv env;
  HttpsStandIn::Options o;
  // In Python // is integer division, so this handler raises ZeroDivisionError on its first
  // request.
  o.handler = "def handle(req):\n    return 1 // 0\n";
  std::string why;
  auto service = HttpsStandIn::start(o, why);
  if (!service) ZEL_SKIP_MISSING() << why;
  auto client = trustingStandIns();
  auto r = client->newRequest("GET", service->url("/").c_str());
  http_test::Result res;
  ASSERT_TRUE(http_test::runRequest(*r, res, 20000));
  EXPECT_FALSE(res.failed) << res.error;
  EXPECT_EQ(r->status(), 500);
  EXPECT_NE(res.body.find("ZeroDivisionError"), std::string::npos) << res.body;
  EXPECT_NE(service->errors().find("Traceback"), std::string::npos) << service->errors();
  client->dropIdle();
}

}  // namespace
