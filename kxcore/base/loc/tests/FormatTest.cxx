#include "loc/Format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LocTestUtil.h"

namespace {

struct FormatCase {
  const char* format;
  const char* expected;
  bool bad;
};

// Arguments for every case: the texts "a" and "b".
const FormatCase kTwoTexts[] = {
    {"%1$S, %2$S", "a, b", false},
    {"%2$S %1$S", "b a", false},
    {"%S", "%%S", true},  // no position with two arguments
    {"%3$S", "%%3$S", true},
    {"%0$S", "%%0$S", true},
    {"%1$D", "%%1$D", true},  // a text for a number
    {"%1$+S", "%%1$+S", true},
    {"%1$1$S", "%%1$1$S", true},
    {"100%% %1$S", "100% a", false},
    {"end %", "end %%", true},
    {"%1$Q", "%%1$Q", true},
    {"%1$.1.1S", "%%1$.1.1S", true},
};

TEST(Format, PositionsAndBadConversions) {
  for (const FormatCase& c : kTwoTexts) {
    SCOPED_TRACE(c.format);
    loc::FormatArg b("b");
    loc::FormatArg a("a", &b);
    plat::String out;
    loc::format(out, c.format, &a);
    EXPECT_STREQ(out.get(), c.expected);
  }
}

TEST(Format, OneArgumentOfEachKind) {
  struct Case {
    const char* format;
    loc::FormatArg arg;
    const char* expected;
  };
  const Case cases[] = {
      {"Bad argument '%S'.", loc::FormatArg("x"), "Bad argument 'x'."},
      {"%.3S", loc::FormatArg("h\xc3\xa9llo"), "h\xc3\xa9"},
      {"%.2S", loc::FormatArg("h\xc3\xa9llo"), "h"},  // never half a character
      {"%.9S", loc::FormatArg("abc"), "abc"},
      {"[%S]", loc::FormatArg(static_cast<const char*>(nullptr)), "[]"},
      {"%D", loc::FormatArg(-5), "-5"},
      {"%+D", loc::FormatArg(5), "+5"},
      {"%1$D", loc::FormatArg(7u), "7"},
      {"%+D", loc::FormatArg(7u), "%%+D"},
      {"%X", loc::FormatArg(255u), "ff"},
      {"%X", loc::FormatArg(255), "%%X"},
      {"%.2X", loc::FormatArg(255u), "%%.2X"},
      {"%.2D", loc::FormatArg(1), "%%.2D"},
      {"%S", loc::FormatArg(1), "%%S"},
      {"%.0S", loc::FormatArg("abc"), "%%.0S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    plat::String out;
    loc::format(out, c.format, &c.arg);
    EXPECT_STREQ(out.get(), c.expected);
  }
}

TEST(Format, WithoutArgumentsOnlyPercentSignsChange) {
  plat::String out("old");
  loc::format(out, "50%% off", nullptr);
  EXPECT_STREQ(out.get(), "50% off");
  loc::format(out, "%S", nullptr);
  EXPECT_STREQ(out.get(), "%%S");
  loc::format(out, nullptr, nullptr);
  EXPECT_STREQ(out.get(), "");
}

TEST(Format, BadFormatIsLoggedOncePerCall) {
  ChildRun run = runInChild([] {
    CaptureDest capture(0);
    loc::FormatArg b("b");
    loc::FormatArg a("a", &b);
    plat::String out;
    loc::format(out, "%S and %S", &a);
    loc::format(out, "%1$S", &a);
    EXPECT_THAT(capture.texts, ::testing::ElementsAre("Bad loc string for args - %S and %S"));
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(Format, FormatIntoCutsOnACharacterBoundary) {
  char buf[256];
  std::string text(254, 'a');
  loc::formatInto(buf, "%s\xc3\xa9", text.c_str());  // the 2-byte character does not fit
  EXPECT_EQ(std::string(buf), text);
  loc::formatInto(buf, "%d-%s", 12, "x");
  EXPECT_STREQ(buf, "12-x");
}

}  // namespace
