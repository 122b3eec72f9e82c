#pragma once

#include <cstdint>
#include <vector>

#include "plat/Point.h"
#include "rfb/PixelBuffer.h"

namespace rfb {

class Cursor;

// A read-only view of another buffer with the cursor drawn over it; the
// source itself is never written. Reads that miss the cursor go straight to
// the source, reads that meet it are drawn into the scratch buffer, which
// the next such read overwrites. Lives no longer than the source, the cursor
// and the scratch buffer.
class CursorOverlayPixelBuffer : public PixelBuffer {
 public:
  // cursorPos: where the cursor's hotspot lies on the desktop.
  CursorOverlayPixelBuffer(PixelBuffer& source, Cursor& cursor, const plat::Point& cursorPos,
                           std::vector<uint8_t>& scratch);
  ~CursorOverlayPixelBuffer() override;
  CursorOverlayPixelBuffer(const CursorOverlayPixelBuffer&) = delete;
  CursorOverlayPixelBuffer& operator=(const CursorOverlayPixelBuffer&) = delete;

  void getImage(void* dst, const Rect& r, int dstStride) override;
  const uint8_t* getPixelsR(const Rect& r, int* stride) override;

  // The part of the buffer the cursor covers; empty when it lies outside.
  const Rect& overlayRect() const { return overlay_; }

 private:
  bool overlaps(const Rect& r) const;

  Cursor& cursor_;
  plat::Point cursorPos_;
  Rect overlay_;
  std::vector<uint8_t>& scratch_;
  PixelBuffer& source_;
};

}  // namespace rfb
