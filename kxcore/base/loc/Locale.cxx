/*
 * Turns locale names from users, the environment and callers into full names and into locales the
 * C library accepts. A list is split into elements, each completed with a territory, and
 * chooseOsLocale() takes the first that resolveOsLocale() can match, trying UTF-8 spellings before
 * others. The result either becomes the process locale, a record shared under its own mutex, or
 * goes to a LocaleSetter for one thread. Successful resolutions are cached under a second mutex,
 * and neither mutex is held while the other is taken.
 */
#include "loc/Locale.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <utility>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "loc/impl/LocLog.h"
#include "plat/Exception.h"
#include "plat/Mutex.h"
#include "plat/textUtils.h"

namespace loc {

namespace {

struct Territory {
  const char* language;
  const char* territory;
};

// Sorted by language for binary search.
const Territory kDefaultTerritories[] = {
    {"af", "ZA"}, {"be", "BY"}, {"bg", "BG"}, {"ca", "ES"}, {"cs", "CZ"}, {"da", "DK"},
    {"de", "DE"}, {"dz", "BT"}, {"el", "GR"}, {"en", "US"}, {"es", "ES"}, {"et", "EE"},
    {"fa", "IR"}, {"fi", "FI"}, {"fo", "FO"}, {"fr", "FR"}, {"ga", "IE"}, {"gu", "IN"},
    {"he", "IL"}, {"hi", "IN"}, {"hr", "HR"}, {"hu", "HU"}, {"hy", "AM"}, {"is", "IS"},
    {"it", "IT"}, {"iu", "CA"}, {"ja", "JP"}, {"ka", "GE"}, {"ko", "KR"}, {"lt", "LT"},
    {"lv", "LV"}, {"mk", "MK"}, {"mr", "IN"}, {"mt", "MT"}, {"nb", "NO"}, {"ne", "NP"},
    {"nl", "NL"}, {"nn", "NO"}, {"pl", "PL"}, {"pt", "BR"}, {"ro", "RO"}, {"ru", "RU"},
    {"sk", "SK"}, {"sl", "SI"}, {"sr", "RS"}, {"sv", "SE"}, {"th", "TH"}, {"to", "TO"},
    {"tr", "TR"}, {"uk", "UA"}, {"ur", "PK"}, {"uz", "UZ"}, {"vi", "VN"}, {"zh", "CN"},
};

struct Codeset {
  const char* name;
  unsigned encoding;
};

// C libraries differ in the spellings they accept, so several are listed. The order matters, since
// tryCodesets() stops at the first one accepted.
const Codeset kUtf8Codesets[] = {{"UTF-8", kEncodingUtf8},
                                 {"utf-8", kEncodingUtf8},
                                 {"UTF8", kEncodingUtf8},
                                 {"utf8", kEncodingUtf8}};
const Codeset kOtherCodesets[] = {{"ISO-8859-1", kEncodingLatin1}, {"ISO8859-1", kEncodingLatin1},
                                  {"iso88591", kEncodingLatin1},   {"ISO-8859-15", kEncodingLatin1},
                                  {"ISO8859-15", kEncodingLatin1}, {"US-ASCII", kEncodingAscii}};

// Both never destroyed: setters on other threads may read them during exit.
plat::Mutex& processLocaleMutex() {
  static plat::Mutex* m = new plat::Mutex;
  return *m;
}
LocaleRecord& processLocaleRecord() {
  static LocaleRecord* r = new LocaleRecord{plat::String("C"), kEncodingOther};
  return *r;
}

// Guards resolutionCache() only. It is not held while the C library is asked, so a slow lookup
// does not block other threads.
plat::Mutex& cacheMutex() {
  static plat::Mutex* m = new plat::Mutex;
  return *m;
}
std::map<std::string, std::pair<std::string, unsigned> >& resolutionCache() {
  static auto* cache = new std::map<std::string, std::pair<std::string, unsigned> >;
  return *cache;
}

// Whether the C library has a locale of that name for the categories. A
// locale object is made and freed, so no other thread sees a change.
bool osAccepts(int mask, const char* name) {
  locale_t l = newlocale(mask, name, static_cast<locale_t>(0));
  if (!l) return false;
  freelocale(l);
  return true;
}

template <size_t N>
bool tryCodesets(const Codeset (&table)[N], const std::string& languageTerritory,
                 const std::string& modifier, LocaleRecord& out) {
  // For "de_DE" with modifier "euro" the first candidate is "de_DE.UTF-8@euro". out is written
  // only on success, so after a failure the caller can still rely on the encoding it had stored
  // there.
  for (const Codeset& cs : table) {
    // The buffer has to start as an empty string because strCatFmt256 appends, which the modifier
    // below depends on.
    char candidate[256] = "";
    plat::strCatFmt256(candidate, "%s.%s", languageTerritory.c_str(), cs.name);
    if (!modifier.empty()) plat::strCatFmt256(candidate, "@%s", modifier.c_str());
    if (osAccepts(LC_MESSAGES_MASK, candidate)) {
      out.name.assign(candidate);
      out.encoding = cs.encoding;
      return true;
    }
  }
  return false;
}

// Setters copy this record when they are made, so a change reaches later setters and leaves
// existing ones as they are.
void storeProcessLocale(const LocaleRecord& record) {
  plat::MutexLocker lock(processLocaleMutex());
  LocaleRecord& p = processLocaleRecord();
  if (strcmp(p.name.str(), record.name.str()) != 0) p.name.assign(record.name.str());
  p.encoding = record.encoding;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool allOf(const std::string& s, bool (*ok)(char), size_t maxLen) {
  // An empty part counts as invalid, which is how sanitiseLocaleList() leaves out absent
  // territories and codesets.
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

bool isCodesetChar(char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Parts that are absent stay empty, and null gives four empty parts. "sr@latin" yields language
// "sr" and modifier "latin"; "zh_Hans_CN" yields territory "Hans_CN", because only '.' or '@' ends
// a territory.
LocaleNameParts splitLocaleName(const char* name) {
  LocaleNameParts parts;
  if (!name) return parts;
  const char* p = name;
  size_t n = strcspn(p, "_-.@");
  parts.language.assign(p, n);
  p += n;
  if (*p == '_' || *p == '-') {
    p++;
    n = strcspn(p, ".@");
    parts.territory.assign(p, n);
    p += n;
  }
  if (*p == '.') {
    p++;
    n = strcspn(p, "@");
    parts.codeset.assign(p, n);
    p += n;
  }
  if (*p == '@') parts.modifier.assign(p + 1);
  return parts;
}

const char* defaultTerritory(const char* language) {
  if (!language) return nullptr;
  size_t lo = 0;
  size_t hi = sizeof(kDefaultTerritories) / sizeof(kDefaultTerritories[0]);
  // The range searched is lo up to but not including hi. With 54 entries, "de" is compared with
  // "ka", then "fi", then found at index 6. An entry added out of order could be missed.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = strcmp(kDefaultTerritories[mid].language, language);
    if (c == 0) return kDefaultTerritories[mid].territory;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

plat::String fullLocaleName(const char* language, const char* territory, const char* matchLanguage,
                            const char* matchTerritory, const char* separator) {
  if (plat::strIsEmpty(language)) return plat::String();
  // For language "de" without a territory, a match of "de" and "AT" gives de_AT; without that
  // match the table gives de_DE. A language missing from the table, such as "eo", comes back
  // alone.
  if (plat::strIsEmpty(territory)) {
    if (matchLanguage && strcmp(language, matchLanguage) == 0 && !plat::strIsEmpty(matchTerritory))
      territory = matchTerritory;
    else
      territory = defaultTerritory(language);
  }
  if (plat::strIsEmpty(territory)) return plat::String(language);
  return plat::String::adopt(
      plat::strFormat("%s%s%s", language, separator ? separator : "", territory));
}

void parseLocaleList(const char* text, plat::StringList& out, const char* matchLanguage,
                     const char* matchTerritory) {
  if (!text) return;
  std::string all(text);
  size_t start = 0;
  for (;;) {
    size_t colon = all.find(':', start);
    std::string element = all.substr(start, colon == std::string::npos ? colon : colon - start);
    // Doubled, leading or trailing colons produce empty elements, which are skipped. Since
    // territories are filled in before addUnique, "de:de_DE" adds de_DE just once.
    if (!element.empty()) {
      LocaleNameParts parts = splitLocaleName(element.c_str());
      plat::String full = fullLocaleName(parts.language.c_str(), parts.territory.c_str(),
                                         matchLanguage, matchTerritory, "_");
      if (!full.isNull()) out.addUnique(full.get());
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

plat::String joinLocale(const char* language, const char* region, const char* separator) {
  return fullLocaleName(language, region, nullptr, nullptr, separator);
}

void normaliseLocaleList(const char* text, plat::StringList& out) {
  if (!text) return;
  const char* p = text;
  for (;;) {
    size_t n = strcspn(p, ":");
    std::string element(p, n);
    if (!element.empty()) {
      LocaleNameParts parts = splitLocaleName(element.c_str());
      plat::String full = joinLocale(parts.language.c_str(), parts.territory.c_str(), "_");
      if (!full.isNull()) out.add(full.get());
    }
    if (p[n] == '\0') break;
    // A trailing colon leaves p on the terminator, so the next round reads an empty element and
    // ends the loop.
    p += n + 1;
  }
}

bool envLanguages(const char* envLocale, plat::StringList& out) {
  const char* language = getenv("LANGUAGE");
  if (plat::strIsEmpty(language)) return false;
  // The environment locale supplies the missing territories: with de_AT.UTF-8 and LANGUAGE set to
  // "de:fr", the list is de_AT, fr_FR.
  LocaleNameParts parts = splitLocaleName(envLocale);
  parseLocaleList(language, out, parts.language.c_str(), parts.territory.c_str());
  // The result describes the whole list, so out must be empty on entry for it to tell whether
  // LANGUAGE gave anything.
  return !out.empty();
}

void environmentLocale(LocaleRecord& out, plat::StringList& list) {
  // Asked once: the answer only changes with the environment at start-up.
  static std::string* envName = nullptr;
  // setlocale switches the locale of the whole process until it is restored below, so the first
  // call has to come while no other thread depends on it.
  if (!envName) {
    const char* saved = setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied before the
    // locale is changed.
    std::string savedCopy = saved ? saved : "C";
    const char* name = setlocale(LC_MESSAGES, "");
    // setlocale returns null when the C library has no locale for the environment's settings. That
    // is remembered as an empty name, which leads to "C" and an empty list.
    envName = new std::string(name ? name : "");
    setlocale(LC_ALL, savedCopy.c_str());
  }
  if (envName->empty() || !resolveOsLocale(envName->c_str(), out)) resolveOsLocale("C", out);
  list.clear();
  if (envName->empty() || *envName == "C") return;
  if (!envLanguages(envName->c_str(), list))
    list.add(envName->substr(0, envName->find_first_of(".@")).c_str());
}

void systemLocales(plat::StringList& out) {
  LocaleRecord record;
  environmentLocale(record, out);
}

// Both output strings are filled even when the C library refuses the name, because
// resolveOsLocale() then builds other candidates from them. "de_DE@euro" gives "de_DE" and "euro".
unsigned codesetKind(const char* name, std::string& languageTerritory, std::string& modifier) {
  locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  const bool accepted = l != static_cast<locale_t>(0);
  std::string full = name ? name : "";
  size_t sep = full.find_first_of(".@");
  languageTerritory = full.substr(0, sep);
  std::string codeset;
  modifier.clear();
  if (sep != std::string::npos) {
    std::string rest = full.substr(sep + 1);
    if (full[sep] == '.') {
      size_t at = rest.find('@');
      if (accepted) codeset = rest.substr(0, at);
      if (at != std::string::npos) modifier = rest.substr(at + 1);
    } else {
      modifier = rest;
    }
  }
  if (!accepted) return kEncodingOther;
  const char* reported = nl_langinfo_l(CODESET, l);
  // What the C library reports wins over the codeset in the name. It is copied before freelocale,
  // since the reported string may belong to the locale object.
  if (reported && *reported && codeset != reported) codeset = reported;
  freelocale(l);
  if (codeset.empty()) return kEncodingOther;
  // Case, '-' and '_' are dropped so that spellings compare equal: "UTF-8" becomes "utf8", and
  // "ANSI_X3.4-1968" becomes "ansix3.41968", which the prefix test below takes as ASCII.
  std::string norm;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    norm += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (norm == "utf8") return kEncodingUtf8;
  if (norm.compare(0, 8, "iso88591") == 0) return kEncodingLatin1;
  if (norm.find("ascii") != std::string::npos || norm == "isoir6" || norm == "646" ||
      norm.compare(0, 6, "iso646") == 0 || norm.compare(0, 8, "ansix3.4") == 0)
    return kEncodingAscii;
  return kEncodingOther;
}

// The cache is keyed by the name asked for and holds the name it resolved to. Failures are not
// cached and leave the refused name in out, so callers must check the result.
bool resolveOsLocale(const char* name, LocaleRecord& out) {
  if (!name) return false;
  {
    plat::MutexLocker lock(cacheMutex());
    auto it = resolutionCache().find(name);
    if (it != resolutionCache().end()) {
      out.name.assign(it->second.first.c_str());
      out.encoding = it->second.second;
      return true;
    }
  }
  std::string languageTerritory;
  std::string modifier;
  out.name.assign(name);
  out.encoding = codesetKind(name, languageTerritory, modifier);
  // A name that already means UTF-8 is taken as it is. If "de_DE" is reported as ISO-8859-1,
  // "de_DE.UTF-8" and its other spellings are tried first, and plain "de_DE" is kept when none of
  // them exists.
  if (out.encoding != kEncodingUtf8 &&
      !tryCodesets(kUtf8Codesets, languageTerritory, modifier, out)) {
    // A Latin-1 or ASCII locale without a UTF-8 variant is kept as it is.
    if (out.encoding != kEncodingLatin1 && out.encoding != kEncodingAscii &&
        !tryCodesets(kOtherCodesets, languageTerritory, modifier, out))
      return false;
  }
  // The lock was released during the lookup, so two threads may resolve the same name at once; the
  // later one simply stores its result over the other's.
  plat::MutexLocker lock(cacheMutex());
  resolutionCache()[name] = std::make_pair(std::string(out.name.str()), out.encoding);
  return true;
}

void chooseOsLocale(const plat::StringList& list, LocaleRecord& out) {
  for (const plat::String& name : list) {
    if (resolveOsLocale(name.str(), out)) return;
    locLog().status("No OS support for locale \"%s\"", name.str());
  }
  // Also replaces the name that the last refused attempt left in out.
  resolveOsLocale("C", out);
}

LocaleRecord processLocale() {
  // The copy is made under the lock, so the caller can use it while another thread stores a new
  // locale.
  plat::MutexLocker lock(processLocaleMutex());
  const LocaleRecord& p = processLocaleRecord();
  return LocaleRecord{plat::String(p.name), p.encoding};
}

void setProcessLocaleFromEnv(plat::StringList& list) {
  LocaleRecord record;
  environmentLocale(record, list);
  storeProcessLocale(record);
}

void setProcessLocale(const plat::StringList& list) {
  LocaleRecord record;
  chooseOsLocale(list, record);
  storeProcessLocale(record);
}

void exportLanguage(const plat::StringList& list) {
  if (list.empty() || list[0].empty()) return;
  const char* first = list[0].get();
  const char* old = getenv("LANGUAGE");
  // The prefix has to end at ':' or at the end of the string. With first "de" and LANGUAGE
  // "de_DE", the prefix matches but '_' follows, so the value becomes "de:de_DE".
  if (old && strncmp(old, first, strlen(first)) == 0 &&
      (old[strlen(first)] == ':' || old[strlen(first)] == 0))
    return;
  std::string value = first;
  if (!plat::strIsEmpty(old)) {
    value += ':';
    value += old;
  }
  // As os::setEnv does (os sits above loc).
  if (setenv("LANGUAGE", value.c_str(), 1) != 0) throw plat::SystemException("setenv", errno);
}

// A thread without a setter reports "C" here even when processLocale() holds something else.
LocaleRecord currentLocale() {
  const LocaleSetter* s = LocaleSetter::current();
  if (!s) return LocaleRecord{plat::String("C"), kEncodingOther};
  return LocaleRecord{plat::String(s->name()), s->encoding()};
}

plat::String requestedLocales() {
  // Setters made without a list are passed over, since they only carry on the locale of an
  // enclosing one.
  for (const LocaleSetter* s = LocaleSetter::current(); s; s = s->previous()) {
    if (s->requested()) return plat::String(s->requested());
  }
  return Localize::localesText();
}

// maxCount limits the elements looked at, including dropped ones. With "de_DE.UTF-8:../x:fr",
// maxCount 2 and withoutCodeset, "../x" has an empty language and is dropped, fr is not reached,
// and the result is "de_DE". A bad territory costs only itself: "de_D3" becomes "de".
plat::String sanitiseLocaleList(const char* list, int maxCount, bool withoutCodeset) {
  if (!list) return plat::String();
  std::string all(list);
  std::string result;
  size_t start = 0;
  for (int count = 0; count < maxCount; count++) {
    size_t colon = all.find(':', start);
    std::string element = all.substr(start, colon == std::string::npos ? colon : colon - start);
    LocaleNameParts parts = splitLocaleName(element.c_str());
    if (allOf(parts.language, isLetter, 16)) {
      std::string kept = parts.language;
      if (allOf(parts.territory, isLetter, 16)) kept += "_" + parts.territory;
      if (!withoutCodeset && allOf(parts.codeset, isCodesetChar, 16)) kept += "." + parts.codeset;
      if (!result.empty()) result += ':';
      result += kept;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (result.empty()) return plat::String();
  return plat::String(result.c_str());
}

void formatHelpText(plat::DString& text, int width, int indent) {
  // The setter is there for its effect on the thread's locale and must live until wrapText
  // returns. With no list it resolves nothing, so it can be used off the main thread.
  LocaleSetter userLocale(nullptr);
  plat::wrapText(text, width, indent);
}

}  // namespace loc
