#pragma once

#include <climits>
#include <string>

#include "rdr/InStream.h"

namespace rdr_test {

// Input stream for tests whose bytes arrive through feed(), like data on a
// non-blocking socket. A refill hands over at most `chunk` bytes at a time
// and never lets the window reach more than `window` bytes past the read
// position, so reads straddle refills. Nothing is ever dropped, so any
// rewind is possible.
class FeedInStream : public rdr::InStream {
 public:
  explicit FeedInStream(int chunk = INT_MAX, int window = INT_MAX, bool canRewind = true)
      : chunk_(chunk), window_(window) {
    rewindable = canRewind;
    ptr = end = checkpointPtr = buf_.data();
  }

  void feed(const std::string& bytes) {
    const char* base = buf_.data();
    size_t p = ptr - base, e = end - base, c = checkpointPtr - base;
    buf_ += bytes;
    base = buf_.data();
    ptr = base + p;
    end = base + e;
    checkpointPtr = base + c;
  }
  // Refills after the fed bytes throw EndOfStream.
  void feedEnd() { eof_ = true; }

  uint64_t pos() override { return int(ptr - buf_.data()); }
  bool overrun(int itemSize) override {
    overruns++;
    int need = itemSize < window_ ? itemSize : window_;
    while (end - ptr < need) {
      size_t pending = buf_.size() - (end - buf_.data());
      if (pending == 0) {
        if (eof_) throw rdr::EndOfStream("End of test stream");
        return false;
      }
      size_t n = pending;
      if (n > size_t(chunk_)) n = chunk_;
      size_t room = size_t(window_ - (end - ptr));
      if (n > room) n = room;
      end += n;
    }
    return true;
  }

  int checkpoint() const { return checkpointPos; }
  // Bytes fed but not yet in the window.
  int pending() const { return int(buf_.size() - (end - buf_.data())); }

  int overruns = 0;

 private:
  std::string buf_;
  int chunk_;
  int window_;
  bool eof_ = false;
};

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s += char(b);
  return s;
}

}  // namespace rdr_test
