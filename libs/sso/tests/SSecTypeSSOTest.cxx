// The single sign-on security types over TCP on loopback: the real
// security-type manager and key store, the RA2 viewer of the tests and
// scripted packages, through every number of both families.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeAcceptors.h"
#include "TestKeys.h"
#include "LoopbackListener.h"
#include "ScopedParam.h"
#include "SecTypeViewer.h"
#include "TestAuth.h"
#include "TestLoop.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/LocaleSetter.h"
#include "plat/Configuration.h"
#include "plat/LogDestMem.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnection.h"
#include "rfb/SSecType.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "sso/SSecTypeSSO.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClient;
using rfbtest::RfbTestClientRA2;
using ssotest::FakeAcceptors;
using ssotest::Outcome;
using ssotest::keyStore;
using ssotest::viewerKey;

// Compared as English text, so the tests that expect it set the locale en_US first.
const char* const kBadPassword = "Either the username was not recognised, or the password was incorrect";
// The principal the scripted acceptors give when a test does not set or reset it.
const std::string kPrincipal = "host/desk.test@TEST.REALM";

// The server's side of one connection: the manager with the SSO factory
// only, the packages and the password verifier.
struct Server : rfbtest::TestLoop {
  // The loop, the deadline and runUntil come from the base, which is built before the members and
  // destroyed after them, so the connection never outlives its loop.
  explicit Server(uint32_t type, bool withVerifier = true) : TestLoop(std::chrono::seconds(30)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    mgr.allow256 = true;
    // Only the one type under test is enabled, so each connection runs through exactly the number
    // the test names.
    mgr.setSecTypes({type}, {plat::String("SingleSignOn")}, {}, {});
    // Without a verifier the factory gets null, and the password request can then only end in a
    // refusal.
    factory = std::make_unique<sso::SSecTypeSSOFactory>(
        &mgr, &acceptors, withVerifier ? &verifier : nullptr, &keyStore());
    int serverFd = -1;
    // Both ends of the TCP connection live in this process: the server's goes to the connection
    // below, the viewer's stays in clientFd and is closed last in the destructor.
    clientFd = rfbtest::LoopbackListener().connect(&serverFd);
    conn = std::make_unique<rfbtest::TestServerConn>(&mgr);
    conn->attach(new io::FdIo(serverFd));
  }
  ~Server() {
    // A test may have destroyed the connection already. Otherwise it gives up its io first, and
    // settle lets the loop finish before the object goes.
    if (conn) {
      conn->releaseIo();
      settle();
      conn.reset();
    }
    close(clientFd);
  }
  // The viewer's waiting drives the server: one round of the loop, then the connection's open
  // requests are answered. The closure keeps a pointer to this Server, so the viewer must be
  // declared after it. It returns false after the deadline.
  RfbTestClient::Wait wait() {
    return [this] {
      loop.processEvents(5);
      // conn is null once a test has reset it, and a closed connection is not asked to answer
      // anything.
      if (conn && !conn->isClosed()) conn->answerRequests();
      return std::chrono::steady_clock::now() < deadline;
    };
  }
  // Waits for the close instead of only asking for it, since the viewer may have read the last
  // bytes before the server is done closing.
  bool closed() {
    return runUntil([&] { return conn->isClosed(); });
  }

  rfbsec::SSecTypeFactoryMgr mgr;
  FakeAcceptors acceptors;
  rfbtest::TestPasswdVerifier verifier;
  std::unique_ptr<sso::SSecTypeSSOFactory> factory;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConn> conn;
};

// The types from 129 up use 32-byte keys, those below 16: type 134 gives 32, type 14 gives 16.
int keyBytesOf(uint32_t type) {
  return type >= 129 ? 32 : 16;
}
// These two do a second key exchange after the sign-on; 12 and 132 go on in plain text instead,
// and 11 and 131 do neither.
bool isRekey(uint32_t type) {
  return type == 14 || type == 134;
}
bool isNe(uint32_t type) {
  return type == 12 || type == 132;
}

