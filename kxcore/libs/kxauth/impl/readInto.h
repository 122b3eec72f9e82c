#pragma once

#include <cstring>

#include "rdr/InStream.h"

namespace kxauth {

// Reads len bytes into dst (InStream::readBytes may answer a pointer into
// its own buffer instead).
inline void readInto(rdr::InStream& is, void* dst, int len) {
  const void* p = is.readBytes(dst, len);
  if (len > 0 && p != dst) memcpy(dst, p, size_t(len));
}

}  // namespace kxauth
