// The interactive conversation served by the coprocess's handler on a
// thread, asked by the server's client over a real socket pair, with real
// PAM (pam_oath one-time codes) run by the stand-in PAM program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CheckOnLoop.h"
#include "CoprocessHarness.h"
#include "PamTestSetup.h"
#include "Skip.h"
#include "StepsOnLoop.h"
#include "TempDir.h"
#include "intText/UiEdit.h"
#include "intText/svr/unix/ItcPamIpc.h"
#include "intText/svr/unix/RootCoprocessItcPam.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Localize.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/UpcIpc.h"
#include "sysauth/unix/BlocklistCheck.h"
#include "sysauth/unix/RootCoprocessUacPam.h"

namespace {

using intText::InteractiveTextCheck;

constexpr long kUid = 4646;

coptest::Handlers handler(io::MsgIpc* channel) {
  return coptest::keep<intText::RootCoprocessItcPam>(channel, kUid);
}

// The conversations beside the account check, as the coprocess has both.
struct WithAccounts {
  WithAccounts(io::MsgIpc* channel, long uid) : itc(channel, uid), uac(channel) {}
  intText::RootCoprocessItcPam itc;
  sysauth::RootCoprocessUacPam uac;
};

coptest::Handlers withAccounts(io::MsgIpc* channel) {
  return coptest::keep<WithAccounts>(channel, kUid);
}

int threads() {
  std::error_code ec;
  int n = 0;
  for (auto i = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && i != std::filesystem::directory_iterator(); i.increment(ec))
    n++;
  return n;
}

kxexpr::ExpressionSet& answerAll(kxexpr::ExpressionSet& set, const intText::UiElementList& prompt,
                                 const std::string& text) {
  for (const auto& e : prompt)
    if (e->code() == intText::UiEdit::kCode)
      set.set(e->id(),
              plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(text.c_str())));
  return set;
}

// A step's result, or the failure it raised with its kind and texts.
struct Step {
  int result = -99;  // raised
  std::string user;
  std::string raised;  // "ConnClose" or "Exception"
  std::string message;
  std::string type;
  int code = 0;
  size_t promptSize = 0;
};

template <typename F>
Step step(F f) {
  Step s;
  try {
    s.result = f();
  } catch (const rfb::ConnClose& e) {
    s = {-99, "", "ConnClose", e.message(), e.type(), e.code(), 0};
  } catch (const plat::Exception& e) {
    s = {-99, "", "Exception", e.message(), e.type(), 0, 0};
  }
  return s;
}

class CoprocessItcPam : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = pamtest::whatIsMissing();
    if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
    const std::string refused = pamtest::whyProgramRefused();
    if (!refused.empty()) ZEL_SKIP_MISSING() << refused;
    services.emplace();
    sysauth::BlocklistCheck::setDirForTests((tmp / "auth").c_str());
  }
  void TearDown() override { sysauth::BlocklistCheck::setDirForTests(nullptr); }

  // The next unused one-time code.
  std::string nextCode() { return pamtest::code(counter++); }
  std::string blockFile() const { return tmp / ("auth/" + std::to_string(kUid)); }
  long long blockBytes() const {
    struct stat st;
    return stat(blockFile().c_str(), &st) == 0 ? (long long)st.st_size : -1;
  }

  // A whole conversation: begin, the answer to each prompt, end.
  std::vector<Step> converse(intText::ItcPamIpc& itc, const std::vector<std::string>& answers) {
    std::vector<Step> steps;
    std::string user = "daemon", text;
    intText::UiElementList prompt;
    Step s = step([&] { return itctest::beginOnLoop(itc, user, prompt, text); });
    s.promptSize = prompt.size();
    steps.push_back(s);
    const int session = s.result;
    for (size_t i = 0; i < answers.size() && steps.back().result >= 0; ++i) {
      kxexpr::ExpressionSet set;
      answerAll(set, prompt, answers[i]);
      intText::UiElementList next;
      Step c = step([&] { return itctest::proceedOnLoop(itc, session, set, user, next, text); });
      c.promptSize = next.size();
      if (c.result == InteractiveTextCheck::SUCCESS) c.user = user;
      steps.push_back(c);
      prompt = std::move(next);
    }
    if (session >= 0) itc.end(session);
    return steps;
  }

  zeltest::TempDir tmp{"zel-copitc"};
  std::optional<pamtest::Services> services;
  int counter = 0;
};

