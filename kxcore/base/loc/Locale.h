#pragma once

// Locale names and operating-system locales. A locale name is a language,
// then optionally '_' or '-' and a territory, '.' and a codeset, '@' and a
// modifier (de_DE.UTF-8@euro); names compare byte-wise and case-sensitively.

#include <string>

#include "plat/DString.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace loc {

inline constexpr unsigned kEncodingOther = 0;
inline constexpr unsigned kEncodingUtf8 = 1;
inline constexpr unsigned kEncodingLatin1 = 2;  // ISO-8859-1 or ISO-8859-15
inline constexpr unsigned kEncodingAscii = 3;

// An operating-system locale the C library accepts, and its encoding.
struct LocaleRecord {
  plat::String name;
  unsigned encoding = kEncodingOther;
};

struct LocaleNameParts {
  std::string language;
  std::string territory;
  std::string codeset;
  std::string modifier;
};
LocaleNameParts splitLocaleName(const char* name);

// The default territory of a language ("de" -> "DE"), or null.
const char* defaultTerritory(const char* language);

// language + separator + territory; without a territory the match
// territory when language equals the match language, else the default
// territory; the language alone when there is none. Null for no language.
plat::String fullLocaleName(const char* language, const char* territory, const char* matchLanguage,
                            const char* matchTerritory, const char* separator);
// Appends the full names of the ':'-separated elements (codeset and modifier
// dropped), each once: "de:fr_CA" gives de_DE, fr_CA.
void parseLocaleList(const char* text, plat::StringList& out, const char* matchLanguage,
                     const char* matchTerritory);
// language + separator + region; without a region the language's default
// region; the language alone when it has none. Null for no language.
plat::String joinLocale(const char* language, const char* region, const char* separator);
// Appends each ':'-separated element as language_REGION (codeset and
// modifier dropped, region defaulted); elements that give nothing are
// dropped. Order and repeats are kept.
void normaliseLocaleList(const char* text, plat::StringList& out);
// The list of LANGUAGE, matched against the environment locale's language;
// false when LANGUAGE is unset or gives nothing.
bool envLanguages(const char* envLocale, plat::StringList& out);
// The resolved locale of the environment (asked of the C library once per
// process) and its language list: empty for "C", else LANGUAGE's, else the
// environment locale's name without codeset and modifier.
void environmentLocale(LocaleRecord& out, plat::StringList& list);
// The system's message locales in order of preference (the list of
// environmentLocale); empty for the C locale.
void systemLocales(plat::StringList& out);

// The encoding of a locale's codeset as the C library reports it; splits the
// name into language-and-territory and modifier.
unsigned codesetKind(const char* name, std::string& languageTerritory, std::string& modifier);
// An operating-system locale for the name, preferring a UTF-8 variant; every
// success is cached for the life of the process.
bool resolveOsLocale(const char* name, LocaleRecord& out);
// The first name of the list that resolves (each refusal logged as
// "No OS support for locale \"%s\""), else "C".
void chooseOsLocale(const plat::StringList& list, LocaleRecord& out);

// The process locale: what a thread without a setter formats in.
LocaleRecord processLocale();
void setProcessLocaleFromEnv(plat::StringList& list);
void setProcessLocale(const plat::StringList& list);

// Puts the list's first locale in front of LANGUAGE unless it leads already.
void exportLanguage(const plat::StringList& list);

// The calling thread's current setter's locale, else ("C", 0).
LocaleRecord currentLocale();
// The locale list of the innermost setter that was given one, else the
// process locales.
plat::String requestedLocales();
// At most maxCount elements of a list, each reduced to a valid language,
// territory and (unless withoutCodeset) codeset; null when none is left.
plat::String sanitiseLocaleList(const char* list, int maxCount, bool withoutCodeset);

// Word-wraps a help text (plat::wrapText) with display widths of the calling
// thread's locale.
void formatHelpText(plat::DString& text, int width, int indent);

}  // namespace loc
