#pragma once

// Walks the TSNs of [start, end) whose state differs between two range
// sets: those in B only (flag true), in A only, and those in neither up to
// limit (flag false). Runs in both sets, and runs in neither beyond limit,
// are skipped whole; the cursors only move forward, so a walk costs the
// number of ranges plus the number of TSNs reported.

#include <cstddef>
#include <cstdint>

#include "io/TsnRangeSet.h"

namespace io {

class TsnWalker {
 public:
  // Sets: not owned, unchanged during the walk. end before start is a
  // fatal invariant violation. Positions the walker on the first TSN.
  TsnWalker(const TsnRangeSet& setA, const TsnRangeSet& setB, uint32_t startTsn, uint32_t endTsn,
            uint32_t limit);

  bool done() const { return !tsnLess(current_, end_); }
  uint32_t tsn() const { return current_; }
  // True for a TSN in B only.
  bool flag() const { return flag_; }
  void next();

 private:
  struct Cursor {
    const TsnRangeSet* set;  // not owned
    size_t index;
    // Whether t is in the set; skips the ranges ending at or before t.
    bool holds(uint32_t t);
    bool hasRange() const { return index < set->size(); }
    const TsnSpan& range() const { return (*set)[index]; }
  };

  Cursor a_;
  Cursor b_;
  uint32_t end_;
  uint32_t limit_;
  uint32_t current_;
  bool flag_ = false;
};

}  // namespace io
