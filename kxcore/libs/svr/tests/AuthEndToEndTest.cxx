// Generation 5 end to end: a viewer over a socket pair authenticates with
// the real engine, the user-name and password method and the verifiers,
// the flows coming from Authentication texts. Every case also runs with
// each write of the viewer arriving byte by byte and in two pieces.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/LocaleSetter.h"
#include "plat/LogDestMem.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "svr/SAuthentication.h"

namespace svr {
namespace {

using rfbtest::MethodBehaviour;
using rfbtest::RfbTestClientV5;
using Client = RfbTestClientV5;

// These numbers link three places: the table that Available fills, the numbers a viewer reads in
// an offer, and the argument of auth.method() that selects whose behaviour to set. They have to
// change together.
constexpr int kTestMethod = 2;  // "TestMethod"
constexpr int kTestKey = 3;     // "TestKey"

// The names of the table of available methods that the cases use.
struct Available {
  // The table is static state of SAuthentication and outlives a test, so the destructor withdraws
  // the same three entries. A name added here needs its counterpart there.
  Available() {
    SAuthentication::setMethodAvailable("SystemAuth", 1, true);
    SAuthentication::setMethodAvailable("TestMethod", kTestMethod, true);
    SAuthentication::setMethodAvailable("TestKey", kTestKey, true);
  }
  ~Available() {
    SAuthentication::setMethodAvailable("SystemAuth", 1, false);
    SAuthentication::setMethodAvailable("TestMethod", kTestMethod, false);
    SAuthentication::setMethodAvailable("TestKey", kTestKey, false);
  }
};

struct Gen5Server {
  // One deadline covers the whole case: the viewer's callback and runUntilClosed both measure
  // against it, so a stalled handshake ends in a failure and not in a hang.
  Gen5Server() : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    // fds[0] becomes the server's end and fds[1] the viewer's. The check is an EXPECT because
    // gtest's fatal assertions cannot be used in a constructor.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    fdio = new io::FdIo(fds[0]);
    // Viewer and server share one thread, so the viewer gets a callback that turns the server's
    // loop and answers its pending requests. It returns false once the deadline has passed.
    client = std::make_unique<Client>(clientFd, [this] {
      loop.processEvents(1);
      if (!conn->isClosed()) conn->answerRequests();
      return std::chrono::steady_clock::now() < deadline;
    });
  }
  // The order matters: the connection lets go of its Io, the loop runs a few rounds while conn
  // still exists, and then conn goes. The viewer's descriptor is closed last.
  ~Gen5Server() {
    conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
    close(clientFd);
  }
  // Returns false at the deadline, which includes the time the viewer's part has already used.
  // Unlike the viewer's callback, it does not call answerRequests.
  bool runUntilClosed() {
    while (!conn->isClosed()) {
      loop.processEvents(1);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  // Declared first and so destroyed last: the connection and the viewer, whose callback uses the
  // loop, are gone before it.
  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{Client::kTestSuite}}};
  rfbtest::TestAuth auth{"SystemAuth"};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<Client> client;
};

// The viewer's part once the keys are set.
using Viewer = void (*)(Client& c);

// One credential field. A type 24 body of two such fields is 2 + 256 + 256 = 514 bytes.
std::string field256(char fill) {
  return std::string(256, fill);
}

// An ASSERT here leaves only this function; runCase carries on with its outcome checks, so one
// wrong offer can produce several failures.
void bobSecret(Client& c) {
  bool pending = false;
  std::vector<Client::Method> offer = c.readMethodOffer(&pending);
  EXPECT_TRUE(pending);
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0].number, 1);
  EXPECT_EQ(offer[0].data, std::string("\1\1", 2));
  c.chooseMethod(1);
  c.sendUserPasswd("bob", "secret");
}

void bobWrong(Client& c) {
  c.readMethodOffer();
  c.chooseMethod(1);
  c.sendUserPasswd("bob", "guess");
}

// With the text "None" the viewer reads no offer and sends no credentials; the server reaches its
// outcome, a session or a close, without them.
void nothingToSend(Client&) {}

void userForNone(Client& c) {
  std::vector<Client::Method> offer = c.readMethodOffer();
  ASSERT_EQ(offer.size(), 1u);
  // The length is explicit because a string built from a plain literal would stop at the first NUL
  // and be empty. Where a name and password are wanted, as in bobSecret, both bytes are 1.
  EXPECT_EQ(offer[0].data, std::string("\0\0", 2));
  c.chooseMethod(1);
  c.sendUserPasswd("bob", "");
}

// Skips chooseMethod. The body still has its full 514 bytes, so that the refusal comes from the
// order of the messages and not from a short one.
void exchangeFirst(Client& c) {
  c.readMethodOffer();
  c.sendMsg(rfbtest::Bytes().u16(24).raw(field256('\0')).raw(field256('\0')).s);
}

// Number 3 is in the table that Available fills but not in the flow "SystemAuth", so this shows
// that the offer decides, not the table.
void unofferedMethod(Client& c) {
  c.readMethodOffer();
  c.chooseMethod(3);
}

