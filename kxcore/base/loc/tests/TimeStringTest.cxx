#include "loc/TimeString.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "Skip.h"
#include "loc/Locale.h"
#include "loc/LocaleSetter.h"
#include "loc/impl/UtilTimeUnix.h"
#include "plat/Time.h"

namespace {

// Monday 2024-02-05 14:03:09, zone "UTC".
struct tm sampleTime() {
  return plat::breakDownTime(plat::makeTime(2024, 2, 5, 14, 3, 9));
}

struct DateCase {
  const char* locale;
  int dateStyle;
  int timeStyle;
  const char* text;
};
const DateCase kDates[] = {
    // en_US: date %m/%d/%Y, date and time "%a %d %b %Y %r %Z", time %r.
    {"en_US", 0, 3, "02/05/2024"},
    {"en_US", 0, 0, "02/05/2024, 02:03 PM"},
    {"en_US", 0, 2, "02/05/2024, 02:03:09 PM UTC"},
    {"en_US", 1, 0, "Mon 05 Feb 2024 02:03 PM"},
    {"en_US", 1, 1, "Mon 05 Feb 2024 02:03:09 PM"},
    {"en_US", 1, 2, "Mon 05 Feb 2024 02:03:09 PM UTC"},
    {"en_US", 1, 3, "Mon 05 Feb 2024"},
    {"en_US", 2, 1, "Monday 05 February 2024 02:03:09 PM"},
    {"en_US", 3, 0, "02:03 PM"},
    {"en_US", 3, 1, "02:03:09 PM"},
    {"en_US", 3, 2, "02:03:09 PM UTC"},
    // de_DE: date %d.%m.%Y, date and time "%a %d %b %Y %T %Z", time %T.
    {"de_DE", 0, 3, "05.02.2024"},
    {"de_DE", 0, 0, "05.02.2024, 14:03"},
    {"de_DE", 1, 0, "Mo 05 Feb 2024 14:03"},
    {"de_DE", 1, 1, "Mo 05 Feb 2024 14:03:09"},
    {"de_DE", 2, 2, "Montag 05 Februar 2024 14:03:09 UTC"},
    {"de_DE", 1, 3, "Mo 05 Feb 2024"},
    {"de_DE", 3, 2, "14:03:09 UTC"},
    // fr_FR: date and time "%a %d %b %Y %T" has no zone: one is put after
    // the time; the full names drop the abbreviations' dots.
    {"fr_FR", 0, 3, "05/02/2024"},
    {"fr_FR", 1, 2, "lun. 05 f\xc3\xa9vr. 2024 14:03:09 UTC"},
    {"fr_FR", 2, 1, "lundi 05 f\xc3\xa9vrier 2024 14:03:09"},
    {"fr_FR", 2, 3, "lundi 05 f\xc3\xa9vrier 2024"},
    {"es_ES", 0, 3, "05/02/24"},
    {"es_ES", 1, 1, "lun 05 feb 2024 14:03:09"},
    {"es_ES", 2, 0, "lunes 05 febrero 2024 14:03"},
    {"pt_BR", 0, 1, "05/02/2024, 14:03:09"},
    {"pt_BR", 1, 0, "seg 05 fev 2024 14:03"},
    {"pt_BR", 3, 0, "14:03"},
};

TEST(TimeString, FormatsInTheLocalesStyle) {
  const struct tm t = sampleTime();
  for (const auto& c : kDates) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.dateStyle) + "/" +
                 std::to_string(c.timeStyle));
    loc::LocaleSetter setter(c.locale);
    plat::String out;
    EXPECT_TRUE(loc::formatDateTime(out, c.dateStyle, c.timeStyle, t));
    EXPECT_STREQ(out.str(), c.text);
  }
}

TEST(TimeString, NoDateAndNoTimeIsAnError) {
  const struct tm t = sampleTime();
  loc::LocaleSetter setter("en_US");
  plat::String out("old");
  EXPECT_FALSE(loc::formatDateTime(out, 3, 3, t));
  EXPECT_TRUE(out.isNull());
  loc::dateTimeText(out, 3, 3, t);
  EXPECT_STREQ(out.str(), "<date error>");
}

TEST(TimeString, RelativeDay) {
  struct Case {
    const char* locale;
    int daysFromToday;
    const char* text;  // null: the time of day, "": the date
  };
  const Case kCases[] = {
      {"en_US", 0, nullptr}, {"en_US", -1, "yesterday"},    {"en_US", 1, "tomorrow"},
      {"en_US", 2, ""},      {"de_DE", -1, "gestern"},      {"fr_FR", 1, "demain"},
      {"es_ES", -1, "ayer"}, {"pt_BR", 1, "amanh\xc3\xa3"}, {"de_DE", -7, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.daysFromToday));
    loc::LocaleSetter setter(c.locale);
    // Noon of the day asked for, by calendar arithmetic on today's date; a
    // day that changes while the case runs is retried.
    for (int attempt = 0; attempt < 3; attempt++) {
      struct tm today = plat::breakDownLocalTime(plat::timeNow());
      today.tm_hour = 12;
      today.tm_min = today.tm_sec = 0;
      struct tm day =
          plat::breakDownTime(plat::timeFromTm(today) + c.daysFromToday * plat::kTimeDay);
      plat::String out, expected;
      loc::relativeDayText(out, day);
      if (plat::breakDownLocalTime(plat::timeNow()).tm_mday != today.tm_mday) continue;
      if (!c.text)
        loc::dateTimeText(expected, 3, 0, day);
      else if (!*c.text)
        loc::dateTimeText(expected, 0, 3, day);
      else
        expected.assign(c.text);
      EXPECT_STREQ(out.str(), expected.str());
      break;
    }
  }
}

