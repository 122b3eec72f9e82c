// The verifier of local accounts against a real account made for the test,
// with its home in a temporary folder: where its keys come from, how its
// names share one cache entry, and the session the account layer makes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "SysauthTestUtil.h"
#include "TempDir.h"
#include "TestAccount.h"
#include "TestSlapd.h"
#include "TextsConn.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Base64.h"
#include "plat/Timer.h"
#include "pubKey/KeyId.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"
#include "pubKey/UserPublicKey.h"
#include "pubKey/svr/PubkeyVerifierUnix.h"
#include "rfb/ConnClose.h"
#include "sysauth/PamConversation.h"
#include "sysauth/UnixSession.h"

#undef ZEL_TEST_DATA_DIR
// Set before Fixtures.h is included, so that header sees this module's test data folder; the undef
// drops an earlier definition first.
#define ZEL_TEST_DATA_DIR ZEL_PUBKEY_TEST_DATA
#include "Fixtures.h"

namespace {

// Used just to decide whether the session test can run. The service files written there name their
// modules without a path.
const char* const kModuleDir = "/lib/x86_64-linux-gnu/security";

// Gives one key line without its line end, so a caller can still append options such as "
// advertize=1" before the newline.
std::string keyLine(const pubKey::UserPublicKey& key, const char* name) {
  pubKey::AuthorizedKey e = pubKey::AuthorizedKey::fromPublicKey(key, name, false);
  return e.format().str();
}

struct ClosingConn : kxauthtest::ClosingConn {
  ClosingConn() : kxauthtest::ClosingConn("PublicKey") {}
};

// Counts the answers apart from keeping the session, so a test can tell no answer at all from an
// answer that carries a null session.
struct Recorder : pubKey::PubkeyVerifierCallback {
  void verifyComplete(std::unique_ptr<kxauth::SSessionWithPerms> s,
                      const rfb::ConnClose*) override {
    calls++;
    session = std::move(s);
  }
  int calls = 0;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
};

// Members are destroyed in reverse order, so the account goes before the temporary folder that
// holds its home.
class UnixVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to make a test account";
    ASSERT_FALSE(dir.path().empty());
    // Others need search permission on this folder, or the test account could not reach its home
    // below it.
    chmod(dir.path().c_str(), 0755);
    home = dir / "home";
    // The home is only named here. makeDir creates it further down and fails if something already
    // exists at that path.
    account.emplace(home);
    if (!account->ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
    user = account->name();
    path = home + "/.zel/authorizedKeys";
    makeDir(home, 0755);
    makeDir(home + "/.zel", 0700);
    rsa.user.assign(user.c_str());
    rsa.rsaKey = pubKeyTest::rsaFixture("rsa2048");
    ec.user.assign(user.c_str());
    ec.ecKey = pubKeyTest::ecFixture("p256");
  }
  // The test runs as root, so a new folder would belong to root without the chown. A failed ASSERT
  // here leaves just this helper, not the test that called it.
  void makeDir(const std::string& p, mode_t mode) {
    ASSERT_EQ(mkdir(p.c_str(), mode), 0) << p;
    ASSERT_EQ(chown(p.c_str(), account->uid(), account->gid()), 0);
  }
  // Replaces the whole file, and the temporary stream closes before chown runs. The chmod comes
  // last because the umask limits the mode at creation: under 022 a new file starts as 0644,
  // whatever mode was asked for.
  void writeKeys(const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::trunc) << text;
    ASSERT_EQ(chown(path.c_str(), account->uid(), account->gid()), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // The cache is keyed by user id and not by the name asked for, so uid 1001 gives "uid:1001" for
  // each name that resolves to that account.
  std::string cacheKey() const { return "uid:" + std::to_string(account->uid()); }

  zeltest::TempDir dir;
  std::string home, user, path;
  std::optional<pubKeyTest::TestAccount> account;
  pubKey::UserPublicKey rsa, ec;
  pubKey::PubkeyVerifierUnix verifier;
  pubKey::KeyCache cache;
  plattest::LogCapture log{{"PubkeyVerifier"}};
};

}  // namespace

