// The RADIUS verifier driven as the interactive-text method drives it,
// against a real FreeRADIUS, and against loopback stand-ins for servers
// that never answer or answer with replies no sound server sends.

#include "intText/svr/radius/InteractiveTextVerifierRadius.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FreeRadiusDaemon.h"
#include "LogCapture.h"
#include "RadiusPackets.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "SysauthTestUtil.h"
#include "TextsConn.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/LocaleSetter.h"
#include "os/UserInfo.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "rfb/ConnClose.h"
#include "sysauth/UnixSession.h"

namespace {

using radiusverifiertest::FreeRadiusDaemon;
using radiusverifiertest::kSecret;

io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}

// Runs the loop until done() holds, for at most ten seconds of real time:
// the daemon and the resolver thread answer in real time.
bool pumpUntil(const std::function<bool()>& done) {
  // Measured with std::chrono directly, so the limit also holds in the test that puts a fake clock
  // in place.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the first turn, so one that already holds returns without
  // running the loop. It is evaluated again on each pass and may do work itself, as the receiving
  // lambdas below do.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    loop().processEvents(10);
  }
  return true;
}

// Takes several turns with a zero timeout, because one turn may set off work that runs in the
// next.
void pumpNow() {
  for (int i = 0; i < 5; i++)
    loop().processEvents(0);
}

// The account running the tests. It is also the daemon's extra user, so it can log in with
// "wonderland" and is at the same time a real system account.
std::string processUser() {
  return os::userNameOf(getuid(), "").str();
}

// The daemon is a function-local static built from the first call's argument; later arguments are
// ignored. Going through this helper keeps the extra user the same whichever test runs first.
FreeRadiusDaemon& daemonInstance() {
  return FreeRadiusDaemon::instance(processUser());
}

// Declares the variable daemon in the calling scope and expands to two statements, so it belongs
// at the top of a test body and not under an if without braces. The skip message says whether the
// daemon is not installed or failed to start.
#define NEED_FREERADIUS()                      \
  FreeRadiusDaemon& daemon = daemonInstance(); \
  if (!daemon.ok()) ZEL_SKIP_MISSING() << daemon.why();

std::string hexOf(const plat::MBuf<unsigned char>& b) {
  // binToHex hands over an array that has to be released with delete[], hence the copy into a
  // string first.
  char* hex = plat::binToHex(b.length(), b.data());
  std::string s(hex);
  delete[] hex;
  return s;
}

std::string obfuscated(const char* secret) {
  plat::MBuf<unsigned char> b;
  plat::obfuscatePasswd(b, secret);
  return hexOf(b);
}

// The connection as the verifier sees it: the session of an earlier
// method, if any, and the refusal it was closed with.
struct Conn : kxauthtest::TextsConn {
  // Null, the default, makes the verifier the first factor, which asks for a user name; a session
  // here makes it a further factor, which takes the name from that session.
  kxauth::SSession* session() override { return earlier.get(); }
  // Records the refusal and leaves the connection object usable, so a test can look at it
  // afterwards. The count shows a second close, which the texts alone would hide.
  void authClose(const rfb::ConnClose& r) override {
    closes++;
    closeType = r.type();
    closeText = r.message();
  }
  std::unique_ptr<kxauth::SSessionWithPerms> earlier;
  // Assigning a fresh Callback does not clear this; a test that expects a close in more than one
  // case has to reset it, or waitForOutcome returns at once.
  int closes = 0;
  std::string closeType, closeText;
};

// A copy of one displayed element, so that tests can compare it after the prompt call has
// returned.
struct Shown {
  int code;
  std::string id;
  std::string text;  // label of an entry, text of a message; "<none>" when null
  bool echo;
};

// What the verifier told the method.
struct Callback : intText::InteractiveTextVerifierCallback {
  void prompt(const intText::UiElementList& e, const char* expr, bool multi) override {
    prompts++;
    // Only the latest prompt is kept, while the counter goes on: after a user name prompt and a
    // challenge, prompts is 2 and shown holds the challenge.
    shown.clear();
    for (const auto& el : e) {
      if (auto* edit = dynamic_cast<const intText::UiEdit*>(el.get())) {
        // A null label is replaced because a std::string cannot be built from a null pointer; the
        // marker also keeps "no label" apart from an empty one.
        shown.push_back(
            {edit->code(), edit->id(), edit->label() ? edit->label() : "<none>", edit->echo()});
        // An entry must arrive without a preset value, whichever test causes the prompt.
        EXPECT_STREQ(edit->value(), "");
      } else if (auto* m = dynamic_cast<const intText::UiMessage*>(el.get())) {
        shown.push_back({m->code(), m->id(), m->text() ? m->text() : "<none>", false});
      }
    }
    expression = expr ? expr : "<none>";
    multiLine = multi;
  }
  void result(std::unique_ptr<kxauth::SSessionWithPerms> s, const rfb::ConnClose* r) override {
    results++;
    // Takes ownership, so an accepted session lives until the next case replaces cb or the test
    // resets it.
    session = std::move(s);
    if (r) {
      refusalType = r->type();
      refusal = r->message();
    }
  }
  int prompts = 0;
  std::vector<Shown> shown;
  std::string expression;
  // Starts as true so that a test expecting false passes only if a prompt really set it.
  bool multiLine = true;
  int results = 0;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  std::string refusalType, refusal;
};

