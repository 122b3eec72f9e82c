/*
 * Parses both notations for a rectangle into edges. The first separator selects the notation and
 * with it the word expected between the two pairs, and parsePair then reads each side. Failures
 * inside parsePair arrive as exceptions and are turned into false.
 */
#include "plat/Rect.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "plat/String.h"

namespace plat {

namespace {

// Two whole decimal numbers separated by sep; raises BadNum.
void parsePair(const char* text, char sep, int& a, int& b) {
  // A private copy, because the separator is overwritten with a terminator to split the numbers.
  String first(text);
  char* at = std::strchr(first.buf(), sep);
  if (!at) throw BadNum();
  *at = '\0';
  a = parseIntChecked(first.get(), 10);
  b = parseIntChecked(at + 1, 10);
}

}  // namespace

bool parseRect(Rect& out, const char* text) {
  if (!text) return false;
  const char* firstSep = std::strpbrk(text, "x,");
  if (!firstSep) return false;
  const char* middle = *firstSep == ',' ? " to " : " at ";
  const char* split = std::strstr(text, middle);
  if (!split) return false;
  String head(text, static_cast<int>(split - text));
  const char* tail = split + std::strlen(middle);
  try {
    // Filled locally, since a pair may fail after its first number has been stored.
    Rect r;
    if (*firstSep == ',') {
      parsePair(head.get(), ',', r.left, r.top);
      parsePair(tail, ',', r.right, r.bottom);
    } else {
      int w, h;
      parsePair(head.get(), 'x', w, h);
      parsePair(tail, ',', r.left, r.top);
      // Added in 64 bits so the sum cannot overflow before the check. "640x480 at 10,20" gives
      // right 650 and bottom 500.
      int64_t right = int64_t(r.left) + w, bottom = int64_t(r.top) + h;
      // An edge beyond the 32-bit range is no rectangle we can hold.
      if (right < INT_MIN || right > INT_MAX || bottom < INT_MIN || bottom > INT_MAX) return false;
      r.right = static_cast<int>(right);
      r.bottom = static_cast<int>(bottom);
    }
    out = r;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace plat
