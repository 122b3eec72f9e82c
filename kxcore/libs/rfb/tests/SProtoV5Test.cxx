// Generation 5 over memory: the cipher-suite negotiation, the test key
// exchange with real authenticated records, key confirmation and
// renegotiation, the method negotiation and the phases after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "plat/LogDestMem.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/Extension.h"
#include "rfb/NoMatchingCipherSuites.h"
#include "rfb/SProtoV5.h"
#include "rfb/cipherSuites.h"
#include "support/TestCipherVerifier.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

// Runs a server connection and a scripted viewer against each other over memory. A test brings
// both to a phase, usually with reach(), lets the viewer send something, calls drive() so that the
// server handles it, and then checks the protocol state, the counters and the recorded close
// reasons. Both sides keep their own keys, so the order of the steps matters: messages sent before
// and after a key switch are protected differently. The last tests serialize a connection and
// carry on with the same viewer on another one.
constexpr uint16_t kSuite = RfbTestClientV5::kTestSuite;

// Throws instead of returning null, so a connection that has not yet got its generation-5 object
// fails the test with a message; call it after the versions are exchanged.
rfb::SProtoV5Up& protoOf(rfb::SConnection& conn) {
  auto* p = dynamic_cast<rfb::SProtoV5Up*>(conn.proto());
  if (!p) throw ClientError("not a generation-5 protocol object");
  return *p;
}

// Matches source and text exactly. The log is one instance shared by the tests, so a test clears
// it before the step it watches, or an older entry could satisfy the check.
bool logged(const char* source, const std::string& text) {
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == source && e.text == text) return true;
  return false;
}

// Where a test takes over from the main road.
enum class Phase {
  kSecInit,        // versions exchanged
  kSecExchange,    // suite chosen
  kSecSetKeys,     // the server set its keys; the viewer has not switched yet
  kDigestDue,      // the viewer switched its keys but sent no digest
  kAuthProto,      // methods offered
  kAuthenticated,  // the empty method list arrived; ClientInit is due
  kNormal,
};

const char* phaseName(Phase p) {
  // Indexed by the value of Phase, so the names must stay in the order of the enumerators, one for
  // each.
  const char* const names[] = {"SecInit",   "SecExchange",   "SecSetKeys", "DigestDue",
                               "AuthProto", "Authenticated", "Normal"};
  return names[int(p)];
}

// Plays the session up to p and returns at that point, so a later phase passes through the earlier
// ones in order. It starts the server itself; extensions, verifiers and flows must be set on s
// beforehand.
void reach(MemServerV5& s, Phase p) {
  RfbTestClientV5& c = s.client;
  s.start();
  c.versionHandshake();
  s.conn->drive();
  if (p == Phase::kSecInit) return;
  c.sendOffer(V5Offer());
  c.readChoice();
  if (p == Phase::kSecExchange) return;
  c.sendExchange(TestCipher::kExchangeText);
  s.conn->drive();
  if (p == Phase::kSecSetKeys) return;
  // Sends the digest except for kDigestDue, where the viewer has switched its keys and the server
  // is left waiting for it.
  c.confirmKeys(p != Phase::kDigestDue);
  s.conn->drive();
  if (p == Phase::kDigestDue) return;
  c.readMethodOffer();
  if (p == Phase::kAuthProto) return;
  c.chooseMethod(RfbTestClientV5::kUserPasswd);
  c.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  c.readAuthDone();
  if (p == Phase::kAuthenticated) return;
  c.clientInit(true);
}

// The form in which closeErrors records a refusal: "bad protocol version" becomes "ProtocolError:
// Protocol error: bad protocol version".
std::string protocolError(const std::string& text) {
  return "ProtocolError: Protocol error: " + text;
}

