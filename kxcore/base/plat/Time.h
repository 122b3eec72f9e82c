#pragma once

// Wall-clock time as "system time" (signed 100-ns units since 1601-01-01 UTC,
// proleptic Gregorian), a separate monotonic clock, conversions, ISO-8601
// text in and out and a plain sleep.

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

namespace plat {

class DString;

// Units of system and monotonic time.
constexpr int64_t kTimeSecond = 10000000;
constexpr int64_t kTimeMinute = 60 * kTimeSecond;
constexpr int64_t kTimeHour = 60 * kTimeMinute;
constexpr int64_t kTimeDay = 24 * kTimeHour;
// The Unix epoch as system time.
constexpr int64_t kTimeUnixEpoch = 116444736000000000LL;

// Clocks.
int64_t timeNow();
// 100-ns units since the first reading in this process; never runs backwards.
int64_t monoTime();
// Waits at least ms milliseconds; nothing for ms <= 0.
void sleepMs(int ms);

// Conversions; results beyond the 64-bit range saturate.
int64_t timeFromUnix(int64_t unixSeconds);
int64_t timeFromTimeval(int64_t seconds, int64_t microseconds);
int64_t timeFromTimespec(int64_t seconds, int64_t nanoseconds);
// Rounds towards negative infinity: tv_usec is always 0-999999.
struct timeval timeToTimeval(int64_t time);

// month 1-12, second 0-60.
bool isValidDate(int year, int month, int day, int hour, int minute, int second);
// False unless the fields are valid, |year| <= 1000000 and the result fits.
bool makeTimeChecked(int year, int month, int day, int hour, int minute, int second, int64_t* out);
// Throws plat::Exception "invalid date (...)" for invalid fields.
int64_t makeTime(int year, int month, int day, int hour, int minute, int second);
int64_t timeFromTm(const struct tm& fields);
// Seconds since 1601 of the fields taken as UTC, for any year the fields hold.
int64_t tmToSeconds(const struct tm& fields);
struct tm breakDownTime(int64_t time);
struct tm breakDownLocalTime(int64_t time);

// ISO-8601 output. formatIsoTime empties out first; false (and "<date error>")
// when the year does not fit.
bool formatIsoTime(DString& out, const struct tm& fields, int64_t time, bool withMs);
void formatIsoTimeUtc(DString& out, int64_t time, bool withMs);
void formatIsoTimeLocal(DString& out, const struct tm& localFields, int64_t time, bool withMs);
// strftime, appended to out; "<date error>" and false when it cannot be done.
bool formatTime(DString& out, const char* format, const struct tm& fields);

// ISO-8601 input: YYYY-MM-DDThh:mm:ss[.fraction][Z|+hh[[:]mm]|-hh[[:]mm]].
bool parseIsoTime(const char* text, int64_t* out);
int64_t parseIsoTimeOrThrow(const char* text);
// P[nD][T[nH][nM][n[.f]S]] as a count of 100-ns units.
bool parseIsoDuration(const char* text, int64_t* out);
// "Mon d yyyy" with an English month abbreviation.
bool parseDateText(const char* text, int* year, int* month, int* day);

}  // namespace plat
