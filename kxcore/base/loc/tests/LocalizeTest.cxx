/*
 * Checks how a text key becomes the string a user sees: lookup by the thread's locales with an
 * English fallback, plural choice, expansion of locale lists, and files overriding built-in texts.
 * A static initializer registers the shared test texts, and the tests look them up under a
 * LocaleSetter. Tests that capture the log, load files or choose the process locales do it inside
 * runInChild, so those changes stay out of the parent, which then checks run.ok. A text remembers
 * whether it was used raw or formatted, so lookups of one key in one process must agree on the
 * last argument of translate.
 */
#include "loc/Localize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "LocTestUtil.h"
#include "loc/Locale.h"
#include "loc/LocaleSetter.h"
#include "loc/TransMap.h"
#include "plat/BuiltInResource.h"
#include "plat/Configuration.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Copies into std::string so that a comparison with an expected vector goes by content.
std::vector<std::string> names(const plat::StringList& list) {
  std::vector<std::string> out;
  for (const plat::String& s : list)
    out.push_back(s.str());
  return out;
}

// Test texts: English for all, German for some, plural pairs.
const int kRegistered = [] {
  // These calls run during static initialization, so the texts are there before main starts a
  // test. A threadsafe death test starts the program again and thus registers them again.
  loc::Localize::addBuiltIn("de", "loctest_both", "Beide");
  // The plural pairs end in the words pluralForm returns: translatePlural("loctest_day", 1) under
  // "de" gets "sing" and so reads loctest_day_sing.
  loc::Localize::addBuiltIn("de", "loctest_day_many", "%D Tage");
  loc::Localize::addBuiltIn("de", "loctest_day_sing", "%D Tag");
  loc::Localize::addBuiltIn("en", "loctest_both", "Both");
  loc::Localize::addBuiltIn("en", "loctest_both", "Second registration");  // dropped
  loc::Localize::addBuiltIn("en", "loctest_day_many", "%D days");
  loc::Localize::addBuiltIn("en", "loctest_day_sing", "%D day");
  loc::Localize::addBuiltIn("en", "loctest_english_only", "Only English");
  // The doubled percent sign shows which way a text was used: raw it stays "100%% sure", formatted
  // it becomes "100% sure".
  loc::Localize::addBuiltIn("en", "loctest_percent", "100%% sure");
  loc::Localize::addBuiltIn("en", "loctest_raw_then_formatted", "%S!");
  loc::Localize::addBuiltIn("fr", "loctest_day_many", "%D jours");
  loc::Localize::addBuiltIn("fr", "loctest_day_sing", "%D jour");
  return 0;
}();

