// Method 2 on a real generation-5 connection: a viewer over a socket pair,
// the real authentication engine, the method and a scripted verifier.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogueParts.h"
#include "ItvViewer.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "TextsConn.h"
#include "intText/SAuthInteractiveText.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionType.h"
#include "loc/LocaleSetter.h"
#include "plat/Exception.h"
#include "plat/LogDestMem.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using namespace intTextTest;
using Client = rfbtest::RfbTestClientV5;
using Callback = intText::InteractiveTextVerifierCallback;
using rfbtest::Bytes;

constexpr const char* kScheme = "Fake";
const char* const kBadUserPasswd =
    "Either the username was not recognised, or the password was incorrect";
const char* const kAuthErrorText =
    "An authentication error occurred.  See the Kovalt Server error log for details.";

// The session a verifier hands over on success. An empty user is used where the name has to come
// from an earlier method, and the scheme text lets a test see which methods contributed to a
// merged session.
std::unique_ptr<kxauth::SSessionWithPerms> sessionOf(const char* user) {
  auto s = std::make_unique<kxauth::SSessionWithPerms>();
  s->name = plat::String(user);
  s->texts.emplace_back(kScheme);
  s->permissions.parse("d");
  return s;
}

// A verifier whose steps the test scripts; it counts what the method asks.
struct FakeVerifier : intText::InteractiveTextVerifier {
  using BeginStep = std::function<void(Callback*)>;
  using RespondStep = std::function<void(Callback*, kxexpr::ExpressionSet&)>;

  // The count and the callback are stored before the scripted step runs. That step may call
  // result, which can destroy the method and so run end inside this call; storing the callback
  // afterwards would overwrite the null set there with a dangling pointer.
  void begin(kxauth::SConn* c, Callback* cb) override {
    begins++;
    conn = c;
    callback = cb;
    if (onBegin) onBegin(cb);
  }
  // Flattens the answers into strings before the scripted step sees them, so that tests can
  // compare whole rounds. The text bob for username becomes "username=3:bob", where 3 is the type.
  // The list is cleared on each call, so a test that needs earlier rounds has to copy it.
  void respond(kxauth::SConn* c, kxexpr::ExpressionSet& answers) override {
    responds++;
    EXPECT_EQ(c, conn);
    received.clear();
    for (const auto& [id, value] : answers.answers()) {
      std::string v = std::to_string(value->type()) + ":";
      if (value->type() == kxexpr::ExpressionType::kStr)
        v += static_cast<const kxexpr::ExpressionStr&>(*value).value();
      else
        v += std::to_string(value->toNumber());
      received.push_back(std::string(id.str()) + "=" + v);
    }
    // The step gets the callback remembered from begin, since respond is not handed one.
    if (onRespond) onRespond(callback, answers);
  }
  void end(kxauth::SConn* c) override {
    ends++;
    EXPECT_EQ(c, conn);
    // The callback belongs to a method that is going away, so a test that still wants to call it
    // must first find it non-null.
    callback = nullptr;
  }

  // Either step may be left unset. begin or respond then only records the call and returns, which
  // leaves the method waiting until the test uses the callback itself.
  BeginStep onBegin;
  RespondStep onRespond;
  int begins = 0, responds = 0, ends = 0;
  kxauth::SConn* conn = nullptr;   // not owned
  Callback* callback = nullptr;    // not owned; null once ended
  std::vector<std::string> received;  // "id=type:value" of the last answers
};

