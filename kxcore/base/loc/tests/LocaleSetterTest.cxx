#include "loc/LocaleSetter.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>

#include "LocTestUtil.h"
#include "loc/Localize.h"
#include "loc/TransMap.h"

namespace {

// The decimal point of the thread's C-library locale shows the switch.
std::string oneAndAHalf() {
  char buf[16];
  snprintf(buf, sizeof(buf), "%.1f", 1.5);
  return buf;
}

TEST(LocaleSetter, NamedSetterSwitchesLocaleAndTranslations) {
  struct Case {
    const char* list;
    const char* name;
    const char* number;
    const char* text;
  };
  const Case cases[] = {
      {"de", "de_DE.UTF-8", "1,5", "Falsches Argument '%S'."},
      {"fr_FR", "fr_FR.UTF-8", "1,5", "Argument incorrect : '%S'."},
      {"pt", "pt_BR.UTF-8", "1,5", "Argumento incorreto '%S'."},
      {"es", "es_ES.UTF-8", "1,5", "El argumento '%S' no es correcto."},
      {"en_US", "en_US.UTF-8", "1.5", "Bad argument '%S'."},
      {"xx:de_AT:de", "de_DE.UTF-8", "1,5", "Falsches Argument '%S'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ASSERT_EQ(loc::LocaleSetter::current(), nullptr);
    {
      loc::LocaleSetter setter(c.list);
      EXPECT_STREQ(setter.name(), c.name);
      EXPECT_EQ(setter.encoding(), loc::kEncodingUtf8);
      EXPECT_STREQ(loc::currentLocale().name.str(), c.name);
      EXPECT_EQ(oneAndAHalf(), c.number);
      EXPECT_STREQ(loc::translate("plat_bad_argument", nullptr, 0, true), c.text);
      EXPECT_STREQ(loc::requestedLocales().str(), c.list);
    }
    EXPECT_EQ(oneAndAHalf(), "1.5");
    EXPECT_EQ(&loc::TransMap::current(), &loc::TransMap::process());
  }
  EXPECT_STREQ(loc::currentLocale().name.str(), "C");
}

TEST(LocaleSetter, UnnamedSetterKeepsTheEnclosingLocale) {
  loc::LocaleSetter outer("de");
  {
    loc::LocaleSetter inner(nullptr);
    EXPECT_STREQ(inner.name(), "de_DE.UTF-8");
    EXPECT_EQ(inner.requested(), nullptr);
    EXPECT_STREQ(loc::requestedLocales().str(), "de");
    EXPECT_EQ(oneAndAHalf(), "1,5");
    {
      loc::LocaleSetter english("en_US");
      EXPECT_EQ(oneAndAHalf(), "1.5");
      loc::LocaleSetter empty("");  // counts as none
      EXPECT_STREQ(empty.name(), "en_US.UTF-8");
    }
    EXPECT_EQ(oneAndAHalf(), "1,5");  // restored to the outer one's locale
  }
  EXPECT_EQ(oneAndAHalf(), "1,5");
}

TEST(LocaleSetter, OtherThreadsKeepTheirOwnLocale) {
  loc::LocaleSetter german("de");
  std::string seen;
  std::string name;
  std::thread other([&] {
    loc::LocaleSetter unnamed(nullptr);  // the process locale
    name = unnamed.name();
    seen = oneAndAHalf();
  });
  other.join();
  EXPECT_EQ(seen, "1.5");
  EXPECT_STREQ(name.c_str(), loc::processLocale().name.str());
  EXPECT_EQ(oneAndAHalf(), "1,5");
}

TEST(LocaleSetter, FormatHelpTextWraps) {
  plat::DString text("one two three four five");
  loc::formatHelpText(text, 10, 2);
  EXPECT_STREQ(text.str(), "one two\n  three\n  four\n  five");
}

TEST(LocaleSetterDeath, OutOfOrderDestructionStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* outer = new loc::LocaleSetter(nullptr);
        loc::LocaleSetter inner(nullptr);
        delete outer;
      },
      "thrInst == this");
}

}  // namespace
