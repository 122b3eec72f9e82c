// Sessions with permissions and the framework's built-in texts.

#include <gtest/gtest.h>

#include "kxauth/SSessionWithPerms.h"
#include "kxauth/kxauthMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/Exception.h"

namespace kxauth {
namespace {

TEST(SSessionWithPerms, AccessNeedsAGrantedLetter) {
  struct Case {
    const char* name;
    const char* granted;
    const char* denied;
    bool access;
    uint32_t audio;
  };
  const Case cases[] = {
      {"nothing", "", "", false, SSessionWithPerms::kUnset},
      {"view only", "s", "", true, SSessionWithPerms::kUnset},
      {"audio", "sl", "", true, SSessionWithPerms::kGranted},
      {"only denials", "", "sl", false, SSessionWithPerms::kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSessionWithPerms s;
    s.grant(c.granted);
    for (const char* p = c.denied; *p; p++)
      s.setPermission(*p, SSessionWithPerms::kDenied);
    EXPECT_EQ(s.grantsAccess(), c.access);
    EXPECT_EQ(s.audioPermission(), c.audio);
  }
}

TEST(SSessionWithPerms, BadLettersAndValuesAreRefused) {
  SSessionWithPerms s;
  EXPECT_THROW(s.grant("sK"), plat::Exception);
  EXPECT_FALSE(s.grantsAccess());  // nothing of a refused text is applied
  EXPECT_THROW(s.setPermission('!', SSessionWithPerms::kGranted), plat::Exception);
  EXPECT_THROW(s.setPermission('a', 3), plat::Exception);
  EXPECT_EQ(s.permission('?'), SSessionWithPerms::kUnset);
}

TEST(KxauthMessages, EnglishTexts) {
  registerMessages();
  EXPECT_EQ(registerMessages(), 0);  // only the first call registers
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"kxauth_error_access_denied", "Access is denied"},
      {"kxauth_error_auth_error",
       "An authentication error occurred.  See the Kovalt Server error log for details."},
      {"kxauth_no_auth_methods_initial",
       "Kovalt Server has no authentication schemes configured.  Please check Kovalt Server "
       "configuration and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(loc::translate(c.key), c.text);
  }
}

}  // namespace
}  // namespace kxauth