// Adds one named string to the set, the form in which the verifier receives what the user typed.
// The SharedPtr takes over the new object.
void answer(kxexpr::ExpressionSet& set, const char* id, const char* value) {
  set.set(id, plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(value)));
}

// The settings of a working verifier for the daemon (or another server).
struct Settings {
  // A null prompt stands for the usual "RADIUS password:", whereas "" is passed on and switches
  // the password entry off. Create the object before begin() and keep it until the exchange is
  // over.
  explicit Settings(const std::string& server, const char* protocol = "PAP",
                    const char* prompt = nullptr)
      : serverParam("RadiusServer", server.c_str()),
        secretParam("RadiusSecret", obfuscated(kSecret).c_str()),
        protocolParam("RadiusAuthenticationProtocol", protocol),
        promptParam("RadiusPrompt", prompt ? prompt : "RADIUS password:") {}
  zeltest::ScopedParam serverParam, secretParam, protocolParam, promptParam;
};

// One verifier, one connection and one callback per test. Tests that loop over cases reuse the
// three, so they call verifier.end() and assign a new Callback between cases; the addresses given
// to begin() stay the same.
class RadiusVerifierTest : public ::testing::Test {
 protected:
  // Creates the main loop before a test can call begin().
  RadiusVerifierTest() { loop(); }
  ~RadiusVerifierTest() override {
    // Members are destroyed in reverse order, so cb and conn go before the verifier. Ending the
    // session here, and letting pending work run, happens while both still exist. After a test
    // that already ended it, the call does nothing.
    verifier.end(&conn);
    pumpNow();
  }

  // Three things can follow: an exception for unusable settings, a prompt before the call returns,
  // or, for a further factor with an empty RadiusPrompt, a request sent at once.
  void begin() { verifier.begin(&conn, &cb); }
  void respond(std::initializer_list<std::pair<const char*, const char*>> answers) {
    // The set lives just for this call, so the verifier has to take what it needs before respond
    // returns.
    kxexpr::ExpressionSet set;
    for (const auto& a : answers)
      answer(set, a.first, a.second);
    verifier.respond(&conn, set);
  }
  // The argument is the number of prompts already seen. After the first prompt a test passes 1,
  // and the wait ends when a second prompt, a result or a close arrives. A count left over from an
  // earlier case would end it immediately.
  bool waitForOutcome(int prompts) {
    return pumpUntil([&] { return cb.results > 0 || conn.closes > 0 || cb.prompts > prompts; });
  }

  // Declared ahead of the verifier, so the locale is in place before the verifier is constructed
  // and until after it is destroyed.
  loc::LocaleSetter english{"en_US"};  // the texts compared are the English ones
  intText::InteractiveTextVerifierRadius verifier;
  Conn conn;
  Callback cb;
};