TEST(SProtoV5, MainRoadReachesTheNormalState) {
  MemServerV5 s;
  s.start();
  RfbTestClient::ServerInit si = s.client.connect();
  EXPECT_EQ(si.width, 64);
  EXPECT_EQ(si.height, 48);
  EXPECT_EQ(si.name, "test desktop");
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  EXPECT_EQ(s.conn->majorVersion, 5);
  EXPECT_EQ(s.conn->minorVersion, 0);
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::PostAuth);
  EXPECT_EQ(s.conn->currentSecurity()->number(), kSuite);
  ASSERT_NE(s.conn->getSession(), nullptr);
  EXPECT_STREQ(s.conn->getSession()->displayName(), "viewer");
  EXPECT_EQ(s.conn->securityChosen, 1);
  EXPECT_EQ(s.conn->queries, 1);
  TestCipher* cipher = s.ciphers.lastCreated;
  ASSERT_NE(cipher, nullptr);
  // One switch in each direction is the first key exchange; the renewal tests count upwards from
  // here.
  EXPECT_EQ(cipher->inSwitches, 1);
  EXPECT_EQ(cipher->outSwitches, 1);
  EXPECT_EQ(cipher->authCompleteCalls, 1);
  // Normal messages both ways over the authenticated records.
  s.client.keyEvent(true, 0x61);
  s.client.updateRequest(false, 0, 0, 64, 48);
  s.conn->drive();
  ASSERT_EQ(s.conn->keys.size(), 1u);
  EXPECT_EQ(s.conn->keys[0].keysym, 0x61u);
  ASSERT_EQ(s.conn->requests.size(), 1u);
  s.conn->bell();
  EXPECT_EQ(s.client.readMessage().type, 2);
  EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
}

