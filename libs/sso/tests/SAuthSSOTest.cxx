// Authentication method 4 through the generation-5 test viewer over a
// socket pair: the real negotiation engine, scripted packages, every
// message as the layout gives it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeAcceptors.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipher.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "loc/LocaleSetter.h"
#include "plat/ConfigParameter.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "sso/SAuthSSO.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClientV5;
using ssotest::FakeAcceptors;
using ssotest::Outcome;

constexpr int kSso = 4;

// One connection whose flows are [4 "SingleSignOn"] and [1 "TestAuth"],
// so that a method 4 without session leaves method 1 offered.
struct Session {
  // The thirty seconds cover the whole life of the Session, not one wait: the client's callback
  // and runUntil compare the clock with the same point in time.
  Session() : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    // Each flow is a single step, so finishing either method is enough for a session. When method
    // 4 ends without one, the second flow is still open and only method 1 is left to offer.
    auth.setFlows({{{kSso, "SingleSignOn"}}, {{1, "TestAuth"}}});
    int fds[2];
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    conn->attach(new io::FdIo(fds[0]));
    // Client and server share one thread. While the client waits, its callback runs one round of
    // the server's loop, and it returns false once the deadline has passed, so a server that stays
    // silent ends the test instead of hanging it.
    client = std::make_unique<RfbTestClientV5>(clientFd, [this] {
      loop.processEvents(1);
      return std::chrono::steady_clock::now() < deadline;
    });
  }
  // The order matters: the connection gives up its io, three rounds of the loop let pending work
  // run out, and only then is the connection destroyed. The members it points to (ciphers, auth,
  // acceptors, factory) are still alive at that point, as members go after the destructor's body.
  ~Session() {
    // Some tests destroy the connection themselves to see what its end drops, so conn may already
    // be null here.
    if (conn) conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
    close(clientFd);
    // Unset at the same priority at which the table test sets it. The parameter is reached through
    // a static function and outlives the Session, so a value left behind would carry over into the
    // next case.
    stopParam().unset(plat::kPriorityPreference, false);
  }
  static plat::BoolParameter& stopParam() { return sso::stopSsoIfAuthPackageFailsParam(); }

  // Up to the choice of method 4.
  void choose(bool byteAtATime = false) {
    client->versionHandshake();
    client->sendOffer(RfbTestClientV5::Offer());
    client->readChoice();
    client->sendExchange(rfbtest::TestCipher::kExchangeText);
    client->byteAtATime = byteAtATime;
    client->confirmKeys();
    std::vector<RfbTestClientV5::Method> offer = client->readMethodOffer();
    ASSERT_EQ(offer.size(), 2u);
    // Method 4 comes first because its flow is the first one given to setFlows; its offer carries
    // no data of its own.
    EXPECT_EQ(offer[0].number, kSso);
    EXPECT_EQ(offer[0].data, "");
    client->chooseMethod(kSso);
  }
  // Puts the message number 24 before the body. send(token("first")) thus frames the 16-bit values
  // 24 and 5, then the five letters.
  void send(const std::string& body) { client->sendMsg(Bytes().u16(24).raw(body).s); }
  // The body of the next message 24.
  std::string readBody() {
    // Checks the number 24 and returns what follows it, so the tests can compare a whole body with
    // one built by offer or token; a surplus byte at the end makes the comparison fail.
    const std::string msg = client->readMsgAnsweringKeys();
    rfbtest::MsgFields f(msg);
    f.expectType(24);
    return f.rest();
  }
  // The condition is tested before the first round, so one that already holds costs no loop round.
  // False means the deadline passed, which is why callers that depend on the condition wrap the
  // call in ASSERT_TRUE.
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      loop.processEvents(1);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  FakeAcceptors acceptors;  // outlives the connection's method
  // Declared after auth and acceptors because its constructor takes their addresses, and members
  // are built in the order of declaration. Nothing else in the fixture refers to it: constructing
  // it with the manager is what makes method 4 available.
  sso::SAuthSSOFactory factory{&auth.mgr, &acceptors};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  std::unique_ptr<RfbTestClientV5> client;
};

