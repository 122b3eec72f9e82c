/*
 * Serves a caller's memory block as one window that is never refilled.
 */
#include "rdr/MemInStream.h"

namespace rdr {

MemInStream::MemInStream(const void* data, int length) : start(static_cast<const char*>(data)) {
  ptr = checkpointPtr = start;
  // A negative length gives an empty stream.
  end = start + (length > 0 ? length : 0);
}

bool MemInStream::overrun(int) {
  throw EndOfStream("End of in-memory input stream");
}

}  // namespace rdr
