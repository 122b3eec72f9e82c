// The revocation walk against real sources on loopback: an `openssl ocsp`
// responder (two, with different databases), a python3 HTTP server for the
// CRLs and a closed port, with a chain made by openssl for those ports.

#include "pubKey/LdapRevocationChecker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClientTestUtil.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "LogReadyDaemon.h"
#include "Skip.h"
#include "TempDir.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "kxauth/AuthFailure.h"
#include "plat/Time.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"
#include "pubKey/RevocationSources.h"
#include "ssl/RevocationCache.h"
#include "ssl/SslException.h"

namespace {

using pubKey::LdapRevocationChecker;

// Binding to port 0 lets the kernel choose, and the choice is read back from the socket. The port
// is held only until close, so another process can take it before a daemon binds it;
// SetUpTestSuite retries for that reason.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  io::IpInfo any("127.0.0.1", 0);
  bind(fd, any.sockAddr(), any.length());
  int port = io::IpInfo(fd, true).getPort();
  close(fd);
  return port;
}

// Opened as binary because it also reads the DER CRL for the directory. A file that cannot be
// opened gives an empty string, which the log counters below read as no entries.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using Daemon = pubkeytest::LogReadyDaemon;

// The shell's own lookup answers through its exit status, so the tool is not run.
bool haveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The sources of one store: a plain HTTP client and a cache on a clock the
// test moves.
struct Sources : pubKey::RevocationSources {
  // Static so that the cache can be given its address; the clock is therefore shared by all
  // Sources. It counts units of 100 ns, 10000 to the millisecond, and constructing another Sources
  // sets it back to the present.
  static int64_t now() { return clock; }
  inline static int64_t clock = 0;

  // Twelve hours (43,200,000 ms) is how long a cached CRL serves, and five minutes (300,000 ms) an
  // OCSP answer. The two cache tests below step the clock across exactly these limits.
  Sources() : cache(25, 12 * 3600 * 1000, 25, 5 * 60 * 1000, &Sources::now) {
    clock = plat::timeNow();
  }
  plat::SharedPtr<http::NativeHttpClient> httpClient() override {
    // Counts how often a client was asked for, not how many exist: the same one is handed out each
    // time. Zero proves that a check never turned to HTTP.
    clientsMade++;
    return client;
  }
  ssl::RevocationCache& revocationCache() override { return cache; }
  int strictProfile() override { return 1; }
  // An empty string stands for a store without a URL and is passed on as null.
  const char* userStoreUrl() override { return storeUrl.empty() ? nullptr : storeUrl.c_str(); }
  pubKey::LdapConnection& connection(const pubKey::LdapUrl& url) override {
    // The user is recorded at each request, so a test can see which credentials were chosen for
    // the server.
    bindUsers.push_back(url.user.str());
    // Replacing conn destroys the previous connection, so a reference returned earlier ends with
    // the next call.
    conn = std::make_unique<pubKey::LdapConnection>(strcmp(url.scheme.str(), "ldaps") == 0,
                                                    url.host.get(), url.port, url.user.get(),
                                                    url.password.get());
    return *conn;
  }
  void connectionUsed(pubKey::LdapConnection& c) override {
    // The connection handed back has to be the one opened last.
    EXPECT_EQ(&c, conn.get());
    used++;
  }
  // None cached: the search opens its own, which comes back here.
  plat::SharedPtr<pubKey::LdapConnection> takeConnection(const pubKey::LdapUrl& url) override {
    bindUsers.push_back(url.user.str());
    return {};
  }
  void returnConnection(plat::SharedPtr<pubKey::LdapConnection> c,
                        const pubKey::LdapUrl&) override {
    EXPECT_TRUE(c);
    // Held here, the connection stays open until another one replaces it or the Sources ends.
    returned = std::move(c);
    used++;
  }

  plat::SharedPtr<http::NativeHttpClient> client{new http::NativeHttpClient()};
  ssl::RevocationCache cache;
  int clientsMade = 0;
  std::string storeUrl;
  std::unique_ptr<pubKey::LdapConnection> conn;
  plat::SharedPtr<pubKey::LdapConnection> returned;
  std::vector<std::string> bindUsers;
  int used = 0;
};

