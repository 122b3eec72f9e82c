/*
 * Checks the conversions around system time, a 64-bit count of 100-ns units since 1601-01-01 UTC.
 * The tests go from Unix times through calendar fields to text and back, mostly from tables of
 * inputs and expected results. Many build their inputs with makeTime or breakDownTime, so an error
 * in those two shows up in many places. The clock tests near the end can check only bounds and
 * relations, as the values differ on each run.
 */
#include "plat/Time.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "plat/DString.h"
#include "plat/Exception.h"

namespace {

using plat::kTimeUnixEpoch;

struct UnixCase {
  int64_t unixSeconds;
  int64_t expected;
};
// One second is 10000000 units, so INT64_MAX / 1000 seconds is about 10000 times too large for 64
// bits and must end at the limit.
const UnixCase kUnixCases[] = {
    {0, kTimeUnixEpoch},           {1, kTimeUnixEpoch + 10000000},
    {-11644473600LL, 0},            // 1601-01-01
    {INT64_MAX / 1000, INT64_MAX},  // saturates instead of wrapping
    {INT64_MIN / 1000, INT64_MIN},
};

TEST(Time, FromUnixSaturates) {
  for (const auto& c : kUnixCases) {
    SCOPED_TRACE(c.unixSeconds);
    EXPECT_EQ(plat::timeFromUnix(c.unixSeconds), c.expected);
  }
}

TEST(Time, FromTimevalAndTimespec) {
  EXPECT_EQ(plat::timeFromTimeval(1, 500000), kTimeUnixEpoch + 15000000);
  // 999 ns are 9 whole units; the remaining 99 ns are dropped.
  EXPECT_EQ(plat::timeFromTimespec(1, 999), kTimeUnixEpoch + 10000009);
  EXPECT_EQ(plat::timeFromTimeval(INT64_MAX, 0), INT64_MAX);
}

struct TimevalCase {
  int64_t time;
  int64_t sec;
  // Stays within 0 to 999999 even before 1970; only the seconds turn negative.
  int64_t usec;
};
// One unit before the epoch is -0.1 microseconds, which rounds down to -1 and is written as -1 s
// plus 999999. Fifteen units after it are 1.5 microseconds, giving 1.
const TimevalCase kTimevalCases[] = {
    {kTimeUnixEpoch, 0, 0},
    {kTimeUnixEpoch - 10, -1, 999999},  // one microsecond before the epoch
    {kTimeUnixEpoch - 1, -1, 999999},   // rounds towards negative infinity
    {kTimeUnixEpoch + 15, 0, 1},
    {0, -11644473600LL, 0},
};

TEST(Time, ToTimevalRoundsDown) {
  for (const auto& c : kTimevalCases) {
    SCOPED_TRACE(c.time);
    struct timeval tv = plat::timeToTimeval(c.time);
    EXPECT_EQ(tv.tv_sec, c.sec);
    EXPECT_EQ(tv.tv_usec, c.usec);
  }
}

struct DateCase {
  int y, mo, d, h, mi, s;
  bool valid;
};
// 1900 is divisible by 100 but not by 400, so it has no February 29, while 2000 has one. Second 60
// is accepted for leap seconds, 61 is not.
const DateCase kDates[] = {
    {2000, 2, 29, 0, 0, 0, true},     {2024, 2, 29, 0, 0, 0, true},
    {1900, 2, 29, 0, 0, 0, false},    {2023, 2, 29, 0, 0, 0, false},
    {2016, 12, 31, 23, 59, 60, true},  // leap second
    {2016, 12, 31, 24, 0, 0, false},  {2016, 13, 1, 0, 0, 0, false},
    {2016, 0, 1, 0, 0, 0, false},     {2016, 4, 31, 0, 0, 0, false},
    {2016, 1, 0, 0, 0, 0, false},     {2016, 1, 1, 0, 60, 0, false},
    {2016, 1, 1, 0, 0, 61, false},
};

TEST(Time, ValidDates) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
    EXPECT_EQ(plat::isValidDate(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid);
  }
}

TEST(Time, MakeTimeChecksRangeAndFields) {
  int64_t t;
  EXPECT_TRUE(plat::makeTimeChecked(1970, 1, 1, 0, 0, 0, &t));
  EXPECT_EQ(t, kTimeUnixEpoch);
  EXPECT_TRUE(plat::makeTimeChecked(1601, 1, 1, 0, 0, 1, &t));
  EXPECT_EQ(t, 10000000);
  EXPECT_FALSE(plat::makeTimeChecked(1000001, 1, 1, 0, 0, 0, &t));
  // 64 bits of 100-ns units reach about 29000 years past 1601, so these valid fields have no
  // system time.
  EXPECT_FALSE(plat::makeTimeChecked(100000, 1, 1, 0, 0, 0, &t));  // beyond 64 bits
  try {
    plat::makeTime(1900, 2, 29, 1, 2, 3);
    // Also leaves the test, so a call that does not throw is reported once.
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "invalid date (1900-02-29T01:02:03)");
  }
}

