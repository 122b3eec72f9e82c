/*
 * Stores HTTP headers by name, with null values kept as empty strings, and offers a check for
 * characters that would break a header line.
 */
#include "http/HeaderMap.h"

#include <cstring>

namespace http {

const char* HeaderMap::get(const char* name) const {
  if (!name) return nullptr;
  auto i = map_.find(name);
  return i == map_.end() ? nullptr : i->second.c_str();
}

void HeaderMap::set(const char* name, const char* value) {
  auto i = map_.find(name);
  if (i == map_.end())
    map_.emplace(name, value ? value : "");
  else
    i->second = value ? value : "";
}

void HeaderMap::remove(const char* name) {
  map_.erase(name);
}

void HeaderMap::add(const char* name, const char* value) {
  auto i = map_.find(name);
  if (i == map_.end()) {
    map_.emplace(name, value ? value : "");
  } else {
    // Repeated headers join into one value: "a" then "b" gives "a,b".
    i->second += ',';
    i->second += value ? value : "";
  }
}

bool hasLineBreak(const char* text, int len) {
  if (!text) return false;
  // A negative len means NUL-terminated text; with a given len, an embedded NUL counts as a break
  // too.
  if (len < 0) return strpbrk(text, "\r\n") != nullptr;
  for (int i = 0; i < len; i++)
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return true;
  return false;
}

}  // namespace http