std::string joined(const plattest::LogCapture& log) {
  std::string all;
  for (const std::string& l : log.lines)
    all += l + "\n";
  return all;
}

enum Outcome { kPass, kRevoked, kNotFetched };

// Sorts the answer of a check into an Outcome. A null exception is a pass, an AuthFailure a
// revocation, and an SslException of kind kRevocationNotFetched a failed fetch. Any other
// exception gives -1, which equals no Outcome and so fails every comparison.
struct Answer : pubKey::PubkeyRevocationCheckerCallback {
  void revocationResult(const plat::Exception* e) override {
    calls++;
    if (!e) {
      outcome = kPass;
    } else if (dynamic_cast<const kxauth::AuthFailure*>(e)) {
      outcome = kRevoked;
      type = e->type();
    } else {
      auto* s = dynamic_cast<const ssl::SslException*>(e);
      outcome = s && s->kind() == ssl::SslException::kRevocationNotFetched ? kNotFetched : -1;
    }
    // The text is copied before the checker may be destroyed on the next line; e is not touched
    // after that.
    if (e) message = e->message();
    // Destroys the checker while it is still inside its call to this method, which it has to
    // survive.
    if (destroy) destroy->reset();
  }
  int calls = 0;
  // -2 means that no answer has come yet, apart from the -1 of an unexpected exception.
  int outcome = -2;
  std::string message, type;
  std::unique_ptr<LdapRevocationChecker>* destroy = nullptr;
};

