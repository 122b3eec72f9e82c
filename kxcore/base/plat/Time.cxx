#include "plat/Time.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/select.h>

#include <mutex>

#include "plat/DString.h"
#include "plat/Exception.h"

namespace plat {

namespace {

constexpr int64_t kSecondsPer400Years = 12622780800LL;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = (int)(doy - (153 * mp + 2) / 5 + 1);
  *month = (int)(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

int64_t saturate(bool negative) {
  return negative ? INT64_MIN : INT64_MAX;
}

// a * b + c, saturating.
int64_t mulAddSat(int64_t a, int64_t b, int64_t c) {
  int64_t p, r;
  if (__builtin_mul_overflow(a, b, &p)) return saturate((a < 0) != (b < 0));
  if (__builtin_add_overflow(p, c, &r)) return saturate(p < 0);
  return r;
}

int64_t addSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return saturate(a < 0);
  return r;
}

bool isLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && isLeapYear(y)) return 29;
  return kDays[m - 1];
}

// Monotonic clock choice, made once.
clockid_t gMonoClock = CLOCK_MONOTONIC;
int64_t gMonoOrigin = 0;
std::once_flag gMonoOnce;

int64_t readClock(clockid_t clock, bool* ok) {
  struct timespec ts;
  *ok = clock_gettime(clock, &ts) == 0;
  if (!*ok) return 0;
  return (int64_t)ts.tv_sec * kTimeSecond + ts.tv_nsec / 100;
}

void chooseMonoClock() {
  struct timespec res;
  bool ok = false;
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 && res.tv_sec == 0 &&
      res.tv_nsec <= 1000000) {
    int64_t now = readClock(CLOCK_MONOTONIC_COARSE, &ok);
    if (ok) {
      gMonoClock = CLOCK_MONOTONIC_COARSE;
      gMonoOrigin = now;
      return;
    }
  }
  bool gotMonoTime = false;
  int64_t now = readClock(CLOCK_MONOTONIC, &gotMonoTime);
  PLAT_ASSERT(gotMonoTime);
  gMonoClock = CLOCK_MONOTONIC;
  gMonoOrigin = now;
}

// Whole unsigned decimal text of [b, e): at least one digit, nothing else.
bool parseDecimal(const char* b, const char* e, int64_t limit, int64_t* out) {
  if (b >= e) return false;
  int64_t v = 0;
  for (const char* p = b; p < e; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// Fraction digits [b, e) (1 to 12) as 100-ns units.
bool parseFraction(const char* b, const char* e, int64_t* units) {
  int64_t digits = e - b;
  if (digits < 1 || digits > 12) return false;
  int64_t f;
  if (!parseDecimal(b, e, INT64_MAX / 10, &f)) return false;
  __int128 scale = 1;
  for (int64_t i = 0; i < digits; ++i)
    scale *= 10;
  *units = (int64_t)((__int128)f * kTimeSecond / scale);
  return true;
}

const char* findFirstOf(const char* p, const char* set) {
  while (*p && !strchr(set, *p))
    ++p;
  return p;
}

}  // namespace

int64_t timeNow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return timeFromTimeval(tv.tv_sec, tv.tv_usec);
}

int64_t monoTime() {
  std::call_once(gMonoOnce, chooseMonoClock);
  bool gotMonoTime = false;
  int64_t now = readClock(gMonoClock, &gotMonoTime);
  PLAT_ASSERT(gotMonoTime);
  return now - gMonoOrigin;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  int64_t deadline = monoTime() + (int64_t)ms * 10000;
  int64_t waitMs = (int64_t)ms + 1;
  for (;;) {
    struct timeval tv;
    tv.tv_sec = waitMs / 1000;
    tv.tv_usec = (waitMs % 1000) * 1000;
    int r = select(0, nullptr, nullptr, nullptr, &tv);
    if (r < 0 && errno != EINTR) throw SystemException("select", errno);
    int64_t left = deadline - monoTime();
    if (left < 10000) return;
    waitMs = (left + 9999) / 10000;
  }
}