TEST_F(RadiusVerifierTest, UnusableSettingsRefuseTheSessionAndKeepNothing) {
  struct Case {
    const char* what;
    const char* server;
    const char* secretHex;  // null: obfuscated kSecret
    const char* nasId;
    const char* address;
    const char* error;
  };
  // Kept in a named string because the table below stores a pointer into it.
  const std::string empty = obfuscated("");
  const Case cases[] = {
      {"only commas and blanks", " , ,\t, ", nullptr, "zelserver", "",
       "RadiusServer parameter not configured"},
      {"no server", "", nullptr, "zelserver", "", "RadiusServer parameter not configured"},
      {"secret unset", "127.0.0.1", "", "zelserver", "", "RadiusSecret parameter invalid"},
      {"secret of the empty text", "127.0.0.1", empty.c_str(), "zelserver", "",
       "RadiusSecret parameter invalid"},
      {"secret not whole blocks", "127.0.0.1", "0102030405", "zelserver", "",
       "RadiusSecret parameter invalid"},
      {"neither NAS id nor address", "127.0.0.1", nullptr, "", "",
       "RadiusAddress is mandatory if RadiusNasId is empty"},
      {"address not an IP address", "127.0.0.1", nullptr, "zelserver", "radius.example",
       "RadiusAddress parameter invalid"},
      {"address not an IP address, no NAS id", "127.0.0.1", nullptr, "", "1.2.3.4.5",
       "RadiusAddress parameter invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam server("RadiusServer", c.server);
    zeltest::ScopedParam secret("RadiusSecret",
                                c.secretHex ? c.secretHex : obfuscated(kSecret).c_str());
    zeltest::ScopedParam nas("RadiusNasId", c.nasId);
    zeltest::ScopedParam address("RadiusAddress", c.address);
    try {
      begin();
      // Reached only when begin() accepted the settings.
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    // A refused begin() must leave no session behind; otherwise the next case would fail on the
    // rule of one session per connection instead of on its own settings.
    EXPECT_EQ(verifier.sessionCount(), 0);
    EXPECT_EQ(cb.prompts, 0);
  }
}

TEST_F(RadiusVerifierTest, FirstFactorAsksForTheUserNameAndThePasswordAsConfigured) {
  struct Case {
    const char* what;
    const char* prompt;  // null: the default set after configuration
    std::vector<std::string> ids;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"default prompt",
       nullptr,
       {"username", "radius_password"},
       {"Username:", "RADIUS password:"}},
      {"own prompt", "Token PIN:", {"username", "radius_password"}, {"Username:", "Token PIN:"}},
      {"empty prompt", "", {"username"}, {"Username:"}},
  };
  // Has to come before the first case, which leaves RadiusPrompt alone to see the default.
  intText::InteractiveTextVerifierRadius::setPromptDefault();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam server("RadiusServer", "127.0.0.1");
    zeltest::ScopedParam secret("RadiusSecret", obfuscated(kSecret).c_str());
    // Held by pointer so that the parameter is set just for the cases that bring their own prompt.
    std::unique_ptr<zeltest::ScopedParam> prompt;
    if (c.prompt) prompt = std::make_unique<zeltest::ScopedParam>("RadiusPrompt", c.prompt);
    // Resets the counters in place; the verifier is given the address of cb, which does not
    // change.
    cb = Callback();
    begin();
    // The first prompt comes from within begin(), so the loop need not run.
    ASSERT_EQ(cb.prompts, 1);
    ASSERT_EQ(cb.shown.size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); i++) {
      EXPECT_EQ(cb.shown[i].code, intText::UiEdit::kCode);
      EXPECT_EQ(cb.shown[i].id, c.ids[i]);
      EXPECT_EQ(cb.shown[i].text, c.labels[i]);
      EXPECT_EQ(cb.shown[i].echo, i == 0);  // the password is masked
    }
    // The expression names the user name alone, even when a password entry is shown next to it.
    EXPECT_EQ(cb.expression, "username");
    EXPECT_FALSE(cb.multiLine);
    verifier.end(&conn);
    EXPECT_EQ(verifier.sessionCount(), 0);
  }
}

TEST_F(RadiusVerifierTest, FirstFactorAcceptsAndRefusesAsTheServerSays) {
  NEED_FREERADIUS();
  struct Case {
    const char* what;
    const char* protocol;
    const char* user;
    const char* password;
    bool accepted;
    const char* refusal;
  };
  // alice's wrong passwords are rejected without a Reply-Message, so the verifier's general text
  // is expected; for bob the server's own text replaces it.
  const Case cases[] = {
      {"PAP right", "PAP", "alice", "wonderland", true, ""},
      {"CHAP right", "CHAP", "alice", "wonderland", true, ""},
      {"PAP wrong", "PAP", "alice", "wonderlanD", false,
       "Either the username was not recognised, or the password was incorrect"},
      {"CHAP wrong", "CHAP", "alice", "wonder", false,
       "Either the username was not recognised, or the password was incorrect"},
      {"rejected with a text", "PAP", "bob", "wonderland", false, "Account locked"},
  };
  // alice and bob need not exist on the machine; without this setting an accepted name that has no
  // account closes the connection instead of giving a session.
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s(daemon.server(), c.protocol);
    cb = Callback();
    begin();
    ASSERT_EQ(cb.prompts, 1);
    respond({{"username", c.user}, {"radius_password", c.password}});
    ASSERT_TRUE(waitForOutcome(1));
    // A rejection by the server is reported through result(), not by closing the connection.
    EXPECT_EQ(conn.closes, 0) << conn.closeText;
    ASSERT_EQ(cb.results, 1);
    if (c.accepted) {
      ASSERT_TRUE(cb.session);
      // With non-system users allowed the session is a plain one, carrying the typed name and the
      // fixed permissions "d", not an account's session.
      EXPECT_FALSE(dynamic_cast<sysauth::UnixSession*>(cb.session.get()));
      EXPECT_STREQ(cb.session->name.str(), c.user);
      ASSERT_EQ(cb.session->texts.size(), 1u);
      EXPECT_STREQ(cb.session->texts[0].str(), "Radius");
      EXPECT_TRUE(cb.session->permissions.equalValues(kxauth::Permissions("d")));
    } else {
      EXPECT_FALSE(cb.session);
      EXPECT_EQ(cb.refusalType, "AuthFailure");
      EXPECT_EQ(cb.refusal, c.refusal);
    }
    verifier.end(&conn);
  }
}

