#include "svr/svrMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"

namespace {

TEST(ServerTexts, RegisteredOnceWithEveryEntry) {
  int calls = svr::registerMessages();
  EXPECT_GT(calls, 1);  // the library's static initialisers came first
  EXPECT_EQ(svr::registerMessages(nullptr), calls + 1);
  EXPECT_EQ(svr::registeredMessageCount(), 459);
}

TEST(ServerTexts, LanguagesAndFallback) {
  struct Case {
    const char* locale;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"en_US", "svr_server_exit", "Kovalt Server exited"},
      {"de_DE", "svr_sauthentication_none", "Keine"},
      {"fr_FR", "svr_sencryption_always_on", "Toujours activé"},
      {"es_ES", "svr_sconn_server_in_use", "Kovalt Server ya está en uso"},
      {"pt_BR", "svr_tcchelper_skip", "Ignorar"},
      // "pt" has no text of its own here: the English one stands in.
      {"pt_BR", "svr_winsdisplay_session_switch",
       "The desktop session changed; connected users now see the new session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.key);
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(loc::translate(c.key), c.text);
  }
}

TEST(ServerTexts, SystemPasswordNamesTheSystem) {
  loc::LocaleSetter english("en_US");
  plat::String text;
  loc::FormatArg system("Linux");
  loc::format(text, loc::translate("svr_sauthentication_system_password", nullptr, 0, true),
              &system);
  EXPECT_STREQ(text.str(), "Linux password");
}

}  // namespace
