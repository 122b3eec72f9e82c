#include "loc/TimeString.h"

#include <ctype.h>

#include <string>
#include <vector>

#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "loc/impl/TimeStringTexts.h"
#include "loc/impl/UtilTimeUnix.h"
#include "plat/Time.h"

namespace loc {

namespace {

const int kTextsRegistered = (registerTimeStringTexts(), 0);

// One conversion of a strftime format: '%', an optional 'E' or 'O', a letter.
struct Field {
  size_t start;
  size_t end;
  char modifier;  // 'E', 'O' or 0
  char letter;
};

std::vector<Field> scanFields(const std::string& f) {
  std::vector<Field> fields;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      i++;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {  // a literal percent sign
      i += 2;
      continue;
    }
    size_t j = i + 1;
    char modifier = 0;
    if (j < f.size() && (f[j] == 'E' || f[j] == 'O')) modifier = f[j++];
    if (j < f.size() && isalpha(static_cast<unsigned char>(f[j]))) {
      fields.push_back({i, j + 1, modifier, f[j]});
      i = j + 1;
    } else {
      i++;
    }
  }
  return fields;
}

bool isTimeLetter(char c) {
  return std::string("HIklMPpRrSTX").find(c) != std::string::npos;
}
bool isZoneLetter(char c) {
  return c == 'Z' || c == 'z';
}

bool hasLetter(const std::string& f, const char* letters) {
  for (const Field& field : scanFields(f)) {
    if (std::string(letters).find(field.letter) != std::string::npos) return true;
  }
  return false;
}
bool hasSecondsField(const std::string& f) {
  return hasLetter(f, "TrS");
}
bool hasZoneField(const std::string& f) {
  return hasLetter(f, "Zz");
}

// Replaces every plain conversion of letter (no modifier) by text.
void replaceConversion(std::string& f, char letter, const std::string& text) {
  std::vector<Field> fields = scanFields(f);
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->letter == letter && !it->modifier) f.replace(it->start, it->end - it->start, text);
  }
}

void replaceAll(std::string& f, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = f.find(from); at != std::string::npos; at = f.find(from, at + to.size()))
    f.replace(at, from.size(), to);
}

std::string separated(const char* key, const std::string& first, const std::string& second) {
  FormatArg b(second.c_str());
  FormatArg a(first.c_str(), &b);
  plat::String out;
  format(out, translate(key, __FILE__, __LINE__, true), &a);
  return out.str();
}

bool strftimeInto(std::string& out, const std::string& f, const struct tm& time,
                  unsigned encoding) {
  plat::DString text;
  bool ok = formatLocalTime(text, f.c_str(), time, encoding);
  out = text.c_str();
  return ok;
}

bool addSecondsTo(std::string& f) {
  bool hasR = false;
  for (const Field& field : scanFields(f))
    hasR = hasR || (field.letter == 'R' && !field.modifier);
  if (hasR) {
    replaceConversion(f, 'R', "%R:%S");
    return true;
  }
  for (const Field& field : scanFields(f)) {
    if (field.letter != 'M' || field.modifier) continue;
    // Only a separator between hours and minutes shows where seconds go.
    const size_t s = field.start;
    if (s < 3 || f[s - 3] != '%' || std::string("HIkl").find(f[s - 2]) == std::string::npos)
      return false;
    const unsigned char sep = static_cast<unsigned char>(f[s - 1]);
    if (sep >= 0x80 || !ispunct(sep)) return false;
    replaceConversion(f, 'M', std::string("%M") + char(sep) + "%S");
    return true;
  }
  return false;
}

void removeSecondsFrom(std::string& f, unsigned encoding) {
  replaceConversion(f, 'T', "%R");
  replaceConversion(f, 'r', langInfo(T_FMT_AMPM, encoding));
  const Field* seconds = nullptr;
  std::vector<Field> fields = scanFields(f);
  for (const Field& field : fields) {
    if (field.letter == 'S' && !field.modifier) {
      seconds = &field;
      break;
    }
  }
  if (!seconds) {
    for (const Field& field : fields) {
      if (field.letter == 'S' && field.modifier == 'O') {
        seconds = &field;
        break;
      }
    }
  }
  if (!seconds) return;
  size_t start = seconds->start, end = seconds->end;
  int len = 0;
  // A unit letter after the seconds (as the Korean and Chinese second signs)
  // and the separator before them go with them.
  if (end < f.size() && isLetterChar(charAt(f, end, &len))) end += len;
  if (start > 0) {
    int cp = charBefore(f, start, &len);
    if (isPunctChar(cp) || isBlankChar(cp)) start -= len;
  }
  replaceAll(f, f.substr(start, end - start), "");
}

