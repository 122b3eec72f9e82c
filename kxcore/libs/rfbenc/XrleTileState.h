#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rfbenc/XrlePaletteHelper.h"

namespace rfb {

// How a pixel goes on the wire (a CPIXEL): the pixel's own bytes, or three
// of the four bytes of a 32-bit pixel (bytes 0..2 or 1..3 as held in
// memory).
enum class CpixelKind : uint8_t { None, Bits8, Bits16, Bits32, Low24, High24 };

// The working state of one tile coder, kept from tile to tile: its settings
// for the current rectangle, the two palettes, and what the analysis of the
// current tile found for the writer.
struct XrleTileState {
  explicit XrleTileState(int tileSize);

  // Settings.
  CpixelKind kind = CpixelKind::None;
  int cp = 0;                 // CPIXEL bytes
  bool reuseAllowed = false;  // palette reuse between tiles (TRLE)
  bool filter = false;        // raw tiles after the prediction filter (ZRLE2)
  bool compressed = false;    // the tiles go through a compressor (ZRLE)
  // Byte positions of red, green, blue and the spare byte in a 32-bit
  // pixel, for the filter's colour transform; -1 when it does not apply.
  int redIndex = -1, greenIndex = -1, blueIndex = -1, spareIndex = -1;

  // The tile: w * h pixels and room for a sentinel. Not owned: the writer's
  // scratch memory.
  uint8_t* pixels = nullptr;

  // The previous palette (what reuse compares with) and the current one;
  // they swap roles when a tile sends its own palette.
  XrlePaletteHelper palettes[2];
  XrlePaletteHelper* prev = &palettes[0];
  XrlePaletteHelper* cur = &palettes[1];

  // What the analysis of the current tile found.
  int runs = 0;
  int singles = 0;
  int estimate = 0;  // body bytes of the chosen subencoding
  bool useRle = false;
  bool usePalette = false;
  bool reused = false;
  uint8_t subencoding = 0;
  uint8_t filterFlags = 0;
  const uint8_t* filtered = nullptr;  // bytes a filtered raw tile writes
  // Those bytes are one pixel, then zeros (a tile of one colour), which the
  // writer then writes as such.
  bool filteredSolid = false;
  // Set by xrleGatherTile32 for the next analysis, which clears them: the
  // pixels are masked already, their cost is made (plainCostMade), and
  // (transformMade) the colour-transformed candidate and its cost, and
  // (solidMade) the tile is one colour.
  bool gathered = false;
  bool plainCostMade = false;
  bool transformMade = false;
  bool solidMade = false;
  uint32_t plainCost = 0;
  uint32_t transformedCost = 0;
  // Index in the previous palette of each current colour, when reused.
  uint8_t reuseMap[XrlePaletteHelper::kMaxSize];

  // Palette-RLE bytes built during analysis: at most one per pixel.
  std::unique_ptr<uint8_t[]> rle;
  int rleEnd = 0;
  // Candidates of the filter: colour-transformed pixels, then the
  // predicted bytes.
  std::vector<uint8_t> transformed;
  std::vector<uint8_t> predicted;
  // predicted[predictedZeroFrom, predictedZeroEnd) holds zeros from a tile
  // of one colour: the next such tile need not write them again.
  size_t predictedZeroFrom = 0;
  size_t predictedZeroEnd = 0;
  // Per-pixel palette indexes for packed tiles, and the tile's bytes
  // before they go to the stream.
  std::unique_ptr<uint8_t[]> indexes;
  std::unique_ptr<uint8_t[]> out;
};

}  // namespace rfb