// Version 3.8 (or 4.1), the type, the RA2 keys; then the SSO version byte.
void startSso(Server& s, RfbTestClientRA2& c, uint32_t type, int major = 3, int minor = 8) {
  c.readServerVersion();
  c.sendVersion(major, minor);
  const std::string types = c.read(c.u8());
  // The type is compared as char on both sides, so numbers above 127, such as 131, match whether
  // char is signed or not.
  ASSERT_NE(types.find(char(type)), std::string::npos);
  c.write(std::string(1, char(type)));
  // The key exchange precedes all sign-on bytes, and the key size must fit the type, or the
  // version byte after it could not be read. An ASSERT here leaves only startSso, not the calling
  // test.
  c.keyExchange(keyBytesOf(type));
  ASSERT_EQ(c.u8(), 1) << "SSO version";
  (void)s;
}

// The count is 32 bits wide here, where authentication method 4 uses 16; the names have the same
// 8-bit length. There is no message around the list: it goes straight into the stream after the
// version byte.
std::string packageList(const std::vector<std::string>& names) {
  Bytes b;
  b.u32(uint32_t(names.size()));
  for (const std::string& n : names)
    b.str8(n);
  return b.s;
}

// An offer as it arrives: the name and the principal ("" when none).
struct Offer {
  std::string package;
  bool hasPrincipal;
  std::string principal;
};

Offer readOffer(RfbTestClient& c) {
  Offer o;
  o.package = c.read(c.u8());
  // An empty name is the request for user name and password. No flag follows it, so the callers
  // look at nothing but the package in that case.
  if (o.package.empty()) return o;
  const int noPrincipal = c.u8();
  // The flag says that the principal is missing: 0 means one follows, 1 means none does.
  o.hasPrincipal = noPrincipal == 0;
  if (o.hasPrincipal) o.principal = c.read(c.u8());
  return o;
}

std::string token(const std::string& t) {
  return Bytes().u16(unsigned(t.size())).raw(t).s;
}

// After the exchange: the RA2 steps of the number, then SecurityResult.
std::string finishAndResult(RfbTestClientRA2& c, uint32_t type) {
  if (isRekey(type)) c.rekey();
  if (isNe(type)) c.plain();
  const uint32_t r = c.u32();
  if (r == 0) return "";
  return c.read(c.u32());
}

TEST(SSecTypeSSO, EveryNumberRunsTheTokenLoopToASession) {
  const uint32_t types[] = {11, 12, 14, 131, 132, 134};
  for (uint32_t type : types) {
    for (bool byteAtATime : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(type) + (byteAtATime ? " byte at a time" : ""));
      Server s(type);
      s.acceptors.attempts = {{{"reply one", Outcome::kMore}, {"reply two", Outcome::kAccept}}};
      RfbTestClientRA2 c(s.clientFd, s.wait(), &viewerKey());
      // Set before the handshake, so here the version, the key exchange and the sign-on are all
      // written in single bytes.
      c.byteAtATime = byteAtATime;
      startSso(s, c, type);
      // The viewer answers the server's version byte with its own 1 and sends its package list
      // right behind it.
      c.write(Bytes().u8(1).s + packageList({"Kerberos"}));
      Offer o = readOffer(c);
      EXPECT_EQ(o.package, "Kerberos");
      EXPECT_TRUE(o.hasPrincipal);
      EXPECT_EQ(o.principal, kPrincipal);
      c.write(token("first token"));
      EXPECT_EQ(c.u16(), 9u);
      EXPECT_EQ(c.read(9), "reply one");
      c.write(token("second"));
      // The last reply goes straight before the acceptance.
      EXPECT_EQ(c.u16(), 9u);
      EXPECT_EQ(c.read(9), "reply two");
      // A length of 0 in the place of a further reply is the acceptance.
      EXPECT_EQ(c.u16(), 0u);
      EXPECT_EQ(finishAndResult(c, type), "");
      // Waited for, because having read the result does not mean that the server has finished
      // setting up the session.
      ASSERT_TRUE(s.runUntil([&] { return s.conn->getSession() != nullptr; }));
      EXPECT_STREQ(s.conn->getSession()->name.str(), "alice");
      EXPECT_EQ(s.acceptors.tokens, (std::vector<std::string>{"first token", "second"}));
      rfb::Security* sec = s.conn->currentSecurity();
      ASSERT_TRUE(sec);
      // Types 12 and 132 must report no encryption and 0 bits after the phase; the others report
      // their key size, 16 * 8 = 128 or 32 * 8 = 256.
      EXPECT_EQ(sec->isEncrypted(), !isNe(type));
      EXPECT_EQ(sec->encryptionBits(), isNe(type) ? 0 : keyBytesOf(type) * 8);
      // Traffic after the phase travels as the number says.
      c.sendMsg(Bytes().u8(1).s);
      RfbTestClient::ServerInit si = c.readServerInit();
      EXPECT_EQ(si.width, 64);
      // The server's init has shown one direction; a key event that arrives shows that the
      // viewer's traffic is still understood as well.
      c.keyEvent(true, 0x41);
      ASSERT_TRUE(s.runUntil([&] { return !s.conn->keys.empty(); }));
      EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
      // A transfer is possible once the exchange is over.
      rdr::MemOutStream state;
      auto* secType = dynamic_cast<rfb::SSecType*>(sec);
      ASSERT_TRUE(secType);
      // The encrypted types must write some state for the transfer, while 12 and 132 write nothing
      // at all.
      secType->serialize(state);
      EXPECT_EQ(state.length() > 0, !isNe(type));
    }
  }
}