// A 16-bit count, then each name behind an 8-bit length: {"Kerberos"} becomes 1, 8 and the eight
// letters. The count limits a list to 65535 names.
std::string packages(const std::vector<std::string>& names) {
  Bytes b;
  b.u16(unsigned(names.size()));
  for (const std::string& n : names)
    b.str8(n);
  return b.s;
}

// The byte after the package name is 0 when a principal follows and 1 when there is none. A null
// principal gives the 1; an empty string would give 0 and a principal of length zero.
std::string offer(const std::string& package, const char* principal) {
  Bytes b;
  b.str8(package);
  if (principal)
    b.u8(0).str8(principal);
  else
    b.u8(1);
  return b.s;
}

// The length field is 16 bits wide, and its highest value, 65535, is the give-up, so 65534 bytes
// is the longest token this can express.
std::string token(const std::string& t) {
  return Bytes().u16(unsigned(t.size())).raw(t).s;
}

// Stands where a token's length would stand. The viewer sends it to decline a package, and the
// server sends it when an attempt has failed.
const std::string kGiveUp = std::string("\xff\xff", 2);
// The length is given explicitly because a string built from the bare literal would end at its
// first zero byte and be empty. The two bytes equal those of token("").
const std::string kAccepted = std::string("\0\0", 2);
// A package name of length zero, with no principal flag after it: the server has nothing more to
// offer.
const std::string kNoPackage = std::string(1, '\0');

