// The RADIUS verifier behind the real interactive-text method on a real
// generation-5 connection: a viewer over a socket pair answers the prompts,
// a real FreeRADIUS decides.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FreeRadiusDaemon.h"
#include "ItvViewer.h"
#include "RfbTestClientV5.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "intText/SAuthInteractiveText.h"
#include "intText/svr/radius/InteractiveTextVerifierRadius.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/LocaleSetter.h"
#include "os/UserInfo.h"
#include "plat/BinToHex.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using Client = rfbtest::RfbTestClientV5;
using intTextTest::ItvPrompt;
using radiusverifiertest::FreeRadiusDaemon;

// The daemon is shared by the tests and asked for under the name of the account running them, so
// one place decides which name that is.
FreeRadiusDaemon& daemonInstance() {
  return FreeRadiusDaemon::instance(os::userNameOf(getuid(), "").str());
}

// Has to stand in the test body itself and not in a nested block, since it declares `daemon` there
// for later lines such as `Dialogue d(daemon.server())`.
#define NEED_FREERADIUS()                      \
  FreeRadiusDaemon& daemon = daemonInstance(); \
  if (!daemon.ok()) ZEL_SKIP_MISSING() << daemon.why();

std::string obfuscatedHex(const char* secret) {
  plat::MBuf<unsigned char> b;
  plat::obfuscatePasswd(b, secret);
  char* hex = plat::binToHex(b.length(), b.data());
  std::string s(hex);
  delete[] hex;
  return s;
}

// A server connection whose flows end in method 2 under "Radius", and its
// viewer over a socket pair.
struct Dialogue {
  // Members are initialised in the order they are declared, whatever the order here, so the server
  // and secret parameters are set before the verifier exists. The deadline counts 20 seconds of
  // steady_clock from this point and covers the whole dialogue, not each step.
  explicit Dialogue(const std::string& server)
      : serverParam("RadiusServer", server.c_str()),
        secretParam("RadiusSecret", obfuscatedHex(radiusverifiertest::kSecret).c_str()),
        deadline(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    // One flow with one step. A test that wants other flows replaces them after construction and
    // before start().
    auth.setFlows({{{2, "Radius"}}});
    int fds[2];
    // An ASSERT macro returns from the function it stands in and can't be used in a constructor,
    // so this is an EXPECT.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // fds[1] is the viewer's end, closed in the destructor; fds[0] is the server's end and goes to
    // the connection through fdio.
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    fdio = new io::FdIo(fds[0]);
    // Viewer and server share one thread, so the callback gives the server's loop a turn. It
    // returns false once the deadline has passed.
    client = std::make_unique<Client>(clientFd, [this] {
      loop.processEvents(1);
      return std::chrono::steady_clock::now() < deadline;
    });
    viewer = std::make_unique<intTextTest::ItvViewer>(*client);
  }
  // The order matters: the connection lets go of its descriptor, the loop gets three passes to run
  // what that left pending, and only then is the connection destroyed. Doing this here, before the
  // members go, means the loop, ciphers, auth and verifier are all still alive.
  ~Dialogue() {
    conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
    if (clientFd >= 0) close(clientFd);
  }

