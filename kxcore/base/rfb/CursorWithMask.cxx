#include "rfb/CursorWithMask.h"

#include <algorithm>
#include <cstring>

#include "rfb/CursorWithAlpha.h"
#include "rfb/WritablePixelBuffer.h"
#include "rfb/impl/pixelAccess.h"

namespace rfb {

namespace {

void setBit(uint8_t* row, int x) {
  row[x / 8] |= uint8_t(0x80 >> (x & 7));
}

// Clears the bits past the last column of each row.
void clearPadding(uint8_t* mask, int w, int h) {
  if (w % 8 == 0) return;
  int stride = (w + 7) / 8;
  uint8_t keep = uint8_t(0xff << (8 - w % 8));
  for (int y = 0; y < h; y++)
    mask[size_t(y) * stride + stride - 1] &= keep;
}

}  // namespace

CursorWithMask::CursorWithMask() = default;

CursorWithMask::CursorWithMask(const PixelFormat& pf, const Rect& rect, const ColourMap* cm) {
  image_.setPF(pf);
  image_.setColourMap(cm);
  setRect(rect);
}

void CursorWithMask::growMask() {
  size_t needed = maskBytes();
  if (needed <= maskCapacity_) return;
  // Zeroed, so that unused bits compare equal.
  std::unique_ptr<uint8_t[]> grown(new uint8_t[needed]());
  if (maskCapacity_ > 0) std::memcpy(grown.get(), mask_.get(), maskCapacity_);
  mask_ = std::move(grown);
  maskCapacity_ = needed;
}

void CursorWithMask::setRect(const Rect& r) {
  placeImage(r);
  growMask();
}

void CursorWithMask::draw(WritablePixelBuffer& pb, const plat::Point& p) {
  if (pb.getPF() == getPF()) {
    pb.maskRect(getRect().translate(p), image_.getData(), mask_.get(), 0, 0, 0);
    return;
  }
  CursorWithMask converted(pb.getPF(), Rect(), pb.getColourMap());
  toCursorWithMask(converted);
  converted.draw(pb, p);
}

std::unique_ptr<Cursor> CursorWithMask::clone() const {
  auto c = std::make_unique<CursorWithMask>(getPF(), getRect(), image_.getColourMap());
  if (image_.sizeBytes() > 0) {
    std::memcpy(c->image_.getData(), image_.getData(), size_t(image_.sizeBytes()));
  }
  if (maskBytes() > 0) std::memcpy(c->mask_.get(), mask_.get(), maskBytes());
  return c;
}

bool CursorWithMask::equals(const Cursor& other) const {
  const CursorWithMask* o = dynamic_cast<const CursorWithMask*>(&other);
  if (!o || o->getRect() != getRect()) return false;
  if (maskBytes() > 0 && std::memcmp(o->mask_.get(), mask_.get(), maskBytes()) != 0) return false;
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      if (isVisible(x, y) && pixelAt(x, y) != o->pixelAt(x, y)) return false;
    }
  }
  return true;
}

std::unique_ptr<uint8_t[]> CursorWithMask::getBitmap(Rgb* colour0, Rgb* colour1) const {
  std::unique_ptr<uint8_t[]> bitmap(new uint8_t[std::max<size_t>(maskBytes(), 1)]());
  bool have0 = false, have1 = false;
  uint32_t c0 = 0, c1 = 0;
  for (int y = 0; y < height(); y++) {
    uint8_t* row = bitmap.get() + size_t(y) * maskStride();
    for (int x = 0; x < width(); x++) {
      if (!isVisible(x, y)) continue;
      uint32_t v = pixelAt(x, y);
      if (!have0) {
        c0 = v;
        have0 = true;
      } else if (v != c0) {
        if (!have1) {
          c1 = v;
          have1 = true;
        } else if (v != c1) {
          return nullptr;
        }
        setBit(row, x);
      }
    }
  }
  Rgba a, b;
  getPF().rgbaFromPixel(c0, a, image_.getColourMap());
  getPF().rgbaFromPixel(have1 ? c1 : c0, b, image_.getColourMap());
  if (colour0) *colour0 = a;
  if (colour1) *colour1 = b;
  return bitmap;
}

