#pragma once

#include <cstdint>

namespace rdr {

// The PCG32 generator (XSH-RR output). Fast and small, not for secrets.
struct Pcg32 {
  uint64_t state = 0;
  uint64_t increment = 0;  // selects the sequence; only its value | 1 is used

  // State 0, the given increment, one step, state += initState, one step.
  void seed(uint64_t initState, uint64_t sequence) {
    state = 0;
    increment = sequence;
    next();
    state += initState;
    next();
  }

  uint32_t next() {
    uint64_t old = state;
    state = old * 6364136223846793005ULL + (increment | 1);
    uint32_t xorshifted = uint32_t(((old >> 18) ^ old) >> 27);
    uint32_t rot = uint32_t(old >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
};

}  // namespace rdr