void unterminatedUser(Client& c) {
  c.readMethodOffer();
  c.chooseMethod(1);
  c.sendMsg(
      rfbtest::Bytes().u16(24).raw(Client::credentialField("bob", false)).raw(field256('\0')).s);
}

// The second offer arrives on the same connection once bob's password has passed, and names the
// next method of the chain alone.
void chain(Client& c) {
  bobSecret(c);
  bool pending = false;
  std::vector<Client::Method> next = c.readMethodOffer(&pending);
  EXPECT_TRUE(pending);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].number, kTestMethod);
  c.chooseMethod(kTestMethod);
  c.sendMethodExchange("token");
}

// Here the two methods are alternatives: after the first fails, the server offers what is left,
// and after the second nothing is left, which closes the connection.
void failingMethods(Client& c) {
  std::vector<Client::Method> offer = c.readMethodOffer();
  ASSERT_EQ(offer.size(), 2u);
  EXPECT_EQ(offer[0].number, kTestMethod);
  EXPECT_EQ(offer[1].number, kTestKey);
  c.chooseMethod(kTestMethod);
  c.sendMethodExchange("x");
  std::vector<Client::Method> again = c.readMethodOffer();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].number, kTestKey);
  c.chooseMethod(kTestKey);
  c.sendMethodExchange("y");
}

// A null sessionName selects the close as the expected outcome, and the fields of the other
// outcome are then unused. A null authentication selects flows, and a null logLine skips the log
// check.
struct Case {
  const char* name;
  const char* authentication;
  std::vector<std::vector<std::pair<uint32_t, const char*>>> flows;  // instead, when given
  bool requiresAuth;
  const char* permissions;  // of the test verifier
  // Zero raises no error. The value 2 comes back in the expected log line as "System-2" and "(2)".
  int verifierError;
  Viewer viewer;
  // Outcome: a session, or the close.
  const char* sessionName;
  // The session's texts joined with commas by runCase. This comma is not the one of Authentication
  // texts, where "+" chains methods and "," separates alternatives.
  const char* sessionTexts;
  // The granted letters in alphabetical order. In the chain case the verifier's "d" alone would
  // give "ckps", but with "kp!t" from the test method only "kp" remains.
  const char* sessionGrants;
  const char* closeType;
  int closeCode;
  const char* closeText;
  const char* logLine;
};

// The rows are positional, so a new field of Case has to be inserted at the same place in each
// row. The name "failing methods" is also compared in runCase; renaming that row changes its
// set-up.
const Case kCases[] = {
    {"success",
     "SystemAuth",
     {},
     false,
     "d",
     0,
     bobSecret,
     "bob",
     "SystemAuth",
     "ckps",
     nullptr,
     0,
     nullptr,
     "Client chose auth method UserPasswd(1)"},
    {"wrong password",
     "SystemAuth",
     {},
     false,
     "d",
     0,
     bobWrong,
     nullptr,
     nullptr,
     nullptr,
     "AuthFailure",
     13,
     "Either the username was not recognised, or the password was incorrect",
     "Failed authentication attempt for user \"bob\""},
    {"None",
     "None",
     {},
     false,
     "d",
     0,
     nothingToSend,
     "(anonymous)",
     "None",
     "ckps",
     nullptr,
     0,
     nullptr,
     "No auth required"},
    {"None on requiresAuth",
     "None",
     {},
     true,
     "d",
     0,
     nothingToSend,
     nullptr,
     nullptr,
     nullptr,
     "NoAuthMethods",
     13,
     "Kovalt Server has no authentication schemes configured.  Please check Kovalt Server "
     "configuration and try again.",
     nullptr},
    {"user name for None",
     nullptr,
     {{{1, "None"}}},
     false,
     "d",
     0,
     userForNone,
     nullptr,
     nullptr,
     nullptr,
     "UnexpectedUser",
     3,
     "Unexpected username provided",
     nullptr},
    {"24 before 7",
     "SystemAuth",
     {},
     false,
     "d",
     0,
     exchangeFirst,
     nullptr,
     nullptr,
     nullptr,
     "ProtocolError",
     3,
     "invalid auth msg type 24",
     nullptr},
    {"unoffered method",
     "SystemAuth",
     {},
     false,
     "d",
     0,
     unofferedMethod,
     nullptr,
     nullptr,
     nullptr,
     "ProtocolError",
     3,
     "selected method was not offered",
     nullptr},
    {"unterminated user name",
     "SystemAuth",
     {},
     false,
     "d",
     0,
     unterminatedUser,
     nullptr,
     nullptr,
     nullptr,
     "ProtocolError",
     3,
     "secure string not terminated",
     nullptr},
    {"session grants nothing",
     "SystemAuth",
     {},
     false,
     "",
     0,
     bobSecret,
     nullptr,
     nullptr,
     nullptr,
     "AuthDenied",
     13,
     "Access is denied",
     nullptr},
    {"chain",
     "SystemAuth+TestMethod",
     {},
     false,
     "d",
     0,
     chain,
     "bob",
     "SystemAuth,TestMethod",
     "kp",
     nullptr,
     0,
     nullptr,
     nullptr},
    {"failing methods",
     "TestMethod,TestKey",
     {},
     false,
     "d",
     0,
     failingMethods,
     nullptr,
     nullptr,
     nullptr,
     "NoAuthMethods",
     13,
     "There are no usable authentication schemes.",
     nullptr},
    {"verifier error",
     "SystemAuth",
     {},
     false,
     "d",
     2,
     bobSecret,
     nullptr,
     nullptr,
     nullptr,
     "AuthError",
     13,
     "An authentication error occurred.  See the Kovalt Server error log for details.",
     "Auth error: [System-2] verify: No such file or directory (2)"},
};