// A server connection whose only flow is method 2 under the fake scheme,
// and its viewer over a socket pair.
struct Dialogue {
  Dialogue() : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows({{{2, kScheme}}});
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    fdio = new io::FdIo(fds[0]);
    // Viewer and server share one thread. This function lets the client turn the server's event
    // loop while it waits for bytes, and its false return after the deadline keeps a missing reply
    // from hanging the test.
    client = std::make_unique<Client>(clientFd, [this] {
      loop.processEvents(1);
      return std::chrono::steady_clock::now() < deadline;
    });
    viewer = std::make_unique<ItvViewer>(*client);
  }
  // A test may have dropped the connection or closed the viewer's end already; the null pointer
  // and the -1 mark that, so neither is done twice.
  ~Dialogue() {
    if (conn) dropConnection();
    if (clientFd >= 0) close(clientFd);
  }
  // Takes the connection down in order: it lets go of its descriptor, the loop gets three turns to
  // deal with what that leaves behind, and only then is the object deleted. Tests call this
  // directly when they want to look at the verifier after the method is gone.
  void dropConnection() {
    conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
  }

  // Up to the choice of method 2; the verifier's begin has run after it.
  void chooseMethod(size_t splitAt = 0, bool byteAtATime = false) {
    // The log is shared by the whole process. Without clearing it, a line from an earlier case
    // could satisfy this case's log checks.
    plat::LogDestMem::instance().clear();
    conn->attach(fdio);
    client->versionHandshake();
    client->sendOffer(Client::Offer());
    client->readChoice();
    client->sendExchange(rfbtest::TestCipher::kExchangeText);
    // Set after the key exchange message has gone out, so the chosen splitting applies from the
    // key confirmation onwards.
    client->splitAt = splitAt;
    client->byteAtATime = byteAtATime;
    client->confirmKeys();
    bool pending = false;
    std::vector<Client::Method> offer = client->readMethodOffer(&pending);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer[0].number, 2);
    EXPECT_EQ(offer[0].data, "");
    client->chooseMethod(2);
    // begins is raised before the scripted step, so this also ends when that step throws. The
    // result is not looked at: after a timeout the caller's own checks fail.
    runUntil([this] { return verifier.begins > 0 || conn->isClosed(); });
  }
  // Wraps the bytes in message 24 exactly as given, so answer sets that are malformed or cut short
  // can be sent too.
  void sendAnswers(const std::string& wire) { client->sendMsg(Bytes().u16(24).raw(wire).s); }
  // Runs the server until done holds; false at the deadline.
  bool runUntil(const std::function<bool()>& done) {
    // The condition is tested before the loop is turned, so one that already holds returns true
    // without handling further events.
    while (!done()) {
      loop.processEvents(1);
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }
  bool runUntilClosed() {
    return runUntil([this] { return conn->isClosed(); });
  }
  // The viewer's remaining bytes are the end message: u8 1 in message 24.
  void expectEndMessage() {
    ItvPrompt p;
    EXPECT_FALSE(viewer->readPrompt(p));
  }
  // Type and code must match exactly, while the text need only occur somewhere in the reason. The
  // last check makes sure that a refused viewer has left no session on the connection.
  void expectClosed(const char* type, int code, const char* text) {
    ASSERT_TRUE(runUntilClosed()) << conn->summary();
    const rfb::ConnClose& reason = conn->getCloseReason();
    EXPECT_STREQ(reason.type(), type);
    EXPECT_EQ(reason.code(), code);
    EXPECT_NE(std::string(reason.message()).find(text), std::string::npos) << reason.message();
    EXPECT_EQ(conn->getSession(), nullptr);
  }
  // Carries the viewer through to the normal state before looking at the session. Where the method
  // sent an end message, expectEndMessage has to come first, because those bytes precede the
  // authentication result in the stream.
  void expectAuthenticatedAs(const char* user) {
    client->readAuthDone();
    client->clientInit(true);
    EXPECT_EQ(conn->getState(), rfb::SConnection::kNormal) << conn->summary();
    ASSERT_TRUE(conn->getSession());
    EXPECT_STREQ(conn->getSession()->name.str(), user);
  }

  // Members are destroyed in reverse order of declaration. The viewer goes before the client it
  // refers to, and the connection goes before the factory, verifier, ciphers and loop it works
  // with; keep that order when adding members.
  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{Client::kTestSuite}}};
  rfbtest::TestAuth auth{"SystemAuth"};
  FakeVerifier verifier;  // outlives the connection's method
  // Nothing refers to this member by name: constructing it registers method 2 with the manager,
  // which is how the connection finds it.
  intText::SAuthInteractiveTextFactory factory{&auth.mgr, &verifier};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<Client> client;
  std::unique_ptr<ItvViewer> viewer;
};

bool logged(const std::string& text) {
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "SAuthInteractiveText" && e.text == text) return true;
  return false;
}

