#pragma once

// TSN bookkeeping of the datagram transport: sets of TSN ranges in serial
// order, and their stream form in saved association state (u32 count, then
// u32 start and u32 end of each range).

#include <cstdint>

#include "io/TsnRing.h"
#include "plat/CircularVector.h"
#include "plat/RangeSet.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

struct TsnOrder {
  bool operator()(uint32_t a, uint32_t b) const { return tsnLess(a, b); }
};

using TsnSpan = plat::Range<uint32_t>;
using TsnRangeSet = plat::RangeSet<uint32_t, TsnOrder>;
using TsnSpanVector = plat::CircularVector<TsnSpan>;

// More ranges than any association holds; a longer list in a stream is
// refused rather than read into memory.
constexpr uint32_t kMaxRangeListCount = 1u << 20;

void writeRangeList(rdr::OutStream& out, const TsnSpanVector& ranges);
inline void writeRangeList(rdr::OutStream& out, const TsnRangeSet& set) {
  writeRangeList(out, set.ranges());
}
// A count of 0 or with its top bit set is an empty list. Both raise
// plat::ProtocolError for a count above kMaxRangeListCount; readRangeSet
// also for a range whose end comes before its start. Ranges are added to
// what the set or vector already holds.
void readRangeSet(rdr::InStream& in, TsnRangeSet& set);
void readRangeVector(rdr::InStream& in, TsnSpanVector& ranges);

}  // namespace io