// Without RadiusAllowNonSystemUser the typed name must be a system account,
// whose permissions come from the list in force.
TEST_F(RadiusVerifierTest, TypedUserGetsTheSystemAccountsSession) {
  NEED_FREERADIUS();
  const std::string self = processUser();
  // Gives the account "f", which differs from the "d" of a plain session, so the permissions
  // reveal which way the session was made.
  sysauthtest::ListInForce list((self + ":f").c_str());
  sysauthtest::SyslogCapture syslog;
  struct Case {
    const char* what;
    const char* allowNonSystem;
    std::string user;
    bool unixSession;
    const char* permissions;
  };
  // The second case shows that RadiusAllowNonSystemUser decides and not whether the account
  // exists: the same user now gets a plain session with "d".
  const Case cases[] = {
      {"system account", "0", self, true, "f"},
      {"system account, non-system users allowed", "1", self, false, "d"},
      {"no such account, non-system users allowed", "1", "alice", false, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam allow("RadiusAllowNonSystemUser", c.allowNonSystem);
    Settings s(daemon.server());
    cb = Callback();
    begin();
    respond({{"username", c.user.c_str()}, {"radius_password", "wonderland"}});
    ASSERT_TRUE(waitForOutcome(1));
    ASSERT_EQ(cb.results, 1);
    ASSERT_TRUE(cb.session);
    EXPECT_EQ(dynamic_cast<sysauth::UnixSession*>(cb.session.get()) != nullptr, c.unixSession);
    EXPECT_EQ(cb.session->name.str(), c.user);
    EXPECT_TRUE(cb.session->permissions.equalValues(kxauth::Permissions(c.permissions)))
        << cb.session->permissions.toString();
    if (c.unixSession) {
      EXPECT_TRUE(sysauthtest::SyslogCapture::has(
          "session started: user " + self + " permissions " + cb.session->permissions.toString()));
    }
    // cb belongs to the fixture and outlives the locals of this test. Letting the session go here
    // ends it while the permission list and the syslog capture are still in place.
    cb.session.reset();
    verifier.end(&conn);
  }
}

TEST_F(RadiusVerifierTest, AcceptedNameThatIsNoAccountClosesWithAnAuthError) {
  NEED_FREERADIUS();
  // The daemon accepts alice, so the failure arises after the Access-Accept, when her name is
  // looked up as an account. The test relies on the machine having no account called alice.
  zeltest::ScopedParam allow("RadiusAllowNonSystemUser", "0");
  zeltest::ScopedParam basic("BasicNameSearch", "0");
  sysauthtest::SyslogCapture syslog;
  Settings s(daemon.server());
  plattest::LogCapture log({"InteractiveTextVerifierRadius"});
  begin();
  respond({{"username", "alice"}, {"radius_password", "wonderland"}});
  ASSERT_TRUE(waitForOutcome(1));
  // No result is delivered: the failed lookup closes the connection instead, which is why
  // waitForOutcome also watches closes.
  EXPECT_EQ(cb.results, 0);
  ASSERT_EQ(conn.closes, 1);
  EXPECT_EQ(conn.closeType, "AuthError");
  EXPECT_EQ(conn.closeText,
            "An authentication error occurred.  See the Kovalt Server error log for details.");
  // The user sees just a general text, so the log has to carry the reason. It may stand in any
  // captured line, not necessarily the last.
  bool logged = false;
  for (const std::string& l : log.lines)
    logged = logged || l.find("Auth error: ") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(RadiusVerifierTest, ChallengesBecomePromptsAndTheirAnswersAreSent) {
  NEED_FREERADIUS();
  struct Case {
    const char* user;
    std::vector<int> codes;
    std::vector<std::string> texts;
    bool multiLine;
  };
  // A short single line, such as carol's 14 characters, becomes the label of the entry. The
  // 51-byte text and the two-line text move to a message of their own, followed by an entry
  // without a label. A challenge without text gets a built-in label.
  const Case cases[] = {
      {"carol", {intText::UiEdit::kCode}, {"Enter the code"}, false},
      {"dave",
       {intText::UiMessage::kCode, intText::UiEdit::kCode},
       {radiusverifiertest::kLongChallenge, "<none>"},
       false},
      {"erin",
       {intText::UiMessage::kCode, intText::UiEdit::kCode},
       {"Line one\nLine two", "<none>"},
       true},
      {"frank", {intText::UiEdit::kCode}, {"RADIUS challenge:"}, false},
  };
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // With an empty prompt no password is asked for, so the user name alone sets off the first
    // request.
    Settings s(daemon.server(), "PAP", "");
    cb = Callback();
    begin();
    ASSERT_EQ(cb.shown.size(), 1u);  // the user name alone
    respond({{"username", c.user}});
    ASSERT_TRUE(waitForOutcome(1));
    ASSERT_EQ(cb.prompts, 2);
    ASSERT_EQ(cb.shown.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); i++) {
      EXPECT_EQ(cb.shown[i].code, c.codes[i]);
      EXPECT_EQ(cb.shown[i].text, c.texts[i]);
    }
    // The entry comes last in both layouts, with or without a message before it.
    EXPECT_EQ(cb.shown.back().id, "radius_response");
    EXPECT_FALSE(cb.shown.back().echo);
    if (c.codes.size() == 2) {
      EXPECT_EQ(cb.shown[0].id, "radius_challenge");
    }
    EXPECT_EQ(cb.expression, "<none>");
    EXPECT_EQ(cb.multiLine, c.multiLine);

    // The daemon accepts "4711" only together with the State it sent, so success also proves that
    // the State went back with the answer.
    respond({{"radius_response", "4711"}});
    ASSERT_TRUE(waitForOutcome(2));
    ASSERT_EQ(cb.results, 1);
    ASSERT_TRUE(cb.session);
    EXPECT_STREQ(cb.session->name.str(), c.user);
    verifier.end(&conn);
  }
}