bool loggedPrefix(const std::string& prefix) {
  // rfind with position 0 can match only at the start of the text. This serves messages whose tail
  // is not fixed, such as that of a failed assertion.
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "SAuthInteractiveText" && e.text.rfind(prefix, 0) == 0) return true;
  return false;
}

intText::UiElementList userPrompt() {
  return {edit("username", true, "Username:")};
}

// Prompt bytes are checked against a hand-made encoding.
TEST(InteractiveTextMethod, PromptTravelsAsTheMessageLayoutSays) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* name;
    const char* expression;
    bool multiLine;
    std::string wireExpression;
  };
  const std::string longExpression(9000, 'x');
  // A null expression is expected on the wire as an empty text, and one of 9000 bytes as its first
  // 8192. The multi-line flag must not change the expression itself.
  const Case cases[] = {
      {"user name", "username", false, "username"},
      {"multi-line hint", "username", true, "username"},
      {"no expression", nullptr, false, ""},
      {"expression cut at 8192 bytes", longExpression.c_str(), false, std::string(8192, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    d.verifier.onBegin = [&](Callback* cb) { cb->prompt(userPrompt(), c.expression, c.multiLine); };
    d.chooseMethod();
    // Message 24 opens with 0 for a prompt, where the end message has 1. Then come the element
    // count and the element itself; the expression and the multi-line byte close the message. The
    // comparison covers the whole message, so an added or missing byte anywhere fails it.
    const std::string expected = Bytes()
                                     .u16(24)
                                     .u8(0)
                                     .u16(1)
                                     .u8(1)
                                     .str8("username")
                                     .u32(0)
                                     .u32(0)
                                     .str32("Username:")
                                     .u8(1)
                                     .u32(0)
                                     .u32(0)
                                     .str32(c.wireExpression)
                                     .u8(c.multiLine ? 1 : 0)
                                     .s;
    EXPECT_EQ(d.client->readMsgAnsweringKeys(), expected);
    EXPECT_TRUE(logged("Sending interactive prompt to client"));
    EXPECT_TRUE(logged("Beginning interactive verification"));
  }
}

// Two rounds, then the session; the answer sets arrive whole, byte by
// byte and in two pieces, and are read again from where they stopped.
TEST(InteractiveTextMethod, DialogueEndsWithTheSessionOnTheConnection) {
  loc::LocaleSetter english("en_US");
  struct Split {
    size_t splitAt;
    bool byteAtATime;
  };
  for (Split split : {Split{0, false}, Split{0, true}, Split{9, false}, Split{40, false}}) {
    // Gives each variant its own number in a failure trace: 0, 1, 18 and 80 for the four in order.
    SCOPED_TRACE(split.splitAt * 2 + split.byteAtATime);
    Dialogue d;
    std::vector<std::vector<std::string>> rounds;
    d.verifier.onBegin = [](Callback* cb) { cb->prompt(userPrompt(), "username", false); };
    d.verifier.onRespond = [&](Callback* cb, kxexpr::ExpressionSet&) {
      // Copied here because the next respond clears the list. The size after the push tells the
      // rounds apart: 1 asks for the password, 2 hands over the session.
      rounds.push_back(d.verifier.received);
      if (rounds.size() == 1)
        cb->prompt({edit("password", false, "Password:"), message("motd")}, "password", true);
      else
        cb->result(sessionOf("bob"), nullptr);
    };
    d.chooseMethod(split.splitAt, split.byteAtATime);
    ItvPrompt p;
    ASSERT_TRUE(d.viewer->readPrompt(p));
    ASSERT_EQ(p.elements.size(), 1u);
    EXPECT_STREQ(p.elements[0]->id(), "username");
    EXPECT_EQ(p.expression, "username");
    d.viewer->answerTexts({{"username", "bob"}});
    ASSERT_TRUE(d.viewer->readPrompt(p));
    ASSERT_EQ(p.elements.size(), 2u);
    EXPECT_TRUE(p.multiLine);
    // The text is padded to 128 bytes on the wire, so the set is longer than both split positions.
    // The run of equal letters also makes any larger piece of it easy to find in the log below.
    d.viewer->answerTexts({{"password", std::string(100, 'p')}});
    d.expectEndMessage();
    d.expectAuthenticatedAs("bob");
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_EQ(rounds[0], std::vector<std::string>{"username=3:bob"});
    EXPECT_EQ(rounds[1], std::vector<std::string>{"password=3:" + std::string(100, 'p')});
    EXPECT_TRUE(logged("Received interactive response from client, continuing verification"));
    EXPECT_TRUE(logged("Completed authentication attempt as user \"bob\""));
    // Handing over the session has already destroyed the method, so the end is counted although
    // the connection is still open.
    EXPECT_EQ(d.verifier.ends, 1);
    // The answers are secrets: no log line of any source carries one.
    for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
      EXPECT_EQ(e.text.find("ppppppppppppppppp"), std::string::npos) << e.source << ": " << e.text;
  }
}

// As a second factor the method's session carries no user name and is
// merged into the one of the earlier method, which stays with the
// connection; the merged one is ours to free (the leak checker and the
// sanitizer see to both halves).
TEST(InteractiveTextMethod, SecondFactorMergesIntoTheEarlierSession) {
  loc::LocaleSetter english("en_US");
  Dialogue d;
  // One flow of two methods: the second is offered only after the first has succeeded.
  d.auth.setFlows({{{1, "SystemAuth"}, {2, kScheme}}});
  d.verifier.onBegin = [](Callback* cb) { cb->prompt({edit("passcode")}, "passcode", false); };
  d.verifier.onRespond = [](Callback* cb, kxexpr::ExpressionSet&) {
    // With an empty name, the user checked at the end can only have come from the first method.
    cb->result(sessionOf(""), nullptr);
  };
  // The handshake is spelled out because chooseMethod expects method 2 to be the first one
  // offered.
  d.conn->attach(d.fdio);
  Client& v = *d.client;
  v.versionHandshake();
  v.sendOffer(Client::Offer());
  v.readChoice();
  v.sendExchange(rfbtest::TestCipher::kExchangeText);
  v.confirmKeys();
  ASSERT_EQ(v.readMethodOffer().size(), 1u);
  v.chooseMethod(1);
  v.sendUserPasswd("bob", Client::kTestPassword);
  std::vector<Client::Method> next = v.readMethodOffer();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].number, 2);
  v.chooseMethod(2);
  ItvPrompt p;
  ASSERT_TRUE(d.viewer->readPrompt(p));
  d.viewer->answerTexts({{"passcode", "123456"}});
  d.expectEndMessage();
  d.expectAuthenticatedAs("bob");
  // The texts stand in the order in which the methods ran, showing that the later session was
  // added to the earlier one and did not replace it.
  ASSERT_EQ(d.conn->getSession()->texts.size(), 2u);
  EXPECT_STREQ(d.conn->getSession()->texts[0].str(), "SystemAuth");
  EXPECT_STREQ(d.conn->getSession()->texts[1].str(), kScheme);
}