int64_t timeFromUnix(int64_t unixSeconds) {
  return mulAddSat(unixSeconds, kTimeSecond, kTimeUnixEpoch);
}

int64_t timeFromTimeval(int64_t seconds, int64_t microseconds) {
  return addSat(timeFromUnix(seconds), microseconds * 10);
}

int64_t timeFromTimespec(int64_t seconds, int64_t nanoseconds) {
  return addSat(timeFromUnix(seconds), nanoseconds / 100);
}

struct timeval timeToTimeval(int64_t time) {
  // Work relative to the epoch in 128 bits: time - epoch cannot overflow there.
  __int128 rel = (__int128)time - kTimeUnixEpoch;
  __int128 sec = rel / kTimeSecond;
  __int128 rem = rel % kTimeSecond;
  if (rem < 0) {
    rem += kTimeSecond;
    --sec;
  }
  struct timeval tv;
  tv.tv_sec = (time_t)sec;
  tv.tv_usec = (suseconds_t)(rem / 10);
  return tv;
}

bool isValidDate(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > daysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23) return false;
  if (minute < 0 || minute > 59) return false;
  return second >= 0 && second <= 60;
}

bool makeTimeChecked(int year, int month, int day, int hour, int minute, int second, int64_t* out) {
  if (!isValidDate(year, month, day, hour, minute, second)) return false;
  if (year < -1000000 || year > 1000000) return false;
  int64_t days = daysFromCivil(year, month, day) + kDays1601To1970;
  int64_t secs = (int64_t)hour * 3600 + minute * 60 + second;
  int64_t t;
  if (__builtin_mul_overflow(days, kTimeDay, &t)) return false;
  if (__builtin_add_overflow(t, secs * kTimeSecond, &t)) return false;
  *out = t;
  return true;
}

int64_t makeTime(int year, int month, int day, int hour, int minute, int second) {
  int64_t t;
  if (!makeTimeChecked(year, month, day, hour, minute, second, &t))
    throw Exception(kFmt, "invalid date (%04d-%02d-%02dT%02d:%02d:%02d)", year, month, day, hour,
                    minute, second);
  return t;
}

