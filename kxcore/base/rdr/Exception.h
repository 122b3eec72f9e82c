#pragma once

#include "plat/EndOfStream.h"
#include "plat/Exception.h"

// The stream exceptions. Every other stream failure is a plain
// plat::Exception with a fixed text.

namespace rdr {

// More data is needed: the reader rewinds to its checkpoint and is run again
// later. Never reported as a failure.
class BlockException : public plat::Exception {
 public:
  explicit BlockException(const char* text = "Reading from InStream would block") noexcept
      : plat::Exception(text) {}
};

// A length read from the wire is larger than the reader accepts.
class StringTooLongException : public plat::Exception {
 public:
  explicit StringTooLongException(const char* text = "String exceeds maximum length") noexcept
      : plat::Exception(text) {
    setType("StringTooLongException");
  }
};

class OutStreamFull : public plat::Exception {
 public:
  explicit OutStreamFull(const char* text = "OutStream full") noexcept : plat::Exception(text) {
    setType("OutStreamFull");
  }
};

// A read went past the end of the current framed message.
class EndOfMsg : public plat::Exception {
 public:
  explicit EndOfMsg(const char* text = "End of message") noexcept : plat::Exception(text) {
    setType("EndOfMsg");
  }
};

// Misuse or corruption of message framing.
class FrameException : public plat::Exception {
 public:
  explicit FrameException(const char* text) noexcept : plat::Exception(text) {
    setType("FrameException");
  }
};

// Writing to a pipe whose write side is closed.
class PipeException : public plat::Exception {
 public:
  explicit PipeException(const char* text = "Stream closed for writing") noexcept
      : plat::Exception(text) {
    setType("PipeException");
  }
};

}  // namespace rdr
