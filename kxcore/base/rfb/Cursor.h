#pragma once

#include <cstdint>
#include <memory>

#include "plat/Point.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Rgb.h"

namespace rfb {

class CursorWithAlpha;
class CursorWithMask;
class WritablePixelBuffer;

// A pointer image placed relative to its hotspot: the hotspot is the origin,
// so a w x h image with hotspot (hx, hy) covers -hx..w - hx and -hy..h - hy.
class Cursor {
 public:
  virtual ~Cursor();

  // Draws the cursor with its hotspot on p; what falls outside is skipped.
  virtual void draw(WritablePixelBuffer& pb, const plat::Point& p) = 0;
  virtual std::unique_ptr<Cursor> clone() const = 0;
  virtual bool equals(const Cursor& other) const = 0;
  // A cursor of at most two visible colours as a bitmap laid out like a
  // mask: 1 bits for the second colour met in scan order. Null for a third
  // colour and for cursors that cannot answer.
  virtual std::unique_ptr<uint8_t[]> getBitmap(Rgb* colour0, Rgb* colour1) const = 0;
  // Trims the image to its visible part, keeping the hotspot inside.
  virtual void crop() = 0;
  virtual void toCursorWithMask(CursorWithMask& dest) const = 0;
  virtual void toCursorWithAlpha(CursorWithAlpha& dest) const = 0;

  const ManagedPixelBuffer& image() const { return image_; }
  ManagedPixelBuffer& image() { return image_; }
  const PixelFormat& getPF() const { return image_.getPF(); }
  const Rect& getRect() const { return image_.getRect(); }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  plat::Point hotspot() const { return plat::Point(-getRect().tl.x, -getRect().tl.y); }

 protected:
  Cursor() = default;
  // Moves and resizes the image; the pixels are cleared when the size
  // changes.
  void placeImage(const Rect& r);
  // The value of pixel (x, y) of the image, counted from its top-left.
  uint32_t pixelAt(int x, int y) const;
  void setPixelAt(int x, int y, uint32_t v);
  // Moves the hotspot into the image (crop's first step).
  void clampHotspot();

  ManagedPixelBuffer image_;
};

}  // namespace rfb
