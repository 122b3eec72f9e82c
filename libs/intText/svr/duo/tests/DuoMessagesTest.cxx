// The Duo verifier's texts: every key in the five languages, each
// translation carrying the English text's placeholders and markup.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "intText/svr/duo/duoMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"

namespace intText {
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

// The printf-style conversions of text ("%%" included), positional ones
// sorted since a translation may reorder them.
std::vector<std::string> placeholders(const std::string& text) {
  std::vector<std::string> out;
  bool positional = false;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    size_t digits = j;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j])))
      j++;
    if (j > digits && j < text.size() && text[j] == '$') {
      positional = true;
      j++;
    }
    while (j < text.size() && strchr("-+ #0", text[j]))
      j++;
    while (j < text.size() && (isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
      j++;
    while (j < text.size() && strchr("hlLqjzt", text[j]))
      j++;
    if (j < text.size()) j++;  // the conversion letter
    out.push_back(text.substr(i, j - i));
    i = j - 1;
  }
  if (positional) std::sort(out.begin(), out.end());
  return out;
}

// Every "<...>" in order: markup, and the literal parts of URI templates.
std::vector<std::string> tags(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1)) {
    size_t end = text.find('>', i);
    out.push_back(text.substr(i, end == std::string::npos ? end : end - i + 1));
  }
  return out;
}

TEST(DuoMessages, PlaceholdersAreFoundInEveryForm) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no conversions", {}},
      {"Call me at %S", {"%S"}},
      {"%2$S then %1$S", {"%1$S", "%2$S"}},
      {"%d%% of %-5.2ls", {"%d", "%%", "%-5.2ls"}},
      {"%s and %S", {"%s", "%S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(placeholders(c.text), c.expected);
  }
  EXPECT_NE(placeholders("%s and %S"), placeholders("%S and %s"));
}

TEST(DuoMessages, EveryKeyHasEveryLanguageWithTheEnglishPlaceholders) {
  const auto table = duoMessageTable();
  ASSERT_FALSE(table.empty());
  for (size_t i = 1; i < table.size(); i++)
    EXPECT_LT(strcmp(table[i - 1].key, table[i].key), 0) << table[i].key;
  for (const loc::BuiltInText& row : table) {
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(row.en);
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(language.locale);
      const char* text = row.*language.text;
      ASSERT_TRUE(text);
      EXPECT_STRNE(text, "");
      EXPECT_TRUE(plat::isValidUtf8(text));
      EXPECT_EQ(placeholders(text), placeholders(row.en));
      EXPECT_EQ(tags(text), tags(row.en));
    }
  }
}

TEST(DuoMessages, RegisteredOnceAndResolvedInTheFiveLanguages) {
  // The library's static initialisers have registered the table already.
  EXPECT_EQ(registerDuoMessages(), 0);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const loc::BuiltInText& row : duoMessageTable()) {
      SCOPED_TRACE(row.key);
      // Texts with placeholders are looked up raw, as the verifier does.
      const char* text = loc::findTranslation(row.key, std::strchr(row.en, '%') != nullptr);
      ASSERT_TRUE(text);
      EXPECT_STREQ(text, row.*language.text);
    }
  }
}

}  // namespace
}  // namespace intText
