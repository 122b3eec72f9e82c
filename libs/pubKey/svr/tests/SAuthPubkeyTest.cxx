// Method 3 on a real generation-5 connection: a viewer over a socket pair,
// the real authentication engine, the method and a scripted verifier.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PkViewer.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "TextsConn.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/LocaleSetter.h"
#include "plat/Exception.h"
#include "plat/LogDestMem.h"
#include "pubKey/svr/SAuthPubkey.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using pubKeyTest::KeyEntry;
using pubKeyTest::PkViewer;
using pubKeyTest::ViewerKey;
using Client = rfbtest::RfbTestClientV5;
using Callback = pubKey::PubkeyVerifierCallback;
using rfbtest::Bytes;
using IdList = std::vector<plat::SharedPtr<pubKey::UserKeyId>>;

constexpr const char* kScheme = "PublicKey";
const char* const kAuthErrorText =
    "An authentication error occurred.  See the Kovalt Server error log for details.";

// Keys are slow to make under the sanitizers: one of each per program.
const ViewerKey& rsaKey() {
  static const ViewerKey k = ViewerKey::rsa(2048);
  return k;
}
const ViewerKey& ecKey(crypto::EcKey::Curve curve) {
  static const ViewerKey p256 = ViewerKey::ec(crypto::EcKey::P256);
  static const ViewerKey p384 = ViewerKey::ec(crypto::EcKey::P384);
  static const ViewerKey p521 = ViewerKey::ec(crypto::EcKey::P521);
  return curve == crypto::EcKey::P256 ? p256 : curve == crypto::EcKey::P384 ? p384 : p521;
}

std::unique_ptr<kxauth::SSessionWithPerms> sessionOf(const char* user) {
  auto s = std::make_unique<kxauth::SSessionWithPerms>();
  s->name = plat::String(user);
  s->texts.emplace_back(kScheme);
  s->permissions.parse("d");
  return s;
}

