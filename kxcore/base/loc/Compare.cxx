#include "loc/Compare.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "loc/Locale.h"
#include "loc/LocaleSetter.h"
#include "loc/impl/UtilTimeUnix.h"
#include "plat/Numbers.h"

namespace loc {

namespace {

int sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

bool hasDigit(const char* text) {
  return strpbrk(text, "0123456789") != nullptr;
}

// Null for a null text: the matching rules tell the two apart.
bool matchIgnoreCase(const char* text, const char* part, bool atStart) {
  if (!part) return true;
  if (!text) return !*part;
  LocaleSetter setter(nullptr);
  plat::String t = toLocaleText(text, setter.encoding());
  plat::String p = toLocaleText(part, setter.encoding());
  const char* found = strcasestr(t.str(), p.str());
  return found && (!atStart || found == t.str());
}

}  // namespace

int compare(const LocaleSetter& setter, const char* a, const char* b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  if (setter.encoding() == kEncodingUtf8) return sign(strcoll(a, b));
  return sign(
      strcoll(toLocaleText(a, setter.encoding()).str(), toLocaleText(b, setter.encoding()).str()));
}

int naturalCompare(const char* a, const char* b) {
  LocaleSetter setter(nullptr);
  for (;;) {
    if (!a || !b || !hasDigit(a) || !hasDigit(b)) return compare(setter, a, b);
    const size_t prefixA = strcspn(a, "0123456789");
    const size_t prefixB = strcspn(b, "0123456789");
    if (prefixA != prefixB || memcmp(a, b, prefixA) != 0) return compare(setter, a, b);
    const char* runA = a + prefixA;
    const char* runB = b + prefixB;
    unsigned numA, numB;
    if (!plat::parseUInt(numA, runA, 10) || !plat::parseUInt(numB, runB, 10))
      return compare(setter, a, b);
    if (numA != numB) return numA > numB ? 1 : -1;
    a = runA;
    b = runB;
  }
}

bool equals(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

bool equalsIgnoreCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  LocaleSetter setter(nullptr);
  return strcasecmp(toLocaleText(a, setter.encoding()).str(),
                    toLocaleText(b, setter.encoding()).str()) == 0;
}

bool startsWith(const char* text, const char* prefix) {
  if (!prefix) return true;
  if (!text) return !*prefix;
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool contains(const char* text, const char* part) {
  if (!part) return true;
  if (!text) return !*part;
  return strstr(text, part) != nullptr;
}

bool startsWithIgnoreCase(const char* text, const char* prefix) {
  return matchIgnoreCase(text, prefix, true);
}

bool containsIgnoreCase(const char* text, const char* part) {
  return matchIgnoreCase(text, part, false);
}

}  // namespace loc
