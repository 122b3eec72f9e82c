// The verifier family over a stepwise conversation, with a fake check and
// a fake method: what the viewer is asked first, what reaches the check,
// and how its results turn into prompts and sessions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "SysauthTestUtil.h"
#include "TextsConn.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/svr/unix/InteractiveTextVerifierUnix.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Localize.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/StringList.h"
#include "rfb/ConnClose.h"
#include "sysauth/UnixSession.h"

namespace {

using intText::InteractiveTextCheck;

// What the method heard from the verifier.
struct FakeMethod : intText::InteractiveTextVerifierCallback {
  struct Prompt {
    intText::UiElementList elements;
    std::string expression;
    bool multiLine;
  };
  void prompt(const intText::UiElementList& elements, const char* expression,
              bool multiLine) override {
    prompts.push_back({elements, expression ? expression : "(null)", multiLine});
  }
  void result(std::unique_ptr<kxauth::SSessionWithPerms> s, const rfb::ConnClose* r) override {
    results++;
    session = std::move(s);
    refused = r != nullptr;
  }
  std::vector<Prompt> prompts;
  int results = 0;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  bool refused = false;
};

// A check whose answers the test scripts; it records what it was given.
struct FakeCheck : intText::InteractiveTextCheckSync {
  ~FakeCheck() override {
    if (destroyed) *destroyed = true;
  }
  int begin(std::string& user, intText::UiElementList& elements, std::string& expression) override {
    begun.push_back(user);
    return step(user, elements, expression);
  }
  int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
              intText::UiElementList& elements, std::string& expression) override {
    handles.push_back(handle);
    auto* otp = dynamic_cast<const kxexpr::ExpressionStr*>(answers.get("otp").get());
    answered.push_back(otp && otp->value() ? otp->value() : "(none)");
    return step(user, elements, expression);
  }
  void end(int handle) override {
    ended.push_back(handle);
    if (endThrows) throw plat::Exception("channel gone");
  }

  // Each step: the result, the name the conversation verified (empty:
  // unchanged) and, for a prompt, one code entry.
  struct Step {
    int result;
    const char* verified = "";
    bool raise = false;
  };
  int step(std::string& user, intText::UiElementList& elements, std::string& expression) {
    const Step s = steps.at(next++);
    if (s.raise) throw rfb::ConnClose("Account expired", "AuthDenied", 13);
    if (*s.verified) user = s.verified;
    if (s.result >= 0) {
      elements.emplace_back(new intText::UiEdit(plat::String("otp"), plat::String(), plat::String(),
                                                plat::String("Code:"), false));
      expression = "otp";
    }
    return s.result;
  }

  std::vector<Step> steps;
  size_t next = 0;
  std::vector<std::string> begun;
  std::vector<int> handles;
  std::vector<std::string> answered;
  std::vector<int> ended;
  bool endThrows = false;
  bool* destroyed = nullptr;
};

// The PAM verifier with the check swapped for the fake one.
class TestVerifier : public intText::InteractiveTextVerifierUnix {
 public:
  std::function<FakeCheck*()> makeFake;
  bool ownsCheck = false;

 protected:
  InteractiveTextCheck* makeCheck(kxauth::SConn*, bool* owned) override {
    *owned = ownsCheck;
    return makeFake();
  }
};

std::unique_ptr<kxexpr::ExpressionSet> textAnswer(const char* id, const char* text) {
  auto set = std::make_unique<kxexpr::ExpressionSet>();
  set->set(id, plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(text)));
  return set;
}