std::string str(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

KeyEntry entryOf(const pubKey::UserKeyId& id) {
  if (id.sha256Id.length()) return {1, str(id.sha256Id), id.user.isNull() ? "" : id.user.get()};
  return {2, str(id.spkiSha1Id), id.user.isNull() ? "" : id.user.get()};
}

plat::SharedPtr<pubKey::UserKeyId> idOf(const KeyEntry& e) {
  plat::SharedPtr<pubKey::UserKeyId> id(new pubKey::UserKeyId);
  id->user = plat::String(e.user.c_str());
  const auto* b = reinterpret_cast<const unsigned char*>(e.id.data());
  (e.kind == 1 ? id->sha256Id : id->spkiSha1Id).assign(b, int(e.id.size()));
  return id;
}

// A verifier whose answers the test scripts; it records what it was asked.
struct FakeVerifier : pubKey::PubkeyVerifier {
  IdList queryKeys(const IdList& offered, const char* user, pubKey::KeyCache& cache) override {
    queries++;
    queriedUser = user ? std::optional<std::string>(user) : std::nullopt;
    offeredSeen.clear();
    for (const auto& id : offered)
      offeredSeen.push_back(entryOf(*id));
    cacheSeen = &cache;
    IdList answer;
    for (const KeyEntry& e : listed)
      answer.push_back(idOf(e));
    return answer;
  }
  // With deferQueries the answer waits until the test calls pendingQuery.
  struct Dropped : QueryRequest {
    explicit Dropped(bool& flag) : flag(flag) {}
    ~Dropped() override { flag = true; }
    bool& flag;
  };
  std::unique_ptr<QueryRequest> beginQueryKeys(const IdList& offered, const char* user,
                                               pubKey::KeyCache& cache, QueryDone done) override {
    if (!deferQueries) return PubkeyVerifier::beginQueryKeys(offered, user, cache, std::move(done));
    IdList answer = queryKeys(offered, user, cache);
    pendingQuery = [answer, done = std::move(done)] { done(answer); };
    return std::make_unique<Dropped>(queryDropped);
  }
  // With deferFinds the attempt's keys come when the test calls pendingFind.
  std::unique_ptr<QueryRequest> beginFindKeys(const char* user, pubKey::KeyCache& cache,
                                              std::function<void()> done) override {
    finds++;
    foundUser = user ? user : "";
    if (!deferFinds) return PubkeyVerifier::beginFindKeys(user, cache, std::move(done));
    pendingFind = std::move(done);
    return std::make_unique<Dropped>(findDropped);
  }
  void beginSession(kxauth::SConn* c, const pubKey::UserPublicKey& presented, pubKey::KeyCache&,
                    Callback* cb) override {
    begins++;
    conn = c;
    callback = cb;
    presentedUser = presented.user.isNull() ? "" : presented.user.get();
    presentedRsa = presented.rsaKey.get() != nullptr;
    if (onBegin) onBegin(cb);
  }
  void endSession(kxauth::SConn* c) override {
    ends++;
    EXPECT_EQ(c, conn);
    callback = nullptr;
  }

  std::vector<KeyEntry> listed;  // the answer to every query
  bool deferQueries = false;
  std::function<void()> pendingQuery;
  bool queryDropped = false;
  bool deferFinds = false;
  std::function<void()> pendingFind;
  bool findDropped = false;
  std::string foundUser;
  std::function<void(Callback*)> onBegin;
  int queries = 0, begins = 0, ends = 0, finds = 0;
  std::optional<std::string> queriedUser;
  std::vector<KeyEntry> offeredSeen;
  pubKey::KeyCache* cacheSeen = nullptr;
  std::string presentedUser;
  bool presentedRsa = false;
  kxauth::SConn* conn = nullptr;  // not owned
  Callback* callback = nullptr;   // not owned; null once ended
};

// A server connection whose only flow is method 3, and its viewer over a
// socket pair.
struct Login {
  Login() : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows({{{3, kScheme}}});
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    fdio = new io::FdIo(fds[0]);
    client = std::make_unique<Client>(clientFd, [this] {
      loop.processEvents(1);
      return std::chrono::steady_clock::now() < deadline;
    });
    viewer = std::make_unique<PkViewer>(*client);
  }
  ~Login() {
    if (conn) dropConnection();
    if (clientFd >= 0) close(clientFd);
  }
  void dropConnection() {
    conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
  }
  // Up to the choice of method 3; answers the offer's data.
  std::string chooseMethod(size_t splitAt = 0, bool byteAtATime = false) {
    plat::LogDestMem::instance().clear();
    conn->attach(fdio);
    client->versionHandshake();
    client->sendOffer(Client::Offer());
    client->readChoice();
    client->sendExchange(rfbtest::TestCipher::kExchangeText);
    client->splitAt = splitAt;
    client->byteAtATime = byteAtATime;
    client->confirmKeys();
    std::vector<Client::Method> offer = client->readMethodOffer();
    EXPECT_EQ(offer.size(), 1u);
    if (offer.empty()) return "";
    EXPECT_EQ(offer[0].number, 3);
    client->chooseMethod(3);
    return offer[0].data;
  }
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      loop.processEvents(1);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  void expectClosed(const char* type, const char* text) {
    ASSERT_TRUE(runUntil([this] { return conn->isClosed(); })) << conn->summary();
    const rfb::ConnClose& reason = conn->getCloseReason();
    if (type) {
      EXPECT_STREQ(reason.type(), type);
    }
    EXPECT_NE(std::string(reason.message()).find(text), std::string::npos) << reason.message();
    EXPECT_EQ(conn->getSession(), nullptr);
  }
  // The viewer gets no further method message before the close.
  void expectNoMethodMessage() {
    try {
      const std::string msg = client->readMsgAnsweringKeys();
      EXPECT_NE(rfbtest::MsgFields(msg).u16(), 24u) << "a method message was sent";
    } catch (rfbtest::ClientError&) {
    }
  }
  void expectAuthenticatedAs(const char* user) {
    client->readAuthDone();
    client->clientInit(true);
    EXPECT_EQ(conn->getState(), rfb::SConnection::kNormal) << conn->summary();
    ASSERT_TRUE(conn->getSession());
    EXPECT_STREQ(conn->getSession()->name.str(), user);
  }

  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{Client::kTestSuite}}};
  rfbtest::TestAuth auth{"SystemAuth"};
  FakeVerifier verifier;  // outlives the connection's method
  pubKey::SAuthPubkeyFactory factory{&auth.mgr, &verifier};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<Client> client;
  std::unique_ptr<PkViewer> viewer;
};

