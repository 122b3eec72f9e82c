#include "rdr/PseudoRandomStream.h"

#include <cstdint>

namespace rdr {

PseudoRandomStream::PseudoRandomStream(uint64_t seed) {
  for (Pcg32& g : gens)
    g.seed(seed, uint64_t(reinterpret_cast<uintptr_t>(&g)));
  rewindable = false;
  ptr = end = checkpointPtr = reinterpret_cast<const char*>(block);
}

PseudoRandomStream::PseudoRandomStream(uint64_t seed, FixedSequences) {
  for (int i = 0; i < 2; i++)
    gens[i].seed(seed, (uint64_t(i) << 1) | 1);
  rewindable = false;
  ptr = end = checkpointPtr = reinterpret_cast<const char*>(block);
}

bool PseudoRandomStream::overrun(int) {
  const char* start = reinterpret_cast<const char*>(block);
  posBase += uint64_t(ptr - start);
  // Refilled for items of any size: a longer read takes the bytes 8 at a
  // time across refills.
  block[0] = gens[0].next();
  block[1] = gens[1].next();
  ptr = checkpointPtr = start;
  end = start + sizeof(block);
  return true;
}

}  // namespace rdr
