#include "rfb/RectRecorder.h"

namespace rfb {

RectRecorder::RectRecorder(int idealSize, int headerBytes, int major)
    : EncoderCallback(idealSize), headerBytes_(headerBytes), major_(major) {}

void RectRecorder::clear() {
  entries_.clear();
  body_.reset();
}

void RectRecorder::append(const RectRecorder& other) {
  const size_t base = size_t(body_.length());
  // A recording is one update's rectangles: far below 2 GiB.
  body_.writeBytes(other.body(), int(other.entries_.empty() ? 0 : other.entries_.back().end));
  for (Entry e : other.entries_) {
    e.begin += base;
    e.end += base;
    entries_.push_back(e);
  }
}

rdr::OutStream* RectRecorder::startRect(const Rect& rect, int encoding, bool relative) {
  Entry e{rect, encoding, relative};
  e.begin = e.end = size_t(body_.length());
  entries_.push_back(e);
  return &body_;
}

void RectRecorder::endRect(bool flush) {
  Entry& e = entries_.back();
  e.end = size_t(body_.length());
  e.flush = flush;
}

uint64_t RectRecorder::bytesWritten() {
  return uint64_t(entries_.size()) * uint64_t(headerBytes_) + body_.length();
}

}  // namespace rfb