// The chain, the daemons and the ports are static and made once for the suite. The cache, the HTTP
// client and the proxy environment belong to the fixture object and so are new for each test.
class RevocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tools made_ stays false, and NEED_SOURCES then skips each test.
    if (!haveTool("openssl") || !haveTool("python3")) return;
    // A free port can be taken by a parallel test before a daemon binds it;
    // the daemon then exits at once and the whole set is made again.
    for (int attempt = 0; attempt < 3 && !made_; attempt++) {
      // Frees whatever a failed attempt left behind. On the first round there is nothing yet, and
      // null pointers and a descriptor of -1 are passed over.
      stopSources();
      made_ = startSources();
    }
  }
  static bool startSources() {
    dir_ = new zeltest::TempDir();
    // All ports are chosen before the chain is made, because the certificates carry URLs with
    // these ports in them.
    ocspPort_ = freePort();
    ocsp2Port_ = freePort();
    httpPort_ = freePort();
    // No daemon is started on this one, so connections to it are refused.
    deadPort_ = freePort();
    // Takes connections into its backlog and never answers.
    stalledFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    io::IpInfo any("127.0.0.1", 0);
    // The kernel completes connections to a listening socket by itself. A client therefore
    // connects and sends its request, but as nothing here calls accept, no reply ever comes.
    // Descriptor and folder of a failed start are left for stopSources.
    if (bind(stalledFd_, any.sockAddr(), any.length()) != 0 || listen(stalledFd_, 16) != 0)
      return false;
    stalledPort_ = io::IpInfo(stalledFd_, true).getPort();
    std::string cmd = "sh '" ZEL_TEST_DATA_DIR "/make-chain.sh' '" + dir_->path() + "' " +
                      std::to_string(ocspPort_) + " " + std::to_string(ocsp2Port_) + " " +
                      std::to_string(httpPort_) + " " + std::to_string(deadPort_) + " " +
                      std::to_string(stalledPort_);
    if (system(cmd.c_str()) != 0) return false;
    std::string d = dir_->path();
    // Both responders sign with the intermediate's key and differ only in index file and port,
    // which lets one know a certificate that the other does not. The file names are relative to d.
    // With -nmin 60 an answer names its next update an hour ahead.
    auto ocsp = [&](const char* index, int port) {
      return std::vector<std::string>{
          "openssl",  "ocsp",      "-index", index,       "-port", std::to_string(port),
          "-rsigner", "inter.crt", "-rkey",  "inter.key", "-CA",   "inter.crt",
          "-nmin",    "60"};
    };
    // The last argument is the text in the daemon's log that shows it is listening.
    ocsp_ = new Daemon(d, d + "/ocsp.log", ocsp("index.txt", ocspPort_), "ACCEPT");
    ocsp2_ = new Daemon(d, d + "/ocsp2.log", ocsp("index2.txt", ocsp2Port_), "ACCEPT");
    // With -u python does not buffer its output, so the "Serving HTTP" line and the later request
    // lines reach the log at once.
    http_ = new Daemon(
        d, d + "/http.log",
        {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(httpPort_)},
        "Serving HTTP");
    return ocsp_->ready() && ocsp2_->ready() && http_->ready();
  }
  static void stopSources() {
    // The daemons go before the folder they work in. Pointers and descriptor are reset afterwards,
    // so a further call does nothing; this runs before each attempt and again at teardown.
    delete ocsp_;
    delete ocsp2_;
    delete http_;
    delete dir_;
    if (stalledFd_ >= 0) close(stalledFd_);
    stalledFd_ = -1;
    ocsp_ = ocsp2_ = http_ = nullptr;
    dir_ = nullptr;
  }
  static void TearDownTestSuite() { stopSources(); }

  static ssl::SslCertPtr cert(const std::string& name) {
    return ssl::SslCertificate::fromPem(readFile(dir_->path() + "/" + name + ".crt").c_str());
  }
  // User first, root last. The checker walks the list from the other end.
  static ssl::SslCertList chain(const std::string& user) {
    return {cert(user), cert("inter"), cert("root")};
  }
  // Times a path was downloaded from the CRL server.
  static int downloads(const std::string& path) {
    std::string log = readFile(dir_->path() + "/http.log");
    // The quote and the space after the path are part of the logged request line; the space keeps
    // a longer path with the same beginning from being counted.
    std::string needle = "\"GET " + path + " ";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
      n++;
    return n;
  }

  // Runs one check to its answer on the main loop.
  void run(LdapRevocationChecker& checker, Answer& answer) {
    // The answer may come before check returns, in which case runUntil finds its condition met at
    // once.
    checker.check(&answer);
    io_test::runUntil(
        io::FdSelectManager::mainInstance(), [&] { return answer.calls > 0; }, 30000);
    // A few more passes give a second, unwanted answer the chance to arrive, so that a test of
    // calls == 1 means something.
    io_test::runPasses(io::FdSelectManager::mainInstance());
  }

  http_test::CleanProxyEnv env_;
  Sources sources_;

  inline static zeltest::TempDir* dir_ = nullptr;
  inline static Daemon* ocsp_ = nullptr;
  inline static Daemon* ocsp2_ = nullptr;
  inline static Daemon* http_ = nullptr;
  inline static int ocspPort_ = 0, ocsp2Port_ = 0, httpPort_ = 0, deadPort_ = 0;
  inline static bool made_ = false;
  inline static int stalledFd_ = -1, stalledPort_ = 0;
};

// Stands first in each test of the suite, before dir_ is used: that pointer is null when the tools
// are missing.
#define NEED_SOURCES() \
  if (!made_) ZEL_SKIP_MISSING() << "openssl ocsp, python3 http.server or the chain"

// In bytes. The list behind "bigcrl" is larger than this, and its message quotes the number.
constexpr int kCrlLimit = 100000;