  // Up to the offer of the first method.
  std::vector<Client::Method> start() {
    // Attaching waits until here and not in the constructor, which leaves tests room to change
    // flows and parameters. The calls then follow the protocol's order: versions, cipher offer and
    // choice, key exchange, key confirmation, and last the server's list of methods.
    conn->attach(fdio);
    client->versionHandshake();
    client->sendOffer(Client::Offer());
    client->readChoice();
    client->sendExchange(rfbtest::TestCipher::kExchangeText);
    client->confirmKeys();
    return client->readMethodOffer();
  }
  // The time left is what remains of the 20 seconds since construction. A connection that is
  // already closed gives true even after the deadline, as that is tested first.
  bool runUntilClosed() {
    while (!conn->isClosed()) {
      loop.processEvents(1);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  // The success path: readPrompt gives false for the message that ends the dialogue, then come the
  // authentication result and the client's init, after which the connection must be in its normal
  // state.
  void expectAuthenticatedAs(const char* user) {
    ItvPrompt p;
    EXPECT_FALSE(viewer->readPrompt(p));  // the end message
    client->readAuthDone();
    client->clientInit(true);
    EXPECT_EQ(conn->getState(), rfb::SConnection::kNormal) << conn->summary();
    // Leaves the helper here if there is no session, before the next line would read its name.
    ASSERT_TRUE(conn->getSession());
    EXPECT_STREQ(conn->getSession()->name.str(), user);
  }

  // Declared first, so these are set before the other members are built and go away after them.
  zeltest::ScopedParam serverParam, secretParam;
  zeltest::ScopedParam protocolParam{"RadiusAuthenticationProtocol", "PAP"};
  zeltest::ScopedParam anyoneParam{"RadiusAllowNonSystemUser", "1"};
  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{Client::kTestSuite}}};
  rfbtest::TestAuth auth{"SystemAuth"};
  intText::InteractiveTextVerifierRadius verifier;  // outlives the connection's method
  // Takes pointers to auth.mgr and verifier, so both have to be declared above it.
  intText::SAuthInteractiveTextFactory factory{&auth.mgr, &verifier};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<Client> client;
  std::unique_ptr<intTextTest::ItvViewer> viewer;
};

TEST(RadiusMethod, FirstFactorDialogueEndsAsTheServerDecides) {
  NEED_FREERADIUS();
  // The refusals are compared as English text, so the locale is fixed.
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* user;
    const char* password;
    const char* refusal;  // null: authenticated
  };
  const Case cases[] = {
      {"alice", "wonderland", nullptr},
      {"alice", "wrong", "Either the username was not recognised, or the password was incorrect"},
      {"bob", "wonderland", "Account locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // A fresh connection for each case, with its own 20 seconds.
    Dialogue d(daemon.server());
    // With this text set, the first round has two elements, the user name and the password.
    zeltest::ScopedParam prompt("RadiusPrompt", "RADIUS password:");
    ASSERT_EQ(d.start().size(), 1u);
    d.client->chooseMethod(2);
    ItvPrompt p;
    ASSERT_TRUE(d.viewer->readPrompt(p));
    ASSERT_EQ(p.elements.size(), 2u);
    EXPECT_STREQ(p.elements[0]->id(), "username");
    EXPECT_STREQ(p.elements[1]->id(), "radius_password");
    EXPECT_EQ(p.expression, "username");
    d.viewer->answerTexts({{"username", c.user}, {"radius_password", c.password}});
    if (!c.refusal) {
      // An accepted user leaves the connection open, so waiting for a close would only run into
      // the deadline.
      d.expectAuthenticatedAs(c.user);
      continue;
    }
    // A refusal ends in a close instead of an end message: the type is the same for both refused
    // cases, the message differs, and no session may be left behind.
    ASSERT_TRUE(d.runUntilClosed()) << d.conn->summary();
    EXPECT_STREQ(d.conn->getCloseReason().type(), "AuthFailure");
    EXPECT_STREQ(d.conn->getCloseReason().message(), c.refusal);
    EXPECT_EQ(d.conn->getSession(), nullptr);
  }
}

TEST(RadiusMethod, ChallengeRoundThroughTheMethod) {
  NEED_FREERADIUS();
  loc::LocaleSetter english("en_US");
  Dialogue d(daemon.server());
  zeltest::ScopedParam prompt("RadiusPrompt", "");
  ASSERT_EQ(d.start().size(), 1u);
  d.client->chooseMethod(2);
  ItvPrompt p;
  ASSERT_TRUE(d.viewer->readPrompt(p));
  // One element this time, the user name; the password element of the first-factor test is absent,
  // and the server's challenge follows as a second round.
  ASSERT_EQ(p.elements.size(), 1u);
  d.viewer->answerTexts({{"username", "carol"}});
  ASSERT_TRUE(d.viewer->readPrompt(p));
  ASSERT_EQ(p.elements.size(), 1u);
  // Both rounds have a single element, so it is the id that tells the challenge from the first
  // prompt.
  EXPECT_STREQ(p.elements[0]->id(), "radius_response");
  d.viewer->answerTexts({{"radius_response", "4711"}});
  d.expectAuthenticatedAs("carol");
}

