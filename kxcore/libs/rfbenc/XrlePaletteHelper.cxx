/*
 * Empties the palette's hash: wholly at construction, then just the used slots between tiles.
 */
#include "rfbenc/XrlePaletteHelper.h"

#include <cstring>

namespace rfb {

XrlePaletteHelper::XrlePaletteHelper() {
  memset(hash, kEmpty, sizeof(hash));
}

void XrlePaletteHelper::clear() {
  // insert counts size past 127, but slots ends there.
  const int used = size < kMaxSize ? size : kMaxSize;
  for (int i = 0; i < used; i++)
    hash[slots[i]] = kEmpty;
  size = 0;
}

}  // namespace rfb