struct ModeCase {
  const char* user;
  int outcome[3];         // by mode: EnforceOcsp, Enforce, CheckIfAvailable
  const char* logged;     // a line part every mode logs; may be null
  const char* lastError;  // the start of the last error when not fetched
};
// In CheckIfAvailable no row ends as not fetched, yet a revocation that is learned still denies.
// EnforceOcsp does not turn to the CRL when a named responder fails: "deadocsp" is not fetched
// there, while Enforce goes on to the CRL and passes.
const ModeCase kModes[] = {
    {"good", {kPass, kPass, kPass}, "Trying OCSP responder", nullptr},
    {"revoked", {kRevoked, kRevoked, kRevoked}, "Certificate revoked (\"CN=revoked\")", nullptr},
    // The responder knows nothing of it and it names no CRL.
    {"unknown",
     {kNotFetched, kNotFetched, kPass},
     "OCSP responder returned 'Unknown' status",
     nullptr},
    // The first responder does not know it, the second does.
    {"twice", {kPass, kPass, kPass}, "OCSP responder returned 'Unknown' status", nullptr},
    // The responder refuses connections; its CRL does not list it.
    {"deadocsp", {kNotFetched, kPass, kPass}, "Failed to fetch OCSP response", "Error connecting"},
    {"crlrevoked",
     {kNotFetched, kRevoked, kRevoked},
     "Failed to fetch OCSP response",
     "Error connecting"},
    {"deadall",
     {kNotFetched, kNotFetched, kPass},
     "Failed to fetch OCSP response",
     "Error connecting"},
    // The first distribution point serves more than the limit.
    {"bigcrl", {kPass, kPass, kPass}, "Maximum body size of 100000 bytes exceeded", nullptr},
    {"none", {kPass, kPass, kPass}, nullptr, nullptr},
};

TEST_F(RevocationTest, EveryCertificateInEveryMode) {
  NEED_SOURCES();
  for (const ModeCase& c : kModes) {
    // The modes are used as plain numbers, in the order of the outcome columns.
    for (int mode = 0; mode < 3; mode++) {
      SCOPED_TRACE(std::string(c.user) + " mode " + std::to_string(mode));
      plattest::LogCapture log({"RevocationChecker"});
      // New for every run, because a cache filled by the previous mode would answer without any
      // fetch and the expected log lines would not appear.
      Sources sources;
      LdapRevocationChecker checker(chain(c.user), mode, &sources, kCrlLimit);
      Answer answer;
      run(checker, answer);
      EXPECT_EQ(answer.calls, 1);
      EXPECT_EQ(answer.outcome, c.outcome[mode]) << answer.message << "\n" << joined(log);
      if (c.logged) {
        EXPECT_TRUE(log.contains(c.logged));
      }
      if (answer.outcome == kRevoked) {
        EXPECT_EQ(answer.type, "AuthFailure");
        EXPECT_EQ(answer.message,
                  "Authentication is denied because the certificate has been revoked");
      }
      if (answer.outcome == kNotFetched) {
        // The last failed fetch, when there was one, follows the kind's text.
        std::string expected = "X.509 Error: Revocation information could not be fetched";
        if (c.lastError) expected += std::string(". Last error: ") + c.lastError;
        // Only the beginning is compared, since lastError holds just the start of the connection
        // error.
        EXPECT_EQ(answer.message.substr(0, expected.size()), expected);
        if (!c.lastError) {
          // Here the message must end after the kind's text. The responder for "unknown" did
          // answer, so there is no failed fetch to report.
          EXPECT_EQ(answer.message, expected);
        }
      }
      if (answer.outcome == kPass) {
        EXPECT_TRUE(log.contains("Chain not revoked"));
      }
    }
  }
}

TEST_F(RevocationTest, WalksFromBelowTheRootDownToTheUser) {
  NEED_SOURCES();
  plattest::LogCapture log({"RevocationChecker", "HttpRequest"});
  LdapRevocationChecker checker(chain("good"), LdapRevocationChecker::kEnforce, &sources_,
                                kCrlLimit);
  Answer answer;
  run(checker, answer);
  ASSERT_EQ(answer.outcome, kPass);
  EXPECT_FALSE(log.contains("Failed")) << joined(log);
  std::vector<std::string> examined;
  // Keeps the part from the first quote on, which is the subject, in the order of logging. The log
  // is thus the record of the walk.
  for (const std::string& t : log.texts)
    if (t.find("Checking revocation of certificate") != std::string::npos)
      examined.push_back(t.substr(t.find('"')));
  // The root is absent: the walk begins with the certificate below it, although the list was given
  // user first.
  EXPECT_EQ(examined, (std::vector<std::string>{"\"CN=Test Intermediate\"", "\"CN=good\""}));
  // The intermediate has only its root's CRL, the user its OCSP answer.
  EXPECT_TRUE(log.contains("Trying OCSP responder: http://127.0.0.1:" + std::to_string(ocspPort_)));
  EXPECT_TRUE(
      log.contains("Trying CRL: http://127.0.0.1:" + std::to_string(httpPort_) + "/root.crl"));
}

