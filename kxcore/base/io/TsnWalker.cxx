#include "io/TsnWalker.h"

#include "plat/Exception.h"

namespace io {

bool TsnWalker::Cursor::holds(uint32_t t) {
  while (index < set->size() && !tsnLess(t, (*set)[index].end))
    index++;
  return index < set->size() && !tsnLess(t, (*set)[index].start);
}

TsnWalker::TsnWalker(const TsnRangeSet& setA, const TsnRangeSet& setB, uint32_t startTsn,
                     uint32_t endTsn, uint32_t limit)
    : a_{&setA, 0}, b_{&setB, 0}, end_(endTsn), limit_(limit), current_(startTsn - 1) {
  PLAT_ASSERT(!tsnLess(endTsn, startTsn));
  next();
}

void TsnWalker::next() {
  current_++;
  flag_ = false;
  while (tsnLess(current_, end_)) {
    const bool inA = a_.holds(current_);
    const bool inB = b_.holds(current_);
    if (inB && !inA) {
      flag_ = true;
      return;
    }
    if (inA && !inB) return;
    if (!inA && !inB && !tsnLess(limit_, current_)) return;
    if (inA && inB) {
      const uint32_t ea = a_.range().end, eb = b_.range().end;
      current_ = tsnLess(ea, eb) ? ea : eb;
    } else {
      // In neither, beyond limit: on to the next range of either set.
      uint32_t next = end_;
      if (a_.hasRange() && tsnLess(a_.range().start, next)) next = a_.range().start;
      if (b_.hasRange() && tsnLess(b_.range().start, next)) next = b_.range().start;
      current_ = next;
    }
  }
}

}  // namespace io
