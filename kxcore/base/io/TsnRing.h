#pragma once

// The upper-bound search of the datagram transport's receive side over its
// ring of received TSN ranges. Entries are ordered by 32-bit serial numbers
// that wrap around, so the order is that of serial-number arithmetic: a
// comes before b when a - b, read as a signed 32-bit number, is negative.

#include <cstdint>

namespace io {

// One received range: its first and its end TSN. Only the first orders
// the ring.
struct TsnRange {
  uint32_t first;
  uint32_t end;
};

// Two numbers exactly 2^31 apart each come before the other.
inline bool tsnLess(uint32_t a, uint32_t b) {
  return int32_t(a - b) < 0;
}

// What the search reads of a ring: the storage (capacity a power of two),
// its index mask (capacity - 1) and the slot of logical position 0. The
// ring's end and the rest belong to its owner.
struct TsnRing {
  const TsnRange* storage = nullptr;  // not owned
  uint64_t mask = 0;
  uint64_t head = 0;

  const TsnRange& at(int64_t position) const { return storage[(head + uint64_t(position)) & mask]; }
};

// A logical position in a ring.
struct TsnRingIterator {
  const TsnRing* ring;  // not owned
  int64_t position;

  const TsnRange& operator*() const { return ring->at(position); }
  bool operator==(const TsnRingIterator& other) const {
    return ring == other.ring && position == other.position;
  }
};

// The first position p in [start, end) whose entry's first number comes
// after key, or end when none does; start without reading anything when
// end <= start. Entries that do not come after key must all stand before
// those that do (a sorted range spanning less than 2^31 meets that for
// every key). At most floor(log2(end - start)) + 1 reads.
TsnRingIterator tsnUpperBound(const TsnRing& ring, int64_t start, int64_t end, const uint32_t& key);

}  // namespace io
