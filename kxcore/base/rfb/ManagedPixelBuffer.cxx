#include "rfb/ManagedPixelBuffer.h"

#include <climits>
#include <cstring>

#include "plat/Exception.h"
#include "plat/ScopeExit.h"

namespace rfb {

ManagedPixelBuffer::ManagedPixelBuffer() = default;

ManagedPixelBuffer::ManagedPixelBuffer(const PixelFormat& pf_, const Rect& rect_,
                                       const ColourMap* cm) {
  checkSize(pf_, rect_.width(), rect_.height());
  pf = pf_;
  rect = rect_;
  colourMap = cm;
  fitMemory();
}

ManagedPixelBuffer::~ManagedPixelBuffer() {
  delete[] data;
}

int64_t ManagedPixelBuffer::bytesFor(const PixelFormat& pf, int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  return int64_t(w) * h * pf.bpp / 8;
}

void ManagedPixelBuffer::checkSize(const PixelFormat& pf, int w, int h) {
  PLAT_ASSERT(w >= 0 && h >= 0);
  // Sizes are counted in an int; a larger frame cannot be held.
  int64_t bytes = bytesFor(pf, w, h);
  if (bytes > INT_MAX) {
    throw plat::Exception(plat::kFmt, "Pixel buffer of %dx%d at %d bpp is too large (%lld bytes)",
                          w, h, int(pf.bpp), (long long)bytes);
  }
}

void ManagedPixelBuffer::fitMemory() {
  stride = rect.width();
  int64_t needed = sizeBytes();
  if (needed == 0) {
    delete[] data;
    data = nullptr;
    capacity_ = 0;
    return;
  }
  if (capacity_ >= needed) return;
  PLAT_ASSERT(Rect(RgnRect(rect)) == rect);
  uint8_t* block = new uint8_t[size_t(needed)];
  delete[] data;
  data = block;
  capacity_ = int(needed);
}

void ManagedPixelBuffer::setPF(const PixelFormat& newPF) {
  if (newPF == pf) return;
  checkSize(newPF, rect.width(), rect.height());
  pf = newPF;
  fitMemory();
  if (data) std::memset(data, 0, size_t(capacity_));
}

void ManagedPixelBuffer::setSize(int w, int h) {
  if (w == rect.width() && h == rect.height()) return;
  checkSize(pf, w, h);
  uint8_t* oldData = data;  // owned here until freed below
  Rect oldRect = rect;
  int oldCapacity = capacity_;
  data = nullptr;
  capacity_ = 0;
  rect = Rect(rect.tl, plat::Point(rect.tl.x + w, rect.tl.y + h));
  stride = w;
  int64_t needed = sizeBytes();
  if (needed > 0) {
    PLAT_ASSERT(Rect(RgnRect(rect)) == rect);
    // A failed allocation leaves the buffer as it was.
    plat::ScopeExit restore([&] {
      data = oldData;
      rect = oldRect;
      stride = oldRect.width();
      capacity_ = oldCapacity;
    });
    data = new uint8_t[size_t(needed)]();
    restore.dismiss();
    capacity_ = int(needed);
    if (keepContentOnResize && oldData) imageRect(oldRect, oldData, 0);
  }
  delete[] oldData;
}

void ManagedPixelBuffer::setBuffer(uint8_t* block, int capacity) {
  if (block != data) delete[] data;
  data = block;
  capacity_ = capacity;
  stride = rect.width();
  PLAT_ASSERT(capacity_ >= sizeBytes());
}

void ManagedPixelBuffer::setBuffer(uint8_t* block, int capacity, const Rect& r) {
  rect = r;
  setBuffer(block, capacity);
}

uint8_t* ManagedPixelBuffer::releaseBuffer() {
  uint8_t* block = data;
  data = nullptr;
  rect.br.x = rect.tl.x;
  stride = 0;
  capacity_ = 0;
  return block;
}

}  // namespace rfb
