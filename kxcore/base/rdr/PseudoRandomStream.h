#pragma once

#include <cstdint>

#include "rdr/InStream.h"
#include "rdr/Pcg32.h"

namespace rdr {

// Endless cheap pseudo-random bytes (retry jitter and the like), never for
// secrets. Two PCG32 generators fill an 8-byte block, each 32-bit output in
// host byte order. Not rewindable.
class PseudoRandomStream : public InStream {
 public:
  // Both generators start from seed, each on the sequence of its own
  // address, so they differ although they share the seed.
  explicit PseudoRandomStream(uint64_t seed);
  struct FixedSequences {};
  // Sequences 0 and 1 as PCG's standard seeding takes them: the same bytes
  // for one seed in every instance and process, for orders that must stay
  // the same on every start of a host.
  PseudoRandomStream(uint64_t seed, FixedSequences);

  uint64_t pos() override { return posBase + uint64_t(ptr - reinterpret_cast<const char*>(block)); }
  bool overrun(int itemSize) override;

  // The generators as they stand (i = 0 or 1).
  const Pcg32& generator(int i) const { return gens[i & 1]; }

 protected:
  uint64_t posBase = 0;
  uint32_t block[2];
  Pcg32 gens[2];
};

}  // namespace rdr
