// The verifier's logic over a key source of the test's own: which offered
// keys count, which keys are advertised, and how a presented key becomes a
// session, is refused, or waits for its revocation check.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TextsConn.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "pubKey/KeyId.h"
#include "pubKey/UserPublicKey.h"
#include "pubKey/svr/PubkeyVerifierBase.h"
#include "rfb/ConnClose.h"

#undef ZEL_TEST_DATA_DIR
#define ZEL_TEST_DATA_DIR ZEL_PUBKEY_TEST_DATA
#include "Fixtures.h"

namespace {

using pubKey::AuthorizedKey;
using pubKey::UserKeyId;
using pubKey::UserPublicKey;

// Accounts by name (several names may share a uid) and their keys by uid.
class FakeVerifier : public pubKey::PubkeyVerifierBase {
 public:
  pubKey::KeyCache::iterator getKeys(const char* user, pubKey::KeyCache& cache) override {
    lookups[user]++;
    auto account = uids.find(user);
    if (account == uids.end()) throw plat::Exception(plat::kFmt, "no account %s", user);
    std::string key = "uid:" + std::to_string(account->second);
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit;
    reads[account->second]++;
    return cache.emplace(key, keys[account->second]).first;
  }
  // Answers at once.
  std::unique_ptr<SessionStart> beginNewSession(const char* user, const char* method,
                                                SessionDone done) override {
    sessionsMade++;
    if (refusal) {
      done(nullptr, std::make_exception_ptr(kxauth::AuthDenied("Access is denied")));
    } else if (failure) {
      done(nullptr, std::make_exception_ptr(plat::ExceptionFmt("account of %s unreadable", user)));
    } else {
      auto s = std::make_unique<kxauth::SSessionWithPerms>();
      s->name.assign(user);
      s->texts.emplace_back(method);
      done(std::move(s), nullptr);
    }
    return nullptr;
  }

  // With deferLookups a look-up answers when the test runs it from pending.
  struct Lookup : KeysRequest {
    explicit Lookup(int& dropped) : dropped(dropped) {}
    ~Lookup() override {
      if (!*answered) dropped++;
    }
    int& dropped;
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);
  };
  std::unique_ptr<KeysRequest> beginGetKeys(const char* user, pubKey::KeyCache& cache,
                                            KeysDone done) override {
    if (!deferLookups) return PubkeyVerifierBase::beginGetKeys(user, cache, std::move(done));
    auto request = std::make_unique<Lookup>(droppedLookups);
    pending.push_back([this, name = std::string(user), &cache, done = std::move(done),
                       answered = request->answered] {
      *answered = true;
      pubKey::KeyCache::iterator entry = cache.end();
      std::exception_ptr error;
      try {
        entry = getKeys(name.c_str(), cache);
      } catch (plat::Exception&) {
        error = std::current_exception();
      }
      done(entry, error);
    });
    return request;
  }
  // Runs the oldest waiting look-up; false when none waits.
  bool answerOne() {
    if (pending.empty()) return false;
    std::function<void()> next = std::move(pending.front());
    pending.pop_front();
    next();
    return true;
  }

  bool deferLookups = false;
  std::deque<std::function<void()>> pending;
  int droppedLookups = 0;
  std::map<std::string, long> uids;
  std::map<long, std::vector<AuthorizedKey>> keys;
  std::map<std::string, int> lookups;
  std::map<long, int> reads;
  int sessionsMade = 0;
  bool refusal = false;
  bool failure = false;
};

struct ClosingConn : kxauthtest::ClosingConn {
  ClosingConn() : kxauthtest::ClosingConn("PublicKey") {}
};

struct Recorder : pubKey::PubkeyVerifierCallback {
  void verifyComplete(std::unique_ptr<kxauth::SSessionWithPerms> session,
                      const rfb::ConnClose* reason) override {
    calls++;
    user = session ? session->name.str() : "";
    method = session && !session->texts.empty() ? session->texts[0].str() : "";
    this->reason = reason ? std::string(reason->type()) + ": " + reason->message() : "";
  }
  int calls = 0;
  std::string user, method, reason;
};

enum Answer { kNotRevoked, kRevoked, kCheckFailed };