TEST(InteractiveTextVerifierItc, FirstPromptAsksForTheUserName) {
  struct Case {
    const char* locale;
    const char* label;
  };
  const Case cases[] = {
      {"", "Username:"},
      {"de", "Benutzername:"},
      {"fr", "Nom d'utilisateur :"},
      {"es", "Nombre de usuario:"},
      {"pt", "Nome de usuário:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The language is chosen for the whole process: a child of its own.
    ChildRun run = runInChild([&] {
      unsetenv("LANGUAGE");
      setenv("LC_ALL", "C", 1);
      plat::Configuration::global()->logChanges = false;
      loc::Localize::attach(plat::StringList());
      EXPECT_TRUE(plat::Configuration::global()->setParam("Locale", c.locale, 10));
      FakeCheck check;
      TestVerifier verifier;
      verifier.makeFake = [&] { return &check; };
      kxauthtest::TextsConn conn;
      FakeMethod method;
      verifier.begin(&conn, &method);
      ASSERT_EQ(method.prompts.size(), 1u);
      const FakeMethod::Prompt& p = method.prompts[0];
      ASSERT_EQ(p.elements.size(), 1u);
      auto* edit = dynamic_cast<intText::UiEdit*>(p.elements[0].get());
      ASSERT_TRUE(edit);
      EXPECT_STREQ(edit->id(), "username");
      EXPECT_STREQ(edit->label(), c.label);
      EXPECT_TRUE(edit->echo());
      EXPECT_STREQ(edit->value(), "");
      EXPECT_EQ(p.expression, "username");
      EXPECT_FALSE(p.multiLine);
      // Nothing asked of the check before the name is known.
      EXPECT_TRUE(check.begun.empty());
      verifier.end(&conn);
      EXPECT_TRUE(check.ended.empty());
    });
    EXPECT_TRUE(run.ok) << run.err;
  }
}

TEST(InteractiveTextVerifierItc, ResultsOfTheCheckReachTheMethod) {
  struct Case {
    const char* name;
    std::vector<FakeCheck::Step> steps;
    std::vector<std::string> codes;  // answers to the check's prompts
    int prompts;                     // prompts after the user name
    const char* session;             // the session's user; null: none
    std::vector<int> proceeded;      // handles given to proceed
    std::vector<int> ended;          // handles ended by end
  };
  const std::vector<Case> cases = {
      {"decided at once", {{InteractiveTextCheck::SUCCESS}}, {}, 0, "daemon", {}, {}},
      {"refused at once", {{InteractiveTextCheck::FAILURE}}, {}, 0, nullptr, {}, {}},
      {"one code", {{4}, {InteractiveTextCheck::SUCCESS}}, {"123456"}, 1, "daemon", {4}, {4}},
      {"two codes",
       {{0}, {InteractiveTextCheck::CONTINUE}, {InteractiveTextCheck::SUCCESS}},
       {"1", "2"},
       2,
       "daemon",
       {0, 0},
       {0}},
      {"wrong code", {{7}, {InteractiveTextCheck::FAILURE}}, {"x"}, 1, nullptr, {7}, {7}},
      // PAM may know the account by another name than the one typed.
      {"verified as another name",
       {{2}, {InteractiveTextCheck::SUCCESS, "bin"}},
       {"1"},
       1,
       "bin",
       {2},
       {2}},
      {"verified at once as another name",
       {{InteractiveTextCheck::SUCCESS, "bin"}},
       {},
       0,
       "bin",
       {},
       {}},
  };
  sysauthtest::SyslogCapture syslog;
  sysauthtest::ListInForce list("daemon:f,bin:v");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCheck check;
    check.steps = c.steps;
    TestVerifier verifier;
    verifier.makeFake = [&] { return &check; };
    kxauthtest::TextsConn conn;
    FakeMethod method;
    verifier.begin(&conn, &method);
    verifier.respond(&conn, *textAnswer("username", "daemon"));
    ASSERT_EQ(check.begun, std::vector<std::string>{"daemon"});
    for (const std::string& code : c.codes) {
      ASSERT_EQ(method.results, 0);
      verifier.respond(&conn, *textAnswer("otp", code.c_str()));
    }
    EXPECT_EQ(check.answered, c.codes);
    ASSERT_EQ(method.prompts.size(), size_t(1 + c.prompts));
    for (int i = 1; i <= c.prompts; i++) {
      ASSERT_EQ(method.prompts[i].elements.size(), 1u);
      EXPECT_STREQ(method.prompts[i].elements[0]->id(), "otp");
      EXPECT_EQ(method.prompts[i].expression, "otp");
      EXPECT_FALSE(method.prompts[i].multiLine);
    }
    EXPECT_EQ(check.handles, c.proceeded);
    ASSERT_EQ(method.results, 1);
    EXPECT_FALSE(method.refused);
    if (c.session) {
      ASSERT_TRUE(method.session);
      auto* unix = dynamic_cast<sysauth::UnixSession*>(method.session.get());
      ASSERT_TRUE(unix);
      EXPECT_STREQ(unix->name.str(), c.session);
      ASSERT_EQ(unix->texts.size(), 1u);
      EXPECT_STREQ(unix->texts[0].str(), "InteractiveSystemAuth");
    } else {
      EXPECT_FALSE(method.session);
    }
    // The conversation stays until the method ends the dialogue.
    EXPECT_TRUE(check.ended.empty());
    verifier.end(&conn);
    EXPECT_EQ(check.ended, c.ended);
    verifier.end(&conn);
    EXPECT_EQ(check.ended, c.ended);
  }
}

TEST(InteractiveTextVerifierItc, ARefusalOfTheCheckPassesToTheMethod) {
  FakeCheck check;
  check.steps = {{3}, {0, "", true}};
  TestVerifier verifier;
  verifier.makeFake = [&] { return &check; };
  kxauthtest::TextsConn conn;
  FakeMethod method;
  verifier.begin(&conn, &method);
  verifier.respond(&conn, *textAnswer("username", "daemon"));
  try {
    verifier.respond(&conn, *textAnswer("otp", "1"));
    FAIL() << "no refusal";
  } catch (const rfb::ConnClose& e) {
    EXPECT_STREQ(e.message(), "Account expired");
    EXPECT_STREQ(e.type(), "AuthDenied");
    EXPECT_EQ(e.code(), 13);
  }
  EXPECT_EQ(method.results, 0);
  verifier.end(&conn);
  EXPECT_EQ(check.ended, std::vector<int>{3});
}

