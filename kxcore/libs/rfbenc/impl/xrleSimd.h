#pragma once

namespace rfb {

// The vector level the tile coder uses now: 0 none, 1 SSE2, 2 AVX2 (the
// processor's widest, or less under xrleLimitSimd).
int xrleSimdLevel();

}  // namespace rfb
