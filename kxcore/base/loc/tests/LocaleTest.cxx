#include "loc/Locale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "LocTestUtil.h"

using ::testing::ElementsAre;

namespace {

std::vector<std::string> names(const plat::StringList& list) {
  std::vector<std::string> out;
  for (const plat::String& s : list)
    out.push_back(s.str());
  return out;
}

TEST(LocaleName, Split) {
  struct Case {
    const char* name;
    const char *language, *territory, *codeset, *modifier;
  };
  const Case cases[] = {
      {"de_DE.UTF-8@euro", "de", "DE", "UTF-8", "euro"},
      {"pt-BR", "pt", "BR", "", ""},
      {"fr@latin", "fr", "", "", "latin"},
      {"C.UTF-8", "C", "", "UTF-8", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loc::LocaleNameParts p = loc::splitLocaleName(c.name);
    EXPECT_EQ(p.language, c.language);
    EXPECT_EQ(p.territory, c.territory);
    EXPECT_EQ(p.codeset, c.codeset);
    EXPECT_EQ(p.modifier, c.modifier);
  }
}

TEST(LocaleName, ParseLocaleList) {
  struct Case {
    const char* text;
    const char* matchLanguage;
    const char* matchTerritory;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"pt:de_AT", nullptr, nullptr, {"pt_BR", "de_AT"}},
      {"xx", nullptr, nullptr, {"xx"}},
      {":", nullptr, nullptr, {}},
      {"de:fr_CA", nullptr, nullptr, {"de_DE", "fr_CA"}},
      {"de_DE.UTF-8@euro::de", nullptr, nullptr, {"de_DE"}},
      {"de-CH", nullptr, nullptr, {"de_CH"}},
      {"de:en", "en", "GB", {"de_DE", "en_GB"}},
      {"_DE:.UTF-8", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::StringList out;
    loc::parseLocaleList(c.text, out, c.matchLanguage, c.matchTerritory);
    EXPECT_EQ(names(out), c.list);
  }
  EXPECT_TRUE(loc::fullLocaleName("", "DE", nullptr, nullptr, "_").isNull());
  EXPECT_STREQ(loc::fullLocaleName("de", nullptr, nullptr, nullptr, "-").get(), "de-DE");
}

TEST(LocaleName, NormaliseLocaleList) {
  struct Case {
    const char* text;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"pt_BR.UTF-8:en_US", {"pt_BR", "en_US"}},
      {"de:en_US", {"de_DE", "en_US"}},
      {"pt-BR@x", {"pt_BR"}},
      {"xx:zh", {"xx", "zh_CN"}},
      {"en:en", {"en_US", "en_US"}},
      {"::_DE:.UTF-8:@euro", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::StringList out;
    loc::normaliseLocaleList(c.text, out);
    EXPECT_EQ(names(out), c.list);
  }
}

TEST(LocaleName, JoinLocale) {
  struct Case {
    const char *language, *region, *separator, *expected;  // expected null: none
  };
  const Case cases[] = {
      {"de", nullptr, "_", "de_DE"}, {"de", "AT", "-", "de-AT"},    {"pt", "", "-", "pt-BR"},
      {"xx", nullptr, "_", "xx"},    {"", "DE", "_", nullptr},      {"af", nullptr, "_", "af_ZA"},
      {"zh", nullptr, "_", "zh_CN"}, {"iu", nullptr, "_", "iu_CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    plat::String s = loc::joinLocale(c.language, c.region, c.separator);
    if (c.expected)
      EXPECT_STREQ(s.get(), c.expected);
    else
      EXPECT_TRUE(s.isNull());
  }
}

TEST(LocaleName, EnvironmentLanguages) {
  struct Case {
    const char* language;  // null: unset
    const char* envLocale;
    bool found;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"fr:de", "de_CH.UTF-8", true, {"fr_FR", "de_CH"}},
      {"de:en", "en_GB.UTF-8", true, {"de_DE", "en_GB"}},
      {nullptr, "de_DE.UTF-8", false, {}},
      {"", "de_DE.UTF-8", false, {}},
      {":", "de_DE.UTF-8", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "<unset>");
    if (c.language)
      setenv("LANGUAGE", c.language, 1);
    else
      unsetenv("LANGUAGE");
    plat::StringList out;
    EXPECT_EQ(loc::envLanguages(c.envLocale, out), c.found);
    EXPECT_EQ(names(out), c.list);
  }
  unsetenv("LANGUAGE");
}

TEST(LocaleName, EnvironmentLocaleAndList) {
  struct Case {
    const char* lcAll;
    const char* language;
    const char* record;
    unsigned encoding;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"C", "fr", "C.UTF-8", loc::kEncodingUtf8, {}},  // C ignores LANGUAGE
      {"de_DE.UTF-8", nullptr, "de_DE.UTF-8", loc::kEncodingUtf8, {"de_DE"}},
      {"de_DE", nullptr, "de_DE.UTF-8", loc::kEncodingUtf8, {"de_DE"}},
      {"fr_FR.UTF-8", "es:de", "fr_FR.UTF-8", loc::kEncodingUtf8, {"es_ES", "de_DE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcAll);
    // The environment's locale is asked once per process: a child each.
    ChildRun run = runInChild([&] {
      setenv("LC_ALL", c.lcAll, 1);
      if (c.language)
        setenv("LANGUAGE", c.language, 1);
      else
        unsetenv("LANGUAGE");
      loc::LocaleRecord record;
      plat::StringList list;
      loc::environmentLocale(record, list);
      EXPECT_STREQ(record.name.str(), c.record);
      EXPECT_EQ(record.encoding, c.encoding);
      EXPECT_EQ(names(list), c.list);
    });
    EXPECT_TRUE(run.ok) << run.err;
  }
}

TEST(OsLocale, CodesetKind) {
  struct Case {
    const char* name;
    unsigned encoding;
    const char* languageTerritory;
    const char* modifier;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", loc::kEncodingUtf8, "de_DE", ""},
      {"de_DE", loc::kEncodingLatin1, "de_DE", ""},
      {"de_DE.iso88591", loc::kEncodingLatin1, "de_DE", ""},
      {"C", loc::kEncodingAscii, "C", ""},
      {"xx_YY.UTF-8@mod", loc::kEncodingOther, "xx_YY", "mod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lt, mod;
    EXPECT_EQ(loc::codesetKind(c.name, lt, mod), c.encoding);
    EXPECT_EQ(lt, c.languageTerritory);
    EXPECT_EQ(mod, c.modifier);
  }
}

TEST(OsLocale, ResolvePrefersUtf8) {
  struct Case {
    const char* name;
    bool resolved;
    const char* record;
    unsigned encoding;
  };
  const Case cases[] = {
      {"de_DE", true, "de_DE.UTF-8", loc::kEncodingUtf8},  // ISO-8859-1 exists, UTF-8 preferred
      {"de_DE.UTF-8", true, "de_DE.UTF-8", loc::kEncodingUtf8},
      {"de_DE.ISO-8859-1", true, "de_DE.UTF-8", loc::kEncodingUtf8},
      {"fr_FR", true, "fr_FR.UTF-8", loc::kEncodingUtf8},
      {"pt_BR", true, "pt_BR.UTF-8", loc::kEncodingUtf8},
      {"C", true, "C.UTF-8", loc::kEncodingUtf8},
      {"xx_YY", false, "", 0},
      {"de_AT", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loc::LocaleRecord record;
    EXPECT_EQ(loc::resolveOsLocale(c.name, record), c.resolved);
    if (!c.resolved) continue;
    EXPECT_STREQ(record.name.str(), c.record);
    EXPECT_EQ(record.encoding, c.encoding);
    loc::LocaleRecord cached;
    EXPECT_TRUE(loc::resolveOsLocale(c.name, cached));
    EXPECT_STREQ(cached.name.str(), c.record);
  }
}

TEST(OsLocale, ChooseSkipsAndLogsUnsupportedNames) {
  ChildRun run = runInChild([] {
    CaptureDest capture(30);
    plat::StringList list;
    list.add("xx_YY");
    list.add("es_ES");
    loc::LocaleRecord record;
    loc::chooseOsLocale(list, record);
    EXPECT_STREQ(record.name.str(), "es_ES.UTF-8");
    plat::StringList none;
    none.add("zz");
    loc::chooseOsLocale(none, record);
    EXPECT_STREQ(record.name.str(), "C.UTF-8");
    EXPECT_THAT(capture.texts, ElementsAre("No OS support for locale \"xx_YY\"",
                                           "No OS support for locale \"zz\""));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(LocaleName, ExportLanguage) {
  struct Case {
    const char* before;  // null: unset
    const char* first;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "de_DE", "de_DE"},
      {"fr", "de_DE", "de_DE:fr"},
      {"de_DE:fr", "de_DE", "de_DE:fr"},
      {"de_DEX", "de_DE", "de_DE:de_DEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "<unset>");
    if (c.before)
      setenv("LANGUAGE", c.before, 1);
    else
      unsetenv("LANGUAGE");
    plat::StringList list;
    list.add(c.first);
    list.add("en_US");
    loc::exportLanguage(list);
    EXPECT_STREQ(getenv("LANGUAGE"), c.after);
  }
  unsetenv("LANGUAGE");
}

TEST(LocaleName, SanitiseLocaleList) {
  struct Case {
    const char* list;
    int max;
    bool withoutCodeset;
    const char* result;  // null: none kept
  };
  const Case cases[] = {
      {"de_DE.UTF-8@euro:x1", 5, false, "de_DE.UTF-8"},
      {"de_DE.UTF-8@euro:x1", 5, true, "de_DE"},
      {"fr:de:es", 2, false, "fr:de"},
      {"1x:2y", 5, false, nullptr},
      {"de_D3.ut f", 5, false, "de"},
      {"abcdefghijklmnopq", 5, false, nullptr},  // 17 letters
      {"pt-BR", 5, false, "pt_BR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    plat::String out = loc::sanitiseLocaleList(c.list, c.max, c.withoutCodeset);
    if (!c.result)
      EXPECT_TRUE(out.isNull()) << out.str();
    else
      EXPECT_STREQ(out.str(), c.result);
  }
}

}  // namespace