struct BreakDownCase {
  int y, mo, d, h, mi, s;
  // As in struct tm: weekdays count from Sunday = 0, days of the year from 0.
  int wday, yday;
};
// February 29 has 31 + 28 = 59 days before it. The last day of the leap years 2024 and 1600 is day
// 365. The last two rows lie before 1601, so their times are negative and must be split by
// rounding down, not towards zero.
const BreakDownCase kBreakDowns[] = {
    {1601, 1, 1, 0, 0, 0, 1, 0},       // a Monday
    {1970, 1, 1, 0, 0, 0, 4, 0},       // a Thursday
    {2000, 2, 29, 12, 34, 56, 2, 59},  // a Tuesday
    {2024, 12, 31, 23, 59, 59, 2, 365},
    {1600, 12, 31, 23, 59, 59, 0, 365},  // before the origin: a Sunday
    {1, 1, 1, 0, 0, 0, 1, 0},
};

TEST(Time, BreakDownInvertsMakeTime) {
  for (const auto& c : kBreakDowns) {
    SCOPED_TRACE(c.y);
    int64_t t = plat::makeTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    struct tm f = plat::breakDownTime(t);
    // struct tm counts years from 1900 and months from 0.
    EXPECT_EQ(f.tm_year + 1900, c.y);
    EXPECT_EQ(f.tm_mon + 1, c.mo);
    EXPECT_EQ(f.tm_mday, c.d);
    EXPECT_EQ(f.tm_hour, c.h);
    EXPECT_EQ(f.tm_min, c.mi);
    EXPECT_EQ(f.tm_sec, c.s);
    EXPECT_EQ(f.tm_wday, c.wday);
    EXPECT_EQ(f.tm_yday, c.yday);
    EXPECT_STREQ(f.tm_zone, "UTC");
    EXPECT_EQ(plat::timeFromTm(f), t);
    // tmToSeconds uses the same origin as system time, only in whole seconds.
    EXPECT_EQ(plat::tmToSeconds(f) * plat::kTimeSecond, t);
  }
}

TEST(Time, TmToSecondsAcceptsAnyYear) {
  struct tm f = plat::breakDownTime(kTimeUnixEpoch);
  int64_t base = plat::tmToSeconds(f);
  f.tm_year += 400;
  // The Gregorian calendar repeats after 400 years, which are 146097 days of 86400 seconds:
  // 12622780800.
  EXPECT_EQ(plat::tmToSeconds(f) - base, 12622780800LL);
  f.tm_year = INT_MAX;  // cannot be made into a system time, but into seconds
  struct tm g = f;
  // Still 400 years apart, so the difference must be the same near the top of the int range, with
  // no overflow on the way.
  g.tm_year = INT_MAX - 400;
  EXPECT_EQ(plat::tmToSeconds(f) - plat::tmToSeconds(g), 12622780800LL);
}

struct IsoOutCase {
  int64_t time;
  bool withMs;
  const char* text;
};
// 12345678 units are 1.2345678 s; the milliseconds are cut to 234, not rounded up to 235.
const IsoOutCase kIsoOut[] = {
    {kTimeUnixEpoch, true, "1970-01-01T00:00:00.000Z"},
    {kTimeUnixEpoch, false, "1970-01-01T00:00:00Z"},
    {kTimeUnixEpoch + 12345678, true, "1970-01-01T00:00:01.234Z"},
    {0, false, "1601-01-01T00:00:00Z"},
};

TEST(Time, FormatIsoUtc) {
  for (const auto& c : kIsoOut) {
    SCOPED_TRACE(c.text);
    // Old text that the call has to replace; formatTime further down appends instead.
    plat::DString out("stale");
    plat::formatIsoTimeUtc(out, c.time, c.withMs);
    EXPECT_STREQ(out.str(), c.text);
  }
}

TEST(Time, FormatIsoRefusesYearBeyondInt) {
  struct tm f = plat::breakDownTime(0);
  // With 1900 added, the year is INT_MAX + 1, one more than an int can hold.
  f.tm_year = INT_MAX - 1899;
  plat::DString out;
  EXPECT_FALSE(plat::formatIsoTime(out, f, 0, false));
  EXPECT_STREQ(out.str(), "<date error>");
}

struct LocalCase {
  int64_t offsetSeconds;
  const char* suffix;
};
const LocalCase kLocal[] = {
    {2 * 3600, "+02:00"},
    {-(5 * 3600 + 30 * 60), "-05:30"},
    {0, "+00:00"},
};

