#include "plat/svc/UuidSet.h"

#include <cstring>

#include "plat/DString.h"
#include "plat/String.h"

namespace plat {

UuidSet::UuidSet(const StringList& texts) {
  for (const String& t : texts)
    insert(Uuid::parse(t.get()));
}

char* UuidSet::toString() const {
  DString out;
  for (const Uuid& u : *this) {
    if (!out.empty()) out += ",";
    String text = String::adopt(u.toString(true));
    out += text.get();
  }
  // Never null, also for the empty set.
  return out.buf() ? out.release() : strDup("");
}

UuidSet UuidSet::parse(const char* text) {
  UuidSet set;
  const char* p = text ? text : "";
  while (*p) {
    if (*p == ',') {
      p++;
      continue;
    }
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    String piece(p, static_cast<int>(end - p));
    set.insert(Uuid::parse(piece.get()));
    p = end;
  }
  return set;
}

}  // namespace plat