// Compares whole entries, not parts of them, so an expected line has to match the logged text
// exactly.
bool logged(const std::string& text) {
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.text == text) return true;
  return false;
}

void runCase(const Case& c, size_t splitAt, bool byteAtATime) {
  Gen5Server s;
  s.auth.verifier.permissions = c.permissions;
  s.auth.verifier.raiseError = c.verifierError;
  s.auth.method(kTestMethod).permissions = "kp!t";
  s.auth.method(kTestKey).behaviour = MethodBehaviour::kFail;
  // The test method succeeds elsewhere, as the chain case needs, and fails just for this row; the
  // test key fails in each case.
  if (std::string(c.name) == "failing methods")
    s.auth.method(kTestMethod).behaviour = MethodBehaviour::kFail;
  if (c.authentication)
    s.auth.mgr.flows = SAuthentication::parseChains(c.authentication, false);
  else
    s.auth.setFlows(c.flows);
  if (c.requiresAuth) s.fdio->addFlag("requiresAuth");
  // Cleared before the connection starts, so that a line logged by an earlier case cannot satisfy
  // this one's logLine.
  plat::LogDestMem::instance().clear();
  s.conn->attach(s.fdio);
  Client& v = *s.client;
  v.versionHandshake();
  v.sendOffer(Client::Offer());
  v.readChoice();
  v.sendExchange(rfbtest::TestCipher::kExchangeText);
  // Set only now, so the version, the offer and the key exchange go out whole and the splitting
  // begins with the key confirmation.
  v.splitAt = splitAt;
  v.byteAtATime = byteAtATime;
  v.confirmKeys();
  c.viewer(v);
  if (c.sessionName) {
    v.readAuthDone();
    rfbtest::RfbTestClient::ServerInit si = v.clientInit(true);
    EXPECT_EQ(si.width, 64);
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal) << s.conn->summary();
    auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(s.conn->getSession());
    ASSERT_TRUE(session);
    EXPECT_STREQ(session->displayName(), c.sessionName);
    std::string texts;
    for (const plat::String& t : session->texts)
      texts += std::string(texts.empty() ? "" : ",") + t.str();
    EXPECT_EQ(texts, c.sessionTexts);
    std::string grants;
    // Trying each letter makes a surplus right fail the comparison as surely as a missing one.
    for (char l = 'a'; l <= 'z'; l++)
      if (session->permissions.granted(l)) grants += l;
    EXPECT_EQ(grants, c.sessionGrants);
  } else {
    // The close reason is read only after the connection has closed; at the deadline the case
    // stops here with the connection's summary.
    ASSERT_TRUE(s.runUntilClosed()) << s.conn->summary();
    const rfb::ConnClose& reason = s.conn->getCloseReason();
    EXPECT_STREQ(reason.type(), c.closeType);
    EXPECT_EQ(reason.code(), c.closeCode);
    // A part of the text is enough. closeText is null only in rows that expect a session, and
    // those never reach this line.
    EXPECT_NE(std::string(reason.peerText()).find(c.closeText), std::string::npos)
        << reason.peerText();
    EXPECT_EQ(s.conn->getSession(), nullptr);
  }
  if (c.logLine) {
    EXPECT_TRUE(logged(c.logLine)) << c.logLine;
  }
}

// The expected close texts and log lines are English, so the locale is fixed for the length of the
// test.
TEST(AuthEndToEnd, Generation5) {
  loc::LocaleSetter english("en_US");
  Available available;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runCase(c, 0, false);
  }
}

TEST(AuthEndToEnd, Generation5ByteByByte) {
  loc::LocaleSetter english("en_US");
  Available available;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runCase(c, 0, true);
  }
}

// Each record the viewer writes in two pieces: at every split point of the
// record framing and the message heads, then every eleventh point through
// the credentials (2 + 512 bytes); byte by byte covers the others.
TEST(AuthEndToEnd, Generation5AtEverySplit) {
  loc::LocaleSetter english("en_US");
  Available available;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Visits 1 to 32 one by one, then 43, 54 and so on up to 549: 79 points for each of the 12
    // cases, each with a new server and connection. The end lies past the 514 credential bytes to
    // leave room for framing.
    for (size_t split = 1; split < 560; split += split < 32 ? 1 : 11) {
      SCOPED_TRACE(split);
      runCase(c, split, false);
    }
  }
}

}  // namespace
}  // namespace svr
