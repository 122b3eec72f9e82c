#include "loc/Compare.h"

#include <gtest/gtest.h>

#include "loc/LocaleSetter.h"

namespace {

struct OrderCase {
  const char* a;
  const char* b;
  int result;
};

TEST(Compare, NaturalOrderReadsDigitRunsAsNumbers) {
  const OrderCase kCases[] = {
      {"a2", "a10", -1},      {"a10", "b1", -1},         {"file9", "file10", -1},
      {"file10", "file9", 1}, {"x10y2", "x10y10", -1},   {"x10y", "x10y", 0},
      {"x010", "x10", 0},  // the same number
      {"abc", "abd", -1},  // no digits: collation
      {nullptr, "a", -1},     {"a", nullptr, 1},         {nullptr, nullptr, 0},
      {"v1.10", "v1.9", 1},   {"a99999999999", "a2", 1},  // too large for a number: collation
  };
  loc::LocaleSetter setter("en_US");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(loc::naturalCompare(c.a, c.b), c.result);
  }
}

TEST(Compare, CollationFollowsTheLocale) {
  struct Case {
    const char* locale;
    const char* a;
    const char* b;
    int result;
  };
  const Case kCases[] = {
      {"de_DE", "\xc3\x84pfel", "Birne", -1},  // Ä sorts with A, not after Z
      {"de_DE", "apfel", "Birne", -1},         // case does not come first
      {"fr_FR", "\xc3\xa9t\xc3\xa9", "ete", 1},
      {"en_US", "same", "same", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.a + " " + c.b);
    loc::LocaleSetter setter(c.locale);
    EXPECT_EQ(loc::compare(setter, c.a, c.b), c.result);
  }
}

TEST(Compare, EqualityAndMatching) {
  struct Case {
    const char* name;
    bool (*fn)(const char*, const char*);
    const char* a;
    const char* b;
    bool result;
  };
  const Case kCases[] = {
      {"equals", loc::equals, "abc", "abc", true},
      {"equals is byte-wise", loc::equals, "abc", "ABC", false},
      {"equals two nulls", loc::equals, nullptr, nullptr, true},
      {"equals null and empty", loc::equals, nullptr, "", false},
      {"equalsIgnoreCase", loc::equalsIgnoreCase, "HeLLo", "hello", true},
      {"equalsIgnoreCase differs", loc::equalsIgnoreCase, "hello", "help", false},
      {"equalsIgnoreCase nulls", loc::equalsIgnoreCase, nullptr, nullptr, true},
      {"equalsIgnoreCase null and empty", loc::equalsIgnoreCase, "", nullptr, false},
      {"startsWith", loc::startsWith, "prefix-rest", "prefix", true},
      {"startsWith is byte-wise", loc::startsWith, "Prefix", "prefix", false},
      {"startsWith null prefix", loc::startsWith, "text", nullptr, true},
      {"startsWith null text, empty prefix", loc::startsWith, nullptr, "", true},
      {"startsWith null text", loc::startsWith, nullptr, "a", false},
      {"contains", loc::contains, "haystack", "st", true},
      {"contains missing", loc::contains, "haystack", "needle", false},
      {"contains null part", loc::contains, nullptr, nullptr, true},
      {"startsWithIgnoreCase", loc::startsWithIgnoreCase, "Hello", "HE", true},
      {"startsWithIgnoreCase later only", loc::startsWithIgnoreCase, "xHello", "he", false},
      {"startsWithIgnoreCase null text", loc::startsWithIgnoreCase, nullptr, "", true},
      {"containsIgnoreCase", loc::containsIgnoreCase, "Hello World", "WORLD", true},
      {"containsIgnoreCase missing", loc::containsIgnoreCase, "Hello", "x", false},
      {"containsIgnoreCase null text", loc::containsIgnoreCase, nullptr, "a", false},
  };
  loc::LocaleSetter setter("en_US");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.a, c.b), c.result);
  }
}

}  // namespace