TEST_F(RevocationTest, SelfSignedUserAloneEndsAtOnce) {
  NEED_SOURCES();
  plattest::LogCapture log({"RevocationChecker"});
  // With the root alone there is nothing below it to examine, so not even the strictest mode needs
  // a source.
  LdapRevocationChecker checker({cert("root")}, LdapRevocationChecker::kEnforceOcsp, &sources_,
                                kCrlLimit);
  Answer answer;
  // Called directly and not through run, since the answer is expected without any pass of the
  // loop.
  checker.check(&answer);
  EXPECT_EQ(answer.calls, 1);  // before check returned
  EXPECT_EQ(answer.outcome, kPass);
  EXPECT_TRUE(log.contains("Chain not revoked"));
  EXPECT_EQ(sources_.clientsMade, 0);
}

TEST_F(RevocationTest, CachedCrlServesForTwelveHours) {
  NEED_SOURCES();
  struct Step {
    int64_t afterMs;
    int downloads;  // of the user's CRL, in all
  };
  // The times add up: 0, then 11 hours, then 12 hours and one second, just past the life of a
  // cached CRL.
  const Step kSteps[] = {
      {0, 1},                   // fetched
      {11 * 3600 * 1000, 1},    // cached
      {3600 * 1000 + 1000, 2},  // past twelve hours: fetched again
  };
  const std::string path = "/inter.crl";
  // Other tests fetch the same list from the same server, so only the difference from here on
  // counts.
  int before = downloads(path);
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.afterMs);
    // Milliseconds to units of 100 ns: 11 hours are 39,600,000 ms, or 396,000,000,000 units.
    Sources::clock += s.afterMs * 10000;
    // The responder of "deadocsp" refuses connections, so each check has to fall back to the CRL.
    // All steps share sources_, which carries the cache from one to the next.
    LdapRevocationChecker checker(chain("deadocsp"), LdapRevocationChecker::kEnforce, &sources_,
                                  kCrlLimit);
    Answer answer;
    run(checker, answer);
    EXPECT_EQ(answer.outcome, kPass) << answer.message;
    // The server's log line may show up later than the answer, so wait for it. The exact
    // comparison afterwards also catches a download too many; in the cached step the wait ends at
    // once.
    io_test::runUntil(
        io::FdSelectManager::mainInstance(),
        [&] { return downloads(path) - before >= s.downloads; }, 5000);
    EXPECT_EQ(downloads(path) - before, s.downloads);
  }
}

TEST_F(RevocationTest, CachedOcspAnswerServesForFiveMinutes) {
  NEED_SOURCES();
  struct Step {
    int64_t afterMs;
    int requests;  // answered by the responder, in all
  };
  // Added up: 0, then 4 minutes, then 5 minutes and one second, just past the life of a cached
  // answer.
  const Step kSteps[] = {
      {0, 1},
      {4 * 60 * 1000, 1},
      {60 * 1000 + 1000, 2},
  };
  // The responder logs this text for a request it receives, so its log tells how many were not
  // served from the cache.
  auto requests = [&] {
    std::string log = readFile(dir_->path() + "/ocsp.log");
    int n = 0;
    for (size_t at = log.find("Received request"); at != std::string::npos;
         at = log.find("Received request", at + 1))
      n++;
    return n;
  };
  int before = requests();
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.afterMs);
    Sources::clock += s.afterMs * 10000;
    plattest::LogCapture log({"RevocationChecker"});
    LdapRevocationChecker checker(chain("good"), LdapRevocationChecker::kEnforceOcsp, &sources_,
                                  kCrlLimit);
    Answer answer;
    run(checker, answer);
    EXPECT_EQ(answer.outcome, kPass) << answer.message;
    // True in the middle step alone: the first has nothing cached yet, and the third finds the
    // answer expired and raises the count to 2.
    EXPECT_EQ(log.contains("Using cached OCSP response"), s.requests == 1 && s.afterMs > 0);
    io_test::runUntil(
        io::FdSelectManager::mainInstance(), [&] { return requests() - before >= s.requests; },
        5000);
    EXPECT_EQ(requests() - before, s.requests);
  }
}