// After the user-name and password method the RADIUS step asks nothing
// more of the viewer than the challenge, and the connection keeps the
// earlier user with both method names.
TEST(RadiusMethod, FurtherFactorMergesIntoTheEarlierSession) {
  NEED_FREERADIUS();
  loc::LocaleSetter english("en_US");
  Dialogue d(daemon.server());
  zeltest::ScopedParam prompt("RadiusPrompt", "");
  // Replaces the constructor's flow by one flow of two steps, and must come before start(). Only
  // the first step is offered at the start, hence one method, and method 2 follows once method 1
  // has succeeded.
  d.auth.setFlows({{{1, "SystemAuth"}, {2, "Radius"}}});
  ASSERT_EQ(d.start().size(), 1u);
  d.client->chooseMethod(1);
  d.client->sendUserPasswd("carol", Client::kTestPassword);
  std::vector<Client::Method> next = d.client->readMethodOffer();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].number, 2);
  d.client->chooseMethod(2);
  ItvPrompt p;
  ASSERT_TRUE(d.viewer->readPrompt(p));  // the challenge: no user name was asked
  ASSERT_EQ(p.elements.size(), 1u);
  EXPECT_STREQ(p.elements[0]->id(), "radius_response");
  d.viewer->answerTexts({{"radius_response", "4711"}});
  d.expectAuthenticatedAs("carol");
  // One text for each completed method, in the order of the steps.
  ASSERT_EQ(d.conn->getSession()->texts.size(), 2u);
  EXPECT_STREQ(d.conn->getSession()->texts[0].str(), "SystemAuth");
  EXPECT_STREQ(d.conn->getSession()->texts[1].str(), "Radius");
}

// A server that never answers: the connection closes as timed out, on the
// fake clock.
TEST(RadiusMethod, SilentServerClosesTheConnectionAsTimedOut) {
  loc::LocaleSetter english("en_US");
  // Created before the dialogue and destroyed after it, so the fake clock is in force for the
  // connection's whole life. No daemon is needed here, as the peer is a bare UDP socket.
  zeltest::ScopedFakeClock clock;
  io::UdpDgram silent(io::IpInfo("127.0.0.1", 0), false);
  Dialogue d("127.0.0.1::" + std::to_string(silent.myInfo().getPort()));
  // One second and one packet: a single request with no repeat, so advancing the clock by 1000 ms
  // below is enough to end the wait.
  zeltest::ScopedParam timeout("RadiusTimeout", "1");
  zeltest::ScopedParam packets("RadiusRequestPackets", "1");
  zeltest::ScopedParam prompt("RadiusPrompt", "RADIUS password:");
  ASSERT_EQ(d.start().size(), 1u);
  d.client->chooseMethod(2);
  ItvPrompt p;
  ASSERT_TRUE(d.viewer->readPrompt(p));
  d.viewer->answerTexts({{"username", "alice"}, {"radius_password", "wonderland"}});
  // The request goes out (the resolver answers in real time)...
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  io::IpInfo from;
  bool sent = false;
  // Each pass lets the server's loop work and then looks for the datagram; data stays null until
  // one has arrived. The limit is 10 real seconds, since the fake clock doesn't move here.
  while (!sent && std::chrono::steady_clock::now() < until) {
    d.loop.processEvents(10);
    sent = silent.recvFrom(&from, nullptr).data != nullptr;
  }
  ASSERT_TRUE(sent);
  // Still open with the request sent, so the close that follows comes from the time-out and not
  // from an earlier failure.
  EXPECT_FALSE(d.conn->isClosed());
  // ...and the time-out runs on the fake clock.
  clock.advanceMs(1000);
  ASSERT_TRUE(d.runUntilClosed()) << d.conn->summary();
  EXPECT_STREQ(d.conn->getCloseReason().type(), "AuthFailure");
  EXPECT_STREQ(d.conn->getCloseReason().message(),
               "Timed out waiting for a response from the RADIUS server");
  EXPECT_EQ(d.conn->getSession(), nullptr);
}

}  // namespace
