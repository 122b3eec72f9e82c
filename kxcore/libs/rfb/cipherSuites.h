#pragma once

#include <cstdint>

#include "plat/String.h"

// The names and algorithm texts of the cipher-suite ids of generations 5
// and 6, for logs.

namespace rfb {

// The suite's name; "[unknown cipherSuite 0x%04x]" for an id not known.
plat::String cipherSuiteName(uint32_t suite);
// The algorithms of the suite; the same unknown text for an id not known.
plat::String cipherSuiteAlgorithms(uint32_t suite);

}  // namespace rfb