// Whatever the viewer sends that does not fit closes its connection; no
// answer reaches the verifier and nothing stops the process.
TEST(InteractiveTextMethod, AnswersThatDoNotFitThePromptCloseTheConnection) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* name;
    intText::UiElementList prompt;  // empty: none is sent
    std::string answers;
    const char* type;
    const char* text;
  };
  // Some rows stop short on purpose. The row with length 4097 sends no text after it, so the
  // refusal has to come from the length alone. The value -2147483647 - 1 is the smallest 32-bit
  // number, written so that no literal overflows int.
  const Case cases[] = {
      {"answers before any prompt", {}, answerSet({text("username", "bob")}),
       "ProtocolError", "unexpected auth msg"},
      {"more answers than elements", {edit("user"), edit("pw", false)},
       answerSet({text("user", "a"), text("pw", "b"), text("x", "c")}), "ProtocolError",
       "too many responses"},
      // Refused on the count alone, before a single answer arrived.
      {"count above the elements", {edit("user")}, answerSet({}, 2), "ProtocolError",
       "too many responses"},
      {"number for an entry", {edit("user")}, answerSet({num("user", 7)}), "ProtocolError",
       "wrong response type"},
      {"text for a fixed choice", {choice("dev", options({"a", "b"}), false)},
       answerSet({text("dev", "a")}), "ProtocolError", "wrong response type"},
      {"list past its options", {list("dev", options({"a", "b"}))}, answerSet({num("dev", 2)}),
       "ProtocolError", "response value out of bounds"},
      {"choice far out of range", {choice("dev", options({"a"}), true)},
       answerSet({num("dev", -2147483647 - 1)}), "ProtocolError",
       "response value out of bounds"},
      {"message answered", {edit("user"), message("note")},
       answerSet({text("user", "a"), flag("note", true)}), "ProtocolError",
       "unexpected response for 'note'"},
      {"answer for no element", {edit("user"), message("note")},
       answerSet({text("user", "a"), text("zzz", "b")}), "ProtocolError",
       "unexpected response 'zzz'"},
      {"entry left out", {edit("user"), edit("pw")}, answerSet({text("user", "a")}),
       "ProtocolError", "missing response for 'pw'"},
      {"unknown value type", {edit("user")}, Bytes().u16(1).str8("user").u8(4).s,
       "ProtocolError", "unexpected Expression response code 4"},
      {"text longer than allowed", {edit("user")},
       Bytes().u16(1).str8("user").u8(3).u16(4097).s, "StringTooLongException",
       "String exceeds maximum length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    // With an empty prompt the step stays unset, so the answers arrive while the method has asked
    // for nothing.
    if (!c.prompt.empty())
      d.verifier.onBegin = [&](Callback* cb) { cb->prompt(c.prompt, "x", false); };
    d.chooseMethod();
    if (!c.prompt.empty()) {
      ItvPrompt p;
      ASSERT_TRUE(d.viewer->readPrompt(p));
    }
    d.sendAnswers(c.answers);
    d.expectClosed(c.type, rfb::ConnClose::kCodeSilent, c.text);
    // The check has to come before the verifier is called; a set refused only afterwards would
    // already have been counted here.
    EXPECT_EQ(d.verifier.responds, 0);
  }
}

