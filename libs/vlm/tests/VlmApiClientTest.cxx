// The console's API client against a console stand-in: python3 https with
// its own CA (the only certificate of the VLMCerts file), and a plain http
// server in the test for the CA fetch.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleStandIn.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "vlm/VlmApiClient.h"

namespace {

using vlmtest::ClosedPort;
using vlmtest::httpAnswer;
using vlmtest::PlainServer;
using vlmtest::readFile;
using vlmtest::sha256Hex;
using vlm::DeviceJoinRequest;
using vlm::DeviceRecord;
using vlm::DeviceRemoveRequest;
using vlm::DeviceRenewRequest;
using vlm::HostCARequest;
using vlm::VlmApiClient;

constexpr char kPassword[] = "pw-Secret-4711";
constexpr char kNewPassword[] = "pw-Renewed-0815";

// Records every outcome.
struct Outcomes : DeviceJoinRequest::Callback,
                  DeviceRenewRequest::Callback,
                  DeviceRemoveRequest::Callback,
                  HostCARequest::Callback {
  void deviceJoined(DeviceRecord& r) override { add("joined " + std::string(r.deviceId.str())); }
  void deviceJoinFailed(bool rejected) override { add(rejected ? "join rejected" : "join failed"); }
  void deviceRenewed(DeviceRecord& r) override {
    add("renewed " + std::string(r.deviceId.str()) + " " + r.password.str());
  }
  void deviceRenewFailed(bool unreachable) override {
    add(unreachable ? "renew unreachable" : "renew refused");
  }
  void deviceRemoveResult(char code) override { add(std::string("remove ") + code); }
  void hostCAFetched(const std::string&) override { add("ca fetched"); }
  void hostCAFetchFailed(bool rejected) override { add(rejected ? "ca rejected" : "ca failed"); }
  void add(const std::string& s) { got.push_back(s); }
  std::vector<std::string> got;
};

class VlmApiClientTest : public ::testing::Test {
 protected:
  VlmApiClientTest() : loop(io::FdSelectManager::mainInstance()) {}

  // Runs the loop until the client has released every request.
  bool settle(VlmApiClient& client, int limitMs = 30000) {
    auto start = std::chrono::steady_clock::now();
    while (client.activeCount() > 0 || client.finishedCount() > 0) {
      loop.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs))
        return false;
    }
    return true;
  }

  // The CA file naming the stand-ins' root, in a folder that passes the
  // owner checks.
  bool trustRoot(std::string& why) {
    if (!certs.ok()) {
      why = certs.whyNot();
      return false;
    }
    std::ofstream(certs / "ca.pem") << ssltest::HttpsStandIn::rootPem();
    return true;
  }

  io::FdSelectManager& loop;
  zeltest::TrustedDir certs{"zel-vlm-certs"};
  // The stand-ins are reached directly on a machine with a proxy set.
  zeltest::NoProxyVariables noProxy;
};