TEST(Localize, ThreadLocalesGiveTheirTextsWithEnglishFallback) {
  struct Case {
    const char* locales;
    const char* key;
    const char* text;
  };
  // "de_AT" has no text of its own here and falls back to "de". For "fr:de" there is no French
  // loctest_both, so the next locale in the list answers before English does. The last row is a
  // text with an argument, whose '%S' must come back untouched.
  const Case cases[] = {
      {"de", "loctest_both", "Beide"},
      {"de_AT", "loctest_both", "Beide"},
      {"de", "loctest_english_only", "Only English"},
      {"en_US", "loctest_both", "Both"},
      {"fr:de", "loctest_both", "Beide"},
      {"de", "plat_bad_argument", "Falsches Argument '%S'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locales) + " " + c.key);
    loc::LocaleSetter setter(c.locales);
    // The last argument asks for the raw text. Without it the text would go through the formatter,
    // and later raw lookups of the same key would stop the process.
    EXPECT_STREQ(loc::translate(c.key, nullptr, 0, true), c.text);
  }
}

TEST(Localize, MissingKeyIsReturnedAndReported) {
  ChildRun run = runInChild([] {
    // The capture has to exist before the first lookup, because the reports are compared as a
    // complete, ordered list.
    CaptureDest capture(0);
    EXPECT_STREQ(loc::translate("loctest_missing", "file.cxx", 12), "loctest_missing");
    EXPECT_STREQ(loc::translate("loctest_missing2"), "loctest_missing2");
    // findTranslation gives null for an unknown key and logs nothing: the list below has no line
    // for this call.
    EXPECT_EQ(loc::findTranslation("loctest_missing"), nullptr);
    EXPECT_STREQ(loc::translatePlural("loctest_nothing", 2, "f.cxx", 3), "loctest_nothing");
    EXPECT_THAT(capture.texts,
                ElementsAre("Missing translation for \"loctest_missing\" (file.cxx:12)",
                            "Missing translation for \"loctest_missing2\"",
                            "Missing plural translation for \"loctest_nothing\" (f.cxx:3)"));
  });
  // The expectations above run in the child, so the parent learns of a failure through run.ok and
  // shows the child's error output.
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Localize, FormattedUseFormatsOnceAndKeepsTheResult) {
  const char* first = loc::translate("loctest_percent");
  EXPECT_STREQ(first, "100% sure");
  // Compares the pointers, not the characters: the second call must hand out the same formatted
  // buffer.
  EXPECT_EQ(loc::translate("loctest_percent"), first);
}

TEST(Localize, PluralFormsPerLanguage) {
  struct Case {
    const char* locale;
    uint32_t count;
    const char* form;
  };
  // French counts 0 as singular, English does not. The region can matter too: 0 is "sing" for "pt"
  // but "many" for "pt_PT". Chinese, Japanese and Korean have one form, so even 1 gives "many".
  const Case cases[] = {
      {"fr_FR", 0, "sing"}, {"fr", 1, "sing"},    {"fr", 2, "many"},    {"en", 0, "many"},
      {"en", 1, "sing"},    {"pt_PT", 0, "many"}, {"pt_BR", 1, "sing"}, {"pt", 0, "sing"},
      {"zh_CN", 1, "many"}, {"ja", 1, "many"},    {"de_DE", 1, "sing"}, {"ko", 0, "many"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.count));
    EXPECT_STREQ(loc::pluralForm(c.locale, c.count), c.form);
  }
}

TEST(Localize, TranslatePluralTakesTheFormOfEachLocale) {
  struct Case {
    const char* locales;
    uint32_t count;
    const char* text;
  };
  // The form is worked out for the locale whose texts are tried, not once for the call. With
  // "fr_FR" and 0 the form is "sing", giving "%D jour"; with "en_US" and 0 it is "many", giving
  // "%D days". The result still holds %D, so putting in the number is left to the caller.
  const Case cases[] = {
      {"fr_FR", 0, "%D jour"}, {"fr_FR", 2, "%D jours"}, {"en_US", 0, "%D days"},
      {"de", 1, "%D Tag"},     {"es", 1, "%D day"},  // no Spanish pair: English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locales);
    loc::LocaleSetter setter(c.locales);
    EXPECT_STREQ(loc::translatePlural("loctest_day", c.count), c.text);
  }
}

TEST(Localize, ExpandLocales) {
  struct Case {
    std::vector<const char*> list;
    std::vector<std::string> expanded;
  };
  // The bare language follows the first locale that uses it and is not repeated: "pt" comes after
  // "pt-BR" and not again after "pt_PT". English closes the list even when the input is empty.
  // With "en_GB", "en" is already present, so only "en_US" is added. A hyphenated name keeps its
  // spelling.
  const Case cases[] = {
      {{"de_AT"}, {"de_AT", "de", "en_US", "en"}},
      {{"pt-BR", "pt_PT"}, {"pt-BR", "pt", "pt_PT", "en_US", "en"}},
      {{"en_GB"}, {"en_GB", "en", "en_US"}},
      {{}, {"en_US", "en"}},
  };
  for (const Case& c : cases) {
    plat::StringList in;
    for (const char* n : c.list)
      in.add(n);
    plat::StringList out;
    loc::expandLocales(in, out);
    EXPECT_EQ(names(out), c.expanded);
  }
}

