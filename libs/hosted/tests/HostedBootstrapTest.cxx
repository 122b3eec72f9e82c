// Bootstrap attempts and the server walk against bootstrap servers stood in
// by HTTPS services on several loopback addresses, each serving the
// variants "/0" to "/N" of its bootstrap URI, with documents signed for
// those addresses by the tests' own signing root.

#include "hosted/HostedBootstrap.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "hosted/BootstrapCache.h"
#include "hosted/BootstrapClient.h"
#include "hosted/BootstrapRequest.h"
#include "hosted/BootstrapRequestAttempts.h"
#include "hosted/HostedBootstrapInfo.h"
#include "hosted/HostedRequest.h"
#include "plat/Time.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

std::string hex(const ht::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// A port on address that nothing listens on.
int closedPort(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct Walker : hosted::HostedBootstrapCallback {
  void initialDiscoveryUri(const char* uri) override { uris.push_back(uri); }
  void bootstrapFailed(const hosted::HostedException& e) override {
    failures.push_back(e);
  }
  size_t answers() const { return uris.size() + failures.size(); }
  std::vector<std::string> uris;
  std::vector<hosted::HostedException> failures;
};

// The bootstrap servers: one stand-in per loopback address, every variant
// answered from the route table.
class BootstrapWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
  }

  // Starts a server on 127.0.0.<n>; its base URI goes to the list.
  bool serve(int n) {
    HttpsStandIn::Options o;
    o.address = "127.0.0." + std::to_string(n);
    o.names = {o.address};
    std::string why;
    auto s = HttpsStandIn::start(o, why);
    if (!s) {
      why_ = why;
      return false;
    }
    uris.push_back("https://" + o.address + ":" + std::to_string(s->port()) + "/bootstrap");
    servers.push_back(std::move(s));
    return true;
  }
  // Every variant of server i answers status with body (a document) or
  // nothing.
  void answer(size_t i, int status, const ht::Bytes& body = {}) {
    std::string routes = "{";
    for (int j = 0; j < count; j++) {
      if (j) routes += ",";
      routes += "\"GET /bootstrap/" + std::to_string(j) + "\": {\"status\": " +
                std::to_string(status) + ", \"type\": \"application/vnd.kovalt.bed\", " +
                "\"bodyHex\": \"" + hex(body) + "\"}";
    }
    servers[i]->setRoutes(routes + "}");
  }
  ht::Content builtIn() const {
    ht::Content c;
    c.bootstrapUris = uris;
    c.configCount = count;
    c.discoveryUri = "";
    // Fixed, so that every start builds the same package.
    c.validFrom = validFrom;
    return c;
  }
  // A signed document naming the Discovery URI.
  ht::Bytes signedDoc(const std::string& discovery) const {
    ht::Content c = builtIn();
    c.discoveryUri = discovery;
    return ht::loopbackSignedDocument(c);
  }

  struct Run {
    std::vector<std::string> tried;  // the "Trying" order
    Walker walker;
  };
  // One start of the server: a walk to its first answer.
  void walk(hosted::HostedConfig& config, Run& run) {
    plattest::LogCapture log({"HostedBootstrap"});
    plat::SharedPtr<hosted::HostedConfig> share = configs.back();
    hosted::HostedClients clients(share, nullptr);
    hosted::HostedBootstrap bootstrap(config, clients, &run.walker);
    bootstrap.next();
    EXPECT_TRUE(ht::runUntil([&] { return run.walker.answers() > 0; }));
    for (const std::string& line : log.texts)
      if (line.rfind("Trying ", 0) == 0) run.tried.push_back(line.substr(7, line.size() - 10));
  }
  hosted::HostedConfig& newConfig(const char* principal) {
    stores.push_back(std::make_unique<ht::TestConfig>(builtIn(), principal));
    configs.push_back(stores.back()->config);
    return *configs.back();
  }
  size_t requestsTo(size_t i) const { return servers[i]->requests().size(); }

  ht::ProxyEnv proxyEnv;
  int count = 3;
  int64_t validFrom = plat::timeNow();
  std::vector<std::unique_ptr<HttpsStandIn>> servers;
  std::vector<std::string> uris;
  std::vector<std::unique_ptr<ht::TestConfig>> stores;
  std::vector<plat::SharedPtr<hosted::HostedConfig>> configs;
  std::string why_;
};

