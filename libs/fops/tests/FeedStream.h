#pragma once

// The body of one channel message whose bytes arrive in pieces, as the
// channel hands it to a reader: reading past what has arrived rewinds to the
// checkpoint and blocks; once the whole body is in, reading past it is the
// end of the message.

#include <string>

#include "rdr/Exception.h"
#include "rdr/InStream.h"

namespace fopstest {

class FeedStream : public rdr::InStream {
 public:
  FeedStream() { ptr = end = checkpointPtr = buf.data(); }

  void feed(const std::string& bytes) {
    size_t p = ptr - buf.data(), e = end - buf.data(), c = checkpointPtr - buf.data();
    buf += bytes;
    ptr = buf.data() + p;
    end = buf.data() + e;
    checkpointPtr = buf.data() + c;
  }
  void feedEnd() { complete = true; }

  uint64_t pos() override { return uint64_t(ptr - buf.data()); }
  bool atEnd() override { return complete && ptr == buf.data() + buf.size(); }
  bool overrun(int) override {
    const char* all = buf.data() + buf.size();
    if (end < all) {
      end = all;
      return true;
    }
    if (complete) throw rdr::EndOfMsg();
    return false;
  }

 private:
  std::string buf;
  bool complete = false;
};

}  // namespace fopstest
