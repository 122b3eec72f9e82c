#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "StepsOnLoop.h"
#include "TempDir.h"
#include "intText/svr/unix/ItcWithBlacklist.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthError.h"
#include "kxexpr/ExpressionSet.h"
#include "rfb/ConnClose.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace {

using intText::InteractiveTextCheck;

constexpr long kUid = 4343;
// Results that stand for a raised error instead.
constexpr int kCouldNotRun = -100;  // kxauth::AuthError: the check could not run
constexpr int kRaised = -101;       // any other error

int answer(int result) {
  if (result == kCouldNotRun)
    throw kxauth::AuthError("zelpamhelper does not exist or is not executable");
  if (result == kRaised) throw plat::Exception("the conversation broke");
  return result;
}

// Answers every step with the result the case names.
class FixedCheck : public intText::InteractiveTextCheckSync {
 public:
  int result = 0;
  int calls = 0;
  int begin(std::string&, intText::UiElementList&, std::string&) override {
    ++calls;
    return answer(result);
  }
  int proceed(int, const kxexpr::ExpressionSet&, std::string&, intText::UiElementList&,
              std::string&) override {
    ++calls;
    return answer(result);
  }
  void end(int) override {}
};

// Answers each asynchronous step only when told, as a check that waits on
// the loop does.
class LaterCheck : public intText::InteractiveTextCheck {
 public:
  int result = 0;
  int calls = 0;
  Done pending;
  int dropped = 0;
  class Step : public Request {
   public:
    explicit Step(LaterCheck* owner) : owner_(owner) {}
    ~Step() override {
      if (owner_->pending) owner_->dropped++;
      owner_->pending = nullptr;
    }

   private:
    LaterCheck* owner_;
  };
  std::unique_ptr<Request> beginAsync(const std::string&, Done done) override {
    return later(std::move(done));
  }
  std::unique_ptr<Request> proceedAsync(int, const kxexpr::ExpressionSet&, const std::string&,
                                        Done done) override {
    return later(std::move(done));
  }
  void end(int) override {}
  // Gives the case's outcome to the step waiting.
  void answerNow() {
    Done done = std::move(pending);
    pending = nullptr;
    InteractiveTextCheck::Step step;
    std::exception_ptr error;
    try {
      step.result = answer(result);
    } catch (...) {
      error = std::current_exception();
    }
    done(std::move(step), error);
  }

 private:
  std::unique_ptr<Request> later(Done done) {
    ++calls;
    pending = std::move(done);
    return std::make_unique<Step>(this);
  }
};

struct StepCase {
  bool begin;
  int result;
  bool counted;  // the attempt's byte stays
};
const StepCase kSteps[] = {
    {true, 0, false},
    {true, 7, false},
    {true, intText::InteractiveTextCheck::SUCCESS, false},
    {true, intText::InteractiveTextCheck::FAILURE, true},
    {false, intText::InteractiveTextCheck::CONTINUE, false},
    {false, intText::InteractiveTextCheck::SUCCESS, false},
    {false, intText::InteractiveTextCheck::FAILURE, true},
    {true, kCouldNotRun, false},
    {false, kCouldNotRun, false},
    {true, kRaised, true},
    {false, kRaised, true},
};

TEST(ItcWithBlacklist, OnlyFailedStepsStayCounted) {
  io::FdSelectManager loop(true);
  zeltest::TempDir tmp("zel-itcblock");
  ASSERT_FALSE(tmp.path().empty());
  std::string dir = tmp / "auth";
  sysauth::BlocklistCheck::setDirForTests(dir.c_str());
  std::string file = dir + "/" + std::to_string(kUid);
  for (const auto& c : kSteps) {
    SCOPED_TRACE(std::string(c.begin ? "begin " : "proceed ") + std::to_string(c.result));
    unlink(file.c_str());
    FixedCheck inner;
    inner.result = c.result;
    intText::ItcWithBlacklist check(kUid, &inner);
    std::string user = "bob", expression;
    intText::UiElementList elements;
    kxexpr::ExpressionSet answers;
    int got = 0;
    try {
      got = c.begin ? itctest::beginOnLoop(check, user, elements, expression)
                    : itctest::proceedOnLoop(check, 3, answers, user, elements, expression);
    } catch (const plat::Exception&) {
      got = c.result;
      EXPECT_LT(c.result, 0) << "raised";
    }
    EXPECT_EQ(got, c.result);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.counted ? 1 : 0);
  }
  sysauth::BlocklistCheck::setDirForTests(nullptr);
}

