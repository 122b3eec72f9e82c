#include "rdr/NullOutStream.h"

namespace rdr {

void NullOutStream::writeBytes(const void*, int len) {
  offset += len;
}

int NullOutStream::writeData(const void*, int len, bool) {
  return len;
}

}  // namespace rdr