struct EditCase {
  const char* format;
  const char* result;
};

TEST(TimeString, AddSecondsAfterMinutes) {
  const EditCase kCases[] = {
      {"%H:%M", "%H:%M:%S"}, {"%I:%M %p", "%I:%M:%S %p"}, {"%R", "%R:%S"}, {"%p %R", "%p %R:%S"},
      {"%k.%M", "%k.%M.%S"}, {"%Hh%M", nullptr},  // a letter between hours and minutes
      {"%M", nullptr},       {"%H %M", nullptr},  // a blank is not punctuation
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    plat::DString f(c.format);
    EXPECT_EQ(loc::addSeconds(f), c.result != nullptr);
    EXPECT_STREQ(f.c_str(), c.result ? c.result : c.format);
  }
}

TEST(TimeString, RemoveSecondsWithTheirSeparator) {
  const EditCase kCases[] = {
      {"%H:%M:%S", "%H:%M"},
      {"%T", "%R"},
      {"%r", "%I:%M %p"},  // en_US 12-hour time
      {"%H\xec\x8b\x9c %M\xeb\xb6\x84 %S\xec\xb4\x88", "%H\xec\x8b\x9c %M\xeb\xb6\x84"},  // Korean
      {"%H\xe6\x97\xb6%M\xe5\x88\x86%S\xe7\xa7\x92", "%H\xe6\x97\xb6%M\xe5\x88\x86"},     // Chinese
      {"%OH:%OM:%OS", "%OH:%OM"},
      {"%H:%M", "%H:%M"},
  };
  loc::LocaleSetter setter("en_US");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    plat::DString f(c.format);
    loc::removeSeconds(f, setter.encoding());
    EXPECT_STREQ(f.c_str(), c.result);
  }
}

TEST(TimeString, RemoveTimeFieldsKeepsTheHeavierSeparator) {
  struct Case {
    const char* format;
    bool zoneOnly;
    const char* result;
  };
  const Case kCases[] = {
      {"%a %d %b %Y %r %Z", false, "%a %d %b %Y"},  // joined across the blank
      {"%a %d %b %Y %r %Z", true, "%a %d %b %Y %r"},
      {"%Y-%m-%dT%H:%M:%S", false, "%Y-%m-%d"},
      {"%FT%T", false, "%Y-%m-%d"},
      {"%H:%M:%S %d.%m.%Y", false, "%d.%m.%Y"},  // at the start: the run after
      {"%d.%m.%Y, %H:%M", false, "%d.%m.%Y"},    // at the end: the run before
      {"%d.%m.%Y, %H:%M | %A", false, "%d.%m.%Y | %A"},
      {"%A, %H:%M - %d.%m.%Y", false, "%A - %d.%m.%Y"},
      {"%H:%M:%S %Z", true, "%H:%M:%S"},
      {"%Hh%M %d/%m", false, "%d/%m"},     // one letter between joins
      {"%d/%m/%Y %r", false, "%d/%m/%Y"},  // the locale's time format becomes %X
  };
  loc::LocaleSetter setter("en_US");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + (c.zoneOnly ? " zone only" : ""));
    plat::DString f(c.format);
    loc::removeTimeFields(f, setter.encoding(), c.zoneOnly);
    EXPECT_STREQ(f.c_str(), c.result);
  }
}

// A locale that is not UTF-8 talks ISO-8859-1 with the C library; our texts
// stay UTF-8.
TEST(TimeString, Latin1LocaleTextsComeBackAsUtf8) {
  locale_t latin1 = newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", static_cast<locale_t>(0));
  if (!latin1) ZEL_SKIP_MISSING() << "de_DE.ISO-8859-1 not installed";
  locale_t previous = uselocale(latin1);
  EXPECT_EQ(loc::langInfo(ABMON_3, loc::kEncodingLatin1), "M\xc3\xa4r");
  plat::DString out;
  struct tm march = plat::breakDownTime(plat::makeTime(2024, 3, 4, 8, 0, 0));
  EXPECT_TRUE(loc::formatLocalTime(out, "%b \xe2\x80\x94 %d", march, loc::kEncodingLatin1));
  EXPECT_STREQ(out.c_str(), "M\xc3\xa4r ? 04");  // the dash has no Latin-1 form
  uselocale(previous);
  freelocale(latin1);
}

}  // namespace