#define SERVE(n) \
  if (!serve(n)) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why_

TEST_F(BootstrapWalk, OrderIsTheSameForOnePrincipalAndDiffersForAnother) {
  SERVE(2);
  SERVE(3);
  SERVE(4);
  zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "20");
  Run first, again, other;
  walk(newConfig("principal-one"), first);
  walk(newConfig("principal-one"), again);
  walk(newConfig("principal-two"), other);

  // Every 404 uses up its one URI: all nine, each once, then the last error.
  ASSERT_EQ(first.tried.size(), 9u);
  std::set<std::string> distinct(first.tried.begin(), first.tried.end());
  EXPECT_EQ(distinct.size(), 9u);
  EXPECT_EQ(first.tried, again.tried);
  EXPECT_NE(first.tried, other.tried);
  ASSERT_EQ(first.walker.failures.size(), 1u);
  EXPECT_STREQ(first.walker.failures[0].errorName(), "HTTPNotFound");
  for (size_t i = 0; i < servers.size(); i++) EXPECT_EQ(requestsTo(i), 9u);
}

struct FailureCase {
  const char* name;
  int status;  // 0: nothing listens
  size_t attemptsOnServer;
};
const FailureCase kFailures[] = {
    {"closed port", 0, 1},  // the whole server goes
    {"reset", -1, 1},       // the whole server goes
    {"500", 500, 1},        // the whole server goes
    {"404", 404, 3},        // only the one URI
    {"503", 503, 3},
};

TEST_F(BootstrapWalk, NetworkFailuresAnd500DropTheServerOtherErrorsOneUri) {
  SERVE(2);
  SERVE(3);
  answer(1, 404);
  // A server that resets every connection once the request is in.
  HttpsStandIn::Options o;
  o.address = "127.0.0.4";
  o.names = {o.address};
  o.handler =
      "import socket, struct\n"
      "def handle(req):\n"
      "    req.raw.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,\n"
      "                                  struct.pack('ii', 1, 0))\n"
      "    req.raw.connection.close()\n"
      "    return None\n";
  auto resetting = HttpsStandIn::start(o, why_);
  if (!resetting) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why_;
  std::string live = uris[0];
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "20");
    if (c.status > 0) {
      uris[0] = live;
      answer(0, c.status);
    } else if (c.status < 0) {
      uris[0] = "https://127.0.0.4:" + std::to_string(resetting->port()) + "/bootstrap";
    } else {
      uris[0] = "https://127.0.0.2:" + std::to_string(closedPort("127.0.0.2")) + "/bootstrap";
    }
    Run run;
    walk(newConfig("principal-one"), run);
    size_t onServer = 0;
    for (const std::string& t : run.tried)
      if (t.rfind(uris[0], 0) == 0) onServer++;
    EXPECT_EQ(onServer, c.attemptsOnServer);
    EXPECT_EQ(run.tried.size(), c.attemptsOnServer + 3);
  }
}

TEST_F(BootstrapWalk, OneAttemptAllowedGivesUpAfterTheFirstFailure) {
  SERVE(2);
  answer(0, 404);
  zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "1");
  Run run;
  walk(newConfig("principal-one"), run);
  EXPECT_EQ(run.tried.size(), 1u);
  ASSERT_EQ(run.walker.failures.size(), 1u);
  EXPECT_STREQ(run.walker.failures[0].errorName(), "BTPBootstrapLimit");
  EXPECT_STREQ(run.walker.failures[0].message(),
               "Hosted Bootstrap error: Gave up after too many attempts");
  EXPECT_EQ(requestsTo(0), 1u);
}

