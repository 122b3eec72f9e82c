#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TempDir.h"
#include "intText/svr/unix/ItcWithBlacklist.h"
#include "kxauth/AuthError.h"
#include "kxexpr/ExpressionSet.h"
#include "rfb/ConnClose.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace {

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
class FixedCheck : public intText::InteractiveTextCheck {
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

struct StepCase {
  bool begin;
  int result;
  bool counted;  // the attempt's byte stays
};
const StepCase kSteps[] = {
    {true, 0, false},   {true, 7, false},  {true, intText::InteractiveTextCheck::SUCCESS, false},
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
      got = c.begin ? check.begin(user, elements, expression)
                    : check.proceed(3, answers, user, elements, expression);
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
      check.proceed(1, answers, user, elements, expression);
    } else {
      check.begin(user, elements, expression);
    }
  }
  EXPECT_THROW(check.begin(user, elements, expression), rfb::ConnClose);
  EXPECT_THROW(check.proceed(1, answers, user, elements, expression), rfb::ConnClose);
  EXPECT_EQ(inner.calls, 10);
  sysauth::BlocklistCheck::setDirForTests(nullptr);
}

}  // namespace