// Answers inside check, or when the test says so; counts the living ones.
struct Checker : pubKey::PubkeyRevocationChecker {
  Checker(bool sync, Answer answer, int* alive) : sync(sync), answer(answer), alive(alive) {
    ++*alive;
  }
  ~Checker() override { --*alive; }
  void check(pubKey::PubkeyRevocationCheckerCallback* cb) override {
    checks++;
    callback = cb;
    if (sync) reply();
  }
  void reply() {
    pubKey::PubkeyRevocationCheckerCallback* cb = callback;
    callback = nullptr;
    if (answer == kNotRevoked) {
      cb->revocationResult(nullptr);
    } else if (answer == kRevoked) {
      kxauth::AuthFailure revoked("Certificate revoked");
      cb->revocationResult(&revoked);
    } else {
      plat::Exception failed("OCSP responder unreachable");
      cb->revocationResult(&failed);
    }
  }
  bool sync;
  Answer answer;
  int* alive;
  int checks = 0;
  pubKey::PubkeyRevocationCheckerCallback* callback = nullptr;
};

UserPublicKey presented(const char* user, const std::string& which) {
  UserPublicKey k;
  k.user.assign(user);
  if (which == "rsa2048")
    k.rsaKey = pubKeyTest::rsaFixture(which);
  else
    k.ecKey = pubKeyTest::ecFixture(which);
  return k;
}

AuthorizedKey bySha(const UserPublicKey& key, bool advertize = false) {
  AuthorizedKey e;
  e.sha256Id = key.keyId(pubKey::kSha256KeyId).sha256Id;
  e.advertize = advertize;
  return e;
}

AuthorizedKey bySpki(const UserPublicKey& key, bool advertize = false) {
  AuthorizedKey e;
  e.spkiSha1Id = key.keyId(pubKey::kSpkiSha1KeyId).spkiSha1Id;
  e.advertize = advertize;
  return e;
}

plat::SharedPtr<UserKeyId> offer(const UserPublicKey& key, int kind, const char* user) {
  plat::SharedPtr<UserKeyId> id(new UserKeyId(key.keyId(kind)));
  id->user.assign(user);
  return id;
}

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { v.uids = {{"alice", 1001}, {"alice@EXAMPLE.ORG", 1001}, {"bob", 1002}}; }
  FakeVerifier v;
  pubKey::KeyCache cache;
  ClosingConn conn;
  Recorder done;
  UserPublicKey rsa = presented("alice", "rsa2048");
  UserPublicKey ec = presented("alice", "p256");
  plattest::LogCapture log{{"PubkeyVerifier"}};
};

}  // namespace

TEST_F(VerifierTest, OfferedKeysThatCount) {
  v.keys[1001] = {bySpki(ec), bySha(rsa)};
  struct Case {
    const char* what;
    plat::SharedPtr<UserKeyId> id;
    bool counts;
  };
  plat::SharedPtr<UserKeyId> shortId = offer(rsa, pubKey::kSha256KeyId, "alice");
  shortId->sha256Id.assign(shortId->sha256Id.data(), 31);
  plat::SharedPtr<UserKeyId> longId = offer(rsa, pubKey::kSha256KeyId, "alice");
  std::string longer(reinterpret_cast<const char*>(longId->sha256Id.data()), 32);
  longer += '\0';
  longId->sha256Id.assign(reinterpret_cast<const unsigned char*>(longer.data()), 33);
  plat::SharedPtr<UserKeyId> bothRsa = offer(rsa, pubKey::kSha256KeyId, "alice");
  bothRsa->spkiSha1Id = rsa.keyId(pubKey::kSpkiSha1KeyId).spkiSha1Id;
  const Case cases[] = {
      {"sha-256 of a key registered by it", offer(rsa, pubKey::kSha256KeyId, "alice"), true},
      {"spki of a key registered by sha-256", offer(rsa, pubKey::kSpkiSha1KeyId, "alice"), false},
      {"spki of a key registered by spki", offer(ec, pubKey::kSpkiSha1KeyId, "alice"), true},
      {"sha-256 of a key registered by spki", offer(ec, pubKey::kSha256KeyId, "alice"), false},
      {"another name of the account", offer(rsa, pubKey::kSha256KeyId, "alice@EXAMPLE.ORG"), true},
      {"another account", offer(rsa, pubKey::kSha256KeyId, "bob"), false},
      {"no account", offer(rsa, pubKey::kSha256KeyId, "mallory"), false},
      {"31 bytes of the identifier", shortId, false},
      {"the identifier and one byte more", longId, false},
      {"both identifiers", bothRsa, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<plat::SharedPtr<UserKeyId>> result = v.queryKeys({c.id}, nullptr, cache);
    ASSERT_EQ(result.size(), c.counts ? 1u : 0u);
    if (c.counts) {
      EXPECT_EQ(result[0].get(), c.id.get());  // the record itself
    }
  }
}

TEST_F(VerifierTest, EachNameIsResolvedOnceAQueryAndEachAccountReadOnce) {
  v.keys[1001] = {bySha(rsa)};
  std::vector<plat::SharedPtr<UserKeyId>> offered = {
      offer(rsa, pubKey::kSha256KeyId, "alice"), offer(ec, pubKey::kSha256KeyId, "alice"),
      offer(rsa, pubKey::kSha256KeyId, "alice@EXAMPLE.ORG"),
      offer(rsa, pubKey::kSha256KeyId, "mallory"), offer(ec, pubKey::kSha256KeyId, "mallory")};
  for (int query = 1; query <= 2; query++) {
    SCOPED_TRACE(query);
    std::vector<plat::SharedPtr<UserKeyId>> result = v.queryKeys(offered, "mallory", cache);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].get(), offered[0].get());
    EXPECT_EQ(result[1].get(), offered[2].get());
    EXPECT_EQ(v.lookups["alice"], query);
    EXPECT_EQ(v.lookups["alice@EXAMPLE.ORG"], query);
    EXPECT_EQ(v.lookups["mallory"], query);  // also for the advertised keys
    EXPECT_EQ(v.reads[1001], 1);             // the key cache outlives the query
  }
  EXPECT_EQ(cache.count("uid:1001"), 1u);
  EXPECT_TRUE(
      log.has("PubkeyVerifier: Unable to fetch keys for user \"mallory\": no account "
              "mallory"));
}

