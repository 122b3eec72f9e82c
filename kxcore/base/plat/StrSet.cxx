#include "plat/StrSet.h"

#include <cstring>

namespace plat {

StrSet strToSet(const char* text, char sep) {
  StrSet set;
  if (!text) return set;
  const char* p = text;
  for (;;) {
    const char* hit = strchr(p, sep);
    if (!hit || !sep) {
      set.emplace(p);
      return set;
    }
    set.emplace(p, static_cast<int>(hit - p));
    p = hit + 1;
  }
}

}  // namespace plat
