#pragma once

#include <cstdint>
#include <memory>

#include "rfb/Cursor.h"

namespace rfb {

// An image with per-pixel alpha premultiplied into its colours.
class CursorWithAlpha : public Cursor {
 public:
  // Keeps the little-endian form of pf.
  CursorWithAlpha(const PixelFormat& pf, const Rect& rect);

  void draw(WritablePixelBuffer& pb, const plat::Point& p) override;
  std::unique_ptr<Cursor> clone() const override;
  bool equals(const Cursor& other) const override;
  // Alpha cursors are not reduced to bitmaps.
  std::unique_ptr<uint8_t[]> getBitmap(Rgb*, Rgb*) const override { return nullptr; }
  void crop() override;
  void toCursorWithMask(CursorWithMask& dest) const override;
  void toCursorWithAlpha(CursorWithAlpha& dest) const override;

  void setRect(const Rect& r) { placeImage(r); }

  // Pixels whose alpha is above it are visible in a mask cursor.
  uint16_t alphaThreshold = 128;
};

}  // namespace rfb