const char kRoutes[] = R"({
  "POST /api/1.0/devices/join": {"status": 200,
      "body": {"deviceId": "dev-1", "password": "pw-Secret-4711", "renewFrom": "2030-01-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-1/renew": {"status": 200,
      "body": {"id": "dev-1", "pw": "pw-Renewed-0815", "renewFrom": "2030-02-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-401/renew": {"status": 401, "type": "text/plain", "body": "no"},
  "POST /api/1.0/devices/dev-503/renew": {"status": 503, "type": "text/plain", "body": "busy"},
  "POST /api/1.0/devices/dev-429/renew": {"status": 429, "type": "text/plain", "body": "slow down"},
  "POST /api/1.0/devices/dev-html/renew": {"status": 200, "type": "text/html", "body": "<html>"},
  "POST /api/1.0/devices/dev-noid/renew": {"status": 200, "body": {"password": "x"}},
  "DELETE /api/1.0/devices/dev-1": {"status": 204, "type": "text/plain", "body": ""},
  "DELETE /api/1.0/devices/dev-403": {"status": 403, "type": "text/plain", "body": "no"},
  "DELETE /api/1.0/devices/dev-hang": {"hang": true}
})";

TEST(VlmApiClientUrls, SecureAndPlainForms) {
  struct Case {
    const char* host;
    const char* secure;
    const char* plain;
  } cases[] = {
      {"HOST", "https://HOST/api/1.0/p", "http://HOST/api/1.0/p"},
      {"https://HOST", "https://HOST/api/1.0/p", "http://HOST/api/1.0/p"},
      {"HTTPS://HOST:8443", "HTTPS://HOST:8443/api/1.0/p", "http://HOST:8443/api/1.0/p"},
      {"http://HOST", "https://http://HOST/api/1.0/p", "http://HOST/api/1.0/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(VlmApiClient::secureUrl(c.host, "p"), c.secure);
    EXPECT_EQ(VlmApiClient::plainUrl(c.host, "p"), c.plain);
  }
}

// Join, renew and remove against the stand-in; every outcome once, every
// request released; the password never in the log, even at the highest
// level with the full request dump.
TEST_F(VlmApiClientTest, ConsoleRequests) {
  std::string why;
  if (!trustRoot(why)) ZEL_SKIP_MISSING() << why;
  ssltest::HttpsStandIn::Options o;
  o.routes = kRoutes;
  auto console = ssltest::HttpsStandIn::start(o, why);
  if (!console) ZEL_SKIP_MISSING() << why;
  ssltest::HttpsStandIn::Options so;
  so.routes = kRoutes;
  so.untrustedCert = true;
  auto stranger = ssltest::HttpsStandIn::start(so, why);
  if (!stranger) ZEL_SKIP_MISSING() << why;
  ClosedPort closed;
  const std::string down = "127.0.0.1:" + std::to_string(closed.port);

  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  zeltest::ScopedParam dump("_VlmRequestDump", "2");
  ASSERT_TRUE(cert.ok() && dump.ok());
  plattest::LogCapture log({"VlmApiRequest", "HostCARequest", "SslCertLookupVlm"}, 1000);

  enum Kind { kJoin, kRenew, kRemove };
  struct Case {
    const char* name;
    Kind kind;
    std::string host;
    const char* id;
    const char* expected;
  } cases[] = {
      {"join with a token", kJoin, console->host(), nullptr, "joined dev-1"},
      {"join, console down", kJoin, down, nullptr, "join failed"},
      {"join, console not vouched for", kJoin, stranger->host(), nullptr, "join failed"},
      {"renew", kRenew, console->host(), "dev-1", "renewed dev-1 pw-Renewed-0815"},
      {"renew refused", kRenew, console->host(), "dev-401", "renew refused"},
      // Busy or restarting: not a refusal of the device.
      {"renew 503", kRenew, console->host(), "dev-503", "renew unreachable"},
      {"renew 429", kRenew, console->host(), "dev-429", "renew unreachable"},
      {"renew, console down", kRenew, down, "dev-1", "renew unreachable"},
      {"renew, console not vouched for", kRenew, stranger->host(), "dev-1", "renew unreachable"},
      // Unreadable answers end as failed attempts, and the request finishes.
      {"renew, html answer", kRenew, console->host(), "dev-html", "renew unreachable"},
      {"renew, record without id", kRenew, console->host(), "dev-noid", "renew unreachable"},
      {"remove", kRemove, console->host(), "dev-1", "remove r"},
      {"remove refused", kRemove, console->host(), "dev-403", "remove f"},
      {"remove, console down", kRemove, down, "dev-1", "remove c"},
      {"remove, empty host", kRemove, "", "dev-1", "remove c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam host("VLMHost", c.host.c_str());
    VlmApiClient client;
    Outcomes out;
    switch (c.kind) {
      case kJoin:
        DeviceJoinRequest::create(&client, &out, "join-token-1")->start();
        break;
      case kRenew:
        DeviceRenewRequest::create(&client, &out, c.id, kPassword)->start();
        break;
      case kRemove:
        DeviceRemoveRequest::create(&client, &out, c.id, kPassword)->start();
        break;
    }
    EXPECT_TRUE(out.got.empty()) << "an outcome from inside start";
    ASSERT_TRUE(settle(client)) << "the request was never finished";
    ASSERT_EQ(out.got.size(), 1u);
    EXPECT_EQ(out.got[0], c.expected);
  }

  // What reached the console.
  std::vector<ssltest::HttpsStandIn::Request> got = console->requests();
  const std::string basic = "Basic ZGV2LTE6cHctU2VjcmV0LTQ3MTE=";  // dev-1 and kPassword
  bool sawJoin = false, sawRenew = false, sawRemove = false;
  for (const auto& r : got) {
    if (r.method == "POST" && r.path == "/api/1.0/devices/join") {
      sawJoin = true;
      // The members in their order, "token" first, "applications" last.
      size_t at = 0;
      for (const char* m : {"{", "\"token\":\"join-token-1\",", "\"name\":", "\"version\":",
                            "\"os\":", "\"ipAddresses\":[", "\"applications\":\"WebRTC\""}) {
        size_t next = r.body.find(m, at);
        ASSERT_NE(next, std::string::npos) << m << "\n" << r.body;
        at = next;
      }
      EXPECT_EQ(r.body.find_first_not_of(" \n}", r.body.find('"', at + 16) + 1), std::string::npos)
          << r.body;
      EXPECT_EQ(r.header("Authorization"), nullptr);
    }
    if (r.method == "POST" && r.path == "/api/1.0/devices/dev-1/renew") {
      sawRenew = true;
      ASSERT_NE(r.header("Authorization"), nullptr);
      EXPECT_EQ(*r.header("Authorization"), basic);
      EXPECT_EQ(r.body.find("token"), std::string::npos);
    }
    if (r.method == "DELETE" && r.path == "/api/1.0/devices/dev-1") {
      sawRemove = true;
      ASSERT_NE(r.header("Authorization"), nullptr);
      EXPECT_EQ(*r.header("Authorization"), basic);
    }
  }
  EXPECT_TRUE(sawJoin && sawRenew && sawRemove);

  EXPECT_TRUE(log.hasTextStarting("Authorization: ")) << log.all();
  EXPECT_TRUE(log.contains("Unreadable answer from")) << log.all();
  for (const std::string& secret :
       {std::string(kPassword), std::string(kNewPassword), basic.substr(6)})
    EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.all();
}

// A console that accepts the connection and never answers: the request's
// own time-out ends it as unreachable.
TEST_F(VlmApiClientTest, RemoveTimesOut) {
  std::string why;
  if (!trustRoot(why)) ZEL_SKIP_MISSING() << why;
  ssltest::HttpsStandIn::Options o;
  o.routes = kRoutes;
  auto console = ssltest::HttpsStandIn::start(o, why);
  if (!console) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam cert("VLMCerts", (certs / "ca.pem").c_str());
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  VlmApiClient client;
  Outcomes out;
  DeviceRemoveRequest::create(&client, &out, "dev-hang", kPassword)->start();
  ASSERT_TRUE(settle(client, 40000));
  ASSERT_EQ(out.got.size(), 1u);
  EXPECT_EQ(out.got[0], "remove c");
}

// The CA over plain http: put in place only with the right digest, then
// owner-writable only; a wrong digest leaves the old file as it was.
TEST_F(VlmApiClientTest, HostCaFetch) {
  std::string why;
  if (!certs.ok()) ZEL_SKIP_MISSING() << certs.whyNot();
  const std::string pem = ssltest::HttpsStandIn::rootPem();
  if (pem.empty()) ZEL_SKIP_MISSING() << "no test root (openssl)";
  PlainServer server(httpAnswer(200, pem));
  PlainServer refusing(httpAnswer(404, "no"));
  ClosedPort closed;
  const std::string target = certs / "host-ca.pem";
  zeltest::ScopedParam cert("VLMCerts", target.c_str());
  plattest::LogCapture log({"HostCARequest"}, 1000);
  std::string upper = sha256Hex(pem);
  for (char& ch : upper)
    ch = char(toupper(ch));
  std::string wrong = sha256Hex(pem);
  wrong[0] = wrong[0] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string host;
    std::string digest;
    const char* expected;
    const char* fileAfter;  // null: the fetched CA
  } cases[] = {
      {"wrong digest", "https://" + server.host(), wrong, "ca rejected", "old"},
      {"right digest in capitals", "https://" + server.host(), upper, "ca fetched", nullptr},
      {"refused", refusing.host(), upper, "ca rejected", nullptr},
      {"console down", "127.0.0.1:" + std::to_string(closed.port), upper, "ca failed", nullptr},
  };
  std::ofstream(target) << "old";
  chmod(target.c_str(), 0664);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam host("VLMHost", c.host.c_str());
    VlmApiClient client;
    Outcomes out;
    HostCARequest::create(&client, &out, c.digest.c_str())->start();
    ASSERT_TRUE(settle(client));
    ASSERT_EQ(out.got.size(), 1u);
    EXPECT_EQ(out.got[0], c.expected);
    EXPECT_EQ(readFile(target), c.fileAfter ? c.fileAfter : pem);
  }
  EXPECT_TRUE(log.contains("Host CA SHA256 mismatch. expected=" + wrong)) << log.all();
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(access((target + ".tmp").c_str(), F_OK) == 0);
  EXPECT_EQ(server.firstLine(), "GET /api/1.0/certificate/ca.pem HTTP/1.1");
}

// A CA file that cannot be written: a rejected outcome with the error line.
TEST_F(VlmApiClientTest, HostCaUnwritable) {
  if (!certs.ok()) ZEL_SKIP_MISSING() << certs.whyNot();
  const std::string pem = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
  PlainServer server(httpAnswer(200, pem));
  zeltest::ScopedParam cert("VLMCerts", (certs / "missing/dir/ca.pem").c_str());
  zeltest::ScopedParam host("VLMHost", server.host().c_str());
  plattest::LogCapture log({"HostCARequest"}, 1000);
  VlmApiClient client;
  Outcomes out;
  HostCARequest::create(&client, &out, sha256Hex(pem).c_str())->start();
  ASSERT_TRUE(settle(client));
  ASSERT_EQ(out.got.size(), 1u);
  EXPECT_EQ(out.got[0], "ca rejected");
  EXPECT_TRUE(log.hasTextStarting("Failed to save host CA file ")) << log.all();
}

// A callback may start the next request from inside its outcome.
struct Chain : DeviceRemoveRequest::Callback {
  void deviceRemoveResult(char code) override {
    codes += code;
    if (codes.size() == 1) DeviceRemoveRequest::create(client, this, "dev-1", kPassword)->start();
  }
  VlmApiClient* client = nullptr;
  std::string codes;
};

TEST_F(VlmApiClientTest, CallbackStartsNextRequest) {
  ClosedPort closed;
  zeltest::ScopedParam host("VLMHost", ("127.0.0.1:" + std::to_string(closed.port)).c_str());
  VlmApiClient client;
  Chain chain;
  chain.client = &client;
  DeviceRemoveRequest::create(&client, &chain, "dev-1", kPassword)->start();
  ASSERT_TRUE(settle(client));
  EXPECT_EQ(chain.codes, "cc");
}

}  // namespace