bool logged(const std::string& text) {
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "SAuthPubkey" && e.text == text) return true;
  return false;
}

// An RSA public record with these bits and an all-ones modulus.
std::string rsaRecord(uint32_t bits) {
  if (bits == 0xFFFFFFFF) return Bytes().u32(bits).s;
  const size_t nb = (bits + 7) / 8;
  std::string n(nb, char(0xFF));
  if (bits % 8) n[0] = char((1 << (bits % 8)) - 1);
  return Bytes().u32(bits).raw(n).u16(3).raw(std::string("\x01\x00\x01", 3)).s;
}

TEST(PubkeyMethod, OfferCarriesTheSixAlgorithms) {
  Login l;
  EXPECT_EQ(l.chooseMethod(), std::string("\x06\x01\x02\x03\x04\x05\x06", 7));
}

// Every algorithm's signature over this connection's binding opens the
// session, whatever the split of the viewer's bytes.
TEST(PubkeyMethod, SignatureOverTheBindingOpensTheSession) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* name;
    int algorithm;
    const ViewerKey* key;
    const char* logLine;
    size_t splitAt;
    bool byteAtATime;
  };
  const Case cases[] = {
      {"RSA-PSS", 1, &rsaKey(), "Verified signature (algorithm: RSA-PSS-SHA256, key has 2048 bits)",
       0, false},
      {"RSA-PKCS1-SHA256 byte by byte", 2, &rsaKey(),
       "Verified signature (algorithm: RSA-PKCS1-v1.5-SHA256, key has 2048 bits)", 0, true},
      {"RSA-PKCS1-SHA1 split", 3, &rsaKey(),
       "Verified signature (algorithm: RSA-PKCS1-v1.5-SHA1, key has 2048 bits)", 100, false},
      {"P-256", 4, &ecKey(crypto::EcKey::P256), "Verified signature (algorithm: ECDSA-P256-SHA256)",
       0, false},
      {"P-384 byte by byte", 5, &ecKey(crypto::EcKey::P384),
       "Verified signature (algorithm: ECDSA-P384-SHA256)", 0, true},
      {"P-521 split", 6, &ecKey(crypto::EcKey::P521),
       "Verified signature (algorithm: ECDSA-P521-SHA256)", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Login l;
    l.verifier.onBegin = [](Callback* cb) { cb->verifyComplete(sessionOf("alice"), nullptr); };
    l.chooseMethod(c.splitAt, c.byteAtATime);
    l.viewer->attempt(c.algorithm, *c.key, "alice");
    EXPECT_EQ(l.viewer->readResult(), 1);
    l.expectAuthenticatedAs("alice");
    EXPECT_EQ(l.verifier.presentedUser, "alice");
    EXPECT_EQ(l.verifier.presentedRsa, c.key->isRsa());
    EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    EXPECT_TRUE(logged("Accepted authentication attempt for user \"alice\""));
  }
}