// The viewer's road after its package list, and what it sees.
struct Road {
  const char* name;
  std::vector<std::string> clientPackages;
  std::vector<std::vector<ssotest::Round>> attempts;
  std::vector<std::string> failing;  // packages whose setup fails
  // Per offer the viewer expects: the package, then the tokens it sends
  // ("" + give-up for 0xFFFF) and the server's answers.
  struct Step {
    // A step with an empty name must be the last one: the test sends user and password there and
    // leaves the loop.
    std::string expectOffer;  // "" : the user-name and password request
    std::vector<std::string> send;
    // Left empty where the server answers nothing, as after a give-up; the next thing read is then
    // the following offer.
    std::string expectBytes;  // what the server answers to the tokens
  };
  std::vector<Step> steps;
  std::string user, password;  // for the password request
  std::string result;          // "" success, else the refusal text
  const char* sessionUser;     // null: no session
  std::vector<std::string> created;
};

const std::string kGiveUp = std::string("\xff\xff", 2);

std::string u16(unsigned v) {
  return Bytes().u16(v).s;
}

TEST(SSecTypeSSO, PackagesFailuresAndThePasswordFallBack) {
  // In the give-up row Kerberos is offered, the viewer sends 0xFFFF and at once reads the next
  // offer. If the server echoed the 0xFFFF, its first byte would be taken for a name length of 255
  // and the comparison would fail. In the error and refusal rows the server does send 0xFFFF,
  // before the next offer or the password request.
  const std::vector<Road> roads = {
      {"only packages the server lacks: straight to the password",
       {"SPNEGO", "Negotiate"}, {}, {},
       {{"", {}, ""}}, "bob", "secret", "", "bob", {}},
      {"a give-up gets no 0xFFFF back, the next offer follows",
       {"Kerberos", "NTLM"}, {{}, {{"", Outcome::kAccept}}}, {},
       {{"Kerberos", {kGiveUp}, ""}, {"NTLM", {token("t")}, u16(0)}}, "", "", "", "alice",
       {"Kerberos", "NTLM"}},
      {"an error that is no refusal tries the package again when listed twice",
       {"Kerberos", "Kerberos"}, {{{"", Outcome::kError}}, {{"", Outcome::kAccept}}}, {},
       {{"Kerberos", {token("a")}, kGiveUp}, {"Kerberos", {token("b")}, u16(0)}}, "", "", "",
       "alice", {"Kerberos", "Kerberos"}},
      {"a refusal goes straight to the password request",
       {"Kerberos", "NTLM"}, {{{"", Outcome::kRefuse}}}, {},
       {{"Kerberos", {token("a")}, kGiveUp}, {"", {}, ""}}, "bob", "secret", "", "bob",
       {"Kerberos"}},
      {"a session without rights is a refusal, not a closed connection",
       {"Kerberos"}, {{{"", Outcome::kNoRights}}}, {},
       {{"Kerberos", {token("a")}, kGiveUp}, {"", {}, ""}}, "bob", "secret", "", "bob",
       {"Kerberos"}},
      {"a package that cannot be set up is skipped",
       {"Kerberos", "NTLM"}, {{{"", Outcome::kAccept}}}, {"Kerberos"},
       {{"NTLM", {token("n")}, u16(0)}}, "", "", "", "alice", {"Kerberos", "NTLM"}},
      {"a token of length 0 reaches the acceptor empty",
       {"Kerberos"}, {{{"", Outcome::kMore}, {"", Outcome::kAccept}}}, {},
       {{"Kerberos", {token(""), token("x")}, u16(0)}}, "", "", "", "alice", {"Kerberos"}},
      {"a wrong password is refused after the closing steps",
       {"Kerberos"}, {}, {},
       {{"Kerberos", {kGiveUp}, ""}, {"", {}, ""}}, "bob", "wrong", kBadPassword, nullptr,
       {"Kerberos"}},
  };
  loc::LocaleSetter english("en_US");
  // One type for each way of ending the phase: 11 goes straight to the result, 14 exchanges keys
  // again and 12 turns to plain text. Every road runs over each of them.
  for (uint32_t type : {11u, 14u, 12u}) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + ", type " + std::to_string(type));
      Server s(type);
      s.acceptors.attempts = road.attempts;
      s.acceptors.failing = road.failing;
      // Without a principal the offer must carry the flag 1 and nothing after it, which is checked
      // for each offer below.
      s.acceptors.principal.reset();
      RfbTestClientRA2 c(s.clientFd, s.wait(), &viewerKey());
      startSso(s, c, type);
      c.write(Bytes().u8(1).s + packageList(road.clientPackages));
      for (const Road::Step& step : road.steps) {
        Offer o = readOffer(c);
        ASSERT_EQ(o.package, step.expectOffer);
        if (step.expectOffer.empty()) {
          c.write(Bytes().str8(road.user).str8(road.password).s);
          break;
        }
        EXPECT_FALSE(o.hasPrincipal);
        // All tokens of a step are written before any answer is read, so a second token may reach
        // the server while it still works on the first.
        for (const std::string& t : step.send)
          c.write(t);
        if (!step.expectBytes.empty()) {
          EXPECT_EQ(c.read(step.expectBytes.size()), step.expectBytes);
        }
      }
      // Read for refusals too: a wrong password is reported only after the type's closing steps,
      // in the same place as a success.
      EXPECT_EQ(finishAndResult(c, type), road.result);
      EXPECT_EQ(s.acceptors.created, road.created);
      if (road.sessionUser) {
        ASSERT_TRUE(s.runUntil([&] { return s.conn->getSession() != nullptr; }));
        EXPECT_STREQ(s.conn->getSession()->name.str(), road.sessionUser);
        EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
      } else {
        // The refusal text has been read by now; the close comes after it, with AuthFailure as its
        // reason and no session left behind.
        ASSERT_TRUE(s.closed());
        EXPECT_STREQ(s.conn->getCloseReason().type(), "AuthFailure");
        EXPECT_FALSE(s.conn->getSession());
      }
    }
  }
}