// The flag decides whose order counts. Viewer {0x0202, 0x0001} against server {0x0001, 0x0202}
// gives 0x0202 with the flag set and 0x0001 without; a suite that is the single common one, as
// 0x0101 in the last case, is chosen wherever it stands.
TEST(SProtoV5, SuiteChoiceFollowsTheOrderFlag) {
  struct Case {
    const char* name;
    std::vector<uint16_t> offered;
    bool viewerOrder;
    rfb::SecNums server;
    uint16_t chosen;
  };
  const Case cases[] = {
      {"viewer's order", {0x0202, 0x0001}, true, {{0x0001, 0x0202}}, 0x0202},
      {"server's order", {0x0202, 0x0001}, false, {{0x0001, 0x0202}}, 0x0001},
      {"server prefers 128", {0x0303, 0x0202}, false, {{0x0202, 0x0303}}, 0x0202},
      {"viewer prefers 256", {0x0303, 0x0202}, true, {{0x0202, 0x0303}}, 0x0303},
      {"only the common one", {0x0B03, 0x0101}, false, {{0x0303, 0x0101}}, 0x0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s(c.server);
    plat::LogDestMem::instance().clear();
    s.start();
    V5Offer offer;
    offer.suites = c.offered;
    offer.viewerOrder = c.viewerOrder;
    s.client.connect(offer);
    EXPECT_EQ(s.client.chosenSuite, c.chosen);
    EXPECT_EQ(s.conn->currentSecurity()->number(), c.chosen);
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
    for (uint16_t o : c.offered) {
      // Six characters and the terminator fit, as %04x of a 16-bit value gives exactly four
      // digits.
      char hex[8];
      snprintf(hex, sizeof(hex), "0x%04x", o);
      EXPECT_TRUE(logged("SProtoV5Up", "Client supports cipher suite " +
                                           std::string(rfb::cipherSuiteName(o).str()) + " [" + hex +
                                           "]"));
    }
  }
  MemServerV5 s;
  plat::LogDestMem::instance().clear();
  s.start();
  s.client.connect();
  EXPECT_TRUE(logged("SProtoV5Up",
                     "Choosing cipher suite RA4_128 [0x0202] (algorithms: RSA-OAEP, "
                     "ECDHE-Curve25519, SHA-256, AES-GCM-128)"));
}

TEST(SProtoV5, NoCommonSuiteClosesWithTheLocalisedReason) {
  struct Case {
    const char* name;
    std::vector<uint16_t> offered;
    // Suites the server lists but cannot use for its records; they leave its list, so a match on
    // one of them counts as no match.
    std::set<uint32_t> notReady;
  };
  const Case cases[] = {
      {"nothing in common", {0x0303, 0x0101}, {}},
      {"the common suite is not ready for the records", {0x0202}, {0x0202}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s;
    s.ciphers.notReady = c.notReady;
    s.start();
    s.client.versionHandshake();
    V5Offer offer;
    offer.suites = c.offered;
    s.client.sendOffer(offer);
    RfbTestClient::Message m = s.client.readMessage();
    EXPECT_EQ(m.type, 19);
    EXPECT_EQ(m.closeType, "NoMatchingCipherSuites");
    EXPECT_EQ(m.text, "No matching cipher suites");
    EXPECT_TRUE(s.conn->isClosed());
    EXPECT_STREQ(s.conn->getCloseReason().type(), "NoMatchingCipherSuites");
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
    // The choice fails before a cipher object is made.
    EXPECT_EQ(s.ciphers.created, 0);
  }
  rfb::NoMatchingCipherSuites e;
  EXPECT_STREQ(e.message(), "No matching cipher suites");
}

TEST(SProtoV5, MessagesOutsideTheirPhaseAreProtocolErrors) {
  struct Case {
    Phase phase;
    std::string msg;  // sent framed (and authenticated once the keys are set)
    std::string error;
  };
  const std::string cookie(32, '\x33');
  // What a message means depends on the phase. Type 22 with the bytes 0, 0, 1 is an invalid type
  // in SecInit and SecExchange, "digest message required" once the digest is due, and a bad key
  // exchange sequence in the normal state.
  const Case cases[] = {
      {Phase::kSecInit, Bytes().u16(7).u16(1).s, "invalid SecInit message type 7"},
      {Phase::kSecInit, Bytes().u16(23).str8("x").s, "invalid SecInit message type 23"},
      {Phase::kSecInit, Bytes().u16(22).u8(0).u8(0).u8(1).s, "invalid SecInit message type 22"},
      {Phase::kSecInit, Bytes().u16(21).raw(std::string(32, '\0')).u16(0).u8(1).u16(0).s,
       "no cipher suites offered"},
      {Phase::kSecExchange, Bytes().u16(22).u8(0).u8(0).u8(1).s,
       "invalid SecExchange message type 22"},
      {Phase::kSecExchange, Bytes().u16(21).s, "invalid SecExchange message type 21"},
      {Phase::kSecExchange, Bytes().u16(23).str8("wrong").s, "bad test key exchange"},
      {Phase::kSecSetKeys, Bytes().u16(7).u16(1).s, "invalid SecSetKeys message type 7"},
      {Phase::kSecSetKeys, Bytes().u16(22).u8(0).u8(1).u8(1).raw(cookie).s,
       "bad key exchange sequence"},
      {Phase::kSecSetKeys, Bytes().u16(22).u8(0).u8(0).u8(0).s, "bad key exchange sequence"},
      {Phase::kSecSetKeys, Bytes().u16(22).u8(3).s, "invalid subtype"},
      {Phase::kDigestDue, Bytes().u16(19).str8("bye").u8(1).s,
       "invalid SecSetKeys/SecDigest message type 19"},
      {Phase::kDigestDue, Bytes().u16(20).u32(1).u8(0).s,
       "invalid SecSetKeys/SecDigest message type 20"},
      {Phase::kDigestDue, Bytes().u16(22).u8(0).u8(0).u8(1).s, "digest message required"},
      {Phase::kDigestDue, Bytes().u16(22).u8(2).raw(std::string(32, '\0')).s,
       "security failure (digest mismatch)"},
      {Phase::kAuthProto, Bytes().u16(24).str8("viewer").s, "invalid auth msg type 24"},
      {Phase::kAuthProto, Bytes().u16(7).u16(3).s, "selected method was not offered"},
      {Phase::kAuthenticated, Bytes().u16(3).u16(0).u16(0).u16(1).u16(1).u8(0).u8(0).s,
       "invalid PostAuth/Init message type 3"},
      {Phase::kNormal, Bytes().u16(99).s, "invalid PostAuth message type 99"},
      {Phase::kNormal, Bytes().u16(21).s, "invalid PostAuth message type 21"},
      {Phase::kNormal, Bytes().u16(22).u8(1).u8(2).s, "level not defined"},
      {Phase::kNormal, Bytes().u16(22).u8(0).u8(0).u8(1).s, "bad key exchange sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phaseName(c.phase)) + ": " + c.error);
    MemServerV5 s;
    reach(s, c.phase);
    // Reaching the phase must not have caused an error, so that the single one counted below comes
    // from c.msg.
    ASSERT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
    s.client.sendMsg(c.msg);
    s.conn->drive();
    EXPECT_TRUE(s.conn->isClosed());
    ASSERT_EQ(s.conn->closeErrors.size(), 1u) << s.conn->summary();
    EXPECT_EQ(s.conn->closeErrors[0], protocolError(c.error));
    // Code 3 marks the protocol errors here; FailureReportHidesReasonsBeforeAuthentication shows
    // that nothing is sent to the viewer for it.
    EXPECT_EQ(s.conn->getCloseReason().code(), 3);
  }
}

// Keeps the connection in the initialising state.
class NeverReady : public rfb::Extension {
 public:
  const char* name() const override { return "NeverReady"; }
  bool readMessage(rdr::InStream&, rfb::Connection&) override { return true; }
  // Does nothing, so the extension never reports itself ready and the connection stays in
  // kInitialising after ClientInit.
  void enableOn(rfb::Connection&, bool) override {}
};

TEST(SProtoV5, ClientInitWhileExtensionsGetReadyIsRefused) {
  // Declared before s so that it outlives the connection, which uses it until disableExtensions().
  NeverReady never;
  MemServerV5 s;
  s.conn->enableExtension(&never, true);
  reach(s, Phase::kAuthenticated);
  // The first ClientInit is accepted and starts the wait for the extensions; the second arrives
  // during that wait.
  s.client.sendMsg(Bytes().u16(16).u8(1).s);
  s.conn->drive();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kInitialising);
  s.client.sendMsg(Bytes().u16(16).u8(1).s);
  s.conn->drive();
  ASSERT_EQ(s.conn->closeErrors.size(), 1u);
  EXPECT_EQ(s.conn->closeErrors[0], protocolError("invalid PostAuth/InitExts message type 16"));
  s.conn->disableExtensions();
}

// Before the desktop's owner has accepted the viewer nothing but the
// connection-level messages is read: no input reaches the desktop.
TEST(SProtoV5, InputWhileQueryingIsRefused) {
  MemServerV5 s;
  // Leaves the owner's query open, so the server stays in kQuerying after the password is
  // accepted.
  s.conn->answerQuery = false;
  reach(s, Phase::kAuthProto);
  s.client.chooseMethod(RfbTestClientV5::kUserPasswd);
  s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  // A sync is a connection-level message and still gets through; the key event below does not.
  s.client.sendMsg(Bytes().u16(20).u32(7).u8(0).s);
  s.conn->drive();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kQuerying);
  EXPECT_EQ(s.conn->syncs.size(), 1u);
  s.client.keyEvent(true, 0x61);
  s.conn->drive();
  EXPECT_TRUE(s.conn->keys.empty());
  ASSERT_EQ(s.conn->closeErrors.size(), 1u);
  EXPECT_EQ(s.conn->closeErrors[0], protocolError("invalid PostAuth/Query message type 4"));
}

// kDigestDue is left out: while the digest is due, even sync (20) and close (19) are refused, as
// MessagesOutsideTheirPhaseAreProtocolErrors checks.
const Phase kMessagePhases[] = {Phase::kSecInit,   Phase::kSecExchange,   Phase::kSecSetKeys,
                                Phase::kAuthProto, Phase::kAuthenticated, Phase::kNormal};

TEST(SProtoV5, SyncIsAcceptedInEveryPhase) {
  for (Phase p : kMessagePhases) {
    SCOPED_TRACE(phaseName(p));
    MemServerV5 s;
    reach(s, p);
    s.client.sendMsg(Bytes().u16(20).u32(0x1234).u8(1).s);
    s.conn->drive();
    EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
    ASSERT_EQ(s.conn->syncs.size(), 1u);
    EXPECT_EQ(s.conn->syncs[0].id, 0x1234u);
    EXPECT_TRUE(s.conn->syncs[0].isReply);
  }
}

TEST(SProtoV5, CloseIsAcceptedInEveryPhase) {
  for (Phase p : kMessagePhases) {
    SCOPED_TRACE(phaseName(p));
    MemServerV5 s;
    reach(s, p);
    s.client.sendMsg(Bytes().u16(19).str8("leaving").u8(1).u8(0).str8("Bye").s);
    s.conn->drive();
    EXPECT_TRUE(s.conn->isClosed());
    EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
    // A close sent by the viewer is kept in peerCloses and is not an error of the server, so
    // closeErrors stays empty.
    ASSERT_EQ(s.conn->peerCloses.size(), 1u);
    EXPECT_STREQ(s.conn->peerCloses[0].message(), "leaving");
    EXPECT_STREQ(s.conn->peerCloses[0].type(), "Bye");
    EXPECT_EQ(s.conn->peerCloses[0].code(), 0x11);
  }
}

// Whatever a viewer sends in any phase ends, at worst, in a closed
// connection: never in a stopped process.
TEST(SProtoV5, ArbitraryMessagesNeverStopTheProcess) {
  const Phase phases[] = {Phase::kSecInit,   Phase::kSecExchange, Phase::kSecSetKeys,
                          Phase::kDigestDue, Phase::kAuthProto,   Phase::kAuthenticated,
                          Phase::kNormal};
  // A fixed seed: the standard defines this generator's output, so a failing round can be repeated
  // exactly.
  std::mt19937 random(5);
  for (Phase p : phases) {
    for (int round = 0; round < 40; round++) {
      SCOPED_TRACE(std::string(phaseName(p)) + " round " + std::to_string(round));
      MemServerV5 s;
      reach(s, p);
      // Up to four messages, since an accepted one may change the state for the next; stops once
      // the connection is closed.
      for (int n = 0; n < 4 && !s.conn->isClosed(); n++) {
        Bytes msg;
        // Types 0 to 29 cover the known ones and some unknown; the body is 0 to 47 bytes.
        msg.u16(unsigned(random() % 30));
        const size_t len = random() % 48;
        for (size_t i = 0; i < len; i++)
          msg.u8(unsigned(random() % 256));
        s.client.sendMsg(msg.s);
        s.conn->drive();
      }
      if (s.conn->isClosed()) {
        // A closed connection has exactly one recorded reason, a server error or the viewer's own
        // close.
        EXPECT_EQ(s.conn->closeErrors.size() + s.conn->peerCloses.size(), 1u) << s.conn->summary();
      }
    }
  }
}

TEST(SProtoV5, RefusalsReachTheViewer) {
  struct Case {
    const char* name;
    std::string permissions;
    int method;
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"session grants nothing", "", RfbTestClientV5::kUserPasswd, "AuthDenied",
       "Access is denied"},
      {"method refuses", "skpcl", 2, "AuthFailure", "The test method refuses every viewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s;
    // With no permissions the password is still right, but the session would grant nothing, which
    // is reported as AuthDenied and not as AuthFailure.
    s.auth.verifier.permissions = c.permissions;
    s.auth.method(2).behaviour = MethodBehaviour::kRefuse;
    // Two separate flows, so the viewer may finish with method 1 or method 2 alone.
    s.auth.setFlows({{{1, "TestAuth"}}, {{2, "x"}}});
    reach(s, Phase::kAuthProto);
    s.client.chooseMethod(c.method);
    if (c.method == RfbTestClientV5::kUserPasswd)
      s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
    else
      s.client.sendMethodExchange("viewer");
    RfbTestClient::Message m = s.client.readMessage();
    EXPECT_EQ(m.type, 19);
    EXPECT_EQ(m.closeType, c.type);
    EXPECT_EQ(m.text, c.text);
    EXPECT_TRUE(s.conn->isClosed());
    // No session may remain after a refusal, even where the password was accepted.
    EXPECT_EQ(s.conn->getSession(), nullptr);
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
  }
}

// Before authentication a close with code 5 reaches the viewer as a general text, while the same
// code in the normal state sends the real reason. Code 13 carries its own text even before
// authentication, and code 3 just closes the connection.
TEST(SProtoV5, FailureReportHidesReasonsBeforeAuthentication) {
  struct Case {
    Phase phase;
    int code;
    const char* type;  // null: nothing is sent
    const char* text;
  };
  const char* generic =
      "An authentication error occurred.  See the Kovalt Server error log for details.";
  const Case cases[] = {
      {Phase::kAuthProto, 5, "AuthError", generic},
      {Phase::kSecInit, 5, "AuthError", generic},
      {Phase::kAuthProto, 13, "Custom", "custom reason"},
      {Phase::kNormal, 5, "Custom", "custom reason"},
      {Phase::kAuthProto, 3, nullptr, nullptr},
      {Phase::kNormal, 3, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phaseName(c.phase)) + " code " + std::to_string(c.code));
    MemServerV5 s;
    reach(s, c.phase);
    s.conn->close(rfb::ConnClose("custom reason", "Custom", c.code));
    s.conn->drive();
    if (!c.type) {
      EXPECT_TRUE(s.client.serverClosed());
      continue;
    }
    RfbTestClient::Message m = s.client.readMessage();
    EXPECT_EQ(m.type, 19);
    EXPECT_EQ(m.closeType, c.type);
    EXPECT_EQ(m.text, c.text);
  }
}