TEST(Time, FormatIsoLocalAppendsOffset) {
  int64_t t = plat::makeTime(2021, 6, 1, 10, 0, 0);
  for (const auto& c : kLocal) {
    SCOPED_TRACE(c.suffix);
    // Shifting the time before breaking it down gives the fields a local clock would show. The
    // formatter has to find the offset from these fields and t: -19800 seconds become "-05:30".
    struct tm local = plat::breakDownTime(t + c.offsetSeconds * plat::kTimeSecond);
    plat::DString out;
    plat::formatIsoTimeLocal(out, local, t, false);
    std::string s = out.str();
    // Shorter text would make the start position below wrap around.
    ASSERT_GE(s.size(), 6u);
    EXPECT_EQ(s.substr(s.size() - 6), c.suffix);
  }
}

TEST(Time, FormatTimeKeepsFourDigitYears) {
  plat::DString out("x=");
  struct tm f = plat::breakDownTime(plat::makeTime(999, 3, 4, 0, 0, 0));
  // The year is padded to four digits. "%%" must be read as a pair, so the Y after it is plain
  // text and not a year.
  EXPECT_TRUE(plat::formatTime(out, "%Y-%m-%d %%Y", f));
  EXPECT_STREQ(out.str(), "x=0999-03-04 %Y");

  plat::DString big;
  f.tm_year = INT_MAX - 1000;
  EXPECT_FALSE(plat::formatTime(big, "%Y", f));
  EXPECT_STREQ(big.str(), "<date error>");
}

TEST(Time, FormatTimeGrowsRoom) {
  std::string longFormat(300, 'a');
  plat::DString out;
  EXPECT_TRUE(plat::formatTime(out, longFormat.c_str(), plat::breakDownTime(0)));
  EXPECT_EQ(out.length(), 300);
  std::string tooLong(1100, 'a');
  // 1100 characters are more than formatTime makes room for. The failure also replaces the 300
  // letters already in out.
  EXPECT_FALSE(plat::formatTime(out, tooLong.c_str(), plat::breakDownTime(0)));
  EXPECT_STREQ(out.str(), "<date error>");
}

struct IsoInCase {
  const char* text;
  bool ok;
  int64_t expected;  // relative to 2020-01-02T03:04:05Z, in 100-ns units
};
const int64_t kHour = plat::kTimeHour;
const IsoInCase kIsoIn[] = {
    {"2020-01-02T03:04:05", true, 0},  // no zone: UTC
    {"2020-01-02T03:04:05Z", true, 0},
    {"2020-01-02T03:04:05+02:00", true, -2 * kHour},  // offsets are subtracted
    {"2020-01-02T03:04:05-0130", true, kHour + 30 * plat::kTimeMinute},
    {"2020-01-02T03:04:05+01", true, -kHour},
    {"2020-01-02T03:04:05.5Z", true, 5000000},
    {"2020-01-02T03:04:05.123456789012", true, 1234567},
    {"2020-01-02T03:04:05.25+01:00", true, 2500000 - kHour},
    {"2020-01-02T03:04:05+99:99", true, -99 * kHour - 99 * plat::kTimeMinute},
    {"2020-01-02T03:04:5Z", false, 0},                 // one-digit seconds
    {"0000-01-02T03:04:05Z", false, 0},                // year 0
    {"10000-01-02T03:04:05Z", false, 0},               // year beyond 9999
    {"2020-01-02T03:04:05.1234567890123Z", false, 0},  // 13 fraction digits
    {"2020-01-02T03:04:05-00:00", false, 0},           // negative zero offset
    {"2020-01-02T03:04:05Zx", false, 0},
    {"2020-01-02T03:04:05.Z", false, 0},
    {"2020-01-02T03:04:05+1", false, 0},
    {"2020-01-02T03:04:05+01:0", false, 0},
    {"2020-01-02T03:04:05+01-00", false, 0},
    {"2020-02-30T03:04:05Z", false, 0},
    {"2020-01-02T3:04:05Z", false, 0},
    {"2020-01-02 03:04:05Z", false, 0},
    {"2020-0a-02T03:04:05Z", false, 0},
    {"", false, 0},
};

TEST(Time, ParseIso) {
  const int64_t base = plat::makeTime(2020, 1, 2, 3, 4, 5);
  for (const auto& c : kIsoIn) {
    SCOPED_TRACE(c.text);
    int64_t t = 0;
    EXPECT_EQ(plat::parseIsoTime(c.text, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t - base, c.expected);
    }
  }
  // Null text must be refused before anything is written, as the result pointer is null too.
  EXPECT_FALSE(plat::parseIsoTime(nullptr, nullptr));
}