// The signature covers the connection's binding: one made without it, or
// captured on another connection, opens nothing, and neither does one over
// another user name.
TEST(PubkeyMethod, SignatureOfAnotherConnectionIsRefused) {
  loc::LocaleSetter english("en_US");
  enum Forgery { kUnbound, kOtherConnection, kOtherUser };
  struct Case {
    const char* name;
    Forgery forgery;
  };
  const Case cases[] = {
      {"signed over no binding", kUnbound},
      {"replayed from another connection", kOtherConnection},
      {"signed for another user", kOtherUser},
  };
  const ViewerKey& key = ecKey(crypto::EcKey::P256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string captured;
    {
      Login first;
      first.verifier.onBegin = [](Callback* cb) {
        cb->verifyComplete(sessionOf("alice"), nullptr);
      };
      first.chooseMethod();
      captured = PkViewer::attemptBody(4, key, "alice", PkViewer::binding(*first.client));
      first.viewer->sendBody(captured);
      EXPECT_EQ(first.viewer->readResult(), 1);
    }
    Login l;
    l.verifier.onBegin = [](Callback* cb) { cb->verifyComplete(sessionOf("alice"), nullptr); };
    l.chooseMethod();
    ASSERT_NE(PkViewer::binding(*l.client), "");
    std::string body = captured;
    if (c.forgery == kUnbound) body = PkViewer::attemptBody(4, key, "alice", "");
    if (c.forgery == kOtherUser) {
      // Signed for "mallory" here, sent under a name of the same length.
      body = PkViewer::attemptBody(4, key, "mallory", PkViewer::binding(*l.client));
      const size_t nameAt = 2 + key.publicWire().size() + 1;
      ASSERT_EQ(body.substr(nameAt, 7), "mallory");
      body.replace(nameAt, 7, "alice12");
    }
    l.viewer->sendBody(body);
    l.expectClosed("ProtocolError", "Invalid signature");
    l.expectNoMethodMessage();
    EXPECT_EQ(l.verifier.begins, 0);
  }
}

// Without a binding the method is not offered at all.
TEST(PubkeyMethodFactory, OfferedOnlyOnConnectionsThatBind) {
  struct UnboundConn : kxauthtest::TextsConn {
    rdr::InStream* inStream() override { return &input; }
    rdr::MemInStream input{"", 0};
  };
  FakeVerifier verifier;
  kxauth::SAuthFactoryMgr mgr;
  pubKey::SAuthPubkeyFactory factory(&mgr, &verifier);
  EXPECT_EQ(mgr.findFactory(3), &factory);
  kxauthtest::TextsConn old;  // generations 3 and 4: no method input
  UnboundConn unbound;
  for (kxauth::SConn* c :
       {static_cast<kxauth::SConn*>(&old), static_cast<kxauth::SConn*>(&unbound)}) {
    rdr::MemOutStream data;
    EXPECT_FALSE(factory.writeOffer(3, c, data));
    EXPECT_EQ(data.length(), 0);
  }
}

