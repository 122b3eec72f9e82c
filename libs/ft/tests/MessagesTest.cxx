#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ft/ftMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/Configuration.h"

namespace ft {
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

TEST(FtMessages, RegisteredOnceAndResolvedInTheFiveLanguages) {
  const int before = registerMessages();
  EXPECT_GE(before, 3);  // the writer's and the file stream's initialisers, then this call
  EXPECT_EQ(registerMessages(), before + 1);
  const auto table = messageTable();
  for (size_t i = 1; i < table.size(); i++) EXPECT_LT(strcmp(table[i - 1].key, table[i].key), 0);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const auto& row : table) {
      SCOPED_TRACE(row.key);
      // Texts with placeholders are looked up raw, so that their escaping
      // does not show; a key is only ever looked up one way in a process.
      const char* text = loc::findTranslation(row.key, std::strchr(row.en, '%') != nullptr);
      ASSERT_TRUE(text);
      EXPECT_STREQ(text, row.*language.text);
    }
  }
}

TEST(FtMessages, ParametersExistWithTheirDefaults) {
  plat::Configuration* c = plat::Configuration::global();
  ASSERT_TRUE(c->findParam("FtCompress"));
  EXPECT_EQ(c->findParam("FtCompress")->getValue(), 1);
  ASSERT_TRUE(c->findParam("FileTransferBufferSize"));
  EXPECT_EQ(c->findParam("FileTransferBufferSize")->getValue(), 262144);
}

}  // namespace
}  // namespace ft
