/*
 * Reads a pair such as "640x480" by cutting a private copy at the first 'x' or ',' and parsing
 * both halves whole, so "3x4x5" fails on "4x5".
 */
#include "plat/Point.h"

#include <cstring>

#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "plat/String.h"

namespace plat {

Point Point::parse(const char* text) {
  String first(text ? text : "");
  char* sep = std::strpbrk(first.buf(), "x,");
  const char* second = "";
  if (sep) {
    *sep = '\0';
    second = sep + 1;
  }
  int w = parseIntChecked(first.get(), 10);
  int h = parseIntChecked(second, 10);
  return Point(w, h);
}

bool Point::tryParse(Point& out, const char* text) {
  try {
    // The assignment happens only after parse has returned, which keeps out unchanged on failure.
    out = parse(text);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace plat