TEST(PubkeyMethod, QueryAnswersTheVerifiersList) {
  loc::LocaleSetter english("en_US");
  const std::string sha(32, 'a'), sha1(20, 'b');
  struct Case {
    const char* name;
    std::vector<KeyEntry> sent;
    std::optional<std::string> user;
    std::vector<KeyEntry> offered;  // what reaches the verifier
    std::vector<KeyEntry> listed;   // its answer, sent back
  };
  const Case cases[] = {
      {"empty query", {}, std::nullopt, {}, {}},
      {"named user only", {}, std::string("bob"), {}, {{1, sha, "bob"}}},
      {"both kinds",
       {{1, sha, "bob"}, {2, sha1, "carol"}},
       std::nullopt,
       {{1, sha, "bob"}, {2, sha1, "carol"}},
       {{2, sha1, "carol"}}},
      // Unknown kinds are read whole and dropped.
      {"unknown kind between",
       {{1, sha, "bob"}, {5, "xyz", "eve"}, {2, sha1, "carol"}},
       std::string(""),
       {{1, sha, "bob"}, {2, sha1, "carol"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Login l;
    l.verifier.listed = c.listed;
    l.chooseMethod(0, true);
    l.viewer->query(c.sent, c.user);
    EXPECT_EQ(l.viewer->readKeyList(), c.listed);
    EXPECT_EQ(l.verifier.queries, 1);
    EXPECT_EQ(l.verifier.queriedUser, c.user);
    EXPECT_EQ(l.verifier.offeredSeen, c.offered);
    EXPECT_FALSE(l.conn->isClosed());
  }
}

// A query answered later holds the connection's input: the attempt sent
// right behind it is read only after the key list went out.
TEST(PubkeyMethod, AQueryAnsweredLaterHoldsTheInputUntilItsAnswer) {
  loc::LocaleSetter english("en_US");
  const std::string sha(32, 'a');
  Login l;
  l.verifier.deferQueries = true;
  l.verifier.listed = {{1, sha, "bob"}};
  l.chooseMethod();
  l.viewer->query({{1, sha, "bob"}}, std::string("bob"));
  l.viewer->attempt(4, ecKey(crypto::EcKey::P256), "bob");
  ASSERT_TRUE(l.runUntil([&] { return l.verifier.pendingQuery != nullptr; }));
  for (int i = 0; i < 20; i++)
    l.loop.processEvents(1);
  EXPECT_EQ(l.verifier.begins, 0) << "input read while the query waited";
  l.verifier.pendingQuery();
  EXPECT_EQ(l.viewer->readKeyList(), l.verifier.listed);
  EXPECT_TRUE(l.runUntil([&] { return l.verifier.begins == 1; }));
  EXPECT_FALSE(l.conn->isClosed());
}

// A connection that closes while its query waits drops the query, so no
// answer can reach the freed method.
TEST(PubkeyMethod, ClosingDuringAQueryDropsIt) {
  loc::LocaleSetter english("en_US");
  Login l;
  l.verifier.deferQueries = true;
  l.chooseMethod();
  l.viewer->query({}, std::string("bob"));
  ASSERT_TRUE(l.runUntil([&] { return l.verifier.pendingQuery != nullptr; }));
  close(l.clientFd);
  l.clientFd = -1;
  l.runUntil([&] { return l.conn->isClosed(); });
  l.dropConnection();
  EXPECT_TRUE(l.verifier.queryDropped);
}

TEST(PubkeyMethod, MessagesOutOfOrderAreProtocolErrors) {
  loc::LocaleSetter english("en_US");
  const std::string query = PkViewer::queryBody({}, std::nullopt);
  struct Case {
    const char* name;
    bool attemptFirst;
    std::vector<std::string> then;
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"second query", false, {query, query}, "ProtocolError", "already queried"},
      // Refused on the type alone: an unknown type after the attempt too.
      {"query after the attempt", true, {query}, "ProtocolError", "already attempted signature"},
      {"anything after the attempt",
       true,
       {"\x09"},
       "ProtocolError",
       "already attempted signature"},
      {"unknown type", false, {"\x07"}, "ProtocolError", "unexpected message type 7"},
      {"algorithm 0",
       false,
       {std::string("\x02\x00", 2)},
       "ProtocolError",
       "key type not advertised"},
      {"algorithm 7", false, {"\x02\x07"}, "ProtocolError", "key type not advertised"},
      {"bad identifier length",
       false,
       {Bytes().u8(1).u16(1).u8(1).u8(65).s},
       "ProtocolError",
       "unexpected hash length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Login l;
    // A refusal without session keeps the method for another attempt.
    l.verifier.onBegin = [](Callback* cb) { cb->verifyComplete(nullptr, nullptr); };
    l.chooseMethod();
    if (c.attemptFirst) {
      // The refused attempt and the next in one write: no new offer comes
      // between them.
      std::string both = Bytes()
                             .u16(24)
                             .raw(PkViewer::attemptBody(4, ecKey(crypto::EcKey::P256), "bob",
                                                        PkViewer::binding(*l.client)))
                             .s;
      l.verifier.onBegin = nullptr;  // the method stays waiting
      l.client->sendMsg(both);
      ASSERT_TRUE(l.runUntil([&] { return l.verifier.begins > 0; }));
    }
    for (const std::string& m : c.then)
      l.viewer->sendBody(m);
    l.expectClosed(c.type, c.text);
  }
}

// The size policy looks at the modulus length rounded up to whole bytes;
// an absent key counts as 0 bits.
TEST(PubkeyMethod, RsaKeysBelowTheSizePolicyAreRefused) {
  loc::LocaleSetter english("en_US");
  struct Case {
    uint32_t bits;
    const char* text;
  };
  const Case cases[] = {
      {1016,
       "RSA key size of 1016 bits does not meet the 1024 bits required by policy for "
       "RSA-PSS-SHA256"},
      {0xFFFFFFFF,
       "RSA key size of 0 bits does not meet the 1024 bits required by policy for "
       "RSA-PSS-SHA256"},
      {1020, "Invalid signature"},  // past the policy, the signature is garbage
      {1024, "Invalid signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Login l;
    l.chooseMethod();
    const size_t sigBytes = c.bits == 0xFFFFFFFF ? 0 : (c.bits + 7) / 8;
    l.viewer->sendBody(Bytes().u8(2).u8(1).raw(rsaRecord(c.bits)).str8("bob").s +
                       std::string(sigBytes, '\x01'));
    l.expectClosed(c.bits == 1020 || c.bits == 1024 ? "ProtocolError" : nullptr, c.text);
    EXPECT_EQ(l.verifier.begins, 0);
  }
}

// End gives the method up for good; a refused key may try again.
TEST(PubkeyMethod, EndGivesUpButARefusedKeyMayRetry) {
  loc::LocaleSetter english("en_US");
  {
    Login l;
    l.chooseMethod();
    l.viewer->end();
    l.expectClosed("NoAuthMethods", "");
  }
  Login l;
  int attempts = 0;
  l.verifier.onBegin = [&](Callback* cb) {
    if (++attempts == 1)
      cb->verifyComplete(nullptr, nullptr);
    else
      cb->verifyComplete(sessionOf("bob"), nullptr);
  };
  l.chooseMethod();
  l.viewer->attempt(4, ecKey(crypto::EcKey::P256), "bob");
  EXPECT_EQ(l.viewer->readResult(), 0);
  EXPECT_TRUE(logged("Rejected authentication attempt for user \"bob\""));
  // The method is offered again, with its data.
  std::vector<Client::Method> again = l.client->readMethodOffer();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].number, 3);
  l.client->chooseMethod(3);
  l.viewer->attempt(1, rsaKey(), "bob");
  EXPECT_EQ(l.viewer->readResult(), 1);
  l.expectAuthenticatedAs("bob");
}

// The attempt's keys looked up later hold the input, and the verdict on
// them still comes inside the method's own call: a refused key may try
// again, and a connection that closes meanwhile drops the look-up.
TEST(PubkeyMethod, AnAttemptWaitsForItsKeysWithTheInputHeld) {
  loc::LocaleSetter english("en_US");
  {
    Login l;
    l.verifier.deferFinds = true;
    int attempts = 0;
    l.verifier.onBegin = [&](Callback* cb) {
      if (++attempts == 1)
        cb->verifyComplete(nullptr, nullptr);
      else
        cb->verifyComplete(sessionOf("bob"), nullptr);
    };
    l.chooseMethod();
    l.viewer->attempt(4, ecKey(crypto::EcKey::P256), "bob");
    ASSERT_TRUE(l.runUntil([&] { return l.verifier.pendingFind != nullptr; }));
    EXPECT_EQ(l.verifier.foundUser, "bob");
    for (int i = 0; i < 20; i++)
      l.loop.processEvents(1);
    EXPECT_EQ(l.verifier.begins, 0) << "verdict asked before the keys came";
    auto found = std::move(l.verifier.pendingFind);
    l.verifier.pendingFind = nullptr;
    found();
    EXPECT_EQ(l.viewer->readResult(), 0);
    EXPECT_EQ(l.verifier.begins, 1);
    EXPECT_TRUE(logged("Rejected authentication attempt for user \"bob\""));
    std::vector<Client::Method> again = l.client->readMethodOffer();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].number, 3);
    l.client->chooseMethod(3);
    l.viewer->attempt(1, rsaKey(), "bob");
    ASSERT_TRUE(l.runUntil([&] { return l.verifier.pendingFind != nullptr; }));
    l.verifier.pendingFind();
    EXPECT_EQ(l.viewer->readResult(), 1);
    l.expectAuthenticatedAs("bob");
  }
  {
    Login l;
    l.verifier.deferFinds = true;
    l.chooseMethod();
    l.viewer->attempt(4, ecKey(crypto::EcKey::P256), "bob");
    ASSERT_TRUE(l.runUntil([&] { return l.verifier.pendingFind != nullptr; }));
    // With its input suspended the connection learns of the close only
    // when it goes.
    close(l.clientFd);
    l.clientFd = -1;
    l.dropConnection();
    EXPECT_TRUE(l.verifier.findDropped);
    EXPECT_EQ(l.verifier.begins, 0);
  }
}