TEST_F(UnixVerifierTest, FileSourceIsOffByDefault) {
  writeKeys(keyLine(rsa, "laptop") + "\n");
  auto entry = verifier.getKeys(user.c_str(), cache);
  EXPECT_EQ(entry->first, cacheKey());
  EXPECT_TRUE(entry->second.empty());
  EXPECT_EQ(cache.size(), 1u);  // the empty list is cached too
  // This fragment belongs to the "Read ... from" line logged after a file was read. Its absence,
  // with a good key file in place, shows that the file gave nothing.
  EXPECT_FALSE(log.contains("from \"")) << log.all();
}

TEST_F(UnixVerifierTest, KeysFromTheAccountsOwnFile) {
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  ASSERT_TRUE(files.ok());
  // Neither the process's HOME nor its profile folder counts.
  zeltest::TempDir elsewhere;
  zeltest::ScopedEnv env("HOME", elsewhere.path().c_str());
  zeltest::ScopedEnv profile("ZEL_PROFILE_DIR", elsewhere.path().c_str());
  writeKeys(keyLine(rsa, "laptop") + "\n" + keyLine(ec, "phone") + " advertize=1\n");
  auto entry = verifier.getKeys(user.c_str(), cache);
  ASSERT_EQ(entry->second.size(), 2u);
  EXPECT_STREQ(entry->second[0].name.get(), "laptop");
  EXPECT_TRUE(entry->second[1].advertize);
  EXPECT_TRUE(
      log.has("PubkeyVerifier: Read 2 key(s) for user \"" + user + "\" from \"" + path + "\""))
      << log.all();
  EXPECT_STREQ(pubKey::userProfileDir(home.c_str()).str(), (home + "/.zel").c_str());
}

TEST_F(UnixVerifierTest, NamesOfOneAccountShareItsEntry) {
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  zeltest::ScopedParam search("BasicNameSearch", "1");
  ASSERT_TRUE(search.ok());
  writeKeys(keyLine(rsa, "laptop") + "\n");
  auto first = verifier.getKeys(user.c_str(), cache);
  // The file changes, but the second name reads the cache.
  writeKeys("");
  const std::string realmName = user + "@EXAMPLE.ORG";
  auto second = verifier.getKeys(realmName.c_str(), cache);
  // Equal iterators mean the very same cache element, not just equal lists. The one key still in
  // it can only be the cached one, as the file is empty by now.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->second.size(), 1u);
  EXPECT_TRUE(log.has("PubkeyVerifier: Found 1 key(s) for user \"" + realmName +
                      "\" using cache for \"" + cacheKey() + "\""))
      << log.all();
  // Without the name search the realm form is no account.
  zeltest::ScopedParam plain("BasicNameSearch", "0");
  // The account's entry is still cached at this point, so the throw shows that a name has to
  // resolve to an account before the cache can answer.
  EXPECT_THROW(verifier.getKeys(realmName.c_str(), cache), plat::Exception);
  EXPECT_THROW(verifier.getKeys("zel-no-such-account", cache), plat::Exception);
}

