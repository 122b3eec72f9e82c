#pragma once

#include <set>

#include "plat/StrMap.h"

namespace plat {

// Set of owned texts in StrMap order.
using StrSet = std::set<String, StrLess>;

// Splits text at every sep and inserts every piece, empty pieces included;
// duplicates collapse. A null text gives an empty set.
StrSet strToSet(const char* text, char sep);
inline StrSet strToSetCopy(const char* text, char sep) {
  return strToSet(text, sep);
}

}  // namespace plat