TEST(SProtoV5, KeysRenewedAfterAuthenticationWhenTheOwnerAsks) {
  MemServerV5 s;
  // Must be set before the session authenticates, since the renewal is started at that point.
  s.conn->rekey = true;
  s.start();
  s.client.connect();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  TestCipher* cipher = s.ciphers.lastCreated;
  EXPECT_EQ(s.client.serverRekeyRequests, 1);
  // The first exchange and the renewal make two switches, and the viewer's counters must agree.
  EXPECT_EQ(cipher->inSwitches, 2);
  EXPECT_EQ(cipher->outSwitches, 2);
  EXPECT_EQ(s.client.inSwitches, 2);
  EXPECT_EQ(s.client.outSwitches, 2);
  s.client.keyEvent(true, 0x62);
  s.conn->drive();
  ASSERT_EQ(s.conn->keys.size(), 1u);
  EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
}

TEST(SProtoV5, RenewalWaitsForAKeyExchangeInProgress) {
  MemServerV5 s;
  s.conn->rekey = true;
  reach(s, Phase::kAuthProto);
  // The viewer asks for new keys and authenticates before the server's
  // answer arrives.
  s.client.requestRekey();
  s.client.chooseMethod(RfbTestClientV5::kUserPasswd);
  s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  s.conn->drive();
  // The viewer is authenticated, but its own key exchange is still open, so the server holds its
  // renewal back instead of starting a second exchange.
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::AuthWaitingKeyExDone);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kSecurity);
  s.client.readAuthDone();
  s.client.clientInit(true);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  EXPECT_EQ(s.client.serverRekeyRequests, 1);
  // The first exchange, the one the viewer asked for and the server's renewal.
  EXPECT_EQ(s.ciphers.lastCreated->inSwitches, 3);
  EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
}

