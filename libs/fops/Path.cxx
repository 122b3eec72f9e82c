#include "fops/Path.h"

#include <cstring>

#include "plat/utf8.h"

namespace fops {

BadPath::BadPath(const char* text) noexcept {
  setMessage(text);
  setType("BadPath");
}

namespace {

// The checks of one element of len bytes at p; emptiness is the caller's.
void checkElementBytes(const char* p, size_t len) {
  if (!plat::isValidUtf8(p, p + len)) throw BadPath("Invalid path: bad UTF-8");
  if (memchr(p, '/', len)) throw BadPath("Invalid path: element contains /");
  if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
    throw BadPath("Invalid path: . or ..");
}

// Splits at '/' and checks each element; skipEmpty passes over empty ones.
void checkElements(const char* path, bool skipEmpty) {
  if (!path) path = "";
  if (path[0] == '/') throw BadPath("Invalid path: starts with /");
  const char* p = path;
  for (;;) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? size_t(slash - p) : strlen(p);
    if (len == 0) {
      if (!skipEmpty) throw BadPath("Invalid path: empty");
    } else {
      checkElementBytes(p, len);
    }
    if (!slash) break;
    p = slash + 1;
  }
}

}  // namespace

void checkPathElement(const char* element) {
  if (!element || !*element) throw BadPath("Invalid path: empty");
  checkElementBytes(element, strlen(element));
}

void checkDirPath(const char* path) {
  checkElements(path, true);
}

void checkItemPath(const char* path) {
  checkElements(path, false);
}

plat::String joinPath(const char* dir, const char* element) {
  PLAT_ASSERT_RAISE(element && element[0] != '/');
  if (!dir || !*dir) return plat::String(element);
  PLAT_ASSERT_RAISE(dir[0] != '/');
  return plat::String::adopt(plat::strFormat("%s/%s", dir, element));
}

}  // namespace fops