// The method's destructor ends the dialogue: a check that fails to end its
// conversation (a channel that went away) must not throw out of it.
TEST(InteractiveTextVerifierItc, EndSurvivesACheckThatFailsToEnd) {
  FakeCheck check;
  check.steps = {{1}};
  check.endThrows = true;
  TestVerifier verifier;
  verifier.makeFake = [&] { return &check; };
  kxauthtest::TextsConn conn;
  FakeMethod method;
  verifier.begin(&conn, &method);
  verifier.respond(&conn, *textAnswer("username", "daemon"));
  EXPECT_NO_THROW(verifier.end(&conn));
  EXPECT_EQ(check.ended, std::vector<int>{1});
  // The dialogue is gone all the same: the connection may begin again.
  check.steps.push_back({InteractiveTextCheck::FAILURE});
  EXPECT_NO_THROW(verifier.begin(&conn, &method));
  verifier.end(&conn);
}

TEST(InteractiveTextVerifierItc, EndDeletesOnlyAnOwnedCheck) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned" : "not owned");
    bool destroyed = false;
    auto* check = new FakeCheck;
    check->destroyed = &destroyed;
    check->steps = {{0}};
    TestVerifier verifier;
    verifier.ownsCheck = owned;
    verifier.makeFake = [&] { return check; };
    kxauthtest::TextsConn conn;
    FakeMethod method;
    verifier.begin(&conn, &method);
    verifier.respond(&conn, *textAnswer("username", "daemon"));
    verifier.end(&conn);
    EXPECT_EQ(destroyed, owned);
    if (!owned) {
      EXPECT_EQ(check->ended, std::vector<int>{0});
      delete check;
    }
  }
}

TEST(InteractiveTextVerifierItc, DialoguesOfTwoConnectionsStayApart) {
  FakeCheck check;
  check.steps = {{0}, {1}, {InteractiveTextCheck::SUCCESS}, {InteractiveTextCheck::FAILURE}};
  TestVerifier verifier;
  verifier.makeFake = [&] { return &check; };
  sysauthtest::SyslogCapture syslog;
  kxauthtest::TextsConn a, b;
  FakeMethod ma, mb;
  verifier.begin(&a, &ma);
  verifier.begin(&b, &mb);
  verifier.respond(&a, *textAnswer("username", "daemon"));
  verifier.respond(&b, *textAnswer("username", "bin"));
  verifier.respond(&b, *textAnswer("otp", "b"));
  verifier.respond(&a, *textAnswer("otp", "a"));
  EXPECT_EQ(check.begun, (std::vector<std::string>{"daemon", "bin"}));
  EXPECT_EQ(check.handles, (std::vector<int>{1, 0}));
  ASSERT_TRUE(mb.session);
  EXPECT_STREQ(mb.session->name.str(), "bin");
  EXPECT_FALSE(ma.session);
  EXPECT_EQ(ma.results, 1);
  verifier.end(&b);
  EXPECT_EQ(check.ended, std::vector<int>{1});
  verifier.end(&a);
  EXPECT_EQ(check.ended, (std::vector<int>{1, 0}));
}

// Calls out of order are our own faults, but they reach the method as
// exceptions, never as a stop of the whole server.
TEST(InteractiveTextVerifierItc, CallsOutOfOrderRaise) {
  FakeCheck check;
  check.steps = {{InteractiveTextCheck::FAILURE}};
  TestVerifier verifier;
  verifier.makeFake = [&] { return &check; };
  kxauthtest::TextsConn conn, other;
  FakeMethod method;
  auto raises = [](const char* expression, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "nothing raised for " << expression;
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.expression(), expression);
      EXPECT_NE(std::string(e.file()).find("libs/intText/svr/unix/InteractiveTextVerifierItc"),
                std::string::npos);
    }
  };
  raises("i != sessions.end()",
         [&] { verifier.respond(&other, *textAnswer("username", "daemon")); });
  verifier.begin(&conn, &method);
  raises("!sessions.count(c)", [&] { verifier.begin(&conn, &method); });
  // No text under "username".
  EXPECT_THROW(verifier.respond(&conn, *textAnswer("other", "daemon")), plat::AssertionFail);
  verifier.respond(&conn, *textAnswer("username", "daemon"));
  EXPECT_EQ(method.results, 1);
  EXPECT_THROW(verifier.respond(&conn, *textAnswer("otp", "1")), plat::AssertionFail);
  EXPECT_EQ(check.handles.size(), 0u);
  verifier.end(&conn);
  verifier.end(&other);
}

TEST(InteractiveTextVerifierUnix, OneProcessWideInstance) {
  auto a = intText::InteractiveTextVerifierUnix::instance();
  auto b = intText::InteractiveTextVerifierUnix::instance();
  ASSERT_TRUE(a.get());
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