TEST_F(RadiusVerifierTest, WrongChallengeAnswerIsRefused) {
  NEED_FREERADIUS();
  Settings s(daemon.server(), "PAP", "");
  begin();
  respond({{"username", "carol"}});
  ASSERT_TRUE(waitForOutcome(1));
  ASSERT_EQ(cb.prompts, 2);
  // The State has to be returned here too: without it the daemon would take the request for a
  // first one and challenge again, giving a third prompt in place of a refusal.
  respond({{"radius_response", "1234"}});
  ASSERT_TRUE(waitForOutcome(2));
  ASSERT_EQ(cb.results, 1);
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthFailure");
}

// After an earlier method the verifier takes its user (normalised on
// request), gives an unnamed session, and the earlier one keeps its name.
TEST_F(RadiusVerifierTest, FurtherFactorTakesTheEarlierUserAndMergesUnnamed) {
  NEED_FREERADIUS();
  struct Case {
    const char* what;
    const char* earlierName;
    const char* normalize;
    const char* prompt;
    bool challenged;  // the daemon saw "carol"
  };
  const Case cases[] = {
      {"realm and user, normalised", "EXAMPLE\\carol", "1", "", true},
      {"user at domain, normalised", "carol@example.com", "1", "", true},
      {"realm, user at domain, normalised", "EXAMPLE\\carol@example.com", "1", "", true},
      {"bare user", "carol", "0", "", true},
      {"realm and user as it is", "EXAMPLE\\carol", "0", "", false},
      {"bare user, password prompt", "carol", "0", "RADIUS password:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s(daemon.server(), "PAP", c.prompt);
    zeltest::ScopedParam normalize("RadiusNormalizeUsername", c.normalize);
    // Must be in place before begin(), which looks at the earlier session to decide between asking
    // for a user name and using the known one.
    conn.earlier = std::make_unique<kxauth::SSessionWithPerms>();
    conn.earlier->name.assign(c.earlierName);
    conn.earlier->texts.emplace_back("SystemAuth");
    conn.earlier->permissions.parse("f");
    cb = Callback();
    begin();
    // The number of prompts before the first request: 1 when a password is asked for, otherwise 0.
    // The waits below count on from it.
    int prompts = 0;
    if (*c.prompt) {
      ASSERT_EQ(cb.prompts, 1);
      ASSERT_EQ(cb.shown.size(), 1u);
      EXPECT_EQ(cb.shown[0].id, "radius_password");
      EXPECT_EQ(cb.shown[0].text, c.prompt);
      EXPECT_EQ(cb.expression, "<none>");
      // An empty password will do, because the daemon answers carol's first request with a
      // challenge without looking at it.
      respond({{"radius_password", ""}});
      prompts = 1;
    } else {
      EXPECT_EQ(cb.prompts, 0);  // the first request is already out
    }
    ASSERT_TRUE(waitForOutcome(prompts));
    if (!c.challenged) {
      ASSERT_EQ(cb.results, 1);
      EXPECT_FALSE(cb.session);
      verifier.end(&conn);
      continue;
    }
    ASSERT_EQ(cb.prompts, prompts + 1);
    respond({{"radius_response", "4711"}});
    ASSERT_TRUE(waitForOutcome(prompts + 1));
    ASSERT_EQ(cb.results, 1);
    ASSERT_TRUE(cb.session);
    // The user is already known from the earlier method, so this session brings no name; merging
    // must add the "Radius" text and leave the earlier name alone.
    EXPECT_TRUE(cb.session->name.empty());
    EXPECT_TRUE(cb.session->permissions.equalValues(kxauth::Permissions("d")));
    conn.earlier->merge(*cb.session);
    EXPECT_STREQ(conn.earlier->name.str(), c.earlierName);
    ASSERT_EQ(conn.earlier->texts.size(), 2u);
    EXPECT_STREQ(conn.earlier->texts[1].str(), "Radius");
    verifier.end(&conn);
  }
}

// A loopback socket that plays the RADIUS server.
struct StandIn {
  io::UdpDgram sock{io::IpInfo("127.0.0.1", 0), false};
  io::IpInfo lastFrom;
  std::string name() const { return "127.0.0.1::" + std::to_string(sock.myInfo().getPort()); }
  // Also turns the verifier's loop while waiting, since the request is sent from there. The bytes
  // are copied into out, which stays as it was when the wait fails.
  bool next(radiustest::Bytes& out) {
    io::DgramBuf d;
    bool got = pumpUntil([&] {
      d = sock.recvFrom(&lastFrom, nullptr);
      return d.data != nullptr;
    });
    if (got) out.assign(d.data, d.data + d.len);
    return got;
  }
  // Goes to the sender of the last datagram received, so next() must have succeeded before.
  void reply(const radiustest::Bytes& p) {
    io::DgramBuf b{int32_t(p.size()), p.data()};
    sock.sendTo(1, &b, lastFrom, nullptr);
  }
};

// No answer, or only answers that do not check out: the connection is
// closed as timed out and no session is ever made.
TEST_F(RadiusVerifierTest, OutageAndBadRepliesNeverGrantAccess) {
  struct Case {
    const char* what;
    const char* secret;  // the reply is signed with it; null: no reply
    radiustest::MessageAuth ma;
    int cut;  // bytes cut from the end
  };
  // The wrong secret and the forged attribute fail the digest comparison in RadiusReply::check.
  // The reply cut by 5 bytes fails earlier, because its Length still states the full size.
  const Case cases[] = {
      {"no answer", nullptr, radiustest::MessageAuth::kGood, 0},
      {"Accept signed with another secret", "not-the-secret", radiustest::MessageAuth::kGood, 0},
      {"Accept with a forged Message-Authenticator", kSecret, radiustest::MessageAuth::kForged, 0},
      {"Accept cut short", kSecret, radiustest::MessageAuth::kGood, 5},
  };
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  // One packet and a timeout of 2 seconds, so a single step of 2000 ms ends the whole exchange.
  zeltest::ScopedParam timeout("RadiusTimeout", "2");
  zeltest::ScopedParam packets("RadiusRequestPackets", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set up before begin() so that the verifier's timeouts are counted on this clock from the
    // start.
    zeltest::ScopedFakeClock clock;
    StandIn server;
    Settings s(server.name());
    // The previous case closed the connection, and a fresh Callback does not reset that count.
    conn.closes = 0;
    cb = Callback();
    plattest::LogCapture log({"InteractiveTextVerifierRadius"});
    begin();
    respond({{"username", "alice"}, {"radius_password", "wonderland"}});
    radiustest::Bytes request;
    ASSERT_TRUE(server.next(request));
    if (c.secret) {
      radiustest::Bytes reply = radiustest::signReply(request, 2, {}, c.secret, c.ma);
      reply.resize(reply.size() - size_t(c.cut));
      server.reply(reply);
    }
    // These turns take real time while the fake clock stands still, so the timeout cannot hide
    // what the reply did.
    for (int i = 0; i < 20; i++)
      loop().processEvents(10);  // the reply arrives and is dropped
    // A refused reply neither grants nor ends anything; the verifier goes on waiting for a good
    // one until the time is up.
    EXPECT_EQ(cb.results, 0);
    clock.advanceMs(2000);
    pumpNow();
    EXPECT_EQ(cb.results, 0);
    EXPECT_FALSE(cb.session);
    ASSERT_EQ(conn.closes, 1);
    EXPECT_EQ(conn.closeType, "AuthFailure");
    EXPECT_EQ(conn.closeText, "Timed out waiting for a response from the RADIUS server");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("Auth error: [TimedOut] "), std::string::npos)
        << log.lines.back();
    verifier.end(&conn);
  }
}

