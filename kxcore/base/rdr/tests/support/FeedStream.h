#pragma once

#include <string>

#include "rdr/InStream.h"

namespace rdrtest {

// Bytes that arrive through feed(), as on a non-blocking channel: running out
// rewinds to the checkpoint and throws rdr::BlockException.
class FeedStream : public rdr::InStream {
 public:
  FeedStream() { ptr = end = checkpointPtr = buf_.data(); }
  void feed(const std::string& bytes) {
    size_t p = ptr - buf_.data(), c = checkpointPtr - buf_.data();
    buf_ += bytes;
    ptr = buf_.data() + p;
    checkpointPtr = buf_.data() + c;
    end = buf_.data() + buf_.size();
  }
  uint64_t pos() override { return uint64_t(ptr - buf_.data()); }
  bool overrun(int) override { return false; }

 private:
  std::string buf_;
};

}  // namespace rdrtest
