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

  // FramedInStream::startMsg, with the header parsed in place when it lies
  // whole in the buffer below at the checkpoint there (the usual case from
  // one message to the next).
  bool startMsg(bool wait) {
    const char* h = ptr;
    if (atNextHeader() && underlying->getEnd() - h >= 2) {
      const int v = (uint8_t(h[0]) << 8) | uint8_t(h[1]);
      openAtCheckpointBelow(2, v & 0x7FFF, (v & 0x8000) != 0);
      return true;
    }
    return FramedInStream::startMsg(wait);
  }

 protected:
  void readHeader(int* frameSize, bool* lastFrame, bool wait) override;
};

}  // namespace rdr