// A package whose acceptor is readied later (its context made through the
// root coprocess) is offered only then, with no input read meanwhile; one
// whose readying fails is skipped for the next, and a connection that goes
// first drops the readying.
TEST(SSecTypeSSO, APackageReadiedLaterIsOfferedThen) {
  loc::LocaleSetter english("en_US");
  {
    // The server and viewer of the first half live in their own block, so they are gone before the
    // second connection is made.
    Server s(11);
    s.acceptors.lateOpen = true;
    s.acceptors.openFailing = {"Kerberos"};
    s.acceptors.attempts = {{}, {{"", Outcome::kAccept}}};
    s.acceptors.principal.reset();
    RfbTestClientRA2 c(s.clientFd, s.wait(), &viewerKey());
    startSso(s, c, 11);
    // The token for NTLM is written together with the list, before any offer, so it lies in the
    // server's input during both readyings. Its absence from acceptors.tokens shows that nothing
    // is read meanwhile.
    c.write(Bytes().u8(1).s + packageList({"Kerberos", "NTLM"}) + token("n"));
    ASSERT_TRUE(s.runUntil([&] { return bool(s.acceptors.openAnswer); }));
    for (int i = 0; i < 20; i++)
      s.loop.processEvents(1);
    EXPECT_TRUE(s.acceptors.tokens.empty()) << "input read while the package was readied";
    auto failed = s.acceptors.openAnswer;
    failed();
    // created must have reached 2, or the check could be met by the readying of Kerberos that has
    // just failed.
    ASSERT_TRUE(
        s.runUntil([&] { return s.acceptors.created.size() == 2 && s.acceptors.openAnswer; }));
    EXPECT_TRUE(s.acceptors.tokens.empty());
    auto ready = s.acceptors.openAnswer;
    ready();
    EXPECT_EQ(readOffer(c).package, "NTLM");
    // The scripted reply is empty, so the acceptance is the first thing after the offer; the token
    // that was waiting has been used for it.
    EXPECT_EQ(c.read(2), u16(0));
    EXPECT_EQ(finishAndResult(c, 11), "");
    ASSERT_TRUE(s.runUntil([&] { return s.conn->getSession() != nullptr; }));
    EXPECT_STREQ(s.conn->getSession()->name.str(), "alice");
    EXPECT_EQ(s.acceptors.tokens, std::vector<std::string>{"n"});
  }
  Server t(11);
  t.acceptors.lateOpen = true;
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  startSso(t, c, 11);
  c.write(Bytes().u8(1).s + packageList({"Kerberos"}));
  ASSERT_TRUE(t.runUntil([&] { return bool(t.acceptors.openAnswer); }));
  t.conn->releaseIo();
  // The acceptors outlive the connection, so an empty openAnswer means that the connection's end
  // dropped the readying.
  t.conn.reset();
  EXPECT_FALSE(t.acceptors.openAnswer);
}

