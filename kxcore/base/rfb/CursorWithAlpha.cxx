/*
 * Implements a cursor whose pixels carry premultiplied alpha. Drawing blends them over the target,
 * and cropping uses alpha to find the visible part. Conversion to a masked cursor undoes the
 * premultiplication and turns alpha into mask bits, while conversion to another alpha cursor keeps
 * the colours premultiplied.
 */
#include "rfb/CursorWithAlpha.h"

#include <algorithm>
#include <cstring>

#include "rfb/CursorWithMask.h"
#include "rfb/WritablePixelBuffer.h"
#include "rfb/impl/pixelAccess.h"

namespace rfb {

namespace {

PixelFormat littleEndian(const PixelFormat& pf) {
  PixelFormat p = pf;
  p.toLittleEndian();
  return p;
}

}  // namespace

CursorWithAlpha::CursorWithAlpha(const PixelFormat& pf, const Rect& rect) {
  // The format comes first because the size of the pixel block depends on it.
  image_.setPF(littleEndian(pf));
  placeImage(rect);
}

void CursorWithAlpha::draw(WritablePixelBuffer& pb, const plat::Point& p) {
  image_.blendInto(getRect().tl, pb, getRect().translate(p), blendOver);
}

std::unique_ptr<Cursor> CursorWithAlpha::clone() const {
  auto c = std::make_unique<CursorWithAlpha>(getPF(), getRect());
  c->alphaThreshold = alphaThreshold;
  // Format and rectangle are the same in both cursors, so the pixels can be copied as one block.
  if (image_.sizeBytes() > 0) {
    std::memcpy(c->image_.getData(), image_.getData(), size_t(image_.sizeBytes()));
  }
  return c;
}

bool CursorWithAlpha::equals(const Cursor& other) const {
  const CursorWithAlpha* o = dynamic_cast<const CursorWithAlpha*>(&other);
  // These checks come before the byte comparison because they guarantee equal sizes and layout.
  // The alpha threshold is not compared.
  if (!o || !(o->getPF() == getPF()) || o->getRect() != getRect()) return false;
  size_t n = size_t(image_.sizeBytes());
  return n == 0 || std::memcmp(o->image_.getData(), image_.getData(), n) == 0;
}

void CursorWithAlpha::crop() {
  // Puts the origin within the image, so that the box below, which grows from the origin, cannot
  // reach outside it.
  clampHotspot();
  const Rect r = getRect();
  // Starts empty at the hotspot, so the box always extends to it: a single visible pixel at (3, 2)
  // gives 0,0..4,3. With nothing visible it stays empty.
  Rect box(0, 0, 0, 0);
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      // Colour-mapped pixels are not tested for alpha and all count as visible.
      bool visible = true;
      if (getPF().trueColour) {
        Rgba c;
        getPF().rgbaFromPixel(pixelAt(x, y), c, nullptr);
        visible = c.alpha > 0;
      }
      if (!visible) continue;
      int px = r.tl.x + x, py = r.tl.y + y;
      box = Rect(std::min(box.tl.x, px), std::min(box.tl.y, py), std::max(box.br.x, px + 1),
                 std::max(box.br.y, py + 1));
    }
  }
  if (box == r) return;
  ManagedPixelBuffer cropped(getPF(), box, image_.getColourMap());
  int bytes = getPF().bpp / 8;
  for (int y = 0; y < box.height(); y++) {
    // Turns a row and column of the box into a position in the old image, as both rectangles are
    // relative to the hotspot.
    int sy = box.tl.y - r.tl.y + y, sx = box.tl.x - r.tl.x;
    std::memcpy(cropped.getData() + ptrdiff_t(y) * box.width() * bytes,
                image_.getData() + (ptrdiff_t(sy) * image_.getStride() + sx) * bytes,
                size_t(box.width()) * bytes);
  }
  int capacity = cropped.capacity();
  uint8_t* block = cropped.releaseBuffer();
  image_.setBuffer(block, capacity, box);
}

void CursorWithAlpha::toCursorWithMask(CursorWithMask& dest) const {
  dest.setRect(getRect());
  // Mask bits are only ever set below, so old ones have to be cleared first.
  if (dest.maskBytes() > 0) std::memset(dest.mask(), 0, dest.maskBytes());
  const PixelFormat& dpf = dest.getPF();
  const ColourMap* dcm = dest.image().getColourMap();
  int bytes = dpf.bpp / 8;
  ManagedPixelBuffer& out = dest.image();
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      Rgba c;
      getPF().rgbaFromPixel(pixelAt(x, y), c, image_.getColourMap());
      int a = c.alpha;
      // Premultiplied colours should not exceed alpha; clamp those that do.
      auto unpremultiply = [a](int v) { return a == 0 ? 0 : std::min(255, (v * 255 + a / 2) / a); };
      Rgba plain(unpremultiply(c.red), unpremultiply(c.green), unpremultiply(c.blue), a);
      uint8_t* p = out.getData() + (ptrdiff_t(y) * out.getStride() + x) * bytes;
      impl::storePixel(p, bytes, dpf.pixelFromRgba(plain, dcm));
      // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1 of the row.
      if (a > alphaThreshold)
        dest.mask()[size_t(y) * dest.maskStride() + x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
}

void CursorWithAlpha::toCursorWithAlpha(CursorWithAlpha& dest) const {
  // Copying onto itself would be pointless and would give memcpy overlapping blocks.
  if (&dest == this) return;
  dest.setRect(getRect());
  ManagedPixelBuffer& out = dest.image();
  // Equal formats allow a plain block copy, since setRect() has given both images the same size;
  // otherwise each pixel is converted through Rgba.
  if (dest.getPF() == getPF()) {
    if (image_.sizeBytes() > 0) {
      std::memcpy(out.getData(), image_.getData(), size_t(image_.sizeBytes()));
    }
    return;
  }
  const PixelFormat& dpf = dest.getPF();
  int bytes = dpf.bpp / 8;
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      Rgba c;
      getPF().rgbaFromPixel(pixelAt(x, y), c, image_.getColourMap());
      uint8_t* p = out.getData() + (ptrdiff_t(y) * out.getStride() + x) * bytes;
      impl::storePixel(p, bytes, dpf.pixelFromRgba(c, out.getColourMap()));
    }
  }
}

}  // namespace rfb
