#pragma once

#include "rdr/BufferedNBOutStream.h"

namespace rdr {

// Discards everything written and counts it.
class NullOutStream : public BufferedNBOutStream {
 public:
  NullOutStream() : BufferedNBOutStream(1024) {}

  void writeBytes(const void* data, int len) override;
  int spaceAvailable() override { return 2147483647; }

 protected:
  int writeData(const void* data, int len, bool wait) override;
};

}  // namespace rdr
