/*
 * Shows a source buffer with the cursor on top without writing to the source. The constructor
 * works out once which part the cursor covers, and each read is tested against it. Reads that meet
 * the cursor copy the source pixels first and then draw the cursor over the copy.
 */
#include "rfb/CursorOverlayPixelBuffer.h"

#include <algorithm>
#include <cstddef>

#include "rfb/Cursor.h"
#include "rfb/FullFramePixelBuffer.h"

namespace rfb {

CursorOverlayPixelBuffer::CursorOverlayPixelBuffer(PixelBuffer& source, Cursor& cursor,
                                                   const plat::Point& cursorPos,
                                                   std::vector<uint8_t>& scratch)
    : PixelBuffer(source.getPF(), source.getRect(), source.getColourMap()),
      cursor_(cursor),
      cursorPos_(cursorPos),
      scratch_(scratch),
      source_(source) {
  const Rect placed = cursor.getRect().translate(cursorPos);
  overlay_.tl.x = std::max(rect.tl.x, placed.tl.x);
  overlay_.br.x = std::min(rect.br.x, placed.br.x);
  overlay_.tl.y = std::max(rect.tl.y, placed.tl.y);
  overlay_.br.y = std::min(rect.br.y, placed.br.y);
  // Without an overlap the corners come out crossed; pulling the top-left back makes the rectangle
  // empty. For a buffer 0..100 and a cursor 120..136, tl.x goes from 120 to 100.
  if (overlay_.tl.x > overlay_.br.x) overlay_.tl.x = overlay_.br.x;
  if (overlay_.tl.y > overlay_.br.y) overlay_.tl.y = overlay_.br.y;
}

CursorOverlayPixelBuffer::~CursorOverlayPixelBuffer() = default;

bool CursorOverlayPixelBuffer::overlaps(const Rect& r) const {
  return !overlay_.isEmpty() && !r.intersect(overlay_).isEmpty();
}

void CursorOverlayPixelBuffer::getImage(void* dst, const Rect& r, int dstStride) {
  source_.getImage(dst, r, dstStride);
  if (!overlaps(r)) return;
  // The destination seen as a frame at r, so that the cursor's own drawing
  // clips to what was asked for.
  FullFramePixelBuffer view(pf, r, colourMap, static_cast<uint8_t*>(dst), dstStride);
  cursor_.draw(view, cursorPos_);
}

const uint8_t* CursorOverlayPixelBuffer::getPixelsR(const Rect& r, int* stride) {
  if (!overlaps(r)) return source_.getPixelsR(r, stride);
  // Widened before multiplying, so that a large rectangle does not overflow int.
  const size_t need = size_t(r.width()) * size_t(r.height()) * size_t(pf.bpp / 8);
  // Replaced, not grown: the old pixels are of no use.
  if (scratch_.size() < need) std::vector<uint8_t>(need).swap(scratch_);
  // Stride 0 stands for rows without gaps, matching the width reported as stride.
  getImage(scratch_.data(), r, 0);
  *stride = r.width();
  return scratch_.data();
}

}  // namespace rfb