std::string describe(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& x : steps)
    s += std::to_string(x.result) + (x.user.empty() ? "" : ":" + x.user) +
         (x.raised.empty() ? "" : "!" + x.raised + "[" + x.type + "]" + x.message) + "/" +
         std::to_string(x.promptSize) + " ";
  return s;
}

TEST_F(CoprocessItcPam, ConversationsEndAsPamDecides) {
  coptest::Coprocess cop(handler);
  cop.channel.setPaused(false);  // the steps are read on the loop
  intText::ItcPamIpc itc(&cop.channel, "zeltest.otp", true);
  struct Case {
    const char* what;
    const char* service;
    int codes;  // right codes to give, then wrong ones
    int wrong;
    const char* expected;
  };
  const Case kCases[] = {
      {"a code", "zeltest.otp", 1, 0, "0/1 -1:daemon/0 "},
      {"a wrong code", "zeltest.otp", 0, 1, "0/1 -2/0 "},
      {"two codes: a fresh prompt, the same session", "zeltest.twice", 2, 0,
       "0/1 0/1 -1:daemon/0 "},
      {"denied at once", "zeltest.deny", 0, 0, "-2/0 "},
      {"permitted at once", "zeltest.permit", 0, 0, "-1/0 "},
      {"account expired", "zeltest.expired", 1, 0,
       "0/1 -99!ConnClose[AuthDenied]Account expired/0 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    itc.setService(c.service);
    std::vector<std::string> answers;
    for (int i = 0; i < c.codes; ++i)
      answers.push_back(nextCode());
    for (int i = 0; i < c.wrong; ++i)
      answers.push_back("000000");
    std::string got = describe(converse(itc, answers));
    // A begin that returns at once carries no user on this side.
    EXPECT_EQ(got, c.expected);
    unlink(blockFile().c_str());
  }
}

// Requests that cannot be served end only themselves: answered with -4
// and the failure's text, and the next conversation runs.
TEST_F(CoprocessItcPam, ABadRequestIsAnsweredAndTheChannelServesOn) {
  coptest::Coprocess cop(handler);
  cop.channel.setPaused(false);  // the steps are read on the loop
  intText::ItcPamIpc itc(&cop.channel, "zeltest.otp", true);
  std::string user = "daemon", text;
  intText::UiElementList prompt;
  kxexpr::ExpressionSet none;
  struct Case {
    const char* what;
    std::function<int()> request;
    const char* message;
  };
  const Case kCases[] = {
      {"no such session", [&] { return itctest::proceedOnLoop(itc, 77, none, user, prompt, text); },
       "No conversation 77 waits for answers"},
      {"a service with a path",
       [&] {
         itc.setService("../zeltest.permit");
         return itctest::beginOnLoop(itc, user, prompt, text);
       },
       "Bad PAM service name"},
      {"a hidden service",
       [&] {
         itc.setService(".zeltest");
         return itctest::beginOnLoop(itc, user, prompt, text);
       },
       "Bad PAM service name"},
      {"a short begin",
       [&] {
         // Waited for with blocking reads.
         cop.channel.setPaused(true);
         rdr::OutStreamV4& out = cop.channel.writeMsg("ItcPamBegin");
         out.writeString32("daemon");
         out.endMsg(true);
         cop.channel.waitForMsg("ItcPamBeginResult");
         cop.channel.setPaused(false);
         throw plat::Exception("read");
         return 0;
       },
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Step s = step(c.request);
    if (c.message) {
      EXPECT_EQ(s.raised, "Exception");
      EXPECT_EQ(s.message, c.message);
    }
    itc.setService("zeltest.otp");
    EXPECT_EQ(describe(converse(itc, {nextCode()})), "0/1 -1:daemon/0 ");
  }
  // A session already decided waits for no answers.
  intText::UiElementList p;
  int session = itctest::beginOnLoop(itc, user, p, text);
  ASSERT_GE(session, 0);
  kxexpr::ExpressionSet set;
  EXPECT_EQ(itctest::proceedOnLoop(itc, session, answerAll(set, p, nextCode()), user, prompt, text),
            -1);
  Step again = step([&] { return itctest::proceedOnLoop(itc, session, set, user, prompt, text); });
  EXPECT_EQ(again.message, "No conversation " + std::to_string(session) + " waits for answers");
  itc.end(session);
  itc.end(12345);  // unknown: ignored, no reply
  EXPECT_EQ(describe(converse(itc, {nextCode()})), "0/1 -1:daemon/0 ");
}

// Ten failed steps within a minute: the next begin is refused before PAM
// is asked, as a connection close; a minute later it runs again.
TEST_F(CoprocessItcPam, TheBlocklistRefusesBeforePamIsAsked) {
  coptest::Coprocess cop(handler);
  cop.channel.setPaused(false);  // the steps are read on the loop
  intText::ItcPamIpc itc(&cop.channel, "zeltest.otp", true);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(describe(converse(itc, {"000000"})), "0/1 -2/0 ") << i;
  EXPECT_EQ(blockBytes(), 10);
  std::vector<Step> blocked = converse(itc, {nextCode()});
  ASSERT_EQ(blocked.size(), 1u) << describe(blocked);
  EXPECT_EQ(blocked[0].raised, "ConnClose");
  EXPECT_EQ(blocked[0].message, loc::translate("kxauth_error_too_many_failures"));
  EXPECT_EQ(blocked[0].type, "TooManySecFail");
  EXPECT_EQ(blocked[0].code, 13);
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= 61;
  tv[1] = tv[0];
  ASSERT_EQ(utimes(blockFile().c_str(), tv), 0);
  // The code offered while blocked was never used, so it still works.
  --counter;
  EXPECT_EQ(describe(converse(itc, {nextCode()})), "0/1 -1:daemon/0 ");
  EXPECT_EQ(blockBytes(), 0);
}

TEST_F(CoprocessItcPam, ASuccessLeavesTheOtherAttemptsCounted) {
  coptest::Coprocess cop(handler);
  cop.channel.setPaused(false);  // the steps are read on the loop
  intText::ItcPamIpc itc(&cop.channel, "zeltest.twice", true);
  for (int i = 0; i < 5; ++i)
    converse(itc, {"000000"});
  EXPECT_EQ(blockBytes(), 5);
  EXPECT_EQ(describe(converse(itc, {nextCode(), nextCode()})), "0/1 0/1 -1:daemon/0 ");
  EXPECT_EQ(blockBytes(), 5);
}

// An asynchronous step's answer, waited for on the client's loop.
struct Later {
  bool answered = false;
  InteractiveTextCheck::Step step;
  std::string error;
  InteractiveTextCheck::Done done() {
    return [this](InteractiveTextCheck::Step s, std::exception_ptr e) {
      answered = true;
      step = std::move(s);
      try {
        if (e) std::rethrow_exception(e);
      } catch (const plat::Exception& x) {
        error = x.message();
      }
    };
  }
  bool waitOn(io::FdSelectManager& loop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < end)
      loop.processEvents(50);
    return answered;
  }
};

// Whether the runs of the PAM program come to n.
bool pamProgramsBecome(int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pamtest::pamPrograms() != n && std::chrono::steady_clock::now() < end)
    usleep(20000);
  return pamtest::pamPrograms() == n;
}