TEST(Time, ParseIsoRoundTripsFormat) {
  // 1230000 units are exactly 123 ms, so the text with milliseconds loses nothing and the parsed
  // time can be equal.
  int64_t t = plat::makeTime(2039, 7, 8, 9, 10, 11) + 1230000;
  plat::DString out;
  plat::formatIsoTimeUtc(out, t, true);
  EXPECT_EQ(plat::parseIsoTimeOrThrow(out.str()), t);
}

TEST(Time, ParseIsoOrThrowNamesText) {
  try {
    plat::parseIsoTimeOrThrow("yesterday");
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "invalid date (yesterday)");
  }
}

struct DurationCase {
  const char* text;
  bool ok;
  int64_t expected;
};
// Parts must come in falling order, so "PT5S3M" fails, and each number needs its letter, so
// "PT1H2" fails. "P" and "PT" without parts count as zero. 4294967296 is 2^32, one more than 32
// bits hold.
const DurationCase kDurations[] = {
    {"P", true, 0},
    {"PT", true, 0},
    {"P2D", true, 2 * plat::kTimeDay},
    {"PT3H", true, 3 * kHour},
    {"PT1.5S", true, 15000000},
    {"P1DT2H3M4S", true,
     plat::kTimeDay + 2 * kHour + 3 * plat::kTimeMinute + 4 * plat::kTimeSecond},
    {"PT90M", true, 90 * plat::kTimeMinute},
    {"PT0.000000000001S", true, 0},
    {"P1Y", false, 0},  // years have no designator here
    {"P1W", false, 0},
    {"PT1X", false, 0},
    {"PT1H2", false, 0},
    {"PT5S3M", false, 0},
    {"PT1.S", false, 0},
    {"PT-1S", false, 0},
    {"P4294967296D", false, 0},  // not a 32-bit number
    {"1D", false, 0},
    {"", false, 0},
};

TEST(Time, ParseIsoDuration) {
  for (const auto& c : kDurations) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that an expected 0 proves the result was written.
    int64_t d = -1;
    EXPECT_EQ(plat::parseIsoDuration(c.text, &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(d, c.expected);
    }
  }
  EXPECT_FALSE(plat::parseIsoDuration(nullptr, nullptr));
}

struct DateTextCase {
  const char* text;
  bool ok;
  int y, m, d;
};
// Runs of spaces and tabs may stand before, between and after the parts, but any other extra
// character fails. Rows that fail carry zeros that are not compared.
const DateTextCase kDateTexts[] = {
    {"Jan 5 2024", true, 2024, 1, 5}, {"  Dec   31\t9999 ", true, 9999, 12, 31},
    {"jan 5 2024", false, 0, 0, 0},  // exact case
    {"Jan 32 2024", false, 0, 0, 0},  {"Jan 0 2024", false, 0, 0, 0},
    {"Jan 5 10000", false, 0, 0, 0},  {"Jan 5x 2024", false, 0, 0, 0},
    {"Jan 5", false, 0, 0, 0},        {"Jan 5 2024 x", false, 0, 0, 0},
};

TEST(Time, ParseDateText) {
  for (const auto& c : kDateTexts) {
    SCOPED_TRACE(c.text);
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(plat::parseDateText(c.text, &y, &m, &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(y, c.y);
      EXPECT_EQ(m, c.m);
      EXPECT_EQ(d, c.d);
    }
  }
}

TEST(Time, MonotonicClockAdvancesAndSleepWaits) {
  int64_t a = plat::monoTime();
  EXPECT_GE(a, 0);
  plat::sleepMs(20);
  int64_t b = plat::monoTime();
  // A millisecond is 10000 units. Only the lower bound is checked, since a sleep may last longer
  // on a busy machine.
  EXPECT_GE(b - a, 20 * 10000);
  plat::sleepMs(0);
  // Zero and negative times must return instead of being taken as a huge wait.
  plat::sleepMs(-5);
  EXPECT_GE(plat::monoTime(), b);
}

TEST(Time, NowIsAfter2020) {
  // A time counted from 1970 by mistake would be 369 years too small and fail here.
  EXPECT_GT(plat::timeNow(), plat::makeTime(2020, 1, 1, 0, 0, 0));
}

TEST(Time, LocalBreakDownMatchesOffset) {
  int64_t t = plat::makeTime(2022, 3, 4, 5, 6, 7);
  struct tm local = plat::breakDownLocalTime(t);
  // Holds in whatever time zone the machine uses: local fields read as UTC differ from the true
  // time by the zone's offset. t is a whole number of seconds, so the division is exact.
  EXPECT_EQ(plat::tmToSeconds(local) - t / plat::kTimeSecond, local.tm_gmtoff);
}

}  // namespace
