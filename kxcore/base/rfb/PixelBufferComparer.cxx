#include "rfb/PixelBufferComparer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rfb/PixelBuffer.h"
#include "rfb/impl/blockDiff.h"

namespace rfb {

namespace {

plat::BoolParameter simpleRegionsParam(
    "SimpleRegions",
    "Whether to try to simplify update regions containing blocks of solid colour which haven't "
    "actually changed",
    false);

using impl::DiffRowFn;
using impl::diffRow;

constexpr int kBlock = 16;
const plat::Point kCopyTile(2048, 16);

// Drops the part of the copy whose source lies outside bounds into changed,
// then cuts changed to bounds.
void clipUpdate(UpdateInfo& info, const Rect& bounds) {
  Region area(bounds);
  info.copied.assignIntersect(area);
  if (!info.copied.isEmpty()) {
    Region reachable(info.copied);
    reachable.translate(-info.copyDelta.x, -info.copyDelta.y);
    reachable.assignIntersect(area);
    reachable.translate(info.copyDelta.x, info.copyDelta.y);
    info.changed.assignUnion(info.copied.subtract(reachable));
    info.copied = std::move(reachable);
  }
  if (info.copied.isEmpty()) info.copyDelta = plat::Point();
  info.changed.assignIntersect(area);
}

std::atomic<int> simdCap{int(PixelBufferComparer::Simd::kAvx2)};

int diffLevel() {
  return std::min(simdCap.load(std::memory_order_relaxed), impl::cpuDiffLevel());
}

bool isSolid(const uint8_t* p, int stride, int w, int h, int bytes) {
  for (int y = 0; y < h; y++) {
    const uint8_t* row = p + ptrdiff_t(y) * stride * bytes;
    for (int x = 0; x < w; x++) {
      if (std::memcmp(row + x * bytes, p, size_t(bytes)) != 0) return false;
    }
  }
  return true;
}

}  // namespace

plat::BoolParameter& PixelBufferComparer::simpleRegions() {
  return simpleRegionsParam;
}

PixelBufferComparer::Simd PixelBufferComparer::cpuSimd() {
  return Simd(impl::cpuDiffLevel());
}

PixelBufferComparer::Simd PixelBufferComparer::limitSimd(Simd cap) {
  return Simd(simdCap.exchange(int(cap)));
}

PixelBufferComparer::PixelBufferComparer() : saved(std::make_shared<ManagedPixelBuffer>()) {
  saved->keepContentOnResize = true;
}

void PixelBufferComparer::ownSaved(bool keepContent, const Region* rewritten) {
  // Readers on other threads let go of the copy before the thread that
  // owns this one learns that they ended.
  if (saved.use_count() == 1) return;
  std::shared_ptr<ManagedPixelBuffer> fresh;
  if (keepContent && saved->getData()) {
    auto idle = std::find_if(spares_.begin(), spares_.end(), [&](const auto& s) {
      return s.use_count() == 1 && s->getPF() == saved->getPF() && s->getRect() == saved->getRect();
    });
    if (idle != spares_.end()) {
      fresh = std::move(*idle);
      spares_.erase(idle);
      fresh->setColourMap(saved->getColourMap());
    } else {
      fresh = std::make_shared<ManagedPixelBuffer>(saved->getPF(), saved->getRect(),
                                                   saved->getColourMap());
    }
    if (!rewritten) {
      std::memcpy(fresh->getData(), saved->getData(), size_t(saved->sizeBytes()));
    } else {
      const Region kept = Region(saved->getRect()).subtract(*rewritten);
      copyRegionBetween(*saved, plat::Point(), *fresh, kept, kCopyTile);
    }
  } else {
    fresh = std::make_shared<ManagedPixelBuffer>();
    fresh->setColourMap(saved->getColourMap());
  }
  fresh->keepContentOnResize = true;
  if (spares_.size() == kMaxSpares) {
    // An idle one goes first; else the oldest, to its readers.
    auto gone = std::find_if(spares_.begin(), spares_.end(),
                             [](const auto& s) { return s.use_count() == 1; });
    spares_.erase(gone != spares_.end() ? gone : spares_.begin());
  }
  spares_.push_back(std::move(saved));
  saved = std::move(fresh);
}

bool PixelBufferComparer::hasIdleSpare() const {
  return std::any_of(spares_.begin(), spares_.end(),
                     [](const auto& s) { return s.use_count() == 1; });
}

void PixelBufferComparer::dropIdleSpare() {
  std::erase_if(spares_, [](const auto& s) { return s.use_count() == 1; });
}

void PixelBufferComparer::setPixelBuffer(PixelBuffer* buffer) {
  pb = buffer;
  ownSaved(pb != nullptr);
  if (pb) {
    saved->setColourMap(pb->getColourMap());
  } else {
    saved->setSize(0, 0);
    spares_.clear();
  }
}

Region PixelBufferComparer::syncBuffer(UpdateInfo* info) {
  PLAT_ASSERT(pb);
  Region fresh;
  if (!(saved->getPF() == pb->getPF()) || !(saved->getRect() == pb->getRect())) ownSaved(true);
  ManagedPixelBuffer& copy = *saved;
  if (!(copy.getPF() == pb->getPF())) {
    fresh.reset(pb->getRect());
    copy.setPF(pb->getPF());
    if (info) {
      info->copied.clear();
      info->copyDelta = plat::Point();
      info->changed.clear();
    }
  }
  if (!(copy.getRect() == pb->getRect())) {
    fresh.assignUnion(Region(pb->getRect()).subtract(Region(copy.getRect())));
    // Anchor the kept pixels at the buffer's top-left, then resize.
    Rect movedRect(pb->getRect().tl, plat::Point(pb->getRect().tl.x + copy.width(),
                                                 pb->getRect().tl.y + copy.height()));
    int capacity = copy.capacity();
    uint8_t* block = copy.releaseBuffer();
    copy.setBuffer(block, capacity, movedRect);
    copy.setSize(pb->width(), pb->height());
    if (info) clipUpdate(*info, pb->getRect());
  }
  return fresh;
}

void PixelBufferComparer::compare(UpdateInfo& info, const std::atomic<bool>* stop, Region* left) {
  // Stopping is for changes alone: the rest of a copy is no change.
  if (!info.copied.isEmpty()) stop = nullptr;
  Region fresh = syncBuffer(&info);
  clipUpdate(info, pb->getRect());
  // A copy readers still hold is compared as it is, and its successor
  // takes the compared area from the buffer as it goes: copying it over
  // first would write all of that area twice. With a copy in the update
  // the copy moves its own pixels first, so it is copied whole.
  std::shared_ptr<ManagedPixelBuffer> before;
  if (info.copied.isEmpty() && !info.changed.isEmpty() && saved.use_count() > 1 &&
      saved->getData()) {
    before = saved;
    ownSaved(true, &info.changed);
  } else if (!info.copied.isEmpty() || !info.changed.isEmpty() || !fresh.isEmpty()) {
    ownSaved(true);
  }

  if (!info.copied.isEmpty()) saved->copyRegion(info.copied, info.copyDelta);

  Region toCheck = info.changed.unite(info.copied);
  info.changed.clear();
  Region undone;
  for (const RgnRect& box : toCheck) {
    if (!undone.isEmpty()) {
      undone.assignUnion(Region(Rect(box)));
      continue;
    }
    const Rect rest = compareRectWith(Rect(box), info.changed, before.get(), stop);
    if (!rest.isEmpty()) undone.reset(rest);
  }
  if (!undone.isEmpty()) {
    // The held copy's successor takes the pixels not compared from it.
    if (before) copyRegionBetween(*before, plat::Point(), *saved, undone, kCopyTile);
    if (left) *left = std::move(undone);
  }

  // A copy that did not reproduce the buffer's pixels is a change.
  info.copied.assignSubtract(info.changed);
  if (info.copied.isEmpty()) info.copyDelta = plat::Point();

  info.changed.assignUnion(fresh);
  copyFromBuffer(fresh);
}

void PixelBufferComparer::copyFromBuffer(const Region& region) {
  PLAT_ASSERT(pb);
  if (region.isEmpty()) return;
  ownSaved(true);
  copyRegionBetween(*pb, plat::Point(), *saved, region, kCopyTile);
}

void PixelBufferComparer::compareRect(const Rect& r, Region& changed) {
  compareRectWith(r, changed, nullptr, nullptr);
}

Rect PixelBufferComparer::compareRectWith(const Rect& r, Region& changed,
                                          ManagedPixelBuffer* before,
                                          const std::atomic<bool>* stop) {
  PLAT_ASSERT(pb);
  const Rect& pbRect = pb->getRect();
  PLAT_ASSERT_DETAIL(pb->getRect().encloses(r), "rect %d,%d to %d,%d outside pb %d,%d to %d,%d",
                     r.tl.x, r.tl.y, r.br.x, r.br.y, pbRect.tl.x, pbRect.tl.y, pbRect.br.x,
                     pbRect.br.y);
  if (r.isEmpty()) return Rect();

  const int bytes = pb->getPF().bpp / 8;
  const bool simple = simpleRegionsParam.getTypedValue();
  int newStride, oldStride, copyStride;
  const uint8_t* newBase = pb->getPixelsR(r, &newStride);
  if (!before) ownSaved(true);
  uint8_t* copyBase = saved->getPixelsRW(r, &copyStride);
  const uint8_t* oldBase = copyBase;
  oldStride = copyStride;
  if (before) oldBase = before->getPixelsR(r, &oldStride);
  const ptrdiff_t newRowBytes = ptrdiff_t(newStride) * bytes;
  const ptrdiff_t oldRowBytes = ptrdiff_t(oldStride) * bytes;
  const ptrdiff_t copyRowBytes = ptrdiff_t(copyStride) * bytes;
  const size_t fullRow = size_t(r.width()) * bytes;
  const DiffRowFn diff = diffRow(diffLevel());
  const size_t blockBytes = size_t(kBlock) * bytes;
  const int nBlocks = (r.width() + kBlock - 1) / kBlock;

  std::vector<Rect> marked;
  Rect last;  // the last block marked in this call; empty for none
  Rect rest;  // the bands left when told to stop
  for (int by = r.tl.y; by < r.br.y; by += kBlock) {
    if (stop && stop->load(std::memory_order_acquire)) {
      rest = Rect(r.tl.x, by, r.br.x, r.br.y);
      break;
    }
    const int bh = std::min(kBlock, r.br.y - by);
    const uint8_t* newBand = newBase + (by - r.tl.y) * newRowBytes;
    const uint8_t* oldBand = oldBase + (by - r.tl.y) * oldRowBytes;
    uint8_t* copyBand = copyBase + (by - r.tl.y) * copyRowBytes;

    // Most of a frame is unchanged: one comparison over the whole width
    // settles a band. Nothing in an equal band can be marked, since solid
    // blocks are only absorbed after a changed block of the same band.
    int y = 0;
    while (y < bh &&
           std::memcmp(newBand + y * newRowBytes, oldBand + y * oldRowBytes, fullRow) == 0)
      y++;
    // The successor of a held copy takes the whole band from the buffer,
    // the equal rows here and the rest as they are compared.
    if (before)
      for (int row = 0; row < y; row++)
        std::memcpy(copyBand + row * copyRowBytes, newBand + row * newRowBytes, fullRow);
    if (y == bh) continue;

    // From the first differing row down, in one pass over the frame and
    // the copy: which blocks differ, and the copy refreshed where they do.
    differs_.assign(size_t(nBlocks), 0);
    for (int row = y; row < bh; row++)
      diff(newBand + row * newRowBytes, oldBand + row * oldRowBytes, copyBand + row * copyRowBytes,
           fullRow, blockBytes, differs_.data());

    // Neighbouring marked blocks of a band go in as one rectangle: the
    // region is the same, and a frame of single blocks costs its building
    // more than the comparison.
    for (int b = 0; b < nBlocks; b++) {
      const int bx = r.tl.x + b * kBlock;
      const int bw = std::min(kBlock, r.br.x - bx);
      Rect block(bx, by, bx + bw, by + bh);
      bool mark = differs_[size_t(b)] != 0;
      if (!mark && simple && !last.isEmpty() && last.tl.y == by && last.br.x == bx &&
          isSolid(newBand + ptrdiff_t(b) * kBlock * bytes, newStride, bw, bh, bytes)) {
        mark = true;
      }
      if (mark) {
        if (!marked.empty() && marked.back().tl.y == by && marked.back().br.x == bx)
          marked.back().br.x = block.br.x;
        else
          marked.push_back(block);
        last = block;
      }
    }
  }
  if (!marked.empty()) changed.addRects(int(marked.size()), marked.data());
  return rest;
}

}  // namespace rfb
