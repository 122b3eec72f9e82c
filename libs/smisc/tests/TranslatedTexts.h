#pragma once

// Checks that texts of the catalogue are translated: each key has a text of
// its own in every language beside English.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"

namespace smisc_test {

inline void expectTranslated(std::initializer_list<const char*> keys) {
  const char* const locales[] = {"de_DE", "es_ES", "fr_FR", "pt_BR"};
  for (const char* key : keys) {
    std::string english;
    {
      loc::LocaleSetter setter("en_US");
      const char* text = loc::findTranslation(key);
      ASSERT_TRUE(text) << key;
      english = text;
    }
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(key) + " " + locale);
      loc::LocaleSetter setter(locale);
      const char* text = loc::findTranslation(key);
      ASSERT_TRUE(text);
      EXPECT_NE(english, text);
    }
  }
}

}  // namespace smisc_test