TEST(SAuthSSO, TokenLoopEndsInTheSessionOfTheMethod) {
  for (bool byteAtATime : {false, true}) {
    SCOPED_TRACE(byteAtATime ? "byte at a time" : "whole writes");
    Session s;
    // One inner list per attempt, one round per token: the first token is answered with "r1" and
    // asks for more, the second with "last reply" and ends in acceptance.
    s.acceptors.attempts = {{{"r1", Outcome::kMore}, {"last reply", Outcome::kAccept}}};
    s.choose(byteAtATime);
    s.send(packages({"SPNEGO", "Kerberos"}));
    EXPECT_EQ(s.readBody(), offer("Kerberos", "host/desk.test@TEST.REALM"));
    s.send(token("first"));
    EXPECT_EQ(s.readBody(), token("r1"));
    s.send(token("second"));
    // The reply and the acceptance are two messages.
    EXPECT_EQ(s.readBody(), token("last reply"));
    EXPECT_EQ(s.readBody(), kAccepted);
    s.client->readAuthDone();
    s.client->clientInit(true);
    ASSERT_TRUE(s.conn->getSession());
    EXPECT_STREQ(s.conn->getSession()->name.str(), "alice");
    // Even when the viewer writes single bytes, the acceptor must get each token in one piece and
    // in the order sent.
    EXPECT_EQ(s.acceptors.tokens, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(s.acceptors.created, std::vector<std::string>{"Kerberos"});
  }
}

// The method reads no input while the acceptor works on a token; its
// late answer goes on with the exchange, and a method that goes first
// drops the step.
TEST(SAuthSSO, ATokenAnsweredLaterWaitsWithoutInput) {
  Session s;
  s.acceptors.late = true;
  s.acceptors.attempts = {{{"r1", Outcome::kAccept}}};
  s.choose();
  s.send(packages({"Kerberos"}));
  EXPECT_EQ(s.readBody(), offer("Kerberos", "host/desk.test@TEST.REALM"));
  s.send(token("first"));
  // The acceptor keeps its result back as a callable in lateAnswer; once that is set the token has
  // been handed over and the method is waiting.
  ASSERT_TRUE(s.runUntil([&] { return bool(s.acceptors.lateAnswer); }));
  EXPECT_FALSE(s.conn->getSession());
  // Called through a copy, because the member is expected to be empty afterwards; clearing it
  // during the call must not destroy the callable that is running.
  auto answer = s.acceptors.lateAnswer;
  answer();
  EXPECT_EQ(s.readBody(), token("r1"));
  EXPECT_EQ(s.readBody(), kAccepted);
  s.client->readAuthDone();
  s.client->clientInit(true);
  ASSERT_TRUE(s.conn->getSession());
  EXPECT_STREQ(s.conn->getSession()->name.str(), "alice");
  EXPECT_FALSE(s.acceptors.lateAnswer);

  Session t;
  t.acceptors.late = true;
  t.choose();
  t.send(packages({"Kerberos"}));
  t.readBody();
  t.send(token("first"));
  ASSERT_TRUE(t.runUntil([&] { return bool(t.acceptors.lateAnswer); }));
  // The same order as in the destructor. The acceptors belong to t and are still alive, so an
  // empty lateAnswer shows that the method's end dropped the step, not that its holder went away.
  t.conn->releaseIo();
  t.conn.reset();
  EXPECT_FALSE(t.acceptors.lateAnswer);
}

// A package whose acceptor is readied later (its context made through the
// root coprocess) is offered only then, with no input read meanwhile; one
// whose readying fails is skipped for the next, and a method that goes
// first drops the readying.
TEST(SAuthSSO, APackageReadiedLaterIsOfferedThen) {
  Session s;
  s.acceptors.lateOpen = true;
  s.acceptors.openFailing = {"Kerberos"};
  // An acceptor that fails while being readied still uses up its entry in attempts, hence the
  // empty first one for Kerberos; the second belongs to NTLM.
  s.acceptors.attempts = {{}, {{"r1", Outcome::kAccept}}};
  s.acceptors.principal = "p";
  s.choose();
  s.send(packages({"Kerberos", "NTLM"}));
  // Sent ahead of any offer, so that it already lies waiting at the server. If the method read
  // input during the readying, the token would turn up in acceptors.tokens.
  s.send(token("first"));
  ASSERT_TRUE(s.runUntil([&] { return bool(s.acceptors.openAnswer); }));
  // Twenty rounds give the server ample chance to read the waiting token before its absence is
  // checked.
  for (int i = 0; i < 20; i++)
    s.loop.processEvents(1);
  EXPECT_TRUE(s.acceptors.tokens.empty()) << "input read while the package was readied";
  auto failed = s.acceptors.openAnswer;
  failed();
  // Both conditions are needed: the count of 2 tells the readying of NTLM from the earlier one of
  // Kerberos, and openAnswer shows there is something to call.
  ASSERT_TRUE(
      s.runUntil([&] { return s.acceptors.created.size() == 2 && s.acceptors.openAnswer; }));
  EXPECT_TRUE(s.acceptors.tokens.empty());
  auto ready = s.acceptors.openAnswer;
  ready();
  // Nothing more is sent from here: the token that was waiting is taken right after the offer, so
  // offer, reply and acceptance follow each other.
  EXPECT_EQ(s.readBody(), offer("NTLM", "p"));
  EXPECT_EQ(s.readBody(), token("r1"));
  EXPECT_EQ(s.readBody(), kAccepted);
  s.client->readAuthDone();
  ASSERT_TRUE(s.conn->getSession());
  EXPECT_EQ(s.acceptors.tokens, std::vector<std::string>{"first"});
  EXPECT_EQ(s.acceptors.created, (std::vector<std::string>{"Kerberos", "NTLM"}));

  Session t;
  t.acceptors.lateOpen = true;
  t.choose();
  t.send(packages({"Kerberos"}));
  ASSERT_TRUE(t.runUntil([&] { return bool(t.acceptors.openAnswer); }));
  t.conn->releaseIo();
  t.conn.reset();
  EXPECT_FALSE(t.acceptors.openAnswer);
}

// What the viewer sends after its list and what each answer must be; a
// method without session leaves method 1 as the only offer.
TEST(SAuthSSO, PackagesGiveUpsAndRefusals) {
  struct Exchange {
    std::string send;    // "" : nothing, just read
    std::string expect;  // the next server message body
  };
  struct Case {
    const char* name;
    std::vector<std::string> clientPackages;
    std::vector<std::vector<ssotest::Round>> attempts;
    bool stopAfterRefusal;
    std::vector<Exchange> exchanges;
    bool session;
    std::vector<std::string> created;
  };
  // An exchange with an empty send only reads, which is how two server messages in a row are
  // checked. In the refusal case token("a") brings 0xFFFF, then the empty name comes unasked; with
  // the setting off, a second Kerberos offer comes in its place.
  const std::vector<Case> cases = {
      {"no packages: the empty name at once", {}, {}, true, {{"", kNoPackage}}, false, {}},
      {"only packages the server lacks", {"SPNEGO"}, {}, true, {{"", kNoPackage}}, false, {}},
      {"a give-up is followed by the next offer, no 0xFFFF",
       {"Kerberos", "NTLM"},
       {{}, {{"", Outcome::kAccept}}},
       true,
       {{"", offer("Kerberos", "p")}, {kGiveUp, offer("NTLM", "p")}, {token("n"), kAccepted}},
       true,
       {"Kerberos", "NTLM"}},
      {"a refusal ends single sign-on when StopSsoIfAuthPackageFails is on",
       {"Kerberos", "Kerberos"},
       {{{"", Outcome::kRefuse}}, {{"", Outcome::kAccept}}},
       true,
       {{"", offer("Kerberos", "p")}, {token("a"), kGiveUp}, {"", kNoPackage}},
       false,
       {"Kerberos"}},
      {"with it off the package is offered again",
       {"Kerberos", "Kerberos"},
       {{{"", Outcome::kRefuse}}, {{"", Outcome::kAccept}}},
       false,
       {{"", offer("Kerberos", "p")},
        {token("a"), kGiveUp},
        {"", offer("Kerberos", "p")},
        {token("b"), kAccepted}},
       true,
       {"Kerberos", "Kerberos"}},
      {"an error that is no refusal tries the next package whatever the setting",
       {"Kerberos", "NTLM"},
       {{{"", Outcome::kError}}, {{"", Outcome::kAccept}}},
       true,
       {{"", offer("Kerberos", "p")},
        {token("a"), kGiveUp},
        {"", offer("NTLM", "p")},
        {token("b"), kAccepted}},
       true,
       {"Kerberos", "NTLM"}},
      {"a session without rights is refused",
       {"Kerberos"},
       {{{"", Outcome::kNoRights}}},
       true,
       {{"", offer("Kerberos", "p")}, {token("a"), kGiveUp}, {"", kNoPackage}},
       false,
       {"Kerberos"}},
      {"a package that cannot be set up is skipped",
       {"Kerberos", "NTLM"},
       {{{"", Outcome::kAccept}}},
       true,
       {{"", offer("NTLM", "p")}, {token("b"), kAccepted}},
       true,
       {"Kerberos", "NTLM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.acceptors.attempts = c.attempts;
    s.acceptors.principal = "p";
    // The case's name switches the setup failure on, so these words must stay in it. Such a
    // package is listed in created but uses no entry of attempts: the single entry goes to NTLM.
    if (std::string(c.name).find("cannot be set up") != std::string::npos)
      s.acceptors.failing = {"Kerberos"};
    // Set before the method is chosen; the Session's destructor takes it back, also when an ASSERT
    // leaves the test early.
    s.stopParam().setParam(c.stopAfterRefusal ? "1" : "0", plat::kPriorityPreference);
    s.choose();
    s.send(packages(c.clientPackages));
    for (const Exchange& e : c.exchanges) {
      if (!e.send.empty()) s.send(e.send);
      EXPECT_EQ(s.readBody(), e.expect);
    }
    EXPECT_EQ(s.acceptors.created, c.created);
    if (c.session) {
      s.client->readAuthDone();
      ASSERT_TRUE(s.conn->getSession());
      EXPECT_STREQ(s.conn->getSession()->name.str(), "alice");
      continue;
    }
    // The negotiation goes on with what is left.
    std::vector<RfbTestClientV5::Method> left = s.client->readMethodOffer();
    // Method 4 is not offered a second time. Logging in through method 1 then proves that the
    // failed attempts left the connection usable.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].number, 1);
    s.client->chooseMethod(1);
    s.client->sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
    s.client->readAuthDone();
    ASSERT_TRUE(s.conn->getSession());
    EXPECT_STREQ(s.conn->getSession()->name.str(), "viewer");
  }
}

TEST(SAuthSSO, ALongPackageListIsReadInFull) {
  Session s;
  s.acceptors.attempts = {{{"", Outcome::kAccept}}};
  // With Kerberos added at the end the list has 65535 names, the highest count 16 bits can hold.
  // The body alone is over 131000 bytes, and an offer of Kerberos shows that it was read up to the
  // last name.
  std::vector<std::string> names(65534, "x");
  names.push_back("Kerberos");
  s.choose();
  // In records the server's input buffer holds.
  const std::string wire = Bytes::framed(Bytes().u16(24).raw(packages(names)).s);
  for (size_t at = 0; at < wire.size(); at += 8000)
    s.client->write(wire.substr(at, 8000));
  // Stops on a close as well, so that the next line can report the connection's summary at once
  // instead of waiting for the deadline.
  s.runUntil([&] { return s.conn->isClosed() || !s.acceptors.created.empty(); });
  ASSERT_FALSE(s.conn->isClosed()) << s.conn->summary();
  EXPECT_EQ(s.readBody(), offer("Kerberos", "host/desk.test@TEST.REALM"));
  s.send(token("t"));
  EXPECT_EQ(s.readBody(), kAccepted);
  s.client->readAuthDone();
  EXPECT_TRUE(s.conn->getSession());
}

TEST(SAuthSSO, TheLongestTokenArrivesWhole) {
  Session s;
  s.acceptors.attempts = {{{std::string(65534, 'r'), Outcome::kAccept}}};
  s.choose();
  s.send(packages({"Kerberos"}));
  s.readBody();
  std::string t(65534, '\0');
  // Seven is odd, so the pattern runs through all 256 byte values before it repeats; index 37
  // gives 259, stored as 3. Zero bytes and 0xFF inside a token are covered, and a lost 8000-byte
  // piece would shift the pattern.
  for (size_t i = 0; i < t.size(); i++)
    t[i] = char(i * 7);
  const std::string wire = Bytes::framed(Bytes().u16(24).raw(token(t)).s);
  for (size_t at = 0; at < wire.size(); at += 8000)
    s.client->write(wire.substr(at, 8000));
  EXPECT_EQ(s.readBody(), token(std::string(65534, 'r')));
  EXPECT_EQ(s.readBody(), kAccepted);
  ASSERT_EQ(s.acceptors.tokens.size(), 1u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 65534 bytes.
  EXPECT_TRUE(s.acceptors.tokens[0] == t);
}

// A token longer than the message that carries it never reaches the
// acceptor: the connection closes on the message's end.
TEST(SAuthSSO, TokenLongerThanItsMessageIsRefusedUnread) {
  Session s;
  s.acceptors.attempts = {{{"", Outcome::kAccept}}};
  s.choose();
  s.send(packages({"Kerberos"}));
  s.readBody();
  // The length claims 60000 bytes, but the message ends after 16.
  s.send(Bytes().u16(60000).raw("only a few bytes").s);
  ASSERT_TRUE(s.runUntil([&] { return s.conn->isClosed(); }));
  EXPECT_TRUE(s.acceptors.tokens.empty());
  EXPECT_FALSE(s.conn->getSession());
}

TEST(SAuthSSOFactory, OfferedOnlyWhereMethodMessagesTravel) {
  rfbtest::TestAuth auth;
  FakeAcceptors acceptors;
  sso::SAuthSSOFactory factory(&auth.mgr, &acceptors);
  // A connection without method messages: there is no stream to start one on, and each attribute
  // asked for is answered with -1.
  struct NoMessages : kxauth::SConn {
    const std::vector<plat::String>& methodTexts() override { return texts; }
    int intAttribute(int) override { return -1; }
    const io::IoFlags& connProperties() override { return flags; }
    io::Io* io() override { return nullptr; }
    kxauth::SSession* session() override { return nullptr; }
    void authClose(const rfb::ConnClose&) override {}
    void authCloseEx(const plat::Exception&) override {}
    std::span<const uint8_t> channelData() override { return {}; }
    rdr::InStream* inStream() override { return nullptr; }
    rdr::OutStream* startMsg(int) override { return nullptr; }
    void endMsg(bool) override {}
    // Takes ownership as the interface hands it over, and drops the session at once.
    void setSession(kxauth::SSession* s) override { delete s; }
    void suspendMsgs(bool) override {}
    std::vector<plat::String> texts;
    io::IoFlags flags;
  } conn;
  rdr::MemOutStream data;
  // Besides the false result, nothing may have been written: bytes left in data would be a piece
  // of an offer that is not made.
  EXPECT_FALSE(factory.writeOffer(kSso, &conn, data));
  EXPECT_EQ(data.length(), 0);
}

}  // namespace