TEST(SSecTypeSSO, TheLongestTokenArrivesWhole) {
  Server s(131);
  s.acceptors.attempts = {{{std::string(65534, 'r'), Outcome::kAccept}}};
  RfbTestClientRA2 c(s.clientFd, s.wait(), &viewerKey());
  startSso(s, c, 131);
  c.write(Bytes().u8(1).s + packageList({"Kerberos"}));
  readOffer(c);
  // 65534 is one below the give-up value 65535. The token is handed over in one write here, and
  // its bytes run through all 256 values, so a lost or shifted part shows up.
  std::string t(65534, '\0');
  for (size_t i = 0; i < t.size(); i++)
    t[i] = char(i * 7);
  c.write(token(t));
  EXPECT_EQ(c.u16(), 65534u);
  EXPECT_TRUE(c.read(65534) == std::string(65534, 'r'));
  EXPECT_EQ(c.u16(), 0u);
  EXPECT_EQ(finishAndResult(c, 131), "");
  ASSERT_EQ(s.acceptors.tokens.size(), 1u);
  EXPECT_TRUE(s.acceptors.tokens[0] == t);
}

// Below 4.1 the texts of the password request travel as Latin-1 unless
// Utf8WireAlways is set, from 4.1 as UTF-8; the verifier sees UTF-8.
TEST(SSecTypeSSO, PasswordTextsByProtocolVersion) {
  struct Case {
    const char* name;
    int major, minor;
    const char* utf8Always;
    std::string typed;
    bool ok;
  };
  // The same letter is the one byte e9 in Latin-1 and the two bytes c3 a9 in UTF-8. In the second
  // case these two bytes are read as two Latin-1 letters, so the password has one letter too many.
  // The literals are split before "cret" because the c would otherwise count as a further digit of
  // the hex escape.
  const Case cases[] = {
      {"3.8 Latin-1", 3, 8, "0", "s\xe9" "cret", true},
      {"3.8 UTF-8 refused", 3, 8, "0", "s\xc3\xa9" "cret", false},
      {"3.8 UTF-8 with Utf8WireAlways", 3, 8, "1", "s\xc3\xa9" "cret", true},
      {"4.1 UTF-8", 4, 1, "0", "s\xc3\xa9" "cret", true},
  };
  loc::LocaleSetter english("en_US");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the Server and destroyed after it, so the setting holds for the whole
    // connection and is gone before the next case.
    zeltest::ScopedParam utf8("Utf8WireAlways", c.utf8Always);
    Server s(11);
    s.verifier.password = "s\xc3\xa9" "cret";
    RfbTestClientRA2 v(s.clientFd, s.wait(), &viewerKey());
    startSso(s, v, 11, c.major, c.minor);
    // A package the server does not have leads directly to the password request.
    v.write(Bytes().u8(1).s + packageList({"Other"}));
    EXPECT_EQ(readOffer(v).package, "");
    v.write(Bytes().str8("bob").str8(c.typed).s);
    EXPECT_EQ(finishAndResult(v, 11), c.ok ? "" : kBadPassword);
    if (c.ok) {
      ASSERT_TRUE(s.runUntil([&] { return s.conn->getSession() != nullptr; }));
      EXPECT_STREQ(s.conn->getSession()->name.str(), "bob");
    }
  }
}