TEST_F(RevocationTest, StalledResponderTimesOutOnTheClock) {
  NEED_SOURCES();
  struct Case {
    int mode;
    int outcome;
    const char* logged;
  };
  const Case kCases[] = {
      // The CRL it also names is not asked.
      {LdapRevocationChecker::kEnforceOcsp, kNotFetched,
       "Ran out of OCSP responders to try (aborting)"},
      {LdapRevocationChecker::kEnforce, kPass, "Ran out of OCSP responders to try (trying CRLs)"},
  };
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    // Time moves only as the test advances it, so the timeout is reached without waiting for it.
    zeltest::ScopedFakeClock clock;
    plattest::LogCapture log({"RevocationChecker"});
    Sources sources;
    LdapRevocationChecker checker(chain("stalled"), c.mode, &sources, kCrlLimit);
    Answer answer;
    checker.check(&answer);
    // The clock must not move before the request to the responder has begun, or its time limit
    // would start from the later time. The intermediate's CRL is fetched before that.
    io_test::runUntil(loop, [&] { return log.contains("Trying OCSP responder"); });
    io_test::runPasses(loop, 20);
    // One second short of the limit there must be no answer. The 1001 ms that follow lead to 1 ms
    // past it.
    clock.advanceMs(LdapRevocationChecker::kOcspTimeoutMs - 1000);
    io_test::runPasses(loop, 20);
    EXPECT_EQ(answer.calls, 0);
    clock.advanceMs(1001);
    io_test::runUntil(loop, [&] { return answer.calls > 0; });
    EXPECT_EQ(answer.outcome, c.outcome) << answer.message << "\n" << joined(log);
    EXPECT_TRUE(log.contains(c.logged));
    if (c.outcome == kNotFetched) {
      EXPECT_EQ(answer.message,
                "X.509 Error: Revocation information could not be fetched. Last error: Timed out "
                "fetching resource");
      // The full name of the user's list is sought, because the intermediate's own check does log
      // a CRL, root.crl, in this mode too.
      EXPECT_FALSE(
          log.contains("Trying CRL: http://127.0.0.1:" + std::to_string(httpPort_) + "/inter.crl"));
    }
  }
}

TEST_F(RevocationTest, DestroyedFromItsCallbackOrWithARequestInFlight) {
  NEED_SOURCES();
  {
    auto checker = std::make_unique<LdapRevocationChecker>(
        chain("good"), LdapRevocationChecker::kEnforce, &sources_, kCrlLimit);
    Answer answer;
    // The callback resets this pointer, so the checker is destroyed in the middle of delivering
    // its answer.
    answer.destroy = &checker;
    checker->check(&answer);
    io_test::runUntil(
        io::FdSelectManager::mainInstance(), [&] { return answer.calls > 0; }, 30000);
    EXPECT_EQ(checker, nullptr);
    EXPECT_EQ(answer.outcome, kPass);
  }
  {
    // A store of its own: the first one's cache would answer at once.
    Sources sources;
    Answer answer;
    auto checker = std::make_unique<LdapRevocationChecker>(
        chain("good"), LdapRevocationChecker::kEnforce, &sources, kCrlLimit);
    checker->check(&answer);
    EXPECT_EQ(answer.calls, 0);  // the root's CRL is on its way
    // Destroying the checker has to withdraw the request in flight; a reply reaching it later
    // would use freed memory.
    checker.reset();
    // Enough passes for the CRL server's reply to arrive, were anything still waiting for it.
    io_test::runPasses(io::FdSelectManager::mainInstance(), 50);
    EXPECT_EQ(answer.calls, 0);
  }
}

