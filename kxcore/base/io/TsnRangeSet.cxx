#include "io/TsnRangeSet.h"

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

uint32_t readCount(rdr::InStream& in) {
  const uint32_t n = in.readU32();
  if (n & 0x80000000u) return 0;
  if (n > kMaxRangeListCount) {
    plat::ProtocolError e;
    e.appendf("range list of %u ranges", n);
    throw e;
  }
  return n;
}

}  // namespace

void writeRangeList(rdr::OutStream& out, const TsnSpanVector& ranges) {
  out.writeU32(uint32_t(ranges.size()));
  for (size_t i = 0; i < ranges.size(); i++) {
    out.writeU32(ranges[i].start);
    out.writeU32(ranges[i].end);
  }
}

void readRangeSet(rdr::InStream& in, TsnRangeSet& set) {
  const uint32_t n = readCount(in);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t start = in.readU32();
    const uint32_t end = in.readU32();
    if (tsnLess(end, start)) {
      plat::ProtocolError e;
      e.appendf("range list with range [%u, %u)", start, end);
      throw e;
    }
    set.insert(start, end);
  }
}

void readRangeVector(rdr::InStream& in, TsnSpanVector& ranges) {
  const uint32_t n = readCount(in);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t start = in.readU32();
    const uint32_t end = in.readU32();
    ranges.pushBack(TsnSpan{start, end});
  }
}

}  // namespace io
