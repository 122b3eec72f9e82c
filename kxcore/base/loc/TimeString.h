#pragma once

#include <time.h>

#include "plat/DString.h"
#include "plat/String.h"

// Dates and times as texts of the calling thread's locale (its setter's,
// else the process locale), built from the C library's formats.
//
// Date styles: 0 the locale's date with abbreviated day and month names,
// 1 its date and time with abbreviated names, 2 the same with full names,
// 3 no date. Time styles: 0 hours and minutes, 1 with seconds, 2 with
// seconds and time zone, 3 no time.

namespace loc {

inline constexpr int kDateShort = 0;
inline constexpr int kDateTime = 1;
inline constexpr int kDateTimeLong = 2;
inline constexpr int kDateNone = 3;
inline constexpr int kTimeShort = 0;
inline constexpr int kTimeSeconds = 1;
inline constexpr int kTimeZone = 2;
inline constexpr int kTimeNone = 3;

// False when both styles are "none" (out null) or nothing came out.
bool formatDateTime(plat::String& out, int dateStyle, int timeStyle, const struct tm& local);
// The time alone; encoding is that of the calling thread's locale.
bool formatTimeOnly(plat::String& out, int timeStyle, const struct tm& time, unsigned encoding);
// formatDateTime, or "<date error>".
void dateTimeText(plat::String& out, int dateStyle, int timeStyle, const struct tm& time);
// The time for a moment of today, "yesterday" or "tomorrow", else the date.
void relativeDayText(plat::String& out, const struct tm& local);

// Format editing (strftime formats in UTF-8).
// Adds a seconds field after the minutes; false when it cannot tell where.
bool addSeconds(plat::DString& format);
// Removes the seconds field with its separator (and a unit letter after it).
void removeSeconds(plat::DString& format, unsigned encoding);
// Removes the zone fields, and unless zoneOnly the time fields, each with
// the separators that the remaining fields do not need.
void removeTimeFields(plat::DString& format, unsigned encoding, bool zoneOnly);

}  // namespace loc
