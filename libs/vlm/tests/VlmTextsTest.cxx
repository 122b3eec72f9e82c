// The settings' descriptions come from the built-in texts, in each of the
// five languages.

#include <gtest/gtest.h>

#include <cstring>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"
#include "vlm/VlmParams.h"
#include "vlm/vlmMessages.h"

namespace {

TEST(VlmTexts, KeysInByteOrderAndFoundInEveryLanguage) {
  const struct {
    const char* locale;
    const char* loc::BuiltInText::*text;
  } languages[] = {{"de_DE", &loc::BuiltInText::de},
                   {"es_ES", &loc::BuiltInText::es},
                   {"fr_FR", &loc::BuiltInText::fr},
                   {"en_US", &loc::BuiltInText::en},
                   {"pt_BR", &loc::BuiltInText::pt}};
  auto table = vlm::messageTable();
  for (size_t i = 1; i < table.size(); i++)
    EXPECT_LT(strcmp(table[i - 1].key, table[i].key), 0) << table[i].key;
  EXPECT_GE(vlm::registerMessages(), 2);  // the table's initialiser, then this call
  for (const auto& language : languages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const loc::BuiltInText& row : table) {
      SCOPED_TRACE(row.key);
      EXPECT_TRUE(plat::isValidUtf8(row.*language.text));
      // Formats are looked up raw, plain texts formatted, as the code that
      // shows them does.
      EXPECT_STREQ(loc::findTranslation(row.key, strchr(row.en, '%') != nullptr),
                   row.*language.text);
    }
  }
}

TEST(VlmTexts, SettingsAndTheirDefaults) {
  loc::LocaleSetter setter("en_US");
  const struct {
    const plat::StringParameter* param;
    const char* name;
    const char* defaultValue;
    const char* description;
  } cases[] = {
      {&vlm::vlmHost, "VLMHost", "", "The hostname of the Velmara Service"},
      {&vlm::vlmCerts, "VLMCerts", "$ZEL_PROFILE_DIR/vlm_ca.pem",
       "The path to the Velmara certificates file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.param->getName(), c.name);
    EXPECT_STREQ(c.param->getValueStr().str(), c.defaultValue);
    EXPECT_STREQ(c.param->getDescription(), c.description);
  }
}

}  // namespace
