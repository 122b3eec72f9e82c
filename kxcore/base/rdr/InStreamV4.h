#pragma once

#include "rdr/FramedInStream.h"

namespace rdr {

// V4 framing: a 16-bit big-endian header per frame, bit 15 set on the last
// frame of a message, bits 0-14 the payload length. Any length 0-32767 is
// accepted and empty frames may appear anywhere.
class InStreamV4 : public FramedInStream {
 public:
  // underlying: not owned; may be null and set later.
  explicit InStreamV4(InStream* underlying = nullptr) : FramedInStream(underlying) {
    maxHeaderBytes = 2;
  }

 protected:
  void readHeader(int* frameSize, bool* lastFrame, bool wait) override;
};

}  // namespace rdr
