#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/CircularVector.h"
#include "plat/Exception.h"

namespace plat {

// A half-open range [start, end) of an ordered value type.
template <typename T>
struct Range {
  T start;
  T end;
};

// Disjoint, non-touching half-open ranges kept sorted by start in a ring
// buffer, with the count of values they cover. Less is the order of the
// values (serial-number order for wrapping sequence numbers); end - start,
// taken in T, is the number of values of a range.
template <typename T, typename Less>
class RangeSet {
 public:
  using RangeType = Range<T>;

  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }
  const RangeType& operator[](size_t i) const { return ranges_[i]; }
  const CircularVector<RangeType>& ranges() const { return ranges_; }
  uint64_t covered() const { return covered_; }
  void clear() {
    ranges_.clear();
    covered_ = 0;
  }

  // Position of the first range whose start comes after value (size() when
  // none does).
  size_t upperBound(T value) const {
    size_t lo = 0, hi = ranges_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less_(value, ranges_[mid].start))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }

  // Position of the range holding value, or -1.
  ptrdiff_t find(T value) const {
    const size_t i = upperBound(value);
    if (i == 0 || !less_(value, ranges_[i - 1].end)) return -1;
    return ptrdiff_t(i - 1);
  }
  bool contains(T value) const { return find(value) >= 0; }

  // Adds [start, end); touching and overlapping ranges merge.
  void insert(T start, T end_) {
    const auto compare = [this](T a, T b) { return !less_(b, a); };  // a not after b
    PLAT_ASSERT(compare(start, end_));
    if (!less_(start, end_)) return;
    size_t i = upperBound(start);
    size_t cur;
    if (i > 0 && !less_(ranges_[i - 1].end, start)) {
      cur = i - 1;
      RangeType& r = ranges_[cur];
      if (less_(r.end, end_)) {
        covered_ += count(r.end, end_);
        r.end = end_;
      }
    } else {
      ranges_.insert(i, RangeType{start, end_});
      covered_ += count(start, end_);
      cur = i;
    }
    while (cur + 1 < ranges_.size() && !less_(ranges_[cur].end, ranges_[cur + 1].start)) {
      RangeType& r = ranges_[cur];
      const RangeType next = ranges_[cur + 1];
      // The overlap [next.start, min(r.end, next.end)) was counted twice.
      const T overlapEnd = less_(r.end, next.end) ? r.end : next.end;
      covered_ -= count(next.start, overlapEnd);
      if (less_(r.end, next.end)) r.end = next.end;
      ranges_.erase(cur + 1);
    }
  }

  // Removes [start, end); hint is a position at or before the first range
  // concerned (0 is always right) and only saves searching.
  void erase(size_t hint, T start, T end_) {
    if (!less_(start, end_)) return;
    size_t i = hint < ranges_.size() ? hint : ranges_.size();
    if (i > 0 && less_(start, ranges_[i - 1].end)) i = 0;  // bad hint: search from the front
    while (i < ranges_.size() && !less_(start, ranges_[i].end))
      i++;
    while (i < ranges_.size() && less_(ranges_[i].start, end_)) {
      RangeType& r = ranges_[i];
      const bool keepsFront = less_(r.start, start);
      const bool keepsBack = less_(end_, r.end);
      if (keepsFront && keepsBack) {
        covered_ -= count(start, end_);
        const RangeType back{end_, r.end};
        r.end = start;
        ranges_.insert(i + 1, back);
        return;
      }
      if (keepsFront) {
        covered_ -= count(start, r.end);
        r.end = start;
        i++;
      } else if (keepsBack) {
        covered_ -= count(r.start, end_);
        r.start = end_;
        return;
      } else {
        covered_ -= count(r.start, r.end);
        ranges_.erase(i);
      }
    }
  }

 private:
  static uint64_t count(T start, T end) { return uint64_t(T(end - start)); }

  CircularVector<RangeType> ranges_;
  uint64_t covered_ = 0;
  Less less_{};
};

}  // namespace plat