// A query costs at most kMaxQueryAccounts look-ups, however many names it
// sends; the names first seen are the ones looked up.
TEST_F(VerifierTest, AQueryLooksUpABoundedNumberOfAccounts) {
  v.keys[1001] = {bySha(rsa)};
  std::vector<plat::SharedPtr<UserKeyId>> offered;
  for (int i = 0; i < 40; i++)
    offered.push_back(offer(ec, pubKey::kSha256KeyId, ("user" + std::to_string(i)).c_str()));
  offered.push_back(offer(rsa, pubKey::kSha256KeyId, "alice"));
  std::vector<plat::SharedPtr<UserKeyId>> result = v.queryKeys(offered, "bob", cache);
  EXPECT_TRUE(result.empty());
  size_t lookups = 0;
  for (const auto& [name, n] : v.lookups)
    lookups += size_t(n);
  EXPECT_EQ(lookups, pubKey::PubkeyVerifierBase::kMaxQueryAccounts);
  EXPECT_EQ(v.lookups.count("user0"), 1u);
  EXPECT_EQ(v.lookups.count("alice"), 0u);
  EXPECT_EQ(v.lookups.count("bob"), 0u);
  // A query within the bound finds what it names.
  offered.erase(offered.begin(), offered.end() - 1);
  result = v.queryKeys(offered, nullptr, cache);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].get(), offered[0].get());
}