TEST_F(BootstrapWalk, OverrideIsDeliveredWithoutARequestAndThenTheWalkEnds) {
  SERVE(2);
  zeltest::ScopedParam override("_HostedDiscoveryOverride", "https://127.0.0.5:8443/dsy");
  plattest::LogCapture log({"HostedBootstrap"});
  hosted::HostedConfig& config = newConfig("principal-one");
  hosted::HostedClients clients(configs.back(), nullptr);
  Walker walker;
  hosted::HostedBootstrap bootstrap(config, clients, &walker);
  bootstrap.next();
  ASSERT_TRUE(ht::runUntil([&] { return walker.answers() == 1; }));
  ASSERT_EQ(walker.uris.size(), 1u);
  EXPECT_EQ(walker.uris[0], "https://127.0.0.5:8443/dsy");

  bootstrap.next();
  ASSERT_TRUE(ht::runUntil([&] { return walker.answers() == 2; }));
  ASSERT_EQ(walker.failures.size(), 1u);
  EXPECT_STREQ(walker.failures[0].errorName(), "BTPNoBootstrap");
  EXPECT_TRUE(log.has("HostedBootstrap: Bootstrap failed"));
  EXPECT_EQ(requestsTo(0), 0u);
}

// An http override would carry credentials in clear (and stop the process
// at the authenticated request's check): refused like a bad signed
// Discovery URI, before any request.
TEST_F(BootstrapWalk, OverrideThatIsNoHttpsUriIsABootstrapError) {
  SERVE(2);
  const char* values[] = {"http://127.0.0.5:8080/dsy", "https://127.0.0.5/dsy?user=x"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    zeltest::ScopedParam override("_HostedDiscoveryOverride", value);
    hosted::HostedConfig& config = newConfig("principal-one");
    hosted::HostedClients clients(configs.back(), nullptr);
    Walker walker;
    hosted::HostedBootstrap bootstrap(config, clients, &walker);
    bootstrap.next();
    ASSERT_TRUE(ht::runUntil([&] { return walker.answers() == 1; }));
    ASSERT_EQ(walker.failures.size(), 1u);
    EXPECT_EQ(walker.failures[0].service(), hosted::kServiceBootstrap);
    EXPECT_NE(std::string(walker.failures[0].message()).find(value), std::string::npos);
  }
  EXPECT_EQ(requestsTo(0), 0u);
}

