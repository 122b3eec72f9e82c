// Cloud API requests to HTTPS stand-ins behind the nodes of the bootstrap
// configuration: Retry-After waits on the injected clocks, other nodes,
// redirects, a proxy that refuses, the named failures, paging, and what
// the logs show of the credentials.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsException.h"
#include "hostedremoteaccess/CapsOp.h"
#include "hostedremoteaccess/CapsReply.h"
#include "hostedremoteaccess/CapsRequest.h"
#include "http/HttpHelpers.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"
#include "plat/Base64.h"
#include "plat/TimerClock.h"

namespace hostedremoteaccess {
namespace {

using ssltest::HttpsStandIn;

// What a request ended in.
struct Outcome : CapsRequestCallback {
  bool done = false;
  bool ok = false;
  std::string body;
  std::string errorName;
  std::string proxyKind;
  std::string message;
  std::vector<int> waits;
  int status = 0;
  int nodeAttempts = 0;
  std::string cursor;
  void succeeded(CapsRequest* r, const http::HttpBody& b, const char*) override {
    done = ok = true;
    body.assign(reinterpret_cast<const char*>(b->data()), size_t(b->length()));
    note(r);
  }
  void failed(CapsRequest* r, const hosted::HostedException& e) override {
    done = true;
    errorName = e.errorName();
    proxyKind = e.proxyKind();
    message = e.message();
    note(r);
  }
  bool isSuccess(CapsRequest*, int s) override { return s == 200; }
  void retrying(int ms) override { waits.push_back(ms); }
  void note(CapsRequest* r) {
    status = r->status();
    nodeAttempts = r->nodeAttempts();
    cursor = r->nextPageParam("cursor").str();
  }
};

// A provider with fixed credentials.
struct Provider : CapsCredProvider {
  using CapsCredProvider::CapsCredProvider;
  std::string user, password, token;
  bool getBearerToken(plat::String& t) override {
    if (token.empty()) return false;
    t = plat::String(token.c_str());
    return true;
  }
  bool getBasicCredentials(plat::String& u, plat::String& p) override {
    if (user.empty()) return false;
    u = plat::String(user.c_str());
    p = plat::String(password.c_str());
    return true;
  }
};

int64_t gMono = 0;
int64_t gWall = 0;
int64_t fakeMono() { return gMono; }
int64_t fakeWall() { return gWall; }

class CapsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capstest::ensureBootstrapParams();
    HttpsStandIn::Options o;
    o.handler = capstest::kRouteHandler;
    service = HttpsStandIn::start(o, why);
    if (!service) return;
    config = capstest::makeConfig(capstest::package(HttpsStandIn::rootPem()));
    clients = std::make_unique<hosted::HostedClients>(config, nullptr);
    client = std::make_unique<CapsClient>(config, clients.get(), &servers);
    servers.nodes = node("n1") + ";" + node("n2");
  }
  void TearDown() override {
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
    for (int i = 0; i < 10; i++)
      loop.processEvents(0);
  }

  std::string node(const char* name) const { return service->url(std::string("/") + name); }

  bool run(const Outcome& out) {
    for (int i = 0; i < 2000 && !out.done; i++)
      loop.processEvents(10);
    return out.done;
  }
  // A few passes of the loop with real time for the stand-in to answer.
  void settle(int ms = 300) {
    for (int i = 0; i < ms / 10; i++)
      loop.processEvents(10);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> p;
    for (const HttpsStandIn::Request& r : service->requests())
      p.push_back(r.path);
    return p;
  }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  hosted::testing::ProxyEnv direct;
  std::string why;
  std::unique_ptr<HttpsStandIn> service;
  plat::SharedPtr<hosted::HostedConfig> config;
  std::unique_ptr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
};

#define NEED_SERVICE() \
  if (!service) ZEL_SKIP_MISSING() << why