TEST_F(VerifierTest, AdvertisedKeysOfTheNamedUser) {
  UserPublicKey p384 = presented("alice", "p384");
  v.keys[1001] = {bySha(rsa, true), bySpki(ec, true), bySha(p384, false)};
  v.keys[1002] = {bySha(rsa, true)};
  struct Case {
    const char* what;
    std::vector<plat::SharedPtr<UserKeyId>> offered;
    const char* user;
    std::vector<std::string> expected;  // "user sha|spki key" in order
  };
  const Case cases[] = {
      {"nothing offered", {}, "alice", {"alice sha rsa", "alice spki ec"}},
      {"no user named", {}, nullptr, {}},
      {"already offered under the name",
       {offer(rsa, pubKey::kSha256KeyId, "alice")},
       "alice",
       {"alice sha rsa", "alice spki ec"}},
      {"offered under another name",
       {offer(rsa, pubKey::kSha256KeyId, "bob")},
       "alice",
       {"bob sha rsa", "alice sha rsa", "alice spki ec"}},
      {"offered spki of an spki entry",
       {offer(ec, pubKey::kSpkiSha1KeyId, "alice")},
       "alice",
       {"alice spki ec", "alice sha rsa"}},
      {"a user without keys", {}, "mallory", {}},
  };
  auto describe = [&](const UserKeyId& id) {
    std::string kind = id.sha256Id.empty() ? "spki" : "sha";
    std::string key = "?";
    for (auto& [name, k] :
         {std::pair<const char*, UserPublicKey*>{"rsa", &rsa}, {"ec", &ec}, {"p384", &p384}}) {
      UserKeyId mine = k->keyId(kind == "sha" ? pubKey::kSha256KeyId : pubKey::kSpkiSha1KeyId);
      const auto& a = kind == "sha" ? mine.sha256Id : mine.spkiSha1Id;
      const auto& b = kind == "sha" ? id.sha256Id : id.spkiSha1Id;
      if (pubKeyTest::toHex(a) == pubKeyTest::toHex(b)) key = name;
    }
    return std::string(id.user.str()) + " " + kind + " " + key;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& id : v.queryKeys(c.offered, c.user, cache))
      got.push_back(describe(*id));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(VerifierTest, PresentedKeys) {
  struct Case {
    const char* what;
    std::vector<AuthorizedKey> entries;
    const char* keyName;  // presented key
    const char* user;
    bool authorized;
    std::string logLine;
  };
  UserPublicKey other = presented("alice", "p384");
  std::string rsaText = pubKey::keyIdText(rsa.keyId(pubKey::kSha256KeyId)).str();
  std::string ecText = pubKey::keyIdText(ec.keyId(pubKey::kSha256KeyId)).str();
  std::string ecSpkiText = pubKey::keyIdText(ec.keyId(pubKey::kSpkiSha1KeyId)).str();
  ASSERT_EQ(ecSpkiText.rfind("SPKI-SHA-1:", 0), 0u);
  ASSERT_EQ(ecSpkiText.size(), std::string("SPKI-SHA-1:").size() + 16 + 3);
  const Case cases[] = {
      {"by sha-256",
       {bySha(other), bySha(rsa)},
       "rsa2048",
       "alice",
       true,
       "Authorized user \"alice\" with key \"" + rsaText + "\""},
      {"by spki alone",
       {bySpki(ec)},
       "p256",
       "alice",
       true,
       "Authorized user \"alice\" with key \"" + ecSpkiText + "\""},
      {"another name of the account",
       {bySha(rsa)},
       "rsa2048",
       "alice@EXAMPLE.ORG",
       true,
       "Authorized user \"alice@EXAMPLE.ORG\" with key \"" + rsaText + "\""},
      {"unregistered",
       {bySha(other)},
       "p256",
       "alice",
       false,
       "Key \"" + ecText + "\" not authorised for user \"alice\""},
      {"no account",
       {bySha(rsa)},
       "rsa2048",
       "mallory",
       false,
       "Key \"" + rsaText + "\" not authorised for user \"mallory\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.keys[1001] = c.entries;
    cache.clear();
    log.clear();
    Recorder r;
    UserPublicKey key = presented(c.user, c.keyName);
    v.beginSession(&conn, key, cache, &r);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.user, c.authorized ? c.user : "");
    EXPECT_EQ(r.method, c.authorized ? "PublicKey" : "");
    EXPECT_EQ(r.reason, "");
    EXPECT_TRUE(log.has("PubkeyVerifier: " + c.logLine)) << log.all();
    if (c.authorized) {
      EXPECT_TRUE(log.hasTextStarting("Bypassing revocation checks for key \"" +
                                      std::string(pubKey::keyIdText(key.keyId(1)).str())));
    }
    EXPECT_TRUE(v.sessions.empty());
  }
  EXPECT_TRUE(conn.closes.empty());
}

TEST_F(VerifierTest, RevocationAnswers) {
  struct Case {
    const char* what;
    bool sync;
    Answer answer;
    int calls;
    std::string user, reason, close, logLine;
  };
  std::string rsaText = pubKey::keyIdText(rsa.keyId(pubKey::kSha256KeyId)).str();
  const std::string authError = "AuthError: ";
  const Case cases[] = {
      {"not revoked at once", true, kNotRevoked, 1, "alice", "", "", "Authorized user"},
      {"not revoked later", false, kNotRevoked, 1, "alice", "", "", "Authorized user"},
      {"revoked at once", true, kRevoked, 1, "", "AuthFailure: Certificate revoked", "",
       "Key \"" + rsaText + "\" for user \"alice\" failed revocation check: Certificate revoked"},
      {"revoked later", false, kRevoked, 1, "", "AuthFailure: Certificate revoked", "",
       "Key \"" + rsaText + "\" for user \"alice\" failed revocation check: Certificate revoked"},
      {"check failed", false, kCheckFailed, 0, "", "", "AuthError",
       "Failed to check revocation of key \"" + rsaText +
           "\" for user \"alice\": OCSP responder unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int alive = 0;
    {
      pubKey::KeyCache keyCache;
      AuthorizedKey entry = bySha(rsa);
      auto* checker = new Checker(c.sync, c.answer, &alive);
      entry.revocationChecker.reset(checker);
      v.keys[1001] = {entry};
      entry = AuthorizedKey();
      ClosingConn cn;
      Recorder r;
      log.clear();
      v.beginSession(&cn, rsa, keyCache, &r);
      EXPECT_EQ(checker->checks, 1);
      if (!c.sync) {
        // Waiting: the session sits in the map, nothing has been answered.
        EXPECT_EQ(r.calls, 0);
        ASSERT_EQ(v.sessions.size(), 1u);
        EXPECT_EQ(v.sessions.begin()->first, &cn);
        checker->reply();
      }
      EXPECT_TRUE(v.sessions.empty());
      EXPECT_EQ(r.calls, c.calls);
      EXPECT_EQ(r.user, c.user);
      EXPECT_EQ(r.reason, c.reason);
      ASSERT_EQ(cn.closes.size(), c.close.empty() ? 0u : 1u);
      if (!c.close.empty()) {
        EXPECT_EQ(cn.closes[0].rfind(c.close + ": ", 0), 0u) << cn.closes[0];
      }
      EXPECT_TRUE(log.hasTextStarting(c.logLine)) << log.all();
      v.keys.erase(1001);
    }
    EXPECT_EQ(alive, 0);
  }
}

// A check that answers from inside check must find its session registered.
TEST_F(VerifierTest, SynchronousAnswerFindsItsSession) {
  struct Probe : Checker {
    Probe(FakeVerifier* v, int* alive) : Checker(true, kNotRevoked, alive), v(v) {}
    void check(pubKey::PubkeyRevocationCheckerCallback* cb) override {
      sawSession = v->sessions.size() == 1 && v->sessions.begin()->second.get() == cb;
      Checker::check(cb);
    }
    FakeVerifier* v;
    bool sawSession = false;
  };
  int alive = 0;
  AuthorizedKey entry = bySha(rsa);
  auto* probe = new Probe(&v, &alive);
  entry.revocationChecker.reset(probe);
  v.keys[1001] = {entry};
  v.beginSession(&conn, rsa, cache, &done);
  EXPECT_TRUE(probe->sawSession);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.user, "alice");
  // The checker counts itself in alive, which ends with this test body.
  v.keys.erase(1001);
  cache.clear();
  entry.revocationChecker.reset();
  EXPECT_EQ(alive, 0);
}

// Look-ups that answer later give the answers of the synchronous ones: one
// at a time, in the query's order, within its bound.
TEST_F(VerifierTest, LookUpsAnsweredLater) {
  v.keys[1001] = {bySha(rsa)};
  v.deferLookups = true;
  {
    SCOPED_TRACE("query");
    std::vector<plat::SharedPtr<UserKeyId>> offered = {
        offer(rsa, pubKey::kSha256KeyId, "alice"), offer(ec, pubKey::kSha256KeyId, "alice"),
        offer(rsa, pubKey::kSha256KeyId, "alice@EXAMPLE.ORG"),
        offer(rsa, pubKey::kSha256KeyId, "mallory")};
    std::optional<std::vector<plat::SharedPtr<UserKeyId>>> result;
    auto request = v.beginQueryKeys(
        offered, "mallory", cache,
        [&](std::vector<plat::SharedPtr<UserKeyId>> keys) { result = std::move(keys); });
    ASSERT_TRUE(request);
    int answered = 0;
    while (!result) {
      ASSERT_EQ(v.pending.size(), 1u) << "look-ups one at a time";
      ASSERT_TRUE(v.answerOne());
      answered++;
    }
    EXPECT_EQ(answered, 3);  // alice, alice@EXAMPLE.ORG, mallory
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].get(), offered[0].get());
    EXPECT_EQ((*result)[1].get(), offered[2].get());
    EXPECT_EQ(v.reads[1001], 1);
  }
  {
    SCOPED_TRACE("bounded");
    std::vector<plat::SharedPtr<UserKeyId>> offered;
    for (int i = 0; i < 40; i++)
      offered.push_back(offer(ec, pubKey::kSha256KeyId, ("user" + std::to_string(i)).c_str()));
    bool answered = false;
    auto request = v.beginQueryKeys(
        offered, "bob", cache, [&](std::vector<plat::SharedPtr<UserKeyId>>) { answered = true; });
    size_t lookups = 0;
    while (v.answerOne())
      lookups++;
    EXPECT_TRUE(answered);
    EXPECT_EQ(lookups, pubKey::PubkeyVerifierBase::kMaxQueryAccounts);
  }
}