// Without a NAS identifier the bind address names this client: requests
// carry it as NAS-IP-Address or NAS-IPv6-Address and leave from it.
TEST_F(RadiusVerifierTest, BindAddressNamesTheClientWithoutANasId) {
  struct Case {
    const char* what;
    const char* local;  // the stand-in's and the bind address
    const char* nasId;
    int attribute;
    size_t length;
  };
  // Attribute 4 is NAS-IP-Address with 4 bytes, 95 is NAS-IPv6-Address with 16 and 32 is
  // NAS-Identifier, here the 9 characters of "zelserver".
  const Case cases[] = {
      {"IPv4", "127.0.0.1", "", 4, 4},
      {"IPv6", "::1", "", 95, 16},
      {"NAS id given", "127.0.0.1", "zelserver", 32, 9},
  };
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<io::UdpDgram> sock;
    // Opening the socket throws where the machine lacks the address, typically ::1; that is a
    // missing facility, not a failure.
    try {
      sock = std::make_unique<io::UdpDgram>(io::IpInfo(c.local, 0), false);
    } catch (plat::Exception& e) {
      ZEL_SKIP_MISSING() << "no " << c.local << ": " << e.message();
    }
    // An IPv6 address needs brackets, since its own colons would blur with the "::" before the
    // port.
    const std::string host = strchr(c.local, ':') ? "[" + std::string(c.local) + "]" : c.local;
    Settings s(host + "::" + std::to_string(sock->myInfo().getPort()));
    zeltest::ScopedParam nas("RadiusNasId", c.nasId);
    zeltest::ScopedParam address("RadiusAddress", *c.nasId ? "" : c.local);
    cb = Callback();
    begin();
    respond({{"username", "alice"}, {"radius_password", "wonderland"}});
    io::DgramBuf d;
    io::IpInfo from;
    ASSERT_TRUE(pumpUntil([&] {
      d = sock->recvFrom(&from, nullptr);
      return d.data != nullptr;
    }));
    radiustest::Bytes request(d.data, d.data + d.len);
    std::vector<radiustest::Attr> attrs = radiustest::attributes(request);
    const radiustest::Attr* nasAttr = radiustest::find(attrs, c.attribute);
    ASSERT_TRUE(nasAttr);
    EXPECT_EQ(nasAttr->value.size(), c.length);
    // The client names itself in one way: the other two identifying attributes must be absent.
    for (int other : {4, 32, 95}) {
      if (other == c.attribute) continue;
      EXPECT_FALSE(radiustest::find(attrs, other)) << other;
    }
    if (!*c.nasId) {
      const std::string local = io::IpInfo(c.local, 0).getHostStr();
      EXPECT_EQ(std::string(from.getHostStr()), local);
      // Turns the raw 4 or 16 bytes back into an address and compares it as text with the
      // configured one.
      plat::MBuf<unsigned char> bin(nasAttr->value.data(), int(nasAttr->value.size()));
      EXPECT_EQ(std::string(io::IpInfo(bin, 0).getHostStr()), local);
    }
    verifier.end(&conn);
  }
}

