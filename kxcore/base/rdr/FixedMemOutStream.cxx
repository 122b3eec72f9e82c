#include "rdr/FixedMemOutStream.h"

namespace rdr {

FixedMemOutStream::FixedMemOutStream(void* buffer, int size) : start(static_cast<char*>(buffer)) {
  ptr = start;
  end = start + (size > 0 ? size : 0);
}

int FixedMemOutStream::overrun(int, int) {
  throw OutStreamFull();
}

}  // namespace rdr