TEST(SSecTypeSSO, WithoutVerifierThePasswordPathFailsAfterTheClosingSteps) {
  for (uint32_t type : {11u, 14u, 132u}) {
    SCOPED_TRACE(type);
    // No verifier: the user name and password are still asked for and read, the closing steps of
    // the type still run, and only the result says that the sign-on failed.
    Server s(type, false);
    RfbTestClientRA2 c(s.clientFd, s.wait(), &viewerKey());
    startSso(s, c, type);
    c.write(Bytes().u8(1).s + packageList({"Other"}));
    EXPECT_EQ(readOffer(c).package, "");
    c.write(Bytes().str8("bob").str8("secret").s);
    EXPECT_EQ(finishAndResult(c, type), "Single sign-on failed");
    ASSERT_TRUE(s.closed());
    EXPECT_STREQ(s.conn->getCloseReason().type(), "AuthFailure");
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
  }
}

// Malformed starts close the connection with the reader's text; the
// package counts at the edges are read.
TEST(SSecTypeSSO, VersionAndPackageCountsAreChecked) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* closedWith;  // null: an offer or the password request follows
  };
  // One byte of version, the count 1023, 1022 names the server lacks, and Kerberos as the last. An
  // offer of Kerberos therefore shows that the list was read to its end.
  std::string many = Bytes().u8(1).u32(1023).s;
  for (int i = 0; i < 1022; i++)
    many += Bytes().str8("Other" + std::to_string(i)).s;
  many += Bytes().str8("Kerberos").s;
  // Counts from 1 to 1023 are taken; 0 and 1024 lie just outside. 4294967295 would be -1 in a
  // signed 32-bit number and must be reported as the large value it is. The version is judged by
  // itself: its rows send a single byte and are refused without a count.
  const std::vector<Case> cases = {
      {"version 2", Bytes().u8(2).s, "Unsupported SSO version 2"},
      {"version 0", Bytes().u8(0).s, "Unsupported SSO version 0"},
      {"no packages", Bytes().u8(1).u32(0).s, "Bad number of SSO packages 0"},
      {"1024 packages", Bytes().u8(1).u32(1024).s, "Bad number of SSO packages 1024"},
      {"4294967295 packages", Bytes().u8(1).u32(0xFFFFFFFFu).s,
       "Bad number of SSO packages 4294967295"},
      {"one package", Bytes().u8(1).u32(1).str8("Kerberos").s, nullptr},
      {"1023 packages", many, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s(11);
    s.acceptors.attempts = {{{"", Outcome::kAccept}}};
    RfbTestClientRA2 v(s.clientFd, s.wait(), &viewerKey());
    startSso(s, v, 11);
    v.write(c.bytes);
    if (!c.closedWith) {
      EXPECT_EQ(readOffer(v).package, "Kerberos");
      // The first offer is all these rows need; the connection is then torn down in the middle of
      // the exchange by the Server's destructor.
      continue;
    }
    ASSERT_TRUE(s.closed());
    ASSERT_FALSE(s.conn->closeErrors.empty());
    // Only part of the last close error has to match, so the connection may put other words around
    // the reader's text.
    EXPECT_NE(s.conn->closeErrors.back().find(c.closedWith), std::string::npos)
        << s.conn->closeErrors.back();
    // A malformed start must be refused before any package is set up.
    EXPECT_TRUE(s.acceptors.created.empty());
  }
}

TEST(SSecTypeSSOFactory, ServesBothFamiliesAndNothingElse) {
  rfbsec::SSecTypeFactoryMgr mgr;
  mgr.allow256 = true;
  FakeAcceptors acceptors;
  // Constructing the factory with the manager is all that registers it; the lookups below must
  // find this very object. No connection is made, so the verifier can be null.
  sso::SSecTypeSSOFactory factory(&mgr, &acceptors, nullptr, &keyStore());
  for (uint32_t n : {11u, 12u, 14u, 131u, 132u, 134u})
    EXPECT_EQ(mgr.findFactory(n, io::IoFlags()), &factory) << n;
  // Neighbouring numbers such as 13 and 133 must find nothing, which shows that the factory takes
  // its six numbers one by one and not as a range.
  for (uint32_t n : {5u, 6u, 13u, 129u, 130u, 133u, 1u, 2u})
    EXPECT_EQ(mgr.findFactory(n, io::IoFlags()), nullptr) << n;
}

}  // namespace
