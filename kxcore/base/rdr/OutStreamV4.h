#pragma once

#include "rdr/FramedOutStream.h"

namespace rdr {

// V4 framing (see InStreamV4). A frame carries at most 32766 payload bytes,
// not 32767, although 15 bits could hold it; an empty message is the single
// header 0x8000.
class OutStreamV4 : public FramedOutStream {
 public:
  static constexpr int kMaxFrame = 32766;

  // underlying: not owned; may be null and set later.
  explicit OutStreamV4(OutStream* underlying = nullptr)
      : FramedOutStream(underlying, kMaxFrame, 2) {}

  // FramedOutStream::endMsg, with the header written in place in the usual
  // case (no flush, the last frame open).
  void endMsg(bool flush) {
    if (isInFrame() && !flush) {
      char* header = underlying->getPtr();
      const int length = int(ptr - header) - 2;
      const unsigned v = 0x8000u | unsigned(length);
      header[0] = char(v >> 8);
      header[1] = char(v);
      endMsgAfterHeader(length);
      return;
    }
    FramedOutStream::endMsg(flush);
  }

 protected:
  void writeHeader(int length, bool last, bool first) override;
};

}  // namespace rdr