// A viewer that confirms a mere level change while the server waits to
// renew the keys neither stops the process nor skips the renewal.
TEST(SProtoV5, LevelChangeDoesNotStandInForTheRenewal) {
  struct Case {
    const char* name;
    bool viewerRequestsFirst;  // the server waits for that exchange
    int state;                 // where the level change finds the server
  };
  const Case cases[] = {
      {"renewal still waiting", true, rfb::SProtoV5Up::AuthWaitingKeyExDone},
      {"renewal requested", false, rfb::SProtoV5Up::AuthSetKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s;
    s.conn->rekey = true;
    reach(s, Phase::kAuthProto);
    // With the viewer's request open the server waits for that exchange; without it the server has
    // already sent its own request.
    if (c.viewerRequestsFirst) s.client.requestRekey();
    s.client.chooseMethod(RfbTestClientV5::kUserPasswd);
    s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
    s.conn->drive();
    ASSERT_EQ(protoOf(*s.conn).securityState(), c.state);
    s.client.sendLevelChange(1);
    s.conn->drive();
    // The level change must leave the state as it was; taking it for the renewal would let the
    // session go on with the old keys.
    EXPECT_EQ(protoOf(*s.conn).securityState(), c.state);
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kSecurity);
    EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
    // The renewal then runs as usual.
    s.client.readAuthDone();
    s.client.clientInit(true);
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
    EXPECT_EQ(s.client.serverRekeyRequests, 1);
  }
}