TEST_F(UnixVerifierTest, FilesThatGiveNoKeys) {
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  struct Case {
    const char* what;
    mode_t mode;  // 0: no file
    std::string logLine;
  };
  // The two modes differ from the accepted 0600 by a write bit for others than the owner: 0660
  // includes 0020, and 0602 includes 0002.
  const Case cases[] = {
      {"missing", 0, path + " file not found"},
      {"writable by group", 0660, path + ": permissions are not restrictive enough"},
      {"writable by others", 0602, path + ": permissions are not restrictive enough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a file. In the first there is nothing to remove, and the failure of
    // unlink is ignored.
    unlink(path.c_str());
    if (c.mode) writeKeys(keyLine(rsa, "planted") + "\n", c.mode);
    // The empty list of the case before is cached under the same user id and would answer this one
    // without a look at the file.
    cache.clear();
    // Both permission cases expect the same text, so a line left from the second case would let
    // the third pass.
    log.clear();
    EXPECT_TRUE(verifier.getKeys(user.c_str(), cache)->second.empty());
    EXPECT_TRUE(log.has("PubkeyVerifier: File-based public key lookup failed: " + c.logLine))
        << log.all();
  }
}

// Another account's file linked into this account's folder must not count,
// nor a file only root could read.
TEST_F(UnixVerifierTest, ALinkCannotLendAnotherFilesKeys) {
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  // The target lies outside the account's home and belongs to root. This process runs as root and
  // could read it, so the refusal has to come from the check for a link, not from a failed open.
  const std::string target = dir / "rootsKeys";
  std::ofstream(target) << keyLine(rsa, "root's") << "\n";
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_TRUE(verifier.getKeys(user.c_str(), cache)->second.empty());
  EXPECT_TRUE(log.has("PubkeyVerifier: File-based public key lookup failed: " + path +
                      ": is a symbolic link"))
      << log.all();
}

TEST_F(UnixVerifierTest, SessionsThroughTheAccountLayer) {
  for (const char* m : {"pam_permit.so", "pam_deny.so"})
    if (access((std::string(kModuleDir) + "/" + m).c_str(), R_OK) != 0)
      ZEL_SKIP_MISSING() << "the PAM modules of libpam-modules are not installed";
  zeltest::TempDir pamDir;
  // The file's name is the service name that PamApplicationName selects below. Both services use
  // the same account and key, so the account rule alone decides between the two outcomes.
  std::ofstream(pamDir / "zeltest") << "account required pam_permit.so\n";
  std::ofstream(pamDir / "zeltest.deny") << "account required pam_deny.so\n";
  sysauth::setPamConfDir(pamDir.path().c_str());
  sysauthtest::ListInForce list((user + ":f").c_str());
  sysauthtest::SyslogCapture syslog;
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  writeKeys(keyLine(rsa, "laptop") + "\n");
  // The account rules answer on the loop.
  io::FdSelectManager loop(true);
  struct Case {
    const char* service;
    bool allowed;
  };
  for (const Case& c : {Case{"zeltest", true}, Case{"zeltest.deny", false}}) {
    SCOPED_TRACE(c.service);
    zeltest::ScopedParam service("PamApplicationName", c.service);
    ASSERT_TRUE(service.ok());
    ClosingConn conn;
    Recorder done;
    cache.clear();
    // No signature is involved: the key is handed over as already presented, and it matches the
    // "laptop" line in the file. conn and done are passed as plain pointers and must live until
    // the answer.
    verifier.beginSession(&conn, rsa, cache, &done);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops at the first of three events: an answer, a close or the deadline, so a lost answer
    // fails the checks below instead of hanging the test.
    while (done.calls == 0 && conn.closes.empty() && std::chrono::steady_clock::now() < end)
      loop.processEvents(20);
    if (c.allowed) {
      ASSERT_EQ(done.calls, 1);
      ASSERT_TRUE(done.session);
      auto* session = dynamic_cast<sysauth::UnixSession*>(done.session.get());
      ASSERT_TRUE(session);
      EXPECT_EQ(session->name.str(), user);
      ASSERT_EQ(session->texts.size(), 1u);
      EXPECT_STREQ(session->texts[0].str(), "PublicKey");
      EXPECT_TRUE(conn.closes.empty());
    } else {
      // The refusal closes the connection; the method hears nothing.
      EXPECT_EQ(done.calls, 0);
      ASSERT_EQ(conn.closes.size(), 1u);
      // With position 0, rfind can match only at the start, so this is a prefix test: it yields 0
      // for "AuthDenied: ..." and npos otherwise.
      EXPECT_EQ(conn.closes[0].rfind("AuthDenied: ", 0), 0u) << conn.closes[0];
    }
  }
  sysauth::setPamConfDir(nullptr);
}

namespace {

// The tests start the timer once and expect at least five ticks, so they depend on the true
// returned here to keep it repeating.
struct Ticks : plat::Timer::Callback {
  bool handleTimeout(plat::Timer*) override {
    count++;
    return true;
  }
  int count = 0;
};

}  // namespace

// A directory that takes connections and never answers: the look-up waits
// off the loop, which goes on serving its timers, and ends at the search's
// time limit with the file's keys.
TEST_F(UnixVerifierTest, ASilentDirectoryHoldsNoLoop) {
  zeltest::TrustedDir config("zel-ldaplib");
  if (!config.ok()) ZEL_SKIP_MISSING() << config.whyNot();
  if (!pubkeytest::TestSlapd::linkLdapLib(config.path()))
    ZEL_SKIP_MISSING() << "libldap (Debian package libldap-2.5-0) is not installed";
  pubKey::setLdapConfigDirForTests(config.path().c_str());
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the kernel pick a free one. getsockname reads it back into the
  // same structure for the directory's URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections into the backlog without an accept, so the client connects
  // normally and then waits for a reply that never comes.
  ASSERT_EQ(listen(listener, 4), 0);  // never accepted, never answered
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::ofstream(dir / "roots.pem").flush();  // an empty file holds no roots
  zeltest::ScopedParam security("LdapSecurity", "None");
  zeltest::ScopedParam trust("LdapCertificateTrustStore",
                             ("file://" + (dir / "roots.pem")).c_str());
  zeltest::ScopedParam inter("LdapCertificateIntermediateStore", "");
  zeltest::ScopedParam users(
      "LdapCertificateUserStore",
      ("ldap://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/dc=zel,dc=test").c_str());
  zeltest::ScopedParam files("_EnablePublicKeyFiles", "1");
  writeKeys(keyLine(rsa, "laptop") + "\n");
  // Keeps the wait far below the 60-second deadline of the loops that follow. The 0 at the end of
  // the test undoes it.
  pubKey::setLdapCertSearchTimeLimitForTests(1);
  {
    io::FdSelectManager loop(true);
    Ticks ticks;
    plat::Timer tick(&ticks);
    tick.start(20);
    bool answered = false;
    int ticksBefore = -1;
    size_t keys = 0;
    // The callback refers to locals of this block. The request is declared after them, so it is
    // destroyed first and they outlive it.
    auto request = verifier.beginGetKeys(
        user.c_str(), cache, [&](pubKey::KeyCache::iterator entry, std::exception_ptr error) {
          answered = true;
          ticksBefore = ticks.count;
          EXPECT_FALSE(error);
          if (!error) keys = entry->second.size();
        });
    EXPECT_FALSE(answered) << "answered inside the call";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < end)
      loop.processEvents(20);
    ASSERT_TRUE(answered);
    // Ticks are 20 ms apart, so five mean that the loop ran for about 100 ms while the look-up
    // waited. A look-up that blocked the loop would leave the count near zero.
    EXPECT_GE(ticksBefore, 5);
    EXPECT_EQ(keys, 1u);
    EXPECT_TRUE(log.contains("LDAP-based public key lookup failed: ldap_result")) << log.all();
  }
  {
    // A signature attempt's own look-up waits the same way, and leaves the
    // keys where the attempt's session finds them without a search.
    io::FdSelectManager loop(true);
    Ticks ticks;
    plat::Timer tick(&ticks);
    tick.start(20);
    // The fixture's cache already holds this account's entry from the block above and would answer
    // without any search.
    pubKey::KeyCache attemptCache;
    bool found = false;
    int ticksBefore = -1;
    auto request = verifier.beginFindKeys(user.c_str(), attemptCache, [&] {
      found = true;
      ticksBefore = ticks.count;
    });
    EXPECT_FALSE(found) << "answered inside the call";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!found && std::chrono::steady_clock::now() < end)
      loop.processEvents(20);
    ASSERT_TRUE(found);
    EXPECT_GE(ticksBefore, 5);
    // The count is checked first because operator[] would insert an empty list for a missing key.
    ASSERT_EQ(attemptCache.count(cacheKey()), 1u);
    EXPECT_EQ(attemptCache[cacheKey()].size(), 1u);
    // The searches before this left their failure lines in the log. Once it is cleared, such a
    // line could come only from fetchKeys searching again.
    log.clear();
    EXPECT_EQ(verifier.fetchKeys(user.c_str(), nullptr, attemptCache).size(), 1u);
    EXPECT_FALSE(log.contains("LDAP-based public key lookup failed")) << log.all();
  }
  pubKey::setLdapCertSearchTimeLimitForTests(0);
  pubKey::setLdapConfigDirForTests(nullptr);
  // The listener stays open through both blocks, since each look-up needs a port that still takes
  // connections.
  close(listener);
}