TEST_F(BootstrapWalk, SignedReplyIsCachedAndAnswersTheNextStartWithoutTraffic) {
  SERVE(2);
  SERVE(3);
  SERVE(4);
  answer(1, 404);
  answer(2, 404);
  const ht::Bytes doc = signedDoc("https://127.0.0.9:8443/dsy");
  answer(0, 200, doc);
  // A principal whose order does not start at the signing server, so that
  // the cache's preference shows.
  std::string principal;
  for (int i = 0; i < 50 && principal.empty(); i++) {
    hosted::BootstrapProgress p(("principal-" + std::to_string(i)).c_str());
    ht::Bytes doc = ht::unsignedDocument(builtIn());
    hosted::BootstrapConfig config(doc.data(), int(doc.size()), nullptr, nullptr, false);
    p.addConfig(config);
    if (p.bootstrapToTry().back().uri.rfind(uris[0], 0) != 0)
      principal = "principal-" + std::to_string(i);
  }
  ASSERT_FALSE(principal.empty());
  zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "20");

  Run fetched;
  hosted::HostedConfig& config = newConfig(principal.c_str());
  walk(config, fetched);
  ASSERT_EQ(fetched.walker.uris, std::vector<std::string>{"https://127.0.0.9:8443/dsy"});
  ASSERT_FALSE(fetched.tried.empty());
  EXPECT_NE(fetched.tried.front().rfind(uris[0], 0), 0u);
  const std::string source = fetched.tried.back();
  ASSERT_EQ(source.rfind(uris[0], 0), 0u);
  hosted::BootstrapCache& cache = *config.bootstrapCache();
  ASSERT_TRUE(cache.isValid());
  EXPECT_TRUE(cache.isFresh());
  EXPECT_EQ(std::string(cache.sourceUrl()), source);
  size_t before = requestsTo(0) + requestsTo(1) + requestsTo(2);

  // The next start: the store's entry, verified again, answers the cached
  // URL, which is tried first.
  plattest::LogCapture log({"BootstrapRequest", "BootstrapCache"});
  configs.push_back(stores.back()->restart(builtIn(), principal.c_str()));
  Run cached;
  walk(*configs.back(), cached);
  ASSERT_EQ(cached.tried.size(), 1u);
  EXPECT_EQ(cached.tried[0], source);
  EXPECT_EQ(cached.walker.uris, std::vector<std::string>{"https://127.0.0.9:8443/dsy"});
  EXPECT_TRUE(log.has("BootstrapRequest: Serving Bootstrap response from cache"));
  EXPECT_EQ(requestsTo(0) + requestsTo(1) + requestsTo(2), before);

  // A day after it was cached the entry is still valid, but its server is
  // no longer preferred: the walk starts where its order says.
  hosted::BootstrapCache& reloaded = *configs.back()->bootstrapCache();
  ASSERT_TRUE(reloaded.isValid());
  int64_t now = plat::timeNow();
  reloaded.update(reloaded.config(), doc.data(), int(doc.size()), source.c_str(),
                  now + 3600 * plat::kTimeSecond, now - 1);
  ASSERT_TRUE(reloaded.isValid());
  ASSERT_FALSE(reloaded.isFresh());
  configs.push_back(stores.back()->restart(builtIn(), principal.c_str()));
  Run stale;
  walk(*configs.back(), stale);
  ASSERT_FALSE(stale.tried.empty());
  EXPECT_EQ(stale.tried.front(), fetched.tried.front());
}

struct Attempts : hosted::BootstrapRequestCallback {
  void bootstrapReceived(hosted::BootstrapRequest* r,
                         const plat::SharedPtr<hosted::BootstrapConfig>&) override {
    told.push_back(r);
    errors.emplace_back();
    if (onTold) onTold(r);
  }
  void bootstrapRequestFailed(hosted::BootstrapRequest* r,
                              const hosted::HostedException& e) override {
    told.push_back(r);
    errors.push_back(e.message());
    if (onTold) onTold(r);
  }
  std::vector<hosted::BootstrapRequest*> told;
  std::vector<std::string> errors;
  std::function<void(hosted::BootstrapRequest*)> onTold;
};

