#include "os/AppInfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Death tests re-run the program for just that test, so they see the
// identity unset whatever other tests have stored.
class AppInfoDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AppInfoDeath, UnsetGettersStopUnlessEmptyAllowed) {
  struct Case {
    const char* (*getter)(bool);
    const char* invariant;
  };
  const Case cases[] = {
      {os::getAppName, "emptyIfUnset \\|\\| app"},
      {os::getAppCompany, "emptyIfUnset \\|\\| company"},
      {os::getAppPathComponent, "emptyIfUnset \\|\\| pathComp"},
      {os::getAppGroup, "emptyIfUnset \\|\\| group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.invariant);
    EXPECT_DEATH(c.getter(false), c.invariant);
    EXPECT_EXIT(exit(strcmp(c.getter(true), "") == 0 && !os::hasAppName() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
  EXPECT_DEATH(os::setAppInfo(nullptr, "c", "p", nullptr, nullptr), "Assertion 'a' failed");
}

TEST(AppInfo, SettersReplaceOnlyChangedTexts) {
  os::setAppInfo("app", "Kovalt", "zel", nullptr, nullptr);
  EXPECT_TRUE(os::hasAppName());
  EXPECT_TRUE(os::isAppInfoSet());
  const char* name = os::getAppName();
  os::setAppInfo("app", "Kovalt", "zel", nullptr, nullptr);
  EXPECT_EQ(os::getAppName(), name);  // the same text is kept, not copied again
  EXPECT_STREQ(os::getAppPathComponent(), "zel");
  os::setAppInfo("app", nullptr, "zel", nullptr, nullptr);
  EXPECT_FALSE(os::isAppInfoSet());
  EXPECT_STREQ(os::getAppCompany(true), "");
  os::setAppName("other");
  EXPECT_STREQ(os::getAppName(), "other");
  os::setAppGroup("staff");
  EXPECT_STREQ(os::getAppGroup(), "staff");
}

const char* shout(const char* key) {
  return strcmp(key, "app_name_key") == 0 ? "Translated" : key;
}

TEST(AppInfo, DisplayNameChoice) {
  os::AppInfo::setTranslator(shout);
  os::setAppInfo("plain", "Kovalt", "zel", "app_name_key", "Given");
  EXPECT_STREQ(os::AppInfo::displayName(), "Translated");  // the key wins
  os::setAppDisplayName("Desk\xc2\xae Share");
  EXPECT_STREQ(os::AppInfo::displayName(), "Desk\xc2\xae Share");
  EXPECT_STREQ(os::getAppDisplayName(), "Desk Share");
  os::setAppDisplayName(nullptr);
  EXPECT_STREQ(os::AppInfo::displayName(), "plain");  // falls back to the name
  os::AppInfo::setTranslator(nullptr);
}

}  // namespace