// With RadiusPrompt empty the first request carries the typed or the
// earlier method's name and an empty password (one hidden block of zeros).
TEST_F(RadiusVerifierTest, EmptyPromptSendsAnEmptyPassword) {
  struct Case {
    const char* what;
    const char* earlier;  // null: first factor
    const char* sentName;
  };
  const Case cases[] = {
      {"typed user", nullptr, "alice"},
      {"earlier method's user, normalised", "EXAMPLE\\alice", "alice"},
  };
  zeltest::ScopedParam normalize("RadiusNormalizeUsername", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn server;
    Settings s(server.name(), "PAP", "");
    // Clears the session left by a previous case, so that a case without an earlier method really
    // starts as the first factor.
    conn.earlier.reset();
    if (c.earlier) {
      conn.earlier = std::make_unique<kxauth::SSessionWithPerms>();
      conn.earlier->name.assign(c.earlier);
    }
    cb = Callback();
    begin();
    if (!c.earlier) {
      ASSERT_EQ(cb.prompts, 1);
      respond({{"username", "alice"}});
    } else {
      // With the name known and no password to ask for, begin() has already sent the request.
      EXPECT_EQ(cb.prompts, 0);
    }
    radiustest::Bytes request;
    ASSERT_TRUE(server.next(request));
    std::vector<radiustest::Attr> attrs = radiustest::attributes(request);
    const radiustest::Attr* name = radiustest::find(attrs, 1);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->value.begin(), name->value.end()), c.sentName);
    const radiustest::Attr* hidden = radiustest::find(attrs, 2);
    ASSERT_TRUE(hidden);
    // User-Password is padded with zeros to whole blocks of 16 bytes, and an empty password still
    // takes up one block.
    ASSERT_EQ(hidden->value.size(), 16u);
    // The first block is hidden by XOR with MD5(secret + Request Authenticator), the authenticator
    // being the 16 bytes at offset 4 of the request. Applying the same digest again gives back the
    // plain block, here 16 zeros.
    crypto::Md5 md5;
    md5.update(strlen(kSecret), kSecret);
    md5.update(16, request.data() + 4);
    unsigned char pad[16];
    md5.final(pad, sizeof(pad));
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(hidden->value[size_t(i)] ^ pad[i], 0) << i;
    verifier.end(&conn);
  }
}