// Weight of the separator run next to a span: blanks 1, punctuation 2.
struct Run {
  size_t from;
  size_t to;
  int weight;
};

Run runBefore(const std::string& f, size_t pos) {
  Run r{pos, pos, 0};
  int taken = 0;
  while (r.from > 0) {
    int len = 0;
    int cp = charBefore(f, r.from, &len);
    if (cp == '%' || cp == ')' || (cp == '.' && taken > 0)) break;
    if (isBlankChar(cp))
      r.weight += 1;
    else if (isPunctChar(cp))
      r.weight += 2;
    else
      break;
    r.from -= len;
    taken++;
  }
  return r;
}

Run runAfter(const std::string& f, size_t pos) {
  Run r{pos, pos, 0};
  while (r.to < f.size()) {
    int len = 0;
    int cp = charAt(f, r.to, &len);
    if (cp == '(' || cp == '%') break;
    if (isBlankChar(cp))
      r.weight += 1;
    else if (isPunctChar(cp))
      r.weight += 2;
    else
      break;
    r.to += len;
  }
  return r;
}

// Whether two spans with this text between them go as one.
bool joins(const std::string& between) {
  if (between.empty()) return true;
  int len = 0;
  int cp = charAt(between, 0, &len);
  if (size_t(len) == between.size() && isLetterChar(cp)) return true;
  for (size_t i = 0; i < between.size(); i += len) {
    cp = charAt(between, i, &len);
    if (!((isPunctChar(cp) && cp != '%') || isBlankChar(cp))) return false;
  }
  return true;
}

void removeFields(std::string& f, unsigned encoding, bool zoneOnly) {
  if (!zoneOnly) {
    static const char* const kIsoForms[] = {"%FT%H:%M:%S",       "%FT%R:%S",       "%FT%T",
                                            "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%R:%S", "%Y-%m-%dT%T"};
    for (const char* iso : kIsoForms)
      replaceAll(f, iso, "%Y-%m-%d");
    replaceAll(f, langInfo(T_FMT, encoding), "%X");
  }
  std::vector<std::pair<size_t, size_t>> spans;
  for (const Field& field : scanFields(f)) {
    if (!isZoneLetter(field.letter) && (zoneOnly || !isTimeLetter(field.letter))) continue;
    size_t end = field.end;
    int len = 0;
    if (field.letter == 'S' && end < f.size() && isLetterChar(charAt(f, end, &len))) end += len;
    if (!spans.empty() && joins(f.substr(spans.back().second, field.start - spans.back().second)))
      spans.back().second = end;
    else
      spans.push_back({field.start, end});
  }
  // Each span takes one of its separator runs, so that the fields left keep
  // the heavier separator between them.
  std::vector<std::pair<size_t, size_t>> cuts;
  for (const auto& [start, end] : spans) {
    Run before = runBefore(f, start);
    Run after = runAfter(f, end);
    std::pair<size_t, size_t> cut;
    if (start == 0)
      cut = {start, after.to};
    else if (after.weight > before.weight || end == f.size())
      cut = {before.from, end};
    else
      cut = {start, after.to};
    if (!cuts.empty() && cut.first < cuts.back().second)
      cuts.back().second = std::max(cuts.back().second, cut.second);
    else
      cuts.push_back(cut);
  }
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it)
    f.erase(it->first, it->second - it->first);
}

// The part from the first to the last time field.
bool timeFieldRange(const std::string& f, size_t& from, size_t& to) {
  bool found = false;
  for (const Field& field : scanFields(f)) {
    if (!isTimeLetter(field.letter)) continue;
    if (!found) from = field.start;
    to = field.end;
    found = true;
  }
  return found;
}

bool timeOnly(std::string& out, int timeStyle, const struct tm& time, unsigned encoding) {
  if (timeStyle == kTimeNone) {
    out.clear();
    return true;
  }
  std::string f = langInfo(T_FMT, encoding);
  if (timeStyle == kTimeShort) {
    removeSecondsFrom(f, encoding);
    if (hasZoneField(f)) removeFields(f, encoding, true);
  } else {
    if (!hasSecondsField(f) && !addSecondsTo(f)) f = "%H:%M:%S";
    if (!hasZoneField(f)) {
      if (timeStyle == kTimeZone) f = separated("loc_timezone_separator", f, "%Z");
    } else if (timeStyle == kTimeSeconds) {
      removeFields(f, encoding, true);
    }
  }
  strftimeInto(out, f, time, encoding);
  return true;
}