TEST_F(BootstrapWalk, TwoAttemptsOnOneUrlMakeOneGetAndHearLatestFirst) {
  SERVE(2);
  std::string routes = "{\"GET /bootstrap/0\": {\"status\": 200, \"delay\": 0.5, \"type\": "
                       "\"application/vnd.kovalt.bed\", \"bodyHex\": \"" +
                       hex(ht::unsignedDocument(builtIn())) + "\"}}";
  servers[0]->setRoutes(routes);
  hosted::HostedConfig& config = newConfig("principal-one");
  hosted::HostedClients clients(configs.back(), nullptr);
  Attempts cb;
  std::string url = uris[0] + "/0";
  hosted::BootstrapRequest first(config, clients, &cb, url.c_str());
  hosted::BootstrapRequest second(config, clients, &cb, url.c_str());
  first.start();
  ht::runPending();
  second.start();
  ASSERT_TRUE(ht::runUntil([&] { return cb.told.size() == 2; }));
  EXPECT_EQ(cb.told, (std::vector<hosted::BootstrapRequest*>{&second, &first}));
  EXPECT_EQ(cb.errors, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(first.fetched() && second.fetched());
  EXPECT_EQ(requestsTo(0), 1u);
  // Unsigned over https: used, never cached.
  EXPECT_FALSE(config.bootstrapCache()->isValid());
}

// One walker's callback may end another's attempt of the same delivery
// (the walker gave up, its owner went): that attempt is not called.
TEST_F(BootstrapWalk, AnAttemptDestroyedByAnEarlierCallbackIsSkipped) {
  SERVE(2);
  answer(0, 500);
  hosted::HostedConfig& config = newConfig("principal-one");
  hosted::HostedClients clients(configs.back(), nullptr);
  Attempts cb;
  std::string url = uris[0] + "/0";
  auto first = std::make_unique<hosted::BootstrapRequest>(config, clients, &cb, url.c_str());
  auto second = std::make_unique<hosted::BootstrapRequest>(config, clients, &cb, url.c_str());
  hosted::BootstrapRequest* secondSeen = second.get();
  cb.onTold = [&](hosted::BootstrapRequest* r) {
    if (r == secondSeen) first.reset();
  };
  first->start();
  ht::runPending();
  second->start();
  ASSERT_TRUE(ht::runUntil([&] { return cb.told.size() == 1 && !clients.bootstrapClient().openRequests(); }));
  ht::runPending();
  ASSERT_EQ(cb.told.size(), 1u);
  EXPECT_EQ(cb.told[0], secondSeen);
  EXPECT_EQ(cb.errors[0], "Hosted Bootstrap error: HTTP Internal Server Error");
}

// Plain http: only a valid signature vouches for the document.
class PlainHttpServer {
 public:
  PlainHttpServer(const std::string& dir, const char* address) : address_(address) {
    port_ = closedPort(address);
    pid_ = fork();
    if (pid_ == 0) {
      std::string port = std::to_string(port_);
      execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", address,
             "--directory", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PlainHttpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for it to listen.
  bool ready() const {
    for (int i = 0; i < 200; i++) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port_));
      inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
      bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (ok) return true;
      usleep(50000);
    }
    return false;
  }
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }

 private:
  std::string address_;
  int port_;
  pid_t pid_ = -1;
};

