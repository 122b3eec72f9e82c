#pragma once

// The datagrams of one read from a UDP socket with receive coalescing on
// (UDP_GRO): the kernel may hand datagrams of one flow that arrived
// together (a run sent with UDP_SEGMENT that crossed lo whole, or ones a
// device merged) as one read with their size, every one of that size but
// the last, which may be shorter. Handed out one by one, they are what the
// socket would have given without coalescing.

#include "io/Dgram.h"

namespace io {

class GroSegments {
 public:
  GroSegments() = default;
  // segmentSize 0 (no coalescing) or not below the read's length: the
  // read is one datagram. A read of no bytes holds none.
  GroSegments(DgramBuf read, int segmentSize)
      : read_(read), size_(segmentSize > 0 && segmentSize < read.len ? segmentSize : read.len) {}

  // The next datagram; {0, null} after the last.
  DgramBuf next() {
    if (done()) return {};
    const int32_t n = read_.len - at_ < size_ ? read_.len - at_ : size_;
    DgramBuf d{n, read_.data + at_};
    at_ += n;
    return d;
  }
  bool done() const { return at_ >= read_.len; }
  // Datagrams not yet handed out.
  int left() const { return done() ? 0 : int((read_.len - at_ + size_ - 1) / size_); }

 private:
  DgramBuf read_;
  int32_t size_ = 0;
  int32_t at_ = 0;
};

}  // namespace io
