#include "io/TsnRing.h"

namespace io {

TsnRingIterator tsnUpperBound(const TsnRing& ring, int64_t start, int64_t end,
                              const uint32_t& key) {
  int64_t length = end - start;
  if (length <= 0) return {&ring, start};
  const uint32_t k = key;
  while (length > 0) {
    const int64_t half = length >> 1;
    const int64_t mid = start + half;
    if (tsnLess(k, ring.at(mid).first)) {
      length = half;
    } else {
      start = mid + 1;
      length -= half + 1;
    }
  }
  return {&ring, start};
}

}  // namespace io