// A slapd holding the intermediate's CRL, readable only after a bind, and
// LdapApi bound to the system's libldap through a checked link.
struct CrlDirectory {
  // When something is missing the constructor returns early with slapd null and the reason in why,
  // and the test skips on that.
  explicit CrlDirectory(const std::string& crlFile) {
    if (!config.ok()) {
      why = config.whyNot();
      return;
    }
    if (!pubkeytest::TestSlapd::linkLdapLib(config.path())) {
      why = "the system's libldap";
      return;
    }
    // A setting of the whole process, so it has to be made before the first LDAP call and is taken
    // back in the destructor.
    pubKey::setLdapConfigDirForTests(config.path().c_str());
    std::string der = readFile(crlFile);
    pubkeytest::TestSlapd::Options options;
    // The class certificationAuthority requires all three attributes, so the entry carries an
    // authority list and a certificate although only the revocation list is read.
    options.ldif =
        "dn: cn=inter-ca,ou=cas,dc=zel,dc=test\nobjectClass: applicationProcess\n"
        "objectClass: certificationAuthority\ncn: inter-ca\n"
        "authorityRevocationList;binary:: AA==\n" +
        pubkeytest::TestSlapd::ldifBinary("certificateRevocationList;binary",
                                          std::vector<uint8_t>(der.begin(), der.end())) +
        "\n" +
        pubkeytest::TestSlapd::ldifBinary("cACertificate;binary",
                                          pubkeytest::TestSlapd::makeCertificate("/CN=inter-ca")) +
        "\n";
    slapd = pubkeytest::TestSlapd::start(options, why);
  }
  // Runs after an early return of the constructor as well. The setting is withdrawn before the
  // members, and with them the folder it names, are destroyed.
  ~CrlDirectory() { pubKey::setLdapConfigDirForTests(nullptr); }
  // The store's URL with the root DN's credentials.
  std::string storeUrl() const {
    // The "=" and "," of the DN are percent-encoded in the user part and read back as
    // cn=admin,dc=zel,dc=test. Needs a started slapd for its port.
    return "ldap://cn%3Dadmin%2Cdc%3Dzel%2Cdc%3Dtest:" +
           std::string(pubkeytest::TestSlapd::rootPassword()) +
           "@127.0.0.1:" + std::to_string(slapd->port()) + "/ou=people,dc=zel,dc=test";
  }
  // Declared before slapd, so the server is stopped before this folder goes.
  zeltest::TrustedDir config{"zel-ldaplib"};
  std::unique_ptr<pubkeytest::TestSlapd> slapd;
  std::string why;
};

TEST_F(RevocationTest, HostlessLdapCrlFromTheStoresServerWithItsCredentials) {
  NEED_SOURCES();
  CrlDirectory directory(dir_->path() + "/inter.crl");
  if (!directory.slapd) ZEL_SKIP_MISSING() << directory.why;
  struct Case {
    const char* user;
    int mode;
    int outcome;
  };
  const Case kCases[] = {
      {"ldapcrl", LdapRevocationChecker::kEnforce, kPass},
      {"ldapcrl", LdapRevocationChecker::kEnforceOcsp, kPass},  // names no OCSP responder
      {"ldaprevoked", LdapRevocationChecker::kCheckIfAvailable, kRevoked},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user);
    plattest::LogCapture log({"RevocationChecker"});
    Sources sources;
    // The CRL URL names no host, so server and credentials have to come from here. The entry is
    // readable only after a bind, so a check without them would not find the list.
    sources.storeUrl = directory.storeUrl();
    LdapRevocationChecker checker(chain(c.user), c.mode, &sources, kCrlLimit);
    Answer answer;
    run(checker, answer);
    EXPECT_EQ(answer.outcome, c.outcome) << answer.message << "\n" << joined(log);
    // One request, bound as the root DN: neither an anonymous attempt before it nor a second
    // connection after it.
    EXPECT_EQ(sources.bindUsers, std::vector<std::string>{pubkeytest::TestSlapd::rootDn()});
    EXPECT_EQ(sources.used, 1);
  }
}