TEST(LocalizeDeath, RawThenFormattedStopsTheProcess) {
  // The threadsafe style runs the statement in a freshly started process, so the text begins with
  // no recorded use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        loc::translate("loctest_raw_then_formatted", nullptr, 0, true);
        loc::translate("loctest_raw_then_formatted");
      },
      "Can't use same string as both raw and formatted - loctest_raw_then_formatted");
}

TEST(LocalizeDeath, BadUtf8InABuiltInTableStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The byte 0xff cannot occur in UTF-8. The expected message is a regular expression, hence the
  // escaped parentheses.
  EXPECT_DEATH(loc::Localize::addBuiltIn("en", "loctest_bad", "bad\xff"),
               "isValidUtf8\\(text\\).*Bad UTF-8 in loctest_bad");
}

// A text handed out must stay readable after a reload replaced it, since
// another thread may still be showing it (AddressSanitizer checks the reads).
TEST(Localize, ReplacedTextsStayValidForTheirHolders) {
  // The locale "xx" belongs to this test alone, so replacing its text cannot disturb the others.
  loc::Localize::addTranslation("xx", "loctest_reload", "first %% text");
  loc::LocaleSetter setter("xx");
  const char* formatted = loc::translate("loctest_reload");
  EXPECT_STREQ(formatted, "first % text");
  loc::Localize::addTranslation("xx", "loctest_reload", "second");
  EXPECT_STREQ(formatted, "first % text");
  const char* again = loc::translate("loctest_reload");
  EXPECT_STREQ(again, "second");
  // Replacing the text also clears its recorded use. The key was used formatted until now, and the
  // raw lookup below would otherwise stop the process.
  loc::Localize::addTranslation("xx", "loctest_reload", "third");
  EXPECT_STREQ(again, "second");
  EXPECT_STREQ(loc::translate("loctest_reload", nullptr, 0, true), "third");  // state reset
}

