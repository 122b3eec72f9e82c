#pragma once

// Vector forms of some translate steps of TransPixelBuffer. Each computes
// exactly what its portable form (or lookup table) gives; the tests compare
// them. A level is 0 (none), 1 (SSE2) or 2 (AVX2); a function returns null
// where the level has no vector form.

#include <cstddef>
#include <cstdint>

#include "rfb/PixelFormat.h"
#include "rfb/TransPixelBuffer.h"

namespace rfb::impl {

using TransFn = TransPixelBuffer::TransFn;

// The widest level this processor runs.
int cpuSimdLevel();

// Between 32-bit formats whose red, green and blue are whole bytes: the bytes
// moved, the other bits 0.
TransFn simdBytes32(int level);

// Bytes 0 and 2 of each 32-bit pixel exchanged.
TransFn simdSwap02(int level);

// From 32-bit input with red, green and blue bytes at 16, 8 and 0 to a fixed
// 8- or 16-bit true-colour layout, each component scaled as
// (c * max + 127) / 255; swap: 16-bit output stored big-endian.
TransFn simdFixed(int level, int bpp, bool swap, int redMax, int greenMax, int blueMax,
                  int redShift, int greenShift, int blueShift);

// Colour-cube output of 8 bits from 32-bit input with whole-byte components:
// the per-component tables are step functions, stored again as thresholds
// behind the tables. cubeStepsBytes() is the room they need;
// buildCubeSteps() writes them at table + perComponentEntries(in) and says
// whether the tables have that shape (else there is no vector form).
size_t cubeStepsBytes();
bool buildCubeSteps(void* table, const PixelFormat& in);
TransFn simdCube(int level);

}  // namespace rfb::impl