int64_t timeFromTm(const struct tm& fields) {
  int64_t year = (int64_t)fields.tm_year + 1900;
  if (year > INT_MAX) year = INT_MAX;
  return makeTime((int)year, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
}

int64_t tmToSeconds(const struct tm& fields) {
  int64_t year = (int64_t)fields.tm_year + 1900 + floorDiv(fields.tm_mon, 12);
  int month = (int)floorMod(fields.tm_mon, 12) + 1;
  int64_t reduced = floorMod(year, 400);
  int64_t cycles = (year - reduced) / 400;
  int64_t days = daysFromCivil(reduced, month, 1) + (fields.tm_mday - 1) + kDays1601To1970;
  return cycles * kSecondsPer400Years + days * 86400 + (int64_t)fields.tm_hour * 3600 +
         (int64_t)fields.tm_min * 60 + fields.tm_sec;
}

struct tm breakDownTime(int64_t time) {
  int64_t days = floorDiv(time, kTimeDay);
  int64_t rem = time - days * kTimeDay;
  int64_t year;
  int month, day;
  civilFromDays(days - kDays1601To1970, &year, &month, &day);
  struct tm fields;
  memset(&fields, 0, sizeof(fields));
  fields.tm_year = (int)(year - 1900);
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  int64_t secs = rem / kTimeSecond;
  fields.tm_hour = (int)(secs / 3600);
  fields.tm_min = (int)(secs / 60 % 60);
  fields.tm_sec = (int)(secs % 60);
  // 1601-01-01 was a Monday.
  fields.tm_wday = (int)((floorMod(days, 7) + 1) % 7);
  fields.tm_yday = (int)(days - (daysFromCivil(year, 1, 1) + kDays1601To1970));
  fields.tm_isdst = 0;
  fields.tm_gmtoff = 0;
  fields.tm_zone = "UTC";
  return fields;
}

struct tm breakDownLocalTime(int64_t time) {
  static std::once_flag zoneOnce;
  std::call_once(zoneOnce, [] { tzset(); });
  struct timeval tv = timeToTimeval(time);
  time_t secs = tv.tv_sec;
  struct tm fields;
  if (!localtime_r(&secs, &fields)) return breakDownTime(time);
  return fields;
}

bool formatIsoTime(DString& out, const struct tm& fields, int64_t time, bool withMs) {
  out.clear();
  if (fields.tm_year > INT_MAX - 1900) {
    out.append("<date error>");
    return false;
  }
  out.appendf("%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
              fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  if (withMs) out.appendf(".%03d", (int)(time / 10000 - 1000 * (time / kTimeSecond)));
  return true;
}

void formatIsoTimeUtc(DString& out, int64_t time, bool withMs) {
  if (formatIsoTime(out, breakDownTime(time), time, withMs)) out.append("Z");
}

void formatIsoTimeLocal(DString& out, const struct tm& localFields, int64_t time, bool withMs) {
  if (!formatIsoTime(out, localFields, time, withMs)) return;
  int64_t offSecs = tmToSeconds(localFields) - floorDiv(time, kTimeSecond);
  // clang-format off
  PLAT_ASSERT(offSecs < 365*86400 && offSecs > -365*86400);
  // clang-format on
  int64_t magnitude = offSecs < 0 ? -offSecs : offSecs;
  out.appendf("%c%02d:%02d", offSecs < 0 ? '-' : '+', (int)(magnitude / 3600),
              (int)(magnitude / 60 % 60));
}

bool formatTime(DString& out, const char* format, const struct tm& fields) {
  if (!format) format = "";
  DString fmt;
  // Only a real %Y conversion is replaced, never the text of a "%%Y".
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      fmt.append(p, 2);
      ++p;
    } else if (p[0] == '%' && p[1] == 'Y') {
      if (fields.tm_year > INT_MAX - 1900) {
        out.clear();
        out.append("<date error>");
        return false;
      }
      fmt.appendf("%04d", fields.tm_year + 1900);
      ++p;
    } else {
      fmt.append(p, 1);
    }
  }
  const char* f = fmt.c_str();
  if (!*f) return true;
  int len = out.length();
  for (int room = 16;; room *= 2) {
    if (room > 1024) {
      out.clear();
      out.append("<date error>");
      return false;
    }
    out.reserve(len + room);
    size_t n = strftime(out.buf() + len, room, f, &fields);
    if (n > 0) {
      out.truncate(len + (int)n);
      return true;
    }
    out.buf()[len] = 0;  // strftime leaves the room undefined when it fails
  }
}

bool parseIsoTime(const char* text, int64_t* out) {
  if (!text) return false;
  const char* p = text;
  const char* yearEnd = strchr(p, '-');
  if (!yearEnd) return false;
  const char* monthEnd = strchr(yearEnd + 1, '-');
  if (!monthEnd) return false;
  const char* dayEnd = strchr(monthEnd + 1, 'T');
  if (!dayEnd) return false;
  const char* hourEnd = strchr(dayEnd + 1, ':');
  if (!hourEnd) return false;
  const char* minuteEnd = strchr(hourEnd + 1, ':');
  if (!minuteEnd) return false;
  const char* secondEnd = findFirstOf(minuteEnd + 1, ".Z+-");

  const char* hourBegin = dayEnd + 1;
  const char* minuteBegin = hourEnd + 1;
  const char* secondBegin = minuteEnd + 1;
  if (hourEnd - hourBegin != 2 || minuteEnd - minuteBegin != 2 || secondEnd - secondBegin != 2)
    return false;
  int64_t year, month, day, hour, minute, second;
  if (!parseDecimal(p, yearEnd, INT_MAX, &year) ||
      !parseDecimal(yearEnd + 1, monthEnd, INT_MAX, &month) ||
      !parseDecimal(monthEnd + 1, dayEnd, INT_MAX, &day) ||
      !parseDecimal(hourBegin, hourEnd, 99, &hour) ||
      !parseDecimal(minuteBegin, minuteEnd, 99, &minute) ||
      !parseDecimal(secondBegin, secondEnd, 99, &second))
    return false;
  if (year < 1 || year > 9999) return false;
  int64_t t;
  if (!makeTimeChecked((int)year, (int)month, (int)day, (int)hour, (int)minute, (int)second, &t))
    return false;

  p = secondEnd;
  if (*p == '.') {
    const char* fracEnd = findFirstOf(p + 1, "Z+-");
    int64_t units;
    if (!parseFraction(p + 1, fracEnd, &units)) return false;
    t += units;
    p = fracEnd;
  }
  if (*p == 'Z') {
    if (p[1]) return false;
  } else if (*p == '+' || *p == '-') {
    bool plus = *p == '+';
    const char* zone = p + 1;
    size_t len = strlen(zone);
    int64_t hh, mm = 0;
    if (len == 2) {
      if (!parseDecimal(zone, zone + 2, 99, &hh)) return false;
    } else if (len == 4) {
      if (!parseDecimal(zone, zone + 2, 99, &hh) || !parseDecimal(zone + 2, zone + 4, 99, &mm))
        return false;
    } else if (len == 5 && zone[2] == ':') {
      if (!parseDecimal(zone, zone + 2, 99, &hh) || !parseDecimal(zone + 3, zone + 5, 99, &mm))
        return false;
    } else {
      return false;
    }
    if (!plus && hh == 0 && mm == 0) return false;
    int64_t offset = hh * kTimeHour + mm * kTimeMinute;
    t = plus ? t - offset : t + offset;
  }
  *out = t;
  return true;
}