TEST(Localize, FilesOverrideBuiltInsAndLaterDirectoriesWin) {
  ChildRun run = runInChild([] {
    static const char kResource[] =
        "msgid \"loctest_res\"\nmsgstr \"from resource\"\n\n"
        "msgid \"loctest_res_only\"\nmsgstr \"resource only\"\n";
    // The length leaves out the terminating zero of the array, which is not part of the file's
    // text.
    plat::addBuiltInResource("strings.de.po", sizeof(kResource) - 1, kResource);
    TestDir first;
    TestDir second;
    first.write("strings.de.po",
                "msgid \"loctest_both\"\nmsgstr \"Erste\"\n\n"
                "msgid \"loctest_res\"\nmsgstr \"from first\"\n\n"
                "msgid \"loctest_first_only\"\nmsgstr \"nur erste\"\n");
    // This file has one key. The others from the first directory must survive, which shows that
    // files are merged key by key and do not replace each other whole.
    second.write("strings.de.po", "msgid \"loctest_both\"\nmsgstr \"Zweite\"\n");
    second.write("strings.de_AT.po", "msgid \"loctest_both\"\nmsgstr \"Oesterreich\"\n");
    // The order matters: both directories define loctest_both for "de", and the one added last
    // supplies "Zweite".
    plat::StringList dirs;
    dirs.add(first.path().c_str());
    dirs.add(second.path().c_str());
    loc::Localize::setSearchDirs(dirs);
    {
      loc::LocaleSetter german("de");
      EXPECT_STREQ(loc::translate("loctest_both"), "Zweite");
      EXPECT_STREQ(loc::translate("loctest_first_only"), "nur erste");
      EXPECT_STREQ(loc::translate("loctest_res"), "from first");
      EXPECT_STREQ(loc::translate("loctest_res_only"), "resource only");
    }
    loc::LocaleSetter austrian("de_AT");
    EXPECT_STREQ(loc::translate("loctest_both"), "Oesterreich");
    // The de_AT file lacks this key, so the lookup goes on to the "de" texts.
    EXPECT_STREQ(loc::translate("loctest_first_only"), "nur erste");
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Localize, UnreadableFileIsReportedAndGoodEntriesStay) {
  ChildRun run = runInChild([] {
    CaptureDest capture(30);
    TestDir dir;
    // The first entry is complete before the overlong string of 300000 characters starts, so it is
    // stored although reading then fails.
    dir.write("strings.fr.po", "msgid \"loctest_kept\"\nmsgstr \"garde\"\n\nmsgid \"" +
                                   std::string(300000, 'a') + "\"\n");
    plat::StringList dirs;
    dirs.add(dir.path().c_str());
    loc::Localize::setSearchDirs(dirs);
    loc::LocaleSetter french("fr");
    EXPECT_STREQ(loc::translate("loctest_kept"), "garde");
    std::string path = dir.path() + "/strings.fr.po";
    EXPECT_THAT(capture.texts, ::testing::Contains("Error loading strings from " + path +
                                                   ": String exceeds maximum length"));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Localize, LocaleParameterChoosesTheProcessLanguages) {
  ChildRun run = runInChild([] {
    // Clears the language settings of the machine running the test, so that the Locale parameter
    // alone decides.
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);
    CaptureDest capture(30);
    plat::StringList none;
    loc::Localize::attach(none);
    plat::Configuration::global()->logChanges = false;
    EXPECT_TRUE(plat::Configuration::global()->setParam("Locale", "de_AT", 10));
    EXPECT_EQ(std::string(loc::Localize::localesText().str()), "de_AT:en_US");
    // localesText keeps the short list "de_AT:en_US", while the process map holds the expanded one
    // with the bare languages added.
    EXPECT_EQ(names(loc::TransMap::process().getLocales()),
              (std::vector<std::string>{"de_AT", "de", "en_US", "en"}));
    EXPECT_STREQ(loc::translate("loctest_both", nullptr, 0, true), "Beide");
    EXPECT_STREQ(loc::translate("loctest_english_only", nullptr, 0, true), "Only English");
    EXPECT_STREQ(getenv("LANGUAGE"), "de_AT:en_US");
    EXPECT_THAT(capture.texts, ::testing::Contains("Locales de_AT:en_US"));
    EXPECT_THAT(capture.texts, ::testing::Contains("No OS support for locale \"de_AT\""));
    // The C library's locale is chosen apart from the texts: with no OS support for de_AT it
    // becomes en_US.UTF-8, yet the texts above are German. This relies on a machine that has en_US
    // and fr_FR but not de_AT.
    EXPECT_STREQ(loc::processLocale().name.str(), "en_US.UTF-8");  // the next choice

    EXPECT_TRUE(plat::Configuration::global()->setParam("Locale", "fr", 10));
    EXPECT_EQ(std::string(loc::Localize::localesText().str()), "fr_FR:en_US");
    // The new choice is put in front of the old LANGUAGE value, and en_US is not repeated.
    // localesText, in contrast, has dropped de_AT.
    EXPECT_STREQ(getenv("LANGUAGE"), "fr_FR:de_AT:en_US");
    EXPECT_STREQ(loc::processLocale().name.str(), "fr_FR.UTF-8");
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Localize, TextsBeforeTheLocalesAreChosenAreEnglish) {
  ChildRun run = runInChild([] {
    // Makes sure of the starting point: once the process locales were chosen, the lookups below
    // would no longer test the early state.
    EXPECT_FALSE(loc::TransMap::process().isBuilt());
    EXPECT_STREQ(loc::translate("loctest_both", nullptr, 0, true), "Both");
    EXPECT_STREQ(loc::translatePlural("loctest_day", 1), "%D day");
  });
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