TEST(SProtoV5, ViewerRenegotiatesInTheNormalState) {
  MemServerV5 s;
  s.start();
  s.client.connect();
  for (int round = 0; round < 3; round++) {
    s.client.requestRekey();
    s.client.handleKeyMsg(s.client.readFramedMsg());
    // A key event after each exchange shows that both sides use the same new keys.
    s.client.keyEvent(true, uint32_t(0x70 + round));
    s.conn->drive();
  }
  EXPECT_EQ(s.conn->keys.size(), 3u);
  // The first exchange plus three rounds.
  EXPECT_EQ(s.ciphers.lastCreated->inSwitches, 4);
  EXPECT_EQ(s.ciphers.lastCreated->outSwitches, 4);
  s.conn->bell();
  EXPECT_EQ(s.client.readMessage().type, 2);
  EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
}

TEST(SProtoV5, AsynchronousVerificationSuspendsReading) {
  MemServerV5 s;
  TestCipherVerifier verifier;
  s.ciphers.verifier = &verifier;
  reach(s, Phase::kSecSetKeys);
  s.client.confirmKeys();
  s.conn->drive();
  EXPECT_EQ(verifier.starts, 1);
  EXPECT_TRUE(s.conn->suspended);
  // While the verifier runs, the protocol stays in the key phase and the suite is not yet reported
  // as chosen; finish() then moves it on at once, with no further input.
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::SecSetKeys);
  EXPECT_EQ(s.conn->securityChosen, 0);
  verifier.finish();
  EXPECT_FALSE(s.conn->suspended);
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::AuthProto);
  EXPECT_EQ(s.conn->securityChosen, 1);
  s.client.readMethodOffer();
  s.client.chooseMethod(RfbTestClientV5::kUserPasswd);
  s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  s.client.readAuthDone();
  s.client.clientInit(true);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
}

