/*
 * Checks number formatting and case mapping against tables of locales and exact expected bytes.
 * Each row sets its locale with a LocaleSetter that lives for one pass of the loop, then compares
 * the returned string. The rows depend on the C library's locale data, so those locales must be
 * installed.
 */
#include "loc/NumberFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "loc/LocaleSetter.h"

namespace {

// U+202F, the narrow no-break space that French groups digits with.
#define NNBSP "\xe2\x80\xaf"

struct NumberCase {
  const char* locale;
  int decimals;
  double value;
  const char* text;
};
// The values ending in .75, .5 and .125 are exact in binary, so they are true ties and go to the
// even digit: 0.125 gives 0.12, while 999.5 gives 1,000. A negative number of decimals gives six,
// as printf does without a precision.
const NumberCase kDecimals[] = {
    {"en_US", 1, 1234567.75, "1,234,567.8"},
    {"en_US", 0, 999.5, "1,000"},
    {"en_US", -1, 1.5, "1.500000"},
    {"en_US", 2, -0.125, "-0.12"},
    {"de_DE", 1, 1234567.75, "1.234.567,8"},
    {"fr_FR", 1, 1234567.75, "1" NNBSP "234" NNBSP "567,8"},
    {"es_ES", 2, 1234.5, "1.234,50"},
    {"pt_BR", 1, 1.5, "1,5"},
};

TEST(NumberFormat, DecimalUsesTheLocalesPointAndGrouping) {
  for (const auto& c : kDecimals) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(loc::formatDecimal(c.decimals, c.value).str(), c.text);
  }
}

TEST(NumberFormat, IntegerIsGrouped) {
  struct Case {
    const char* locale;
    int32_t value;
    const char* text;
  };
  // 2147483647 is the largest int32_t. The sign takes no part in the grouping.
  const Case kCases[] = {
      {"en_US", -1234567, "-1,234,567"},
      {"en_US", 999, "999"},
      {"de_DE", 2147483647, "2.147.483.647"},
      {"pt_BR", 1000, "1.000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(loc::formatInteger(c.value).str(), c.text);
  }
}

TEST(NumberFormat, CaseMappingKeepsWhatTheLocaleCanHold) {
  struct Case {
    const char* name;
    const char* locale;  // null: no setter, the process locale ("C")
    bool upper;
    const char* text;
    const char* expected;
  };
  // The literals are split after some hex escapes because a following "e" or "B" would be read as
  // another hex digit. A bad byte becomes U+FFFD in a UTF-8 locale and "?" in the ASCII one.
  const Case kCases[] = {
      {"UTF-8 lower", "de_DE", false,
       "\xc3\x84PFEL Stra\xc3\x9f"
       "e",
       "\xc3\xa4pfel stra\xc3\x9f"
       "e"},
      {"UTF-8 upper keeps sharp s", "de_DE", true,
       "stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      {"UTF-8 beyond Latin-1", "fr_FR", true, "\xce\xb1\xce\xb2", "\xce\x91\xce\x92"},
      {"UTF-8 bad byte", "en_US", false,
       "A\xff"
       "B",
       "a\xef\xbf\xbd"
       "b"},
      {"ASCII locale", nullptr, false,
       "\xc3\x84"
       "B",
       "?b"},
      {"ASCII locale bad byte", nullptr, true, "a\xff", "A?"},
      {"empty", "en_US", true, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Held by pointer so that a row without a locale creates no setter at all.
    std::unique_ptr<loc::LocaleSetter> setter;
    if (c.locale) setter = std::make_unique<loc::LocaleSetter>(c.locale);
    plat::String out = c.upper ? loc::toUpper(c.text) : loc::toLower(c.text);
    EXPECT_STREQ(out.str(), c.expected);
  }
  // Null stays null, whereas the empty string in the table gives an empty string.
  EXPECT_TRUE(loc::toLower(nullptr).isNull());
  EXPECT_TRUE(loc::toUpper(nullptr).isNull());
}

}  // namespace