struct CrlUrlCase {
  const char* crlUrl;
  const char* storeUrl;
  const char* host;  // null: the library's default server
  // -1 when no server is known, together with a null host.
  int port;
  const char* user;  // null: no credentials
  const char* password;
};
const CrlUrlCase kCrlUrls[] = {
    {"ldap:///cn=ca,dc=zel?certificateRevocationList;binary", "ldap://cn%3Dadmin:pw@dir.example/",
     "dir.example", 389, "cn=admin", "pw"},
    {"ldap://dir.example/cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example/", "dir.example", 389,
     "cn=admin", "pw"},
    {"ldap://dir.example:389/cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example/", "dir.example", 389,
     "cn=admin", "pw"},
    // Another host, port or scheme never sees the store's credentials.
    {"ldap://other.example/cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example/", "other.example", 389,
     nullptr, nullptr},
    {"ldap://dir.example:1389/cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example/", "dir.example", 1389,
     nullptr, nullptr},
    {"ldaps://dir.example:389/cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example/", "dir.example", 389,
     nullptr, nullptr},
    {"ldaps:///cn=ca?crl", "ldap://cn%3Dadmin:pw@dir.example:636/", "dir.example", 636, "cn=admin",
     "pw"},
    // An unreadable or missing store URL gives nothing.
    {"ldap:///cn=ca?crl", "http://cn%3Dadmin:pw@dir.example/", nullptr, -1, nullptr, nullptr},
    {"ldap:///cn=ca?crl", nullptr, nullptr, -1, nullptr, nullptr},
};

TEST(LdapCrlUrl, StoreCredentialsOnlyForTheStoresServer) {
  for (const CrlUrlCase& c : kCrlUrls) {
    SCOPED_TRACE(c.crlUrl + std::string(" with ") + (c.storeUrl ? c.storeUrl : "(none)"));
    pubKey::LdapUrl url;
    pubKey::resolveLdapCrlUrl(c.crlUrl, c.storeUrl, url);
    // EXPECT_STREQ takes two nulls as equal but null and "" as different, so the rows with null
    // demand that nothing was set.
    EXPECT_STREQ(url.host.get(), c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_STREQ(url.user.get(), c.user);
    EXPECT_STREQ(url.password.get(), c.password);
  }
}

TEST(LdapCrlUrl, RefusesUrlsThatNameNoSingleAttribute) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case kCases[] = {
      {"ldap://dir.example/?certificateRevocationList", "Distinguished name missing"},
      {"ldap://dir.example/cn=ca", "One attribute name required"},
      {"ldap://dir.example/cn=ca?a,b", "One attribute name required"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    pubKey::LdapUrl url;
    try {
      // Each URL shares the store's host, so the refusal comes from the missing name or attribute
      // and not from the server.
      pubKey::resolveLdapCrlUrl(c.url, "ldap://cn%3Dadmin:pw@dir.example/", url);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

TEST(RevocationChecker, FetchTimeLimitFollowsTheCrlLimit) {
  struct Case {
    int limit, seconds;
  };
  // The limit divided by 622592 bytes per second, rounded down, but at least 1: 26214400 / 622592
  // = 42.1 gives 42, and 622591 and 0 both give 1. The largest int gives 3449, so the calculation
  // must not overflow on the way.
  const Case kCases[] = {{26214400, 42}, {622592, 1},  {622591, 1},
                         {0, 1},         {1245184, 2}, {2147483647, 3449}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    // No check is started, so an empty chain and null sources are enough.
    LdapRevocationChecker checker({}, 1, nullptr, c.limit);
    EXPECT_EQ(checker.fetchTimeLimit(), c.seconds);
  }
}

}  // namespace