// A conversation ended while its step runs ends once the step has
// decided, with PAM's result: the next conversation is served after it,
// and the blocklist counts the step as it went.
TEST_F(CoprocessItcPam, AnEndDuringAStepWaitsForItsResult) {
  coptest::Coprocess cop(handler);
  cop.channel.setPaused(false);
  intText::ItcPamIpc itc(&cop.channel, "zeltest.slowcode", true);
  std::string user = "daemon", text;
  intText::UiElementList prompt;
  const int session = itctest::beginOnLoop(itc, user, prompt, text);
  ASSERT_GE(session, 0);
  kxexpr::ExpressionSet set;
  Later slowCode;
  auto request =
      itc.proceedAsync(session, answerAll(set, prompt, nextCode()), user, slowCode.done());
  itc.end(session);
  itc.setService("zeltest.otp");
  // Its session is another while the ended one still decides.
  std::vector<Step> next = converse(itc, {nextCode()});
  ASSERT_EQ(next.size(), 2u) << describe(next);
  EXPECT_GE(next[0].result, 0);
  EXPECT_EQ(next[1].result, InteractiveTextCheck::SUCCESS) << describe(next);
  ASSERT_TRUE(slowCode.answered) << "the reply came out of order";
  EXPECT_EQ(slowCode.error, "");
  EXPECT_EQ(slowCode.step.result, InteractiveTextCheck::SUCCESS);
  EXPECT_EQ(blockBytes(), 0);
  EXPECT_TRUE(pamProgramsBecome(0));
}

