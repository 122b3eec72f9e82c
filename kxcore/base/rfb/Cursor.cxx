/*
 * Holds the image handling that cursor kinds share: placement, pixel access and keeping the
 * hotspot inside.
 */
#include "rfb/Cursor.h"

#include <algorithm>

#include "rfb/impl/pixelAccess.h"

namespace rfb {

Cursor::~Cursor() = default;

void Cursor::placeImage(const Rect& r) {
  image_.setSize(r.width(), r.height());
  int capacity = image_.capacity();
  // Taking the block out and putting it back changes the position without copying pixels.
  uint8_t* block = image_.releaseBuffer();
  image_.setBuffer(block, capacity, r);
}

uint32_t Cursor::pixelAt(int x, int y) const {
  int bytes = getPF().bpp / 8;
  const uint8_t* p = image_.getData() + (ptrdiff_t(y) * image_.getStride() + x) * bytes;
  return impl::loadPixel(p, bytes);
}

void Cursor::setPixelAt(int x, int y, uint32_t v) {
  int bytes = getPF().bpp / 8;
  uint8_t* p = image_.getData() + (ptrdiff_t(y) * image_.getStride() + x) * bytes;
  impl::storePixel(p, bytes, v);
}

void Cursor::clampHotspot() {
  const Rect& r = getRect();
  int w = r.width(), h = r.height();
  // The hotspot is minus the top-left corner: with tl.x = 3 it would be -3, so it becomes 0 and
  // the image moves to start there.
  int hx = std::clamp(-r.tl.x, 0, std::max(w - 1, 0));
  int hy = std::clamp(-r.tl.y, 0, std::max(h - 1, 0));
  Rect moved(-hx, -hy, -hx + w, -hy + h);
  if (moved == r) return;
  int capacity = image_.capacity();
  uint8_t* block = image_.releaseBuffer();
  image_.setBuffer(block, capacity, moved);
}

}  // namespace rfb