TEST(ItcWithBlacklist, AFullBlocklistRefusesBeforeTheConversation) {
  io::FdSelectManager loop(true);
  zeltest::TempDir tmp("zel-itcblock");
  std::string dir = tmp / "auth";
  sysauth::BlocklistCheck::setDirForTests(dir.c_str());
  FixedCheck inner;
  inner.result = intText::InteractiveTextCheck::FAILURE;
  intText::ItcWithBlacklist check(kUid, &inner);
  std::string user = "bob", expression;
  intText::UiElementList elements;
  kxexpr::ExpressionSet answers;
  for (int i = 0; i < 10; ++i) {
    if (i % 2) {
      itctest::proceedOnLoop(check, 1, answers, user, elements, expression);
    } else {
      itctest::beginOnLoop(check, user, elements, expression);
    }
  }
  EXPECT_THROW(itctest::beginOnLoop(check, user, elements, expression), rfb::ConnClose);
  EXPECT_THROW(itctest::proceedOnLoop(check, 1, answers, user, elements, expression),
               rfb::ConnClose);
  EXPECT_EQ(inner.calls, 10);
  sysauth::BlocklistCheck::setDirForTests(nullptr);
}

// The steps that answer later keep the attempt until their answer and
// count it as the steps in the call do; one dropped unanswered stays
// counted, and a full blocklist refuses without asking the inner check.
TEST(ItcWithBlacklist, StepsAnsweredLaterCountAsTheOthers) {
  zeltest::TempDir tmp("zel-itcblock");
  std::string dir = tmp / "auth";
  sysauth::BlocklistCheck::setDirForTests(dir.c_str());
  std::string file = dir + "/" + std::to_string(kUid);
  auto bytes = [&] {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? (long long)st.st_size : -1;
  };
  kxexpr::ExpressionSet answers;
  for (const auto& c : kSteps) {
    SCOPED_TRACE(std::string(c.begin ? "begin " : "proceed ") + std::to_string(c.result));
    unlink(file.c_str());
    LaterCheck inner;
    inner.result = c.result;
    intText::ItcWithBlacklist check(kUid, &inner);
    bool answered = false;
    int got = 0;
    auto done = [&](InteractiveTextCheck::Step step, std::exception_ptr error) {
      answered = true;
      got = error ? c.result : step.result;
    };
    auto request =
        c.begin ? check.beginAsync("bob", done) : check.proceedAsync(3, answers, "bob", done);
    ASSERT_TRUE(request);
    EXPECT_EQ(bytes(), 1) << "counted while it runs";
    inner.answerNow();
    ASSERT_TRUE(answered);
    EXPECT_EQ(got, c.result);
    request.reset();
    EXPECT_EQ(bytes(), c.counted ? 1 : 0);
    EXPECT_EQ(inner.dropped, 0);
  }
  unlink(file.c_str());
  LaterCheck inner;
  inner.result = InteractiveTextCheck::SUCCESS;
  intText::ItcWithBlacklist check(kUid, &inner);
  bool answered = false;
  auto request = check.beginAsync(
      "bob", [&](InteractiveTextCheck::Step, std::exception_ptr) { answered = true; });
  request.reset();
  EXPECT_EQ(inner.dropped, 1);
  EXPECT_FALSE(answered);
  EXPECT_EQ(bytes(), 1) << "a dropped step keeps its attempt";
  for (int i = 0; i < 9; ++i)
    check.beginAsync("bob", [](InteractiveTextCheck::Step, std::exception_ptr) {});
  ASSERT_EQ(bytes(), 10);
  std::string refused;
  auto none = check.beginAsync("bob", [&](InteractiveTextCheck::Step, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const rfb::ConnClose& x) {
      refused = x.type();
    } catch (...) {
    }
  });
  EXPECT_FALSE(none);
  EXPECT_EQ(refused, "TooManySecFail");
  EXPECT_EQ(inner.calls, 10);
  sysauth::BlocklistCheck::setDirForTests(nullptr);
}

}  // namespace
