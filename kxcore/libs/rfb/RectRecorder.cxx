#include "rfb/RectRecorder.h"

namespace rfb {

RectRecorder::RectRecorder(int idealSize, int headerBytes, int major)
    : EncoderCallback(idealSize), headerBytes_(headerBytes), major_(major) {}

void RectRecorder::clear() {
  entries_.clear();
  body_.reset();
  // Filled afresh, a large recording's parts would cost their pages again.
  for (std::unique_ptr<RectRecorder>& part : later_) {
    part->clear();
    spareParts_.push_back(std::move(part));
  }
  later_.clear();
}

std::unique_ptr<RectRecorder> RectRecorder::makePart() {
  if (spareParts_.empty())
    return std::make_unique<RectRecorder>(idealImageBufSize(), headerBytes_, major_);
  std::unique_ptr<RectRecorder> part = std::move(spareParts_.back());
  spareParts_.pop_back();
  return part;
}

void RectRecorder::append(std::unique_ptr<RectRecorder> later) {
  later_.push_back(std::move(later));
}

std::vector<const RectRecorder*> RectRecorder::parts() const {
  std::vector<const RectRecorder*> all = {this};
  for (const auto& p : later_) {
    std::vector<const RectRecorder*> theirs = p->parts();
    all.insert(all.end(), theirs.begin(), theirs.end());
  }
  return all;
}

rdr::OutStream* RectRecorder::startRect(const Rect& rect, int encoding, bool relative) {
  // What is recorded after an append follows the appended rectangles.
  if (!later_.empty()) return later_.back()->startRect(rect, encoding, relative);
  Entry e{rect, encoding, relative};
  e.begin = e.end = size_t(body_.length());
  entries_.push_back(e);
  return &body_;
}

void RectRecorder::endRect(bool flush) {
  if (!later_.empty()) {
    later_.back()->endRect(flush);
    return;
  }
  Entry& e = entries_.back();
  e.end = size_t(body_.length());
  e.flush = flush;
}

uint64_t RectRecorder::bytesWritten() {
  uint64_t n = uint64_t(entries_.size()) * uint64_t(headerBytes_) + body_.length();
  for (const auto& p : later_)
    n += p->bytesWritten();
  return n;
}

}  // namespace rfb