// Input that arrives while reading is suspended, and an owner that reads it
// anyway, closes the connection instead of stopping the process.
TEST(SProtoV5, InputDuringVerificationIsRefusedNotFatal) {
  MemServerV5 s;
  TestCipherVerifier verifier;
  s.ciphers.verifier = &verifier;
  reach(s, Phase::kSecSetKeys);
  s.client.confirmKeys();
  s.conn->drive();
  ASSERT_TRUE(s.conn->suspended);
  // A sync is otherwise accepted in SecSetKeys, so the refusal comes from the pending verification
  // and not from the message type.
  s.client.sendMsg(Bytes().u16(20).u32(1).u8(0).s);
  try {
    // Calls the reader directly although reading is suspended; the error is thrown to this caller.
    s.conn->processMsg();
    ADD_FAILURE() << "input was read while the peer was being verified";
  } catch (plat::ProtocolError& e) {
    EXPECT_STREQ(e.message(), "Protocol error: message received while the peer is being verified");
  }
}

TEST(SProtoV5, MethodCompletingBetweenMessagesFinishesAtOnce) {
  MemServerV5 s;
  s.auth.method(2).behaviour = MethodBehaviour::kDefer;
  s.auth.setFlows({{{2, "x"}}});
  reach(s, Phase::kAuthProto);
  s.client.chooseMethod(2);
  s.client.sendMethodExchange("late");
  s.conn->drive();
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::AuthProto);
  // last is tested first, so that a method never started fails here and is not dereferenced.
  ASSERT_TRUE(s.auth.method(2).last && s.auth.method(2).last->deferred);
  // The server reaches PostAuth inside this call, without another message from the viewer or a
  // drive().
  s.auth.method(2).last->finishDeferred();
  EXPECT_EQ(protoOf(*s.conn).securityState(), rfb::SProtoV5Up::PostAuth);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kAuthenticated);
  s.client.readAuthDone();
  s.client.clientInit(false);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  EXPECT_FALSE(s.conn->shared);
}

TEST(SProtoV5, NoAuthenticationNeededGoesStraightOn) {
  MemServerV5 s;
  s.auth.setFlows({{}});
  // Stops before the digest, because with no method to offer the server answers it with the end of
  // authentication; reach() would wait for a method offer instead.
  reach(s, Phase::kDigestDue);
  s.client.sendDigest();
  s.client.readAuthDone();
  s.client.clientInit(true);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
}