// A verifier's failure becomes the authentication-error refusal, logged
// with its type; a refusal of its own closes the connection unchanged.
TEST(InteractiveTextMethod, VerifierFailuresBecomeRefusals) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* name;
    bool inBegin;  // else in respond
    bool refusal;  // an rfb::ConnClose, else a system error
    const char* logLine;
    const char* type;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"error while beginning", true, false,
       "Auth init error: [System-2] open: No such file or directory (2)", "AuthError", 13,
       kAuthErrorText},
      {"refusal while beginning", true, true, nullptr, "AuthDenied", 13, "Locked out"},
      {"error while responding", false, false,
       "Auth error: [System-2] open: No such file or directory (2)", "AuthError", 13,
       kAuthErrorText},
      {"refusal while responding", false, true, nullptr, "AuthDenied", 13, "Locked out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    // Throws either a refusal, which must reach the viewer unchanged, or a system error. For the
    // latter the log gets the type and the details, "[System-2] open: ...", while the viewer gets
    // only the general text.
    auto fail = [&] {
      if (c.refusal) throw kxauth::AuthDenied("Locked out");
      throw plat::SystemException("open", 2);
    };
    d.verifier.onBegin = [&](Callback* cb) {
      // Thrown before any prompt goes out, which is why the viewer below reads one only in the
      // cases that fail in respond.
      if (c.inBegin) fail();
      cb->prompt(userPrompt(), "username", false);
    };
    d.verifier.onRespond = [&](Callback*, kxexpr::ExpressionSet&) { fail(); };
    d.chooseMethod();
    if (!c.inBegin) {
      ItvPrompt p;
      ASSERT_TRUE(d.viewer->readPrompt(p));
      d.viewer->answerTexts({{"username", "bob"}});
    }
    d.expectClosed(c.type, c.code, c.text);
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
  }
}