// The verifier may answer inside beginSession or later from the event
// loop; a revocation reason closes the connection after the Result 0.
TEST(PubkeyMethod, VerifierAnswersAtOnceOrLater) {
  loc::LocaleSetter english("en_US");
  const rfb::ConnClose revoked("Authentication is denied because the certificate has been revoked",
                               "AuthDenied", rfb::ConnClose::kCodeRefusal);
  enum Outcome { kSession, kRevoked, kThrows, kRefusalThrown };
  struct Case {
    const char* name;
    bool later;
    Outcome outcome;
    int result;  // -1: none is sent
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"session at once", false, kSession, 1, nullptr, nullptr},
      {"session later", true, kSession, 1, nullptr, nullptr},
      {"revoked at once", false, kRevoked, 0, "AuthDenied", "revoked"},
      {"revoked later", true, kRevoked, 0, "AuthDenied", "revoked"},
      {"verifier fails", false, kThrows, -1, "AuthError", kAuthErrorText},
      {"verifier refuses", false, kRefusalThrown, -1, "AuthDenied", "Account locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Login l;
    auto answer = [&](Callback* cb) {
      if (c.outcome == kSession) cb->verifyComplete(sessionOf("bob"), nullptr);
      if (c.outcome == kRevoked) cb->verifyComplete(nullptr, &revoked);
      if (c.outcome == kThrows) throw plat::SystemException("open", 2);
      if (c.outcome == kRefusalThrown) throw kxauth::AuthDenied("Account locked");
    };
    if (!c.later) l.verifier.onBegin = answer;
    l.chooseMethod();
    l.viewer->attempt(2, rsaKey(), "bob");
    if (c.later) {
      ASSERT_TRUE(l.runUntil([&] { return l.verifier.begins > 0; }));
      ASSERT_TRUE(l.verifier.callback);
      answer(l.verifier.callback);
    }
    if (c.result >= 0) {
      EXPECT_EQ(l.viewer->readResult(), c.result);
    } else {
      l.expectNoMethodMessage();
    }
    if (c.type) {
      l.expectClosed(c.type, c.text);
    } else {
      l.expectAuthenticatedAs("bob");
    }
    if (c.outcome == kThrows) {
      EXPECT_TRUE(logged("Auth error: [System-2] open: No such file or directory (2)"));
    }
    // Only an attempt still waiting is ended when the method goes.
    l.dropConnection();
    EXPECT_EQ(l.verifier.ends, 0);
  }
}

// A method that goes while the verifier's revocation check runs ends the
// verifier's attempt first, so no answer can reach it.
TEST(PubkeyMethod, DestroyingTheMethodEndsTheWaitingAttempt) {
  loc::LocaleSetter english("en_US");
  Login l;
  l.chooseMethod();
  l.viewer->attempt(4, ecKey(crypto::EcKey::P256), "bob");
  ASSERT_TRUE(l.runUntil([&] { return l.verifier.begins > 0; }));
  EXPECT_TRUE(l.verifier.callback);
  close(l.clientFd);
  l.clientFd = -1;
  l.runUntil([&] { return l.conn->isClosed(); });
  l.dropConnection();
  EXPECT_EQ(l.verifier.ends, 1);
  EXPECT_EQ(l.verifier.callback, nullptr);
}

}  // namespace