// RADIUS has no empty User-Name; a server that accepted one anyway must
// not turn it into an anonymous session.
TEST_F(RadiusVerifierTest, EmptyTypedUserNameIsRefusedWithoutAskingTheServer) {
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  StandIn server;  // would accept anything
  Settings s(server.name());
  begin();
  respond({{"username", ""}, {"radius_password", "wonderland"}});
  // respond() itself delivers the refusal; the loop has not been turned since.
  ASSERT_EQ(cb.results, 1);  // at once, before any request went out
  EXPECT_FALSE(cb.session);
  EXPECT_EQ(cb.refusalType, "AuthFailure");
  EXPECT_EQ(cb.refusal, "Either the username was not recognised, or the password was incorrect");
  radiustest::Bytes request;
  io::DgramBuf d;
  // Gives a request that should not exist time to arrive, and stops early if one does.
  for (int i = 0; i < 20 && !d.data; i++) {
    loop().processEvents(10);
    d = server.sock.recvFrom(&server.lastFrom, nullptr);
  }
  EXPECT_FALSE(d.data);
  // Runs only after the check above has failed: it accepts the unexpected request to show whether
  // a second result would follow.
  if (d.data) {
    request.assign(d.data, d.data + d.len);
    server.reply(radiustest::signReply(request, 2, {}, kSecret, radiustest::MessageAuth::kGood));
    pumpUntil([&] { return cb.results > 1; });
  }
  EXPECT_EQ(cb.results, 1);
}

// Neither the secret nor the password reaches the log at any level.
TEST_F(RadiusVerifierTest, SecretsAreNeverLogged) {
  NEED_FREERADIUS();
  zeltest::ScopedParam anyone("RadiusAllowNonSystemUser", "1");
  plattest::LogCapture log({"InteractiveTextVerifierRadius", "RadiusClient"}, 1000);
  // One accepted and one rejected login, so the messages of both outcomes are searched.
  for (const char* password : {"wonderland", "wrong-password"}) {
    SCOPED_TRACE(password);
    Settings s(daemon.server());
    cb = Callback();
    begin();
    respond({{"username", "alice"}, {"radius_password", password}});
    ASSERT_TRUE(waitForOutcome(1));
    ASSERT_EQ(cb.results, 1);
    verifier.end(&conn);
    // The capture spans both passwords, so the second round also searches the lines of the first.
    for (const std::string& l : log.lines) {
      EXPECT_EQ(l.find(password), std::string::npos) << l;
      EXPECT_EQ(l.find(kSecret), std::string::npos) << l;
    }
  }
  // An empty capture would satisfy the searches above without proving anything.
  EXPECT_FALSE(log.lines.empty());
}

TEST_F(RadiusVerifierTest, OneSessionPerConnection) {
  // No server has to listen there: the test stops at the user name prompt, before a request is
  // sent.
  zeltest::ScopedParam server("RadiusServer", "127.0.0.1");
  zeltest::ScopedParam secret("RadiusSecret", obfuscated(kSecret).c_str());
  begin();
  EXPECT_EQ(verifier.sessionCount(), 1);
  // A second begin() on a connection that still has a session is a programming error and must not
  // replace the first.
  EXPECT_THROW(begin(), plat::AssertionFail);
  Conn other;
  kxexpr::ExpressionSet set;
  // Answers for a connection without a session are refused the same way, whereas end() for one is
  // harmless and leaves the existing session alone.
  EXPECT_THROW(verifier.respond(&other, set), plat::AssertionFail);
  verifier.end(&other);  // unknown: nothing
  EXPECT_EQ(verifier.sessionCount(), 1);
  verifier.end(&conn);
  EXPECT_EQ(verifier.sessionCount(), 0);
}

}  // namespace