// A decision without a session: the end message first, then the refusal,
// whether the verifier decides at once or later from the event loop.
TEST(InteractiveTextMethod, NoSessionRefusesAfterTheEndMessage) {
  loc::LocaleSetter english("en_US");
  // Lives outside the loop because the cases hold only its address. A null refusal in a case asks
  // for the standard text instead.
  const kxauth::AuthDenied denied("Password must be changed");
  struct Case {
    const char* name;
    bool later;
    const rfb::ConnClose* refusal;
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"at once, standard refusal", false, nullptr, "AuthFailure", kBadUserPasswd},
      {"at once, own refusal", false, &denied, "AuthDenied", "Password must be changed"},
      {"later, standard refusal", true, nullptr, "AuthFailure", kBadUserPasswd},
      {"later, own refusal", true, &denied, "AuthDenied", "Password must be changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    d.verifier.onBegin = [](Callback* cb) { cb->prompt(userPrompt(), "username", false); };
    d.verifier.onRespond = [&](Callback* cb, kxexpr::ExpressionSet&) {
      // In the later cases respond returns without a decision, and the method is left waiting for
      // the call made further down.
      if (!c.later) cb->result(nullptr, c.refusal);
    };
    d.chooseMethod();
    ItvPrompt p;
    ASSERT_TRUE(d.viewer->readPrompt(p));
    d.viewer->answerTexts({{"username", "bob"}});
    // The answers must have reached the verifier before result may be called; until then the
    // method is still prompting and would treat the call as out of turn.
    ASSERT_TRUE(d.runUntil([&] { return d.verifier.responds > 0; }));
    if (c.later) {
      ASSERT_TRUE(d.verifier.callback);
      d.verifier.callback->result(nullptr, c.refusal);
    }
    // Read before the close is checked, which proves that the viewer is told of the end of the
    // dialogue ahead of the refusal.
    d.expectEndMessage();
    d.expectClosed(c.type, 13, c.text);
    EXPECT_TRUE(logged("Failed authentication attempt"));
  }
}

// Prompts and the session may come from the event loop, outside message
// processing, and from inside begin; handing the session over then
// destroys the method inside the call (the sanitizer checks nothing of it
// is touched afterwards).
TEST(InteractiveTextMethod, VerifierMayAnswerAtOnceOrLater) {
  loc::LocaleSetter english("en_US");
  {
    SCOPED_TRACE("session inside begin");
    Dialogue d;
    // No prompt is sent at all here, so the end message is the first thing the viewer reads from
    // the method.
    d.verifier.onBegin = [](Callback* cb) { cb->result(sessionOf("carol"), nullptr); };
    d.chooseMethod();
    d.expectEndMessage();
    d.expectAuthenticatedAs("carol");
    EXPECT_EQ(d.verifier.ends, 1);
  }
  {
    SCOPED_TRACE("prompt and session from the loop");
    Dialogue d;
    // No step is set, so begin returns without prompting and the method stays idle until the test
    // calls the callback.
    d.chooseMethod();
    ASSERT_TRUE(d.verifier.callback);
    d.verifier.callback->prompt(userPrompt(), "username", false);
    ItvPrompt p;
    ASSERT_TRUE(d.viewer->readPrompt(p));
    d.viewer->answerTexts({{"username", "dave"}});
    ASSERT_TRUE(d.runUntil([&] { return d.verifier.responds > 0; }));
    d.verifier.callback->result(sessionOf("dave"), nullptr);
    // Checked before the loop is turned again, so the end can only have run inside the call to
    // result.
    EXPECT_EQ(d.verifier.ends, 1);  // the method went inside result
    d.expectEndMessage();
    d.expectAuthenticatedAs("dave");
  }
}

// A verifier calling out of turn violates the method's own invariant; it
// is raised as an ordinary exception and closes only that connection.
TEST(InteractiveTextMethod, CallbackOutOfTurnClosesOnlyThatConnection) {
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* name;
    bool later;
    bool resultWhilePrompting;  // else a second prompt
  };
  const Case cases[] = {
      {"second prompt inside begin", false, false},
      {"result while prompting inside begin", false, true},
      {"second prompt from the loop", true, false},
      {"result while prompting from the loop", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    // Both variants are legal calls made at the wrong time: a prompt is already out and its
    // answers have not arrived.
    auto outOfTurn = [&](Callback* cb) {
      if (c.resultWhilePrompting)
        cb->result(sessionOf("eve"), nullptr);
      else
        cb->prompt(userPrompt(), "username", false);
    };
    d.verifier.onBegin = [&](Callback* cb) {
      cb->prompt(userPrompt(), "username", false);
      if (!c.later) outOfTurn(cb);
    };
    d.chooseMethod();
    // The same violation surfaces in two ways. Inside begin it is handled like any verifier
    // failure, giving an AuthError and a log line. From the loop it closes the connection under
    // its own type, and the exception must not escape into this test.
    if (c.later) {
      ASSERT_TRUE(d.verifier.callback);
      outOfTurn(d.verifier.callback);
      d.expectClosed("AssertionFail", rfb::ConnClose::kCodeSilent, "!prompting");
    } else {
      d.expectClosed("AuthError", 13, kAuthErrorText);
      EXPECT_TRUE(loggedPrefix("Auth init error: [AssertionFail] Assertion '!prompting' failed"));
    }
  }
}

