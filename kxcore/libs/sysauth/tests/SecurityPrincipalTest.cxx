#include "sysauth/SecurityPrincipal.h"

#include <gtest/gtest.h>

#include <string>

#include "loc/Localize.h"
#include "sysauth/sysauthMessages.h"

namespace {

TEST(SecurityPrincipal, DisplayNameFallsBackToTheId) {
  struct Case {
    const char* id;
    bool group;
    const char* display;
    const char* shown;
  };
  const Case cases[] = {
      {"user1", false, nullptr, "user1"},
      {"user1", false, "", "user1"},
      {"user1", false, "User One", "User One"},
      {"*", false, nullptr, "All users"},
      {"*", true, nullptr, "*"},  // a group named "*" is no all-users entry
      {"staff", true, nullptr, "staff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.group ? " group" : ""));
    sysauth::SecurityPrincipal p(c.id, c.group, c.display);
    EXPECT_STREQ(p.displayName().str(), c.shown);
    EXPECT_STREQ(p.id(), c.id);
    EXPECT_EQ(p.isGroup(), c.group);
  }
}

TEST(SecurityPrincipal, AbsentIdStopsTheProcess) {
  EXPECT_DEATH(sysauth::SecurityPrincipal(nullptr, false), "Assertion 'id' failed");
}

TEST(SysauthMessages, RegisteredOnceInEveryLanguage) {
  int before = sysauth::registerMessages();
  EXPECT_GT(before, 1);  // the principal's static initialiser called first
  EXPECT_EQ(sysauth::registerMessages(), before + 1);
  EXPECT_STREQ(loc::findTranslation("sysauth_stdprinc_custom"), "Custom");
}

}  // namespace
