/*
 * Escapes in two passes, the first measuring the result and the second writing it, so both must
 * pick the same length for each character. Ill-formed input is first repaired into a temporary
 * copy. The output buffer only grows and is kept between calls.
 */
#include "xml/XmlEscaper.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "impl/XmlEntities.h"
#include "impl/XmlNodeData.h"
#include "plat/utf8.h"

namespace {

using xmlimpl::entityFor;

}  // namespace

XmlEscaper::~XmlEscaper() {
  free(buffer_);
}

const char* XmlEscaper::escapeUtf8(const char* text) {
  if (!text) text = "";
  std::unique_ptr<char[]> repaired;
  if (!plat::isValidUtf8(text, nullptr)) {
    repaired.reset(plat::utf8Repair(text, nullptr, -1));
    text = repaired.get();
  }

  // Starts at 1 for the terminator: "a&b" needs 1 + 1 + 5 + 1 = 8 bytes.
  size_t needed = 1;
  for (const char* p = text; *p;) {
    const char* e = entityFor(*p);
    size_t n = e ? 1 : xmlCharLength(p);
    needed += e ? strlen(e) : n;
    p += n;
  }
  if (needed > size_) {
    size_t size = size_ * 2 > needed ? size_ * 2 : needed;
    buffer_ = static_cast<char*>(xmlRealloc(buffer_, size));
    size_ = size;
  }

  char* o = buffer_;
  for (const char* p = text; *p;) {
    if (const char* e = entityFor(*p)) {
      size_t n = strlen(e);
      memcpy(o, e, n);
      o += n;
      ++p;
    } else {
      size_t n = xmlCharLength(p);
      memcpy(o, p, n);
      o += n;
      p += n;
    }
  }
  *o = '\0';
  return buffer_;
}
