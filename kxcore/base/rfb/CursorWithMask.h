#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rfb/Cursor.h"

namespace rfb {

class ColourMap;

// An image with a one-bit shape mask: ((w + 7) / 8) bytes a row, the most
// significant bit the leftmost pixel; a set bit makes the pixel visible.
class CursorWithMask : public Cursor {
 public:
  CursorWithMask();
  CursorWithMask(const PixelFormat& pf, const Rect& rect, const ColourMap* cm = nullptr);

  void draw(WritablePixelBuffer& pb, const plat::Point& p) override;
  std::unique_ptr<Cursor> clone() const override;
  bool equals(const Cursor& other) const override;
  std::unique_ptr<uint8_t[]> getBitmap(Rgb* colour0, Rgb* colour1) const override;
  void crop() override;
  void toCursorWithMask(CursorWithMask& dest) const override;
  void toCursorWithAlpha(CursorWithAlpha& dest) const override;

  // Moves and resizes the image; the mask storage grows to fit and never
  // shrinks, its new bytes are not cleared.
  void setRect(const Rect& r);
  uint8_t* mask() { return mask_.get(); }
  const uint8_t* mask() const { return mask_.get(); }
  int maskStride() const { return (width() + 7) / 8; }
  size_t maskBytes() const { return size_t(maskStride()) * size_t(height()); }
  bool isVisible(int x, int y) const {
    return (mask_[size_t(y) * maskStride() + size_t(x) / 8] & (0x80 >> (x & 7))) != 0;
  }

  // Makes every pixel beside a visible one (not diagonally) visible in the
  // given value; the rectangle and hotspot stay.
  void addOutline(uint32_t pixel);

 private:
  void growMask();

  std::unique_ptr<uint8_t[]> mask_;
  size_t maskCapacity_ = 0;
};

// A 5 x 5 dot, white border on black, hotspot in the centre (rgb111).
CursorWithMask& dotCursor();
// An invisible 1 x 1 cursor (rgb111), made invisible again on every call.
CursorWithMask& emptyCursor();

}  // namespace rfb
