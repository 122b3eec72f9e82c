#include "rfbenc/XrleTileState.h"

namespace rfb {

XrleTileState::XrleTileState(int tileSize) {
  const int n = tileSize * tileSize;
  rle.reset(new uint8_t[size_t(n)]);
  indexes.reset(new uint8_t[size_t(n)]);
  // The largest tile body: plain RLE of single pixels of 4 bytes (5 bytes a
  // pixel, plus the 255s of long runs), or a full palette with its indexes.
  out.reset(new uint8_t[size_t(5 * n + n / 255 + 4 * XrlePaletteHelper::kMaxSize + 16)]);
}

}  // namespace rfb