TEST(SProtoV5, VersionOfferDependsOnTheCipherSuites) {
  struct Case {
    const char* name;
    bool withFactory;
    rfb::SecNums suites;
    const char* offered;
  };
  const Case cases[] = {
      {"suites", true, {{0x0202}}, "RFB 005.000\n"},
      {"no suites for this Io", true, {}, "RFB 004.001\n"},
      {"no cipher factory", false, {{0x0202}}, "RFB 004.001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemServerV5 s;
    // An empty suite list and a missing factory have the same effect: version 4.1 is offered
    // instead of 5.0.
    s.ciphers.suites = c.suites;
    // A second connection, since the factory is given at construction and s.conn already has one.
    TestServerConnV5 conn(c.withFactory ? &s.ciphers : nullptr, &s.auth);
    conn.attach(&s.io);
    // The version line is 12 bytes long, the newline included.
    EXPECT_EQ(s.io.take().substr(0, 12), c.offered);
    // Detaches conn from s.io, which lives on after conn is destroyed at the end of the pass.
    conn.releaseIo();
  }
}

TEST(SProtoV5, OnlyMinorVersionZeroIsSpoken) {
  MemServerV5 s;
  s.start();
  EXPECT_EQ(s.io.take(), "RFB 005.000\n");
  s.io.feed("RFB 005.001\n");
  s.conn->drive();
  ASSERT_EQ(s.conn->closeErrors.size(), 1u);
  EXPECT_EQ(s.conn->closeErrors[0], protocolError("bad protocol version"));
}

// A generation-5 object on a connection without cipher suites refuses the
// viewer; it does not stop the process.
TEST(SProtoV5, MissingCipherFactoryIsARefusal) {
  MemServerV5 s;
  TestServerConnV5 conn(nullptr, &s.auth);
  conn.start(&s.io);
  // Set by hand, since no version exchange takes place here.
  conn.majorVersion = 5;
  try {
    rfb::SProtoV5 proto(conn);
    ADD_FAILURE() << "made without cipher suites";
  } catch (rfb::ConnClose& e) {
    EXPECT_STREQ(e.type(), "ConnFailed");
    EXPECT_EQ(e.code(), 13);
  }
}

// Connection transfer: the state of one connection rebuilt on another.
struct Transfer {
  // Takes the state from the old connection and starts the new one, but leaves the rebuilding to
  // unserialize(), so a test can clear the log first or catch what it throws. Without ciphers the
  // new connection shares the old one's factory.
  explicit Transfer(MemServerV5& from, TestCipherFactoryMgr* ciphers = nullptr)
      : conn(ciphers ? ciphers : &from.ciphers, &from.auth) {
    from.conn->serialize(state);
    conn.io = &io;
    io.setHandler(&conn, true);
    conn.start(&io);
  }
  // Runs before the members are destroyed, so conn lets go of io while both still exist.
  ~Transfer() { conn.releaseIo(); }
  void unserialize() {
    rdr::MemInStream in(state.data(), state.length());
    conn.unserialize(in);
  }
  rdr::MemOutStream state;
  MemIo io;
  TestServerConnV5 conn;
};

TEST(SProtoV5, TransferredConnectionKeepsItsKeys) {
  MemServerV5 s;
  s.start();
  s.client.connect();
  s.client.keyEvent(true, 0x41);
  s.conn->drive();
  Transfer t(s);
  plat::LogDestMem::instance().clear();
  t.unserialize();
  EXPECT_TRUE(logged("SProtoV5Up", "Using cipher suite RA4_128 [0x0202]"));
  // The same viewer, with its keys, now talks to the new Io; driven must change with it, or the
  // old connection would go on being run.
  s.client.setMemIo(&t.io);
  s.driven = &t.conn;
  EXPECT_EQ(t.conn.getState(), rfb::SConnection::kNormal);
  s.client.keyEvent(true, 0x42);
  t.conn.drive();
  // One key and not two: the event sent before the transfer stayed with the old connection.
  ASSERT_EQ(t.conn.keys.size(), 1u) << t.conn.summary();
  EXPECT_EQ(t.conn.keys[0].keysym, 0x42u);
  t.conn.bell();
  EXPECT_EQ(s.client.readMessage().type, 2);
  // Renegotiation goes on from the transferred keys.
  s.client.requestRekey();
  s.client.handleKeyMsg(s.client.readFramedMsg());
  s.client.keyEvent(false, 0x42);
  t.conn.drive();
  EXPECT_EQ(t.conn.keys.size(), 2u);
  EXPECT_TRUE(t.conn.closeErrors.empty()) << t.conn.summary();
}

TEST(SProtoV5, TransferWithoutCipherLogsNone) {
  MemServerV5 s;
  s.start();
  s.client.versionHandshake();
  s.conn->drive();
  Transfer t(s);
  plat::LogDestMem::instance().clear();
  t.unserialize();
  EXPECT_TRUE(logged("SProtoV5Up", "Using cipher suite <none> [0x0000]"));
  // The version exchange belongs to the transferred state, so the viewer continues with its suite
  // offer and does not repeat the handshake.
  EXPECT_EQ(protoOf(t.conn).securityState(), rfb::SProtoV5Up::SecInit);
  // The viewer goes on with the new process.
  s.client.setMemIo(&t.io);
  s.driven = &t.conn;
  s.client.sendOffer(V5Offer());
  s.client.readChoice();
  s.client.sendExchange(TestCipher::kExchangeText);
  s.client.confirmKeys();
  s.client.readMethodOffer();
  s.client.chooseMethod(RfbTestClientV5::kUserPasswd);
  s.client.sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  s.client.readAuthDone();
  s.client.clientInit(true);
  EXPECT_EQ(t.conn.getState(), rfb::SConnection::kNormal);
}

TEST(SProtoV5, TransferOfAnUnknownSuiteFails) {
  MemServerV5 s;
  s.start();
  s.client.connect();
  // The session uses 0x0202, which this manager does not list, so it cannot rebuild the cipher.
  TestCipherFactoryMgr other(rfb::SecNums{{0x0303}});
  Transfer t(s, &other);
  try {
    t.unserialize();
    ADD_FAILURE() << "unknown suite accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "SCipher could not be unserialized");
  }
}

TEST(SProtoV5, ConnectionTransferredMidMessageRefusesInput) {
  MemServerV5 s;
  s.start();
  s.client.connect();
  // A frame header and the first byte of the message type.
  s.client.write(Bytes::framed(Bytes().u16(4).u8(1).u16(0).u32(0x61).s).substr(0, 3));
  s.conn->drive();
  EXPECT_FALSE(protoOf(*s.conn).isIdle());
  Transfer t(s);
  // Rebuilding itself succeeds; the connection refuses on the first drive(), because the rest of
  // the message cannot be joined to the part the old one had read.
  t.unserialize();
  t.conn.drive();
  ASSERT_EQ(t.conn.closeErrors.size(), 1u);
  EXPECT_EQ(t.conn.closeErrors[0],
            protocolError("connection transferred in the middle of a message"));
}

}  // namespace
}  // namespace rfbtest