void CursorWithMask::crop() {
  clampHotspot();
  const Rect r = getRect();
  // Starting from the empty box at the origin keeps the hotspot reachable.
  Rect box(0, 0, 0, 0);
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      if (!isVisible(x, y)) continue;
      int px = r.tl.x + x, py = r.tl.y + y;
      box = Rect(std::min(box.tl.x, px), std::min(box.tl.y, py), std::max(box.br.x, px + 1),
                 std::max(box.br.y, py + 1));
    }
  }
  if (box == r) return;

  ManagedPixelBuffer cropped(getPF(), box, image_.getColourMap());
  int bw = box.width(), bh = box.height();
  int stride = (bw + 7) / 8;
  std::unique_ptr<uint8_t[]> newMask(new uint8_t[std::max(size_t(stride) * bh, size_t(1))]());
  int bytes = getPF().bpp / 8;
  for (int y = 0; y < bh; y++) {
    int sy = box.tl.y - r.tl.y + y;
    int sx0 = box.tl.x - r.tl.x;
    std::memcpy(cropped.getData() + ptrdiff_t(y) * bw * bytes,
                image_.getData() + (ptrdiff_t(sy) * image_.getStride() + sx0) * bytes,
                size_t(bw) * bytes);
    for (int x = 0; x < bw; x++) {
      if (isVisible(sx0 + x, sy)) setBit(newMask.get() + size_t(y) * stride, x);
    }
  }
  int capacity = cropped.capacity();
  uint8_t* block = cropped.releaseBuffer();
  image_.setBuffer(block, capacity, box);
  mask_ = std::move(newMask);
  maskCapacity_ = std::max(size_t(stride) * bh, size_t(1));
}

void CursorWithMask::toCursorWithMask(CursorWithMask& dest) const {
  if (&dest == this) return;
  dest.setRect(getRect());
  const PixelFormat& dpf = dest.getPF();
  const ColourMap* dcm = dest.image_.getColourMap();
  if (dpf == getPF() && dcm == image_.getColourMap()) {
    if (image_.sizeBytes() > 0) {
      std::memcpy(dest.image_.getData(), image_.getData(), size_t(image_.sizeBytes()));
    }
  } else {
    for (int y = 0; y < height(); y++) {
      for (int x = 0; x < width(); x++) {
        Rgba c;
        getPF().rgbaFromPixel(pixelAt(x, y), c, image_.getColourMap());
        dest.setPixelAt(x, y, dpf.pixelFromRgba(c, dcm));
      }
    }
  }
  if (maskBytes() > 0) std::memcpy(dest.mask_.get(), mask_.get(), maskBytes());
}

void CursorWithMask::toCursorWithAlpha(CursorWithAlpha& dest) const {
  dest.setRect(getRect());
  ManagedPixelBuffer& out = dest.image();
  if (out.sizeBytes() > 0) std::memset(out.getData(), 0, size_t(out.sizeBytes()));
  const PixelFormat& dpf = dest.getPF();
  int bytes = dpf.bpp / 8;
  for (int y = 0; y < height(); y++) {
    for (int x = 0; x < width(); x++) {
      if (!isVisible(x, y)) continue;
      Rgba c;
      getPF().rgbaFromPixel(pixelAt(x, y), c, image_.getColourMap());
      c.alpha = 255;
      uint8_t* p = out.getData() + (ptrdiff_t(y) * out.getStride() + x) * bytes;
      impl::storePixel(p, bytes, dpf.pixelFromRgba(c, out.getColourMap()));
    }
  }
}

void CursorWithMask::addOutline(uint32_t pixel) {
  CursorWithMask outlined(getPF(), getRect(), image_.getColourMap());
  outlined.image_.fillRect(getRect(), pixel);
  draw(outlined.image_, plat::Point(0, 0));

  int stride = maskStride(), h = height();
  std::unique_ptr<uint8_t[]> grown(new uint8_t[std::max(maskBytes(), size_t(1))]());
  const uint8_t* m = mask_.get();
  for (int y = 0; y < h; y++) {
    for (int i = 0; i < stride; i++) {
      size_t at = size_t(y) * stride + i;
      unsigned b = m[at];
      unsigned v = b | (b << 1) | (b >> 1);
      if (i > 0) v |= (m[at - 1] & 1u) << 7;
      if (i + 1 < stride) v |= m[at + 1] >> 7;
      if (y > 0) v |= m[at - stride];
      if (y + 1 < h) v |= m[at + stride];
      grown[at] = uint8_t(v);
    }
  }
  // The outline stops at the image's edge.
  clearPadding(grown.get(), width(), h);

  int capacity = outlined.image_.capacity();
  uint8_t* block = outlined.image_.releaseBuffer();
  image_.setBuffer(block, capacity, getRect());
  mask_ = std::move(grown);
  maskCapacity_ = std::max(maskBytes(), size_t(1));
}

namespace {

void drawDot(CursorWithMask& dot) {
  for (int y = 0; y < 5; y++) {
    dot.mask()[y] = 0xF8;
    for (int x = 0; x < 5; x++) {
      bool border = x == 0 || y == 0 || x == 4 || y == 4;
      dot.image().setPixel(plat::Point(x - 2, y - 2), border ? 7 : 0);
    }
  }
}

}  // namespace

CursorWithMask& dotCursor() {
  static CursorWithMask dot(PixelFormat::rgb111(), Rect(-2, -2, 3, 3));
  static const bool drawn = (drawDot(dot), true);
  (void)drawn;
  return dot;
}

CursorWithMask& emptyCursor() {
  static CursorWithMask empty(PixelFormat::rgb111(), Rect(0, 0, 1, 1));
  empty.image().setPixel(plat::Point(0, 0), 0);
  empty.mask()[0] = 0;
  return empty;
}

}  // namespace rfb
