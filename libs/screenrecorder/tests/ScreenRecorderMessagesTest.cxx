// The recording catalogue: every key once, the server's own texts in the
// five languages, the rest in English, which the other languages show.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "screenrecorder/screenrecorderMessages.h"

namespace {

struct Language {
  const char* locale;
  const char* loc::BuiltInText::*text;
};
const Language kLanguages[] = {
    {"de_DE", &loc::BuiltInText::de}, {"es_ES", &loc::BuiltInText::es},
    {"fr_FR", &loc::BuiltInText::fr}, {"en_US", &loc::BuiltInText::en},
    {"pt_BR", &loc::BuiltInText::pt},
};

TEST(ScreenRecorderMessages, EveryKeyResolvesInEveryLanguage) {
  screenrecorder::registerMessages();
  struct Table {
    const char* what;
    std::span<const loc::BuiltInText> rows;
    bool translated;  // false: English alone
  } const tables[] = {
      {"the server's texts", screenrecorder::messageTable(), true},
      {"the UI program's texts", screenrecorder::uiMessageTable(), false},
  };
  std::set<std::string> keys;
  for (const Table& t : tables) {
    SCOPED_TRACE(t.what);
    for (size_t i = 1; i < t.rows.size(); i++)
      EXPECT_LT(strcmp(t.rows[i - 1].key, t.rows[i].key), 0);
    for (const auto& row : t.rows) {
      SCOPED_TRACE(row.key);
      EXPECT_TRUE(keys.insert(row.key).second) << "twice";
      ASSERT_TRUE(row.en);
      for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.locale);
        const char* own = row.*language.text;
        EXPECT_EQ(own != nullptr, t.translated || language.text == &loc::BuiltInText::en);
        loc::LocaleSetter setter(language.locale);
        // Texts with placeholders are looked up raw, as the module does.
        const char* text = loc::findTranslation(row.key, std::strchr(row.en, '%') != nullptr);
        ASSERT_TRUE(text);
        EXPECT_STREQ(text, own ? own : row.en);
      }
    }
  }
  EXPECT_EQ(keys.size(), 71u);
}

}  // namespace