TEST_F(VerifierTest, EndSessionWhileTheCheckRuns) {
  int alive = 0;
  Checker* checker = nullptr;
  {
    pubKey::KeyCache keyCache;
    {
      AuthorizedKey entry = bySha(rsa);
      checker = new Checker(false, kNotRevoked, &alive);
      entry.revocationChecker.reset(checker);
      v.keys[1001] = {entry};
    }
    v.beginSession(&conn, rsa, keyCache, &done);
    ASSERT_EQ(v.sessions.size(), 1u);
    v.keys.clear();
    v.endSession(&conn);
    EXPECT_TRUE(v.sessions.empty());
    EXPECT_EQ(alive, 1);  // the key cache still shares the checker
    v.endSession(&conn);  // nothing left: no effect
  }
  // Released with the cache: no answer can come any more.
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(done.calls, 0);
  EXPECT_TRUE(conn.closes.empty());
}

TEST_F(VerifierTest, AccountFailuresCloseTheConnectionWithoutCallback) {
  struct Case {
    const char* what;
    bool refusal, failure, withChecker;
    std::string close, logLine;
  };
  const Case cases[] = {
      {"refused", true, false, false, "AuthDenied: Access is denied", ""},
      {"refused after the check", true, false, true, "AuthDenied: Access is denied", ""},
      {"failed", false, true, false, "AuthError: ", "Auth error: account of alice unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int alive = 0;
    AuthorizedKey entry = bySha(rsa);
    if (c.withChecker) entry.revocationChecker.reset(new Checker(false, kNotRevoked, &alive));
    v.keys[1001] = {entry};
    v.refusal = c.refusal;
    v.failure = c.failure;
    pubKey::KeyCache keyCache;
    ClosingConn cn;
    Recorder r;
    log.clear();
    v.beginSession(&cn, rsa, keyCache, &r);
    if (c.withChecker) {
      static_cast<Checker*>(keyCache.begin()->second[0].revocationChecker.get())->reply();
    }
    EXPECT_EQ(r.calls, 0);
    ASSERT_EQ(cn.closes.size(), 1u);
    EXPECT_EQ(cn.closes[0].rfind(c.close, 0), 0u) << cn.closes[0];
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.has("PubkeyVerifier: " + c.logLine)) << log.all();
    }
    EXPECT_TRUE(v.sessions.empty());
    // The checker counts itself in this case's alive.
    v.keys.erase(1001);
    keyCache.clear();
    entry.revocationChecker.reset();
    EXPECT_EQ(alive, 0);
  }
}

// Users whose keys could not be read all get the one shared empty answer.
TEST_F(VerifierTest, FailedLookUpsShareTheEmptyVector) {
  pubKey::PubkeyVerifierBase::NameCache names;
  const std::vector<AuthorizedKey>& a = v.fetchKeys("mallory", &names, cache);
  const std::vector<AuthorizedKey>& b = v.fetchKeys("eve", nullptr, cache);
  EXPECT_EQ(&a, &pubKey::PubkeyVerifierBase::emptyKeys());
  EXPECT_EQ(&b, &pubKey::PubkeyVerifierBase::emptyKeys());
  ASSERT_EQ(names.count("mallory"), 1u);
  EXPECT_TRUE(names["mallory"].isNull());
  EXPECT_TRUE(cache.empty());
  // An account without keys is cached as such.
  EXPECT_TRUE(v.fetchKeys("bob", &names, cache).empty());
  EXPECT_STREQ(names["bob"].get(), "uid:1002");
  EXPECT_EQ(cache.count("uid:1002"), 1u);
}
