#include "rfb/RectRecorder.h"

namespace rfb {

RectRecorder::RectRecorder(int idealSize, int headerBytes, int major)
    : EncoderCallback(idealSize), headerBytes_(headerBytes), major_(major) {}

void RectRecorder::clear() {
  wires_.clear();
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
  wires_.clear();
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

const RectRecorder::Wire& RectRecorder::wire(const plat::Point& origin) const {
  for (const std::unique_ptr<Wire>& w : wires_)
    if (w->origin.x == origin.x && w->origin.y == origin.y) return *w;
  auto w = std::make_unique<Wire>();
  w->origin = origin;
  const std::vector<const RectRecorder*> all = parts();
  size_t rects = 0;
  for (const RectRecorder* part : all)
    rects += part->entries().size();
  // The pieces point into the headers: sized once, never moved.
  constexpr size_t kHeader = 12;
  w->headers.resize(rects * kHeader);
  w->pieces.reserve(rects * 2);
  uint8_t* h = w->headers.data();
  for (const RectRecorder* part : all) {
    for (const Entry& e : part->entries()) {
      const int x = e.relative ? e.rect.tl.x - origin.x : e.rect.tl.x;
      const int y = e.relative ? e.rect.tl.y - origin.y : e.rect.tl.y;
      const uint32_t fields[] = {uint16_t(x), uint16_t(y), uint16_t(e.rect.width()),
                                 uint16_t(e.rect.height())};
      for (int i = 0; i < 4; i++) {
        h[2 * i] = uint8_t(fields[i] >> 8);
        h[2 * i + 1] = uint8_t(fields[i]);
      }
      const uint32_t enc = uint32_t(e.encoding);
      h[8] = uint8_t(enc >> 24);
      h[9] = uint8_t(enc >> 16);
      h[10] = uint8_t(enc >> 8);
      h[11] = uint8_t(enc);
      w->pieces.add(h, kHeader);
      w->pieces.add(part->body() + e.begin, e.end - e.begin);
      h += kHeader;
      Wire::Count* c = nullptr;
      for (Wire::Count& k : w->counts)
        if (k.encoding == e.encoding) c = &k;
      if (!c) {
        c = &w->counts.emplace_back();
        c->encoding = e.encoding;
      }
      c->pixels += uint64_t(e.rect.area());
      c->bytes += kHeader + (e.end - e.begin);
      c->rects++;
    }
  }
  w->rects = int(rects);
  wires_.push_back(std::move(w));
  return *wires_.back();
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
