// The built-in texts: exactly the keys the cloud code and its viewer and UI
// share, each in five languages with the same arguments, registered once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cloudAuth/server/cloudauthMessages.h"
#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"

namespace cloudAuth {
namespace {

// Every key of the table, in byte order.
const char* const kKeys[] = {
    "cloudauth_cloudsso_add_btn",
    "cloudauth_cloudsso_add_btn_tip",
    "cloudauth_cloudsso_dialog_displayname",
    "cloudauth_cloudsso_dialog_groupuuid",
    "cloudauth_cloudsso_dialog_invalid_uuid",
    "cloudauth_cloudsso_dialog_title",
    "cloudauth_cloudsso_remove_btn",
    "cloudauth_cloudsso_remove_btn_tip",
    "cloudauth_param_cloudauthgrouppermissions",
    "cloudauth_status_aborting",
    "cloudauth_status_getting_token",
    "cloudauth_status_refreshing_credentials",
    "cloudauth_status_requesting_token",
    "cloudauth_status_waiting_for_server",
    "cloudauth_suimodulecloudauth_optsec",
};

struct Language {
  const char* locale;
  const char* loc::BuiltInText::*text;
};
const Language kLanguages[] = {{"de_DE", &loc::BuiltInText::de},
                               {"es_ES", &loc::BuiltInText::es},
                               {"fr_FR", &loc::BuiltInText::fr},
                               {"en_US", &loc::BuiltInText::en},
                               {"pt_BR", &loc::BuiltInText::pt}};

// The conversions of a localised format in the order written ("%S",
// "%2$S", "%D"), sorted, or "bad" when a '%' starts none that loc::format
// takes. "%%" is a literal.
std::vector<std::string> conversions(const char* text) {
  std::vector<std::string> out;
  for (const char* p = text; (p = strchr(p, '%')) != nullptr;) {
    const char* start = p++;
    if (*p == '%') {
      p++;
      continue;
    }
    const char* q = p;
    while (*q >= '0' && *q <= '9')
      q++;
    if (*q == '$' && q > p) p = q + 1;
    if (*p != 'S' && *p != 'D' && *p != 'X') return {"bad"};
    out.emplace_back(start, p + 1);
    p++;
  }
  std::sort(out.begin(), out.end());
  return out;
}

const loc::BuiltInText* findRow(const char* key) {
  for (const loc::BuiltInText& row : messageTable())
    if (strcmp(row.key, key) == 0) return &row;
  return nullptr;
}

// Formats are looked up raw, plain texts formatted, as the code that shows
// them does.
const char* lookUp(const loc::BuiltInText& row) {
  return loc::findTranslation(row.key, strchr(row.en, '%') != nullptr);
}

TEST(CloudAuthTexts, HoldsExactlyItsKeysInByteOrder) {
  auto table = messageTable();
  ASSERT_EQ(table.size(), 15u);
  std::vector<std::string> keys;
  for (const loc::BuiltInText& row : table) {
    keys.emplace_back(row.key);
    EXPECT_TRUE(keys.back().rfind("cloudauth_", 0) == 0) << row.key;
  }
  for (size_t i = 1; i < keys.size(); i++)
    EXPECT_LT(keys[i - 1], keys[i]) << "out of order or twice";
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            std::set<std::string>(std::begin(kKeys), std::end(kKeys)));
}

// A valid UTF-8 text in every language, taking the same arguments as the
// English one, so that no translation reads an argument the caller did not
// pass; an accelerator where the English label has one; HTML texts keep
// their markup.
TEST(CloudAuthTexts, EveryLanguageTakesTheSameArguments) {
  for (const loc::BuiltInText& row : messageTable()) {
    SCOPED_TRACE(row.key);
    const std::vector<std::string> english = conversions(row.en);
    EXPECT_NE(english, std::vector<std::string>{"bad"}) << row.en;
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(language.locale);
      const char* text = row.*language.text;
      ASSERT_TRUE(text);
      EXPECT_NE(*text, '\0');
      EXPECT_TRUE(plat::isValidUtf8(text));
      EXPECT_EQ(conversions(text), english) << text;
      EXPECT_EQ(strchr(text, '&') != nullptr, strchr(row.en, '&') != nullptr) << text;
      EXPECT_EQ(strstr(text, "<b>") != nullptr, strstr(row.en, "<b>") != nullptr) << text;
      EXPECT_EQ(strstr(text, "<a href=") != nullptr, strstr(row.en, "<a href=") != nullptr) << text;
    }
  }
}

// Registered before main; a second call registers nothing and changes
// nothing; each key resolves in every language, and a language outside
// the five falls back to English.
TEST(CloudAuthTexts, RegisteredOnceAndFoundInEveryLanguage) {
  const int before = registerMessages();
  EXPECT_GE(before, 2);  // the table's own initialiser, then this call
  EXPECT_EQ(registerMessages(), before + 1);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const loc::BuiltInText& row : messageTable()) {
      SCOPED_TRACE(row.key);
      EXPECT_STREQ(lookUp(row), row.*language.text);
    }
  }
  loc::LocaleSetter italian("it_IT");
  for (const loc::BuiltInText& row : messageTable()) {
    SCOPED_TRACE(row.key);
    EXPECT_STREQ(lookUp(row), row.en);
  }
}

TEST(CloudAuthTexts, EnglishTextsAsShown) {
  struct Case {
    const char* key;
    const char* en;
  };
  const Case cases[] = {
      {"cloudauth_param_cloudauthgrouppermissions",
       "A comma-separated list of permissions for cloud SSO authentication groups. Each entry "
       "in the list is of the form GROUP_UUID:NAME:PERMISSIONS"},
      {"cloudauth_cloudsso_add_btn", "&Add..."},
      {"cloudauth_cloudsso_remove_btn", "&Remove"},
      {"cloudauth_cloudsso_dialog_invalid_uuid",
       "Please enter a valid UUID (e.g. 550e8400-e29b-41d4-a716-446655440000)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const loc::BuiltInText* row = findRow(c.key);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->en, c.en);
    // The setting's syntax is not translated.
    if (strstr(c.en, "GROUP_UUID:NAME:PERMISSIONS")) {
      for (const Language& language : kLanguages)
        EXPECT_TRUE(strstr(row->*language.text, "GROUP_UUID:NAME:PERMISSIONS"));
    }
  }
}

}  // namespace
}  // namespace cloudAuth