// However the connection goes, the verifier hears the end of its dialogue
// exactly once, so nothing it holds for the viewer stays open.
TEST(InteractiveTextMethod, DestroyingTheMethodEndsTheDialogue) {
  loc::LocaleSetter english("en_US");
  enum Moment { kBeforeChoice, kWhilePrompting, kWhileVerifying, kAfterRefusal, kAfterSuccess };
  // begins doubles as the expected number of ends: a dialogue that never began must not be ended,
  // and one that began must be ended once.
  struct Case {
    const char* name;
    Moment moment;
    int begins;
  };
  const Case cases[] = {
      {"before the method is chosen", kBeforeChoice, 0},
      {"viewer leaves while prompted", kWhilePrompting, 1},
      {"viewer leaves while the verifier works", kWhileVerifying, 1},
      {"after a refusal", kAfterRefusal, 1},
      {"after a success", kAfterSuccess, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    d.verifier.onBegin = [](Callback* cb) { cb->prompt(userPrompt(), "username", false); };
    // For the moment while the verifier works, neither condition holds, so the answers are taken
    // and no decision follows.
    d.verifier.onRespond = [&](Callback* cb, kxexpr::ExpressionSet&) {
      if (c.moment == kAfterRefusal) cb->result(nullptr, nullptr);
      if (c.moment == kAfterSuccess) cb->result(sessionOf("bob"), nullptr);
    };
    if (c.moment == kBeforeChoice) {
      d.conn->attach(d.fdio);
      d.client->versionHandshake();
    } else {
      d.chooseMethod();
      ItvPrompt p;
      ASSERT_TRUE(d.viewer->readPrompt(p));
      if (c.moment != kWhilePrompting) {
        d.viewer->answerTexts({{"username", "bob"}});
        ASSERT_TRUE(d.runUntil([&] { return d.verifier.responds > 0; }));
      }
    }
    if (c.moment == kAfterRefusal || c.moment == kAfterSuccess) d.expectEndMessage();
    if (c.moment == kAfterSuccess) d.expectAuthenticatedAs("bob");
    // The viewer goes away; the connection notices and is deleted.
    close(d.clientFd);
    // Keeps the destructor from closing the number again, which by then might belong to another
    // descriptor.
    d.clientFd = -1;
    // Returns at once when the refusal has already closed the connection; otherwise the loop runs
    // until the viewer's departure is noticed.
    d.runUntilClosed();
    d.dropConnection();
    EXPECT_EQ(d.verifier.begins, c.begins);
    // After a success the method had already ended inside result, so this also shows that deleting
    // the connection does not end the dialogue a second time.
    EXPECT_EQ(d.verifier.ends, c.begins);
  }
}

TEST(InteractiveTextMethodFactory, OfferedOnlyWhereMethodMessagesTravel) {
  FakeVerifier verifier;
  kxauth::SAuthFactoryMgr mgr;
  intText::SAuthInteractiveTextFactory factory(&mgr, &verifier);
  EXPECT_EQ(mgr.findFactory(2), &factory);
  // A connection of generations 3 and 4 has no method input.
  kxauthtest::TextsConn old;
  rdr::MemOutStream data;
  // False together with an empty stream means the method is left out of the offer without leaving
  // stray bytes in it.
  EXPECT_FALSE(factory.writeOffer(2, &old, data));
  EXPECT_EQ(data.length(), 0);
}

}  // namespace
