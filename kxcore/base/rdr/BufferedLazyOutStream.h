#pragma once

#include "rdr/BufferedOutStream.h"

namespace rdr {

// Base of the descriptor output stream. The limit on how long to go on
// flushing to an unresponsive peer belongs to the connection that owns it.
class BufferedLazyOutStream : public BufferedOutStream {
 public:
  BufferedLazyOutStream(int bufSize, int maxPending) : BufferedOutStream(bufSize, maxPending) {}
};

}  // namespace rdr
