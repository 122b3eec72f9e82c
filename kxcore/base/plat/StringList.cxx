#include "plat/StringList.h"

#include <algorithm>

#include "plat/StrMap.h"

namespace plat {

namespace {

bool sameText(const char* a, const char* b) {
  StrLess less;
  return !less(a, b) && !less(b, a);
}

}  // namespace

bool StringList::contains(const char* text) const {
  return std::any_of(begin(), end(), [&](const String& s) { return sameText(s.get(), text); });
}

void StringList::addUnique(const char* text) {
  if (!contains(text)) add(text);
}

void StringList::insertSorted(const char* text) {
  auto at = std::lower_bound(begin(), end(), text,
                             [](const String& s, const char* t) { return StrLess()(s.get(), t); });
  if (at != end() && sameText(at->get(), text)) return;
  emplace(at, text);
}

}  // namespace plat