// A document may name a plain-http bootstrap server: there the signature,
// not the transport, vouches for what it serves, so a signed document is
// taken and cached and an unsigned one refused.
TEST_F(BootstrapWalk, OverPlainHttpOnlyASignedDocumentIsTaken) {
  struct Case {
    const char* name;
    bool sign;
  };
  const Case cases[] = {{"signed", true}, {"unsigned", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::TempDir dir("zel-plain-bootstrap");
    mkdir((dir / "b").c_str(), 0700);
    PlainHttpServer server(dir.path(), "127.0.0.6");
    if (!server.ready()) ZEL_SKIP_MISSING() << "python3 -m http.server did not start";
    ht::Bytes doc = c.sign ? signedDoc("https://127.0.0.9:8443/dsy")
                           : ht::unsignedDocument(builtIn());
    std::ofstream(dir / "b/0", std::ios::binary)
        .write(reinterpret_cast<const char*>(doc.data()), std::streamsize(doc.size()));
    hosted::HostedConfig& config = newConfig("principal-one");
    hosted::HostedClients clients(configs.back(), nullptr);
    Attempts cb;
    std::string url = server.url("/b/0");
    hosted::BootstrapRequest attempt(config, clients, &cb, url.c_str());
    attempt.start();
    ASSERT_TRUE(ht::runUntil([&] { return cb.told.size() == 1; }));
    if (c.sign) {
      EXPECT_EQ(cb.errors[0], "");
      EXPECT_TRUE(config.bootstrapCache()->isValid());
    } else {
      EXPECT_NE(cb.errors[0], "");
      EXPECT_EQ(cb.errors[0].find("Network"), std::string::npos) << cb.errors[0];
      EXPECT_FALSE(config.bootstrapCache()->isValid());
    }
  }
}

// A proxy that cannot reach the server condemns the server; a proxy that
// refuses the credentials is the proxy's fault and uses up one URI only.
TEST_F(BootstrapWalk, ThroughTinyproxyOnlyAnUnreachableServerIsBlacklisted) {
  const char* program = "/usr/bin/tinyproxy";
  if (access(program, X_OK) != 0)
    ZEL_SKIP_MISSING() << "tinyproxy is not installed (scripts/install-deps.sh)";
  SERVE(3);
  answer(0, 404);
  zeltest::TempDir dir("zel-tinyproxy");
  int port = closedPort("127.0.0.1");
  std::ofstream(dir / "tinyproxy.conf")
      << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" << (dir / "tp.pid")
      << "\"\nLogFile \"" << (dir / "tp.log")
      << "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\nBasicAuth alice s3cret\n";
  pid_t pid = fork();
  if (pid == 0) {
    std::string conf = dir / "tinyproxy.conf";
    execl(program, program, "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  bool listening = false;
  for (int i = 0; i < 200 && !listening; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    listening = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!listening) usleep(20000);
  }
  if (!listening) ZEL_SKIP_MISSING() << "tinyproxy did not start";
  // The unreachable server first in the list, the live one second.
  uris.insert(uris.begin(),
              "https://127.0.0.2:" + std::to_string(closedPort("127.0.0.2")) + "/bootstrap");
  zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "20");

  struct Case {
    const char* name;
    const char* credentials;
    size_t onUnreachable;  // attempts on the unreachable server
    const char* log;
  };
  const Case cases[] = {
      {"proxy cannot connect", "alice:s3cret", 1,
       "Upstream failure via proxy (ConnectFailed); blacklisting server"},
      {"proxy refuses the credentials", "alice:wrong", 3,
       "Proxy error (AuthenticationFailed); not blacklisting server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxyEnv.set(std::string("http://") + c.credentials + "@127.0.0.1:" + std::to_string(port));
    plattest::LogCapture log({"HostedBootstrap"});
    Run run;
    walk(newConfig("principal-one"), run);
    size_t onUnreachable = 0;
    for (const std::string& t : run.tried)
      if (t.rfind(uris[0], 0) == 0) onUnreachable++;
    EXPECT_EQ(onUnreachable, c.onUnreachable);
    EXPECT_EQ(run.tried.size(), c.onUnreachable + 3);
    EXPECT_TRUE(log.has(std::string("HostedBootstrap: ") + c.log));
  }
}

struct InfoUser : hosted::HostedBootstrapInfoCallback {
  void parameterValue(const char* value) override { heard.push_back(value); }
  void parameterFailed(const hosted::HostedException& e) override {
    heard.push_back(std::string("fail ") + e.errorName());
  }
  std::vector<std::string> heard;
};

// The information fetchers' attempts are bootstrap requests: fetched once,
// then answered from the cache the fetch filled.
TEST_F(BootstrapWalk, BootstrapInfoFetchesThroughTheBootstrapClient) {
  SERVE(2);
  count = 1;
  ht::Content c = builtIn();
  c.parameters = {{"enterprise/auth-uris", "https://auth.zel-test.invalid/a"}};
  answer(0, 200, ht::loopbackSignedDocument(c));
  hosted::HostedConfig& config = newConfig("principal-one");
  hosted::HostedClients clients(configs.back(), nullptr);
  hosted::BootstrapRequestAttempts attempts(config, clients);
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    InfoUser user;
    hosted::HostedBootstrapInfo info(&config, &attempts, &user, "enterprise/auth-uris",
                                     "host-one");
    info.refetch(nullptr, 0);
    ASSERT_TRUE(ht::runUntil([&] { return !user.heard.empty(); }));
    EXPECT_EQ(user.heard, std::vector<std::string>{"https://auth.zel-test.invalid/a"});
    EXPECT_EQ(requestsTo(0), 1u);
  }
}

}  // namespace