int64_t parseIsoTimeOrThrow(const char* text) {
  int64_t t;
  if (!parseIsoTime(text, &t)) throw Exception(kFmt, "invalid date (%s)", text ? text : "");
  return t;
}

bool parseIsoDuration(const char* text, int64_t* out) {
  if (!text || text[0] != 'P') return false;
  const char* p = text + 1;
  __int128 total = 0;
  int64_t n;
  if (const char* d = strchr(p, 'D')) {
    if (!parseDecimal(p, d, INT32_MAX, &n)) return false;
    total += (__int128)n * kTimeDay;
    p = d + 1;
  }
  if (*p) {
    if (*p != 'T') return false;
    ++p;
    if (const char* h = strchr(p, 'H')) {
      if (!parseDecimal(p, h, INT32_MAX, &n)) return false;
      total += (__int128)n * kTimeHour;
      p = h + 1;
    }
    if (const char* m = strchr(p, 'M')) {
      if (!parseDecimal(p, m, INT32_MAX, &n)) return false;
      total += (__int128)n * kTimeMinute;
      p = m + 1;
    }
    if (const char* s = strchr(p, 'S')) {
      const char* dot = strchr(p, '.');
      const char* intEnd = (dot && dot < s) ? dot : s;
      if (!parseDecimal(p, intEnd, INT32_MAX, &n)) return false;
      total += (__int128)n * kTimeSecond;
      if (intEnd == dot) {
        int64_t units;
        if (!parseFraction(dot + 1, s, &units)) return false;
        total += units;
      }
      p = s + 1;
    }
    if (*p) return false;
  }
  if (total > INT64_MAX) return false;
  *out = (int64_t)total;
  return true;
}

bool parseDateText(const char* text, int* year, int* month, int* day) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!text) return false;
  const char* words[3][2];
  int count = 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t')
      ++p;
    if (!*p) break;
    const char* b = p;
    while (*p && *p != ' ' && *p != '\t')
      ++p;
    if (count == 3) return false;
    words[count][0] = b;
    words[count][1] = p;
    ++count;
  }
  if (count != 3) return false;
  int m = -1;
  for (int i = 0; i < 12; ++i) {
    if (words[0][1] - words[0][0] == 3 && memcmp(words[0][0], kMonths[i], 3) == 0) m = i + 1;
  }
  if (m < 0) return false;
  int64_t d, y;
  if (!parseDecimal(words[1][0], words[1][1], 31, &d) || d < 1) return false;
  if (!parseDecimal(words[2][0], words[2][1], 9999, &y) || y < 1) return false;
  *year = (int)y;
  *month = m;
  *day = (int)d;
  return true;
}

}  // namespace plat