// The first node's answer, then 200 from the same node.
std::string firstThenOk(const std::string& path, const std::string& first) {
  return "\"" + path + "\": [" + first + ", {\"status\": 200, \"body\": {\"ok\": 1}}]";
}

TEST_F(CapsRequestTest, WaitsAsRetryAfterAsksOnTheSameNode) {
  NEED_SERVICE();
  // Date headers are read against the local clock, which stands 1000 s
  // ahead of the stand-in's.
  const int64_t serverNow = 13000000000LL * hostedremoteaccess::kUnitsPerSecond;
  const std::string date = http::formatHttpDate(serverNow);
  const std::string in5s = http::formatHttpDate(serverNow + 5 * kUnitsPerSecond);
  const std::string past = http::formatHttpDate(serverNow - 3600 * kUnitsPerSecond);
  const struct {
    const char* name;
    int status;
    std::string headers;
    int wait;
  } kCases[] = {
      {"503 and 2 s", 503, "[[\"Retry-After\", \"2\"]]", 2000},
      {"429 and 0 s", 429, "[[\"Retry-After\", \"0\"]]", 0},
      {"503 and a date 5 s ahead of the reply's Date", 503,
       "[[\"Date\", \"" + date + "\"], [\"Retry-After\", \"" + in5s + "\"]]", 5000},
      {"429 and a date that passed", 429, "[[\"Retry-After\", \"" + past + "\"]]", 0},
      {"429 and 3000000 s", 429, "[[\"Retry-After\", \"3000000\"]]", INT_MAX},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = "/wait" + std::to_string(++n);
    std::string first = "{\"status\": " + std::to_string(c.status) + ", \"headers\": " + c.headers + "}";
    service->setRoutes("{" + firstThenOk("/n1" + path, first) + "," +
                       firstThenOk("/n2" + path, first) + "}");
    gMono = 1000LL * kUnitsPerSecond;
    gWall = serverNow + 1000 * kUnitsPerSecond;
    plat::TimerClock::setMono(fakeMono);
    plat::TimerClock::setWall(fakeWall);
    size_t before = service->requests().size();
    Outcome out;
    CapsRequest request(client.get(), kCapsDirectory, path.c_str(), &out);
    request.start();
    for (int i = 0; i < 2000 && out.waits.empty() && !out.done; i++)
      loop.processEvents(10);
    ASSERT_EQ(out.waits, std::vector<int>{c.wait});
    EXPECT_EQ(request.clockSkew(), c.wait == 5000 ? 1000 * kUnitsPerSecond : 0);
    if (c.wait == INT_MAX) continue;
    if (c.wait > 0) {
      gMono += int64_t(c.wait - 1) * 10000;
      settle(200);
      EXPECT_EQ(service->requests().size(), before + 1) << "resent before the wait was over";
      gMono += 10000;
    }
    ASSERT_TRUE(run(out));
    EXPECT_TRUE(out.ok) << out.errorName;
    std::vector<std::string> got = paths();
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before], got[before + 1]) << "the wait moved to another node";
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }
}

TEST_F(CapsRequestTest, TheTwelfthTooManyRequestsIsNotWaitedFor) {
  NEED_SERVICE();
  service->setRoutes(
      "{\"/n1/busy\": {\"status\": 429, \"headers\": [[\"Retry-After\", \"0\"]]},"
      " \"/n2/busy\": {\"status\": 429, \"headers\": [[\"Retry-After\", \"0\"]]}}");
  Outcome out;
  CapsRequest request(client.get(), kCapsDirectory, "/busy", &out);
  request.start();
  ASSERT_TRUE(run(out));
  EXPECT_EQ(out.errorName, "HTTPTooManyRequests");
  EXPECT_EQ(out.waits.size(), 11u);
  EXPECT_EQ(service->requests().size(), 12u);
}

// The first request to either node gets 500, every later one 200.
const std::string kFirst500 =
    "{\"shared\": \"x\", \"answers\": [{\"status\": 500}, {\"status\": 200, \"body\": {}}]}";

