#include "intText/svr/InteractiveTextVerifierMgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TextsConn.h"
#include "kxexpr/ExpressionSet.h"
#include "plat/Exception.h"

namespace {

using intText::InteractiveTextVerifier;
using intText::InteractiveTextVerifierCallback;

// Writes what it was asked into a shared trace, under its own name.
struct TraceVerifier : InteractiveTextVerifier {
  TraceVerifier(const char* name, std::vector<std::string>* trace) : name_(name), trace_(trace) {}
  ~TraceVerifier() override { trace_->push_back(name_ + " deleted"); }
  void begin(kxauth::SConn*, InteractiveTextVerifierCallback* cb) override {
    trace_->push_back(name_ + " begin");
    if (failBegin) throw plat::Exception("begin failed");
    if (onBegin) onBegin(cb);
  }
  void respond(kxauth::SConn*, kxexpr::ExpressionSet&) override {
    trace_->push_back(name_ + " respond");
  }
  void end(kxauth::SConn*) override { trace_->push_back(name_ + " end"); }

  bool failBegin = false;
  std::function<void(InteractiveTextVerifierCallback*)> onBegin;

 private:
  std::string name_;
  std::vector<std::string>* trace_;  // not owned
};

struct Registry : ::testing::Test {
  plat::SharedPtr<InteractiveTextVerifier> make(const char* name) {
    return plat::SharedPtr<InteractiveTextVerifier>(new TraceVerifier(name, &trace));
  }
  kxauthtest::TextsConn connWith(std::vector<const char*> names) {
    kxauthtest::TextsConn c;
    for (const char* n : names)
      c.texts.emplace_back(n);
    return c;
  }
  std::vector<std::string> trace;
  intText::InteractiveTextVerifierMgr mgr;
};

// The first of the connection's names that is registered, in any letter
// case, serves it; names not registered are passed over.
TEST_F(Registry, FirstRegisteredNameOfTheFlowsServes) {
  struct Case {
    const char* name;
    std::vector<const char*> registered;
    std::vector<const char*> connNames;
    const char* serves;  // null: "Unknown verifier(s): " and error
    const char* error;
  };
  const Case cases[] = {
      {"only duo registered", {"Duo"}, {"radius", "duo"}, "Duo", nullptr},
      {"both registered, radius first", {"Radius", "Duo"}, {"radius", "duo"}, "Radius", nullptr},
      {"registration order does not matter", {"Duo", "Radius"}, {"radius", "duo"}, "Radius",
       nullptr},
      {"upper case on the connection", {"InteractiveSystemAuth"}, {"INTERACTIVESYSTEMAUTH"},
       "InteractiveSystemAuth", nullptr},
      {"none registered", {"Duo"}, {"Foo", "Bar"}, nullptr, "Unknown verifier(s): Foo, Bar"},
      {"no names at all", {"Duo"}, {}, nullptr, "Unknown verifier(s): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    intText::InteractiveTextVerifierMgr m;
    for (const char* r : c.registered)
      m.registerVerifier(r, make(r), true);
    kxauthtest::TextsConn conn = connWith(c.connNames);
    if (c.serves) {
      m.begin(&conn, nullptr);
      kxexpr::ExpressionSet answers;
      m.respond(&conn, answers);
      m.end(&conn);
      const std::string s = c.serves;
      EXPECT_EQ(trace, (std::vector<std::string>{s + " begin", s + " respond", s + " end"}));
    } else {
      try {
        m.begin(&conn, nullptr);
        ADD_FAILURE() << "began";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.message(), c.error);
      }
      EXPECT_TRUE(trace.empty());
      // Nothing was recorded: a respond would be out of turn.
      kxexpr::ExpressionSet answers;
      EXPECT_THROW(m.respond(&conn, answers), plat::AssertionFail);
    }
  }
}

TEST_F(Registry, NamesIgnoreLetterCase) {
  mgr.registerVerifier("Duo", make("first"), true);
  mgr.registerVerifier("DUO", make("second"), true);
  // One entry, now the second verifier: the first is gone.
  EXPECT_EQ(trace, std::vector<std::string>{"first deleted"});
  kxauthtest::TextsConn conn = connWith({"duo"});
  mgr.begin(&conn, nullptr);
  mgr.end(&conn);
  EXPECT_EQ(trace.back(), "second end");
  trace.clear();
  mgr.registerVerifier("dUo", nullptr, false);
  EXPECT_EQ(trace, std::vector<std::string>{"second deleted"});
  EXPECT_THROW(mgr.begin(&conn, nullptr), plat::Exception);
}

// A verifier withdrawn while it serves a connection stays alive for that
// connection's dialogue and goes with its end.
TEST_F(Registry, WithdrawnVerifierFinishesItsDialogues) {
  mgr.registerVerifier("Radius", make("radius"), true);
  kxauthtest::TextsConn conn = connWith({"Radius"});
  mgr.begin(&conn, nullptr);
  mgr.registerVerifier("radius", nullptr, false);
  EXPECT_EQ(trace, std::vector<std::string>{"radius begin"});
  kxexpr::ExpressionSet answers;
  mgr.respond(&conn, answers);
  mgr.end(&conn);
  EXPECT_EQ(trace, (std::vector<std::string>{"radius begin", "radius respond", "radius end",
                                             "radius deleted"}));
}

TEST_F(Registry, EndWithoutBeginDoesNothing) {
  mgr.registerVerifier("Duo", make("duo"), true);
  kxauthtest::TextsConn conn = connWith({"Duo"});
  mgr.end(&conn);
  EXPECT_TRUE(trace.empty());
  // And a failed begin records nothing to end.
  auto* failing = new TraceVerifier("failing", &trace);
  failing->failBegin = true;
  mgr.registerVerifier("Duo", plat::SharedPtr<InteractiveTextVerifier>(failing), true);
  EXPECT_THROW(mgr.begin(&conn, nullptr), plat::Exception);
  mgr.end(&conn);
  EXPECT_EQ(trace, (std::vector<std::string>{"duo deleted", "failing begin"}));
}

// Out-of-turn calls are our own invariants, raised as ordinary exceptions
// so that they close one connection and not the server.
TEST_F(Registry, OutOfTurnCallsRaise) {
  mgr.registerVerifier("Duo", make("duo"), true);
  kxauthtest::TextsConn conn = connWith({"Duo"});
  kxexpr::ExpressionSet answers;
  EXPECT_THROW(mgr.respond(&conn, answers), plat::AssertionFail);
  mgr.begin(&conn, nullptr);
  EXPECT_THROW(mgr.begin(&conn, nullptr), plat::AssertionFail);
  mgr.end(&conn);
  EXPECT_EQ(trace, (std::vector<std::string>{"duo begin", "duo end"}));
}

// A verifier that decides inside begin can have the method, and with it
// the end of the dialogue, gone before begin returns; the connection's
// engine may then begin again at the same address.
TEST_F(Registry, DialogueEndedInsideBeginLeavesNoRecord) {
  auto* quick = new TraceVerifier("quick", &trace);
  kxauthtest::TextsConn conn = connWith({"Duo"});
  quick->onBegin = [&](InteractiveTextVerifierCallback*) { mgr.end(&conn); };
  mgr.registerVerifier("Duo", plat::SharedPtr<InteractiveTextVerifier>(quick), true);
  mgr.begin(&conn, nullptr);
  quick->onBegin = nullptr;
  mgr.begin(&conn, nullptr);
  mgr.end(&conn);
  EXPECT_EQ(trace, (std::vector<std::string>{"quick begin", "quick end", "quick begin",
                                             "quick end"}));
}

}  // namespace
