#pragma once

#include <cstring>

#include "rdr/InStream.h"

namespace crypto {

// readBytes may hand out a pointer into the stream's buffer; this copies the
// bytes to dst in either case.
inline void readExactly(rdr::InStream& in, void* dst, int len) {
  if (len <= 0) return;
  const void* p = in.readBytes(dst, len);
  if (p != dst) memcpy(dst, p, len);
}

}  // namespace crypto