bool dateTime(std::string& out, int dateStyle, int timeStyle, const struct tm& time,
              unsigned encoding) {
  if (dateStyle == kDateNone) return timeOnly(out, timeStyle, time, encoding);
  if (dateStyle == kDateShort) {
    std::string f = langInfo(D_FMT, encoding);
    replaceConversion(f, 'A', "%a");
    replaceConversion(f, 'B', "%b");
    std::string date;
    if (!strftimeInto(date, f, time, encoding)) return false;
    if (timeStyle == kTimeNone) {
      out = date;
      return true;
    }
    std::string t;
    timeOnly(t, timeStyle, time, encoding);
    out = separated("loc_timedate_separator", date, t);
    return true;
  }

  std::string f = langInfo(D_T_FMT, encoding);
  if (timeStyle <= kTimeZone) {
    replaceConversion(f, 'X', langInfo(T_FMT, encoding));
    replaceConversion(f, 'r', langInfo(T_FMT_AMPM, encoding));
  }
  replaceConversion(f, 'x', langInfo(D_FMT, encoding));
  if (dateStyle == kDateTime) {
    replaceConversion(f, 'A', "%a");
    replaceConversion(f, 'B', "%b");
  } else {
    replaceAll(f, "%a.", "%A");
    replaceAll(f, "%b.", "%B");
    replaceConversion(f, 'a', "%A");
    replaceConversion(f, 'b', "%B");
  }

  switch (timeStyle) {
    case kTimeNone:
      removeFields(f, encoding, false);
      break;
    case kTimeSeconds:
    case kTimeZone:
      if (!hasSecondsField(f) && !addSecondsTo(f)) {
        // No place for seconds in this format: its date, then the time alone.
        std::string dateOnly = f;
        removeFields(dateOnly, encoding, false);
        std::string date, t;
        if (!strftimeInto(date, dateOnly, time, encoding)) return false;
        timeOnly(t, timeStyle, time, encoding);
        out = separated("loc_timedate_separator", date, t);
        return true;
      }
      if (timeStyle == kTimeSeconds) {
        removeFields(f, encoding, true);
      } else if (!hasZoneField(f)) {
        size_t from = 0, to = 0;
        if (timeFieldRange(f, from, to))
          f.replace(from, to - from,
                    separated("loc_timezone_separator", f.substr(from, to - from), "%Z"));
      }
      break;
    default:
      removeSecondsFrom(f, encoding);
      removeFields(f, encoding, true);
  }
  return strftimeInto(out, f, time, encoding);
}

// Whole days of a date, counted as system time does.
int64_t dayNumber(const struct tm& fields) {
  struct tm date = fields;
  date.tm_hour = date.tm_min = date.tm_sec = 0;
  int64_t seconds = plat::tmToSeconds(date);
  return (seconds >= 0 ? seconds : seconds - 86399) / 86400;
}

}  // namespace

bool formatDateTime(plat::String& out, int dateStyle, int timeStyle, const struct tm& local) {
  out.assign(nullptr);
  if (dateStyle == kDateNone && timeStyle == kTimeNone) return false;
  LocaleSetter setter(nullptr);
  std::string text;
  if (!dateTime(text, dateStyle, timeStyle, local, setter.encoding()) || text.empty()) {
    return false;
  }
  out.assign(text.c_str());
  return true;
}

bool formatTimeOnly(plat::String& out, int timeStyle, const struct tm& time, unsigned encoding) {
  std::string text;
  timeOnly(text, timeStyle, time, encoding);
  out.assign(text.c_str());
  return true;
}

void dateTimeText(plat::String& out, int dateStyle, int timeStyle, const struct tm& time) {
  if (!formatDateTime(out, dateStyle, timeStyle, time)) out.assign("<date error>");
}

void relativeDayText(plat::String& out, const struct tm& local) {
  const int64_t days = dayNumber(local) - dayNumber(plat::breakDownLocalTime(plat::timeNow()));
  if (days == 0)
    dateTimeText(out, kDateNone, kTimeShort, local);
  else if (days == -1)
    out.assign(translate("loc_time_yesterday", __FILE__, __LINE__));
  else if (days == 1)
    out.assign(translate("loc_time_tomorrow", __FILE__, __LINE__));
  else
    dateTimeText(out, kDateShort, kTimeNone, local);
}

bool addSeconds(plat::DString& format) {
  std::string f = format.c_str();
  if (!addSecondsTo(f)) return false;
  format.clear();
  format.append(f.c_str(), int(f.size()));
  return true;
}

void removeSeconds(plat::DString& format, unsigned encoding) {
  std::string f = format.c_str();
  removeSecondsFrom(f, encoding);
  format.clear();
  format.append(f.c_str(), int(f.size()));
}

void removeTimeFields(plat::DString& format, unsigned encoding, bool zoneOnly) {
  std::string f = format.c_str();
  removeFields(f, encoding, zoneOnly);
  format.clear();
  format.append(f.c_str(), int(f.size()));
}

}  // namespace loc