// A channel that ends while conversations wait for an answer, or while a
// step runs, stops their PAM programs; the coprocess's loop ends without
// a word and leaves no thread behind.
TEST_F(CoprocessItcPam, AChannelThatEndsLeavesNothingBehind) {
  const int before = threads();
  {
    coptest::Coprocess cop(handler);
    cop.channel.setPaused(false);
    intText::ItcPamIpc itc(&cop.channel, "zeltest.slowcode", true);
    std::string user = "daemon", text;
    intText::UiElementList waiting, running;
    ASSERT_GE(itctest::beginOnLoop(itc, user, waiting, text), 0);
    const int session = itctest::beginOnLoop(itc, user, running, text);
    ASSERT_GE(session, 0);
    kxexpr::ExpressionSet set;
    Later slowCode;
    auto request =
        itc.proceedAsync(session, answerAll(set, running, nextCode()), user, slowCode.done());
    Later slowBegin;
    itc.setService("zeltest.slow");
    auto begun = itc.beginAsync(user, slowBegin.done());
    EXPECT_TRUE(pamProgramsBecome(3));
    cop.stop();
    EXPECT_EQ(cop.loopError(), "");
  }
  EXPECT_TRUE(pamProgramsBecome(0));
  EXPECT_EQ(threads(), before);
}

// Requests and replies reach their readers in two parts, split at every
// byte.
TEST_F(CoprocessItcPam, RequestsAndRepliesAtEverySplit) {
  for (size_t k = 1; k < 90; ++k) {
    SCOPED_TRACE(k);
    coptest::Coprocess cop(handler, k, k);
    cop.channel.setPaused(false);  // the steps are read on the loop
    intText::ItcPamIpc itc(&cop.channel, "zeltest.otp", true);
    EXPECT_EQ(describe(converse(itc, {nextCode()})), "0/1 -1:daemon/0 ");
  }
}

// A step whose PAM module takes its time holds nothing else of the
// coprocess: an account check asked after it is answered first, whether
// the slow step is a begin or the answer to a prompt; the slow step's own
// result comes after, as PAM decides. Last of the suite: the account
// check's detached run makes the process's child reaper on the
// coprocess thread's loop, which goes with that thread.
TEST_F(CoprocessItcPam, ASlowStepHoldsNoOtherRequest) {
  coptest::Coprocess cop(withAccounts);
  // Read on the loop, as the server reads it, for the answers that come
  // later.
  cop.channel.setPaused(false);
  intText::ItcPamIpc itc(&cop.channel, "zeltest.slow", true);
  sysauth::UacPamIpc uac(&cop.channel);
  uac.service = "zeltest.permit";
  auto accountChecked = [&] {
    std::string user = "daemon";
    return sysauthtest::checkOnLoop(cop.loop, uac, user, "");
  };

  Later slowBegin;
  auto request = itc.beginAsync("daemon", slowBegin.done());
  EXPECT_TRUE(accountChecked());
  EXPECT_FALSE(slowBegin.answered) << "the coprocess answered the slow begin first";
  ASSERT_TRUE(slowBegin.waitOn(cop.loop));
  EXPECT_EQ(slowBegin.error, "");
  EXPECT_EQ(slowBegin.step.result, InteractiveTextCheck::FAILURE);
  request.reset();

  itc.setService("zeltest.slowcode");
  std::string user = "daemon", text;
  intText::UiElementList prompt;
  const int session = itctest::beginOnLoop(itc, user, prompt, text);
  ASSERT_GE(session, 0);
  kxexpr::ExpressionSet set;
  Later slowCode;
  request = itc.proceedAsync(session, answerAll(set, prompt, nextCode()), user, slowCode.done());
  EXPECT_TRUE(accountChecked());
  EXPECT_FALSE(slowCode.answered) << "the coprocess answered the slow code first";
  ASSERT_TRUE(slowCode.waitOn(cop.loop));
  EXPECT_EQ(slowCode.error, "");
  EXPECT_EQ(slowCode.step.result, InteractiveTextCheck::SUCCESS);
  EXPECT_EQ(slowCode.step.user, "daemon");
  itc.end(session);
  EXPECT_EQ(blockBytes(), 1) << "the slow refusal stays counted, the success does not";
}

}  // namespace
