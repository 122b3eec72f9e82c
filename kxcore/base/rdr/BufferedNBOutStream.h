#pragma once

#include "rdr/BufferedOutStream.h"

namespace rdr {

// A buffered output stream whose buffer never grows.
class BufferedNBOutStream : public BufferedOutStream {
 public:
  explicit BufferedNBOutStream(int bufSize) : BufferedOutStream(bufSize, 0) {}
};

}  // namespace rdr
