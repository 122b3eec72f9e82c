#pragma once

#include "rdr/BufferedInStream.h"

namespace rdr {

// A buffered input stream whose source can be switched between waiting and
// returning at once when no data is there.
class BufferedNonBlockableInStream : public BufferedInStream {
 public:
  explicit BufferedNonBlockableInStream(int bufSize = -1) : BufferedInStream(bufSize) {}
  BufferedNonBlockableInStream(BufferedNonBlockableInStream&& other) noexcept = default;

  virtual void setNonBlocking(bool nonBlocking) = 0;
};

}  // namespace rdr
