#include "plat/StrMap.h"

#include <strings.h>

#include <cstring>

namespace plat {

bool StrLess::operator()(const char* a, const char* b) const {
  if (!a || !b) return !a && b;
  return strcmp(a, b) < 0;
}

bool StrCaseLess::operator()(const char* a, const char* b) const {
  if (!a || !b) return !a && b;
  return strcasecmp(a, b) < 0;
}

}  // namespace plat
