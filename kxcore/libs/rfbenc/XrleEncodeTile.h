#pragma once

#include <cstdint>

#include "rfbenc/XrleTileState.h"

namespace rdr {
class OutStream;
}

namespace rfb {

// Bits per packed palette index: 1 colour 0, 2 colours 1, 3-4 colours 2,
// 5-16 colours 4, more 8 (no packed form).
int xrlePackedBits(int paletteSize);

// The bits of a 32-bit pixel that are no part of its CPIXEL (as the pixel
// is read from memory on this host).
uint32_t xrleSpareMask(CpixelKind kind);

// Analyses the w x h pixels at state.pixels (which has room for one pixel
// more): palette, runs and the smallest subencoding with its estimated
// size. Writes nothing to a stream and only reads the previous palette. The
// tile buffer changes: a sentinel after the last pixel, and the spare byte
// of 3-byte CPIXELs zeroed.
void xrleAnalyseTile(XrleTileState& state, int w, int h);

// Writes the tile as analysed last; a tile that sent its own palette makes
// it the previous one.
void xrleWriteTile(XrleTileState& state, int w, int h, rdr::OutStream& os);

}  // namespace rfb