TEST_F(CapsRequestTest, MovesToAnotherNodeUpToTheAttemptBudget) {
  NEED_SERVICE();
  // Nodes on a port where nothing listens, a plain-http node that is
  // skipped without costing an attempt, then the stand-in's.
  std::string dead;
  for (int i = 0; i < 8; i++)
    dead += "https://127.0.0.1:1/dead" + std::to_string(i) + ";";
  const struct {
    const char* name;
    std::string nodes;
    const char* maxAttempts;
    std::string routes;
    bool ok;
    const char* errorName;
    int attempts;   // -1: not checked
    size_t requests;  // at the stand-in
  } kCases[] = {
      {"503 without Retry-After, then another node", node("n1") + ";" + node("n2"), "6",
       "{\"/n1/x\": {\"status\": 503}, \"/n2/x\": {\"status\": 503}}", false,
       "HTTPServiceUnavailable", -1, 2},
      {"500 on one node, 200 on the other", node("n1") + ";" + node("n2"), "6",
       "{\"/n1/x\": " + kFirst500 + ", \"/n2/x\": " + kFirst500 + "}",
       true, "", -1, 2},
      {"every node unreachable", dead, "6", "{}", false, "Network", 6, 0},
      {"budget of 2", dead, "2", "{}", false, "Network", 2, 0},
      {"http node skipped", "http://" + service->host() + "/n1;" + node("n2"), "6",
       "{\"/n2/x\": {\"status\": 200, \"body\": {}}}", true, "", 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam budget("_HostedCapsMaxAttempts", c.maxAttempts);
    ASSERT_TRUE(budget.ok());
    servers.nodes = c.nodes;
    service->setRoutes(c.routes);
    plattest::LogCapture log({"CapsRequest"}, 100);
    CapsClient fresh(config, clients.get(), &servers);
    size_t before = service->requests().size();
    Outcome out;
    CapsRequest request(&fresh, kCapsAuth, "/x", &out);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_EQ(out.ok, c.ok) << out.errorName;
    EXPECT_EQ(out.errorName, c.errorName);
    if (c.attempts > 0) {
      EXPECT_EQ(out.nodeAttempts, c.attempts);
    }
    EXPECT_EQ(service->requests().size() - before, c.requests);
    if (c.ok) {
      // The node that answered is recorded and used next without asking.
      // The nodes come in an order of this host's own.
      ASSERT_TRUE(fresh.recordedUrl(kCapsAuth));
      std::string answered = service->requests().back().path;
      EXPECT_EQ(std::string(fresh.recordedUrl(kCapsAuth)) + "/x", service->url(answered));
      int asked = servers.attempts;
      Outcome again;
      CapsRequest second(&fresh, kCapsAuth, "/x", &again);
      second.start();
      ASSERT_TRUE(run(again));
      EXPECT_TRUE(again.ok);
      EXPECT_EQ(servers.attempts, asked);
      EXPECT_EQ(service->requests().back().path, answered);
    }
  }
}

TEST_F(CapsRequestTest, ARecordedNodeThatFailsIsNotOfferedAgain) {
  NEED_SERVICE();
  // Either node as the recorded one, so that the bootstrap order (of this
  // host's own) offers it first once.
  for (const char* first : {"n1", "n2"}) {
    SCOPED_TRACE(first);
    const std::string recorded = node(first);
    const std::string other = node(std::string(first) == "n1" ? "n2" : "n1");
    CapsClient fresh(config, clients.get(), &servers);
    fresh.recordUrl(kCapsAuth, recorded.c_str(), 240, {});
    service->setRoutes("{\"/" + std::string(first) + "/y\": {\"status\": 503}, \"" +
                       other.substr(other.rfind('/')) + "/y\": {\"status\": 200, \"body\": {}}}");
    size_t before = service->requests().size();
    Outcome out;
    CapsRequest request(&fresh, kCapsAuth, "/y", &out);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_TRUE(out.ok) << out.errorName;
    std::vector<std::string> got = paths();
    ASSERT_EQ(got.size() - before, 2u);
    EXPECT_EQ(got[before], "/" + std::string(first) + "/y");
    EXPECT_EQ(service->url(got[before + 1]), other + "/y");
  }
}

TEST_F(CapsRequestTest, APlainHttpNodeIsRefusedWithItsScheme) {
  NEED_SERVICE();
  servers.nodes = "http://" + service->host() + "/n1";
  Outcome out;
  CapsRequest request(client.get(), kCapsAuth, "/x", &out);
  request.start();
  ASSERT_TRUE(run(out));
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.message.find("Illegal service scheme 'http'"), std::string::npos) << out.message;
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(CapsRequestTest, FollowsRedirectsWithCredentialsOnlyToTheSameOrigin) {
  NEED_SERVICE();
  std::string why2;
  HttpsStandIn::Options o;
  o.handler = capstest::kRouteHandler;
  auto other = HttpsStandIn::start(o, why2);
  if (!other) ZEL_SKIP_MISSING() << why2;
  other->setRoutes("{\"/elsewhere\": {\"status\": 200, \"body\": {}}}");
  servers.nodes = node("n1");
  const std::string self = service->url("/n1/r");
  const struct {
    const char* name;
    std::string location;  // empty: no Location header
    int status;
    bool credentials;
    bool ok;
    size_t requests;  // at the node
  } kCases[] = {
      {"307 relative to the node", "/target", 307, true, true, 2},
      {"308 absolute, same origin", service->url("/n1/target"), 308, true, true, 2},
      {"307 with the scheme in capitals", "HTTPS" + service->url("/n1/target").substr(5), 307, true,
       true, 2},
      {"307 to another origin with credentials", other->url("/elsewhere"), 307, true, false, 1},
      {"307 to another origin without credentials", other->url("/elsewhere"), 307, false, true, 1},
      {"http with credentials", "http://" + service->host() + "/n1/target", 307, true, false, 1},
      {"no Location", "", 307, true, false, 1},
      {"a loop: the sixth redirect", self, 307, true, false, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string headers = c.location.empty() ? "[]" : "[[\"Location\", \"" + c.location + "\"]]";
    service->setRoutes("{\"/n1/r\": {\"status\": " + std::to_string(c.status) +
                       ", \"headers\": " + headers +
                       "}, \"/n1/target\": {\"status\": 200, \"body\": {}}}");
    size_t before = service->requests().size();
    size_t otherBefore = other->requests().size();
    Provider provider(client.get());
    provider.user = "server-id";
    provider.password = "server-secret";
    Outcome out;
    std::unique_ptr<CapsRequest> request =
        c.credentials ? std::make_unique<CapsRequest>(&provider, kCapsDirectory, "/r", &out, true)
                      : std::make_unique<CapsRequest>(client.get(), kCapsDirectory, "/r", &out);
    request->start();
    ASSERT_TRUE(run(out));
    EXPECT_EQ(out.ok, c.ok) << out.errorName;
    if (!c.ok) {
      EXPECT_EQ(out.errorName, kCapsBadRedirect);
    }
    std::vector<HttpsStandIn::Request> got = service->requests();
    EXPECT_EQ(got.size() - before, c.requests);
    if (c.credentials) {
      // The identifier and secret never reached the other service.
      for (size_t i = otherBefore; i < other->requests().size(); i++)
        EXPECT_FALSE(other->requests()[i].header("Authorization"));
      EXPECT_EQ(other->requests().size(), otherBefore);
      for (size_t i = before; i < got.size(); i++)
        EXPECT_TRUE(got[i].header("Authorization")) << got[i].path;
    }
  }
}

// tinyproxy in the foreground on a free loopback port, asking for Basic
// authentication; killed and reaped at the end.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& dir) {
    const char* program = "/usr/bin/tinyproxy";
    if (access(program, X_OK) != 0) {
      why_ = "tinyproxy is not installed (scripts/install-deps.sh)";
      return;
    }
    port_ = freePort();
    std::string conf = dir + "/tinyproxy.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) {
      why_ = "cannot write " + conf;
      return;
    }
    fprintf(f, "Port %d\nListen 127.0.0.1\nTimeout 30\nPidFile \"%s/tp.pid\"\nLogFile \"%s/tp.log\"\n"
               "LogLevel Info\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth alice s3cret\n",
            port_, dir.c_str(), dir.c_str());
    fclose(f);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program, program, "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250; i++) {
      if (canConnect()) return;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    why_ = "tinyproxy did not start";
  }
  ~Tinyproxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  int port() const { return port_; }

 private:
  static int freePort() {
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
  bool canConnect() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port_));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
  }
  std::string why_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(CapsRequestTest, AProxyRefusalEndsTheRequestAtOnce) {
  NEED_SERVICE();
  zeltest::TempDir dir("zel-caps-proxy");
  Tinyproxy proxy(dir.path());
  if (!proxy.ok()) ZEL_SKIP_MISSING() << proxy.why();
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  http::ProxyConfig::globalConfig() = nullptr;
  service->setRoutes("{\"/n1/x\": {\"status\": 200, \"body\": {}}}");
  Outcome out;
  CapsRequest request(client.get(), kCapsDirectory, "/x", &out);
  request.start();
  ASSERT_TRUE(run(out));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.errorName, "Network");
  EXPECT_EQ(out.proxyKind, "AuthenticationRequired") << out.message;
  EXPECT_EQ(out.nodeAttempts, 1) << "another node was tried";
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(CapsRequestTest, NamedFailures) {
  NEED_SERVICE();
  servers.nodes = node("n1");
  service->setRoutes("{\"/n1/old\": {\"status\": 402, \"body\": {}},"
                     " \"/n1/open\": {\"status\": 200, \"body\": {}}}");
  const struct {
    const char* name;
    const char* path;
    bool required;
    const char* errorName;  // empty: success
    int status;
    size_t requests;
  } kCases[] = {
      {"402", "/old", false, kCapsObsolete, 402, 1},
      {"no credentials, required", "/open", true, kCapsNoCreds, -1, 0},
      {"no credentials, not required", "/open", false, "", 200, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t before = service->requests().size();
    Provider empty(client.get());
    Outcome out;
    CapsRequest request(&empty, kCapsDirectory, c.path, &out, c.required);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_EQ(out.errorName, c.errorName);
    EXPECT_EQ(out.status, c.status);
    settle(100);
    EXPECT_EQ(service->requests().size() - before, c.requests);
    if (c.requests) {
      EXPECT_FALSE(service->requests().back().header("Authorization"));
    }
  }
}

// An operation that keeps the object it was given.
struct EchoOp : CapsOp {
  using CapsOp::CapsOp;
  bool done = false;
  std::string errorName;
  std::string json;
  void failed(CapsRequest*, const hosted::HostedException& e) override {
    done = true;
    errorName = e.errorName();
  }
  void handleJson(CapsRequest*, const plat::JsonObject& o) override {
    done = true;
    json = o.toString().str();
  }
};

TEST_F(CapsRequestTest, OperationsTakeOnlyAJsonObjectWith200) {
  NEED_SERVICE();
  servers.nodes = node("n1");
  service->setRoutes(
      "{\"/n1/ok\": {\"body\": {\"a\": 1}}, \"/n1/created\": {\"status\": 201, \"body\": {}},"
      " \"/n1/text\": {\"type\": \"text/plain\", \"body\": \"hello\"},"
      " \"/n1/array\": {\"body\": [1]}}");
  const struct {
    const char* path;
    const char* errorName;
  } kCases[] = {{"/ok", ""}, {"/created", "HTTPCreated"}, {"/text", "JSON"}, {"/array", "JSON"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    Provider provider(client.get());
    EchoOp op(&provider);
    op.startRequest(c.path, kCapsDirectory, "GET", false, nullptr);
    for (int i = 0; i < 2000 && !op.done; i++)
      loop.processEvents(10);
    ASSERT_TRUE(op.done);
    EXPECT_EQ(op.errorName, c.errorName);
    if (!*c.errorName) {
      EXPECT_NE(op.json.find("\"a\""), std::string::npos) << op.json;
    }
  }
}

TEST_F(CapsRequestTest, FollowsLinkPaging) {
  NEED_SERVICE();
  servers.nodes = node("n1");
  service->setRoutes(
      "{\"/n1/page\": {\"body\": {}, \"headers\": [[\"Link\", \"<" + service->url("/n1/page") +
      "?cursor=abc&n=2>; rel=\\\"next\\\"\"]]}, \"/n1/last\": {\"body\": {}, \"headers\": "
      "[[\"Link\", \"<" + service->url("/n1/page") + "?cursor=abc>; rel=\\\"prev\\\"\"]]}}");
  const struct {
    const char* path;
    const char* cursor;
  } kCases[] = {{"/page", "abc"}, {"/last", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    Outcome out;
    CapsRequest request(client.get(), kCapsDirectory, c.path, &out);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_TRUE(out.ok) << out.errorName;
    EXPECT_EQ(out.cursor, c.cursor);
  }
}

std::string base64(const std::string& text) {
  char* e = plat::base64Encode(int(text.size()), text.data());
  std::string out(e);
  delete[] e;
  return out;
}

TEST_F(CapsRequestTest, CredentialsNeverReachTheLogs) {
  NEED_SERVICE();
  servers.nodes = node("n1");
  service->setRoutes("{\"/n1/x\": [{\"status\": 307, \"headers\": [[\"Location\", \"/y\"]]}],"
                     " \"/n1/y\": {\"status\": 503, \"headers\": [[\"Retry-After\", \"0\"]]}}");
  zeltest::ScopedParam dump("_HostedRequestDump", "2");
  ASSERT_TRUE(dump.ok());
  const struct {
    const char* name;
    const char* token;
    const char* password;
  } kCases[] = {{"bearer", "tok-SECRET-1", nullptr}, {"basic", nullptr, "pw-SECRET-2"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    plattest::LogCapture log({"CapsRequest", "CapsClient", "HostedRequest", "HttpRequest",
                              "HttpClient"},
                             1000);
    Outcome out;
    CapsRequest request(client.get(), kCapsDirectory, "/x", &out);
    if (c.token)
      request.setBearerToken(c.token);
    else
      request.setBasicCredentials("server-id", c.password);
    request.start();
    ASSERT_TRUE(run(out));
    EXPECT_EQ(out.errorName, "HTTPServiceUnavailable");
    const std::string secret = c.token ? c.token : c.password;
    const std::string all = log.all();
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    EXPECT_EQ(all.find(base64("server-id:" + secret)), std::string::npos) << all;
    EXPECT_NE(all.find("Authorization: "), std::string::npos) << "no dump of the headers";
    EXPECT_TRUE(service->requests().back().header("Authorization"));
  }
}

// What the reply readers make of the header texts.
TEST(CapsReply, RetryAfterTexts) {
  const int64_t now = 13000000000LL * kUnitsPerSecond + 1234567;
  const int64_t s = kUnitsPerSecond;
  const std::string at = http::formatHttpDate(now - now % s + 10 * s);
  const struct {
    const char* name;
    const char* text;
    int64_t skew;
    int ms;
  } kCases[] = {
      {"none", nullptr, 0, -1},
      {"seconds", "2", 0, 2000},
      {"zero", "0", 0, 0},
      {"largest below the cap", "2147483", 0, 2147483000},
      {"cap", "2147484", 0, INT_MAX},
      {"huge", "99999999999999999999999", 0, INT_MAX},
      {"negative", "-1", 0, -1},
      {"blank after", "2 ", 0, -1},
      {"empty", "", 0, -1},
      {"garbage", "soon", 0, -1},
      {"date ahead, rounded up", at.c_str(), 0, 9877},
      {"date ahead, skew adds", at.c_str(), 5 * s, 14877},
      {"date passed by skew", at.c_str(), -20 * s, 0},
      {"skew at the edge", at.c_str(), INT64_MAX, INT_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retryAfterMs(c.text, c.skew, now), c.ms);
  }
}

TEST(CapsReply, ClockSkewAndPaging) {
  const int64_t s = kUnitsPerSecond;
  const int64_t now = 13000000000LL * s + 7654321;
  EXPECT_EQ(clockSkewOf(http::formatHttpDate(now - 5 * s).c_str(), now), 5 * s);
  EXPECT_EQ(clockSkewOf(nullptr, now), 0);
  EXPECT_EQ(clockSkewOf("yesterday", now), 0);

  const struct {
    const char* link;
    const char* cursor;  // null: none
  } kCases[] = {
      {"<https://d/x?cursor=abc&n=2>; rel=\"next\"", "abc"},
      {"<https://d/x?cursor=abc&n=2>; rel=next", "abc"},
      {"<https://d/x?cursor=abc>; rel=\"prev\"", nullptr},
      {"<https://d/x?n=2>; rel=\"next\"", nullptr},
      {"<https://d/x?cursor=a%20b>; rel=\"next\"", "a b"},
      {"<https://d/x?cursor=1&cursor=2>; rel=\"next\"", nullptr},
      {"https://d/x?cursor=abc; rel=\"next\"", nullptr},
      {"<https://d/x?cursor=abc; rel=\"next\"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link ? c.link : "none");
    plat::String got = nextPageParamOf(c.link, "cursor");
    if (c.cursor)
      EXPECT_STREQ(got.get(), c.cursor);
    else
      EXPECT_FALSE(got.get()) << got.get();
  }
}

TEST(CapsReply, Origins) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"https://d.example/x", "https://d.example:443/y", true},
      {"https://D.Example/x", "https://d.example/y", true},
      {"https://d.example/x", "https://d.example:8443/x", false},
      {"https://d.example/x", "http://d.example/x", false},
      {"https://d.example/x", "https://d.example.evil/x", false},
      {"https://[::1]:443/x", "https://[::1]/y", true},
      {"https://user@d.example/x", "https://d.example/y", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(sameOrigin(c.a, c.b), c.same);
  }
  EXPECT_STREQ(redirectTarget("https://d.example/n1", "/x").get(), "https://d.example/n1/x");
  EXPECT_STREQ(redirectTarget("https://d.example/n1", "https://e/x").get(), "https://e/x");
}

TEST(CapsException, MessagesFollowTheName) {
  const struct {
    const char* name;
    const char* message;
  } kCases[] = {
      {"CAPSObsolete", "Hosted Application error: Software update required"},
      {"CAPSBadRedirect", "Hosted Application error: Bad redirect"},
      {"CAPSNoCreds", "Hosted Application error: Credentials required but not available"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CapsException e(c.name);
    EXPECT_STREQ(e.errorName(), c.name);
    EXPECT_EQ(e.service(), hosted::kServiceApplication);
    EXPECT_STREQ(e.message(), c.message);
  }
}

TEST(CapsClientKeys, ServiceKeysBothWays) {
  const char* kKeys[] = {"enterprise/auth-uris", "enterprise/directory-uris",
                         "enterprise/graphql-uris", "enterprise/presence-uris"};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(kKeys[i]);
    EXPECT_STREQ(serviceKey(i), kKeys[i]);
    EXPECT_EQ(serviceIndex(kKeys[i]), i);
  }
  EXPECT_EQ(serviceIndex("Enterprise/Directory-URIs"), 1);
}

}  // namespace
}  // namespace hostedremoteaccess
