#include "rfbenc/XrleCoder.h"

#include <algorithm>
#include <cstdint>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/XrleEncodeTile.h"
#include "rfbenc/XrleFilterTile.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

// A component's bits in the pixel value, without overflow for any maximum
// and shift a viewer may send.
uint64_t place(unsigned max, unsigned shift) {
  if (shift >= 64) return max ? ~uint64_t(0) : 0;
  return uint64_t(max) << shift;
}

}  // namespace

XrleCoder::XrleCoder(EncoderCallback* writer_, XrleCallback* hooks_, int tileSize_,
                     bool reuseAllowed_, bool resetPerRect_, bool filter_)
    : writer(writer_),
      hooks(hooks_ ? hooks_ : &defaultHooks),
      tileSize(tileSize_),
      reuseAllowed(reuseAllowed_),
      resetPerRect(resetPerRect_),
      state(tileSize_) {
  state.filter = filter_;
  resetPalettes();
}

CpixelKind XrleCoder::cpixelKind(const PixelFormat& pf, int protocolMajor) {
  switch (pf.bpp) {
    case 8:
      return CpixelKind::Bits8;
    case 16:
      return CpixelKind::Bits16;
    case 32:
      break;
    default:
      return CpixelKind::None;
  }
  uint64_t mask = place(pf.redMax, pf.redShift) | place(pf.greenMax, pf.greenShift) |
                  place(pf.blueMax, pf.blueShift);
  if (protocolMajor <= 3) {
    // A 3.x viewer expects 3-byte CPIXELs only for true colour of depth 24
    // or less, with red, green and blue inside the low or high three bytes.
    if (!pf.trueColour || pf.depth > 24) return CpixelKind::Bits32;
  } else {
    mask |= place(pf.alphaMax, pf.alphaShift);
  }
  // Bits beyond the pixel: only the whole pixel is sure to be lossless.
  if (mask > 0xFFFFFFFFu) return CpixelKind::Bits32;
  if (mask > 0xFFFFFF) {
    if (mask & 0xFF) return CpixelKind::Bits32;
    // The most significant three bytes.
    return pf.bigEndian ? CpixelKind::Low24 : CpixelKind::High24;
  }
  // The least significant three bytes; a colour in bits 8..23 fits either
  // way and goes as the first three bytes in memory.
  return pf.bigEndian && (mask & 0xFF) ? CpixelKind::High24 : CpixelKind::Low24;
}

int XrleCoder::cpixelSize(CpixelKind kind) {
  switch (kind) {
    case CpixelKind::Bits8:
      return 1;
    case CpixelKind::Bits16:
      return 2;
    case CpixelKind::Bits32:
      return 4;
    case CpixelKind::Low24:
    case CpixelKind::High24:
      return 3;
    case CpixelKind::None:
      break;
  }
  return 0;
}

bool XrleCoder::prepare(const PixelFormat& pf) {
  state.kind = cpixelKind(pf, writer->protocolMajor());
  state.cp = cpixelSize(state.kind);
  if (state.kind == CpixelKind::None) return false;

  state.redIndex = state.greenIndex = state.blueIndex = state.spareIndex = -1;
  if (state.filter && pf.bpp == 32 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255) {
    const int shifts[3] = {pf.redShift, pf.greenShift, pf.blueShift};
    int at[3];
    bool known = true;
    for (int i = 0; i < 3; i++) {
      known = known && shifts[i] % 8 == 0 && shifts[i] <= 24;
      at[i] = pf.bigEndian ? 3 - shifts[i] / 8 : shifts[i] / 8;
    }
    if (known && at[0] != at[1] && at[0] != at[2] && at[1] != at[2]) {
      state.redIndex = at[0];
      state.greenIndex = at[1];
      state.blueIndex = at[2];
      state.spareIndex = 6 - at[0] - at[1] - at[2];
    }
  }
  return true;
}

void XrleCoder::encodeRect(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb) {
  checkRectInside(rect, pb);
  if (resetPerRect) resetPalettes();
  if (rect.isEmpty() || !prepare(pb.getPF())) return;
  const int bytesPerPixel = pb.getPF().bpp / 8;
  state.pixels = writer->getImageBuf(bytesPerPixel, tileSize * tileSize + 1, 0, nullptr);

  // Filtered 4-byte tiles are read straight from the buffer a row of tiles
  // at a time, masked and colour-transformed in the same pass.
  const bool direct = state.filter && bytesPerPixel == 4;
  const uint32_t spareMask = xrleSpareMask(state.kind);

  for (int ty = rect.tl.y; ty < rect.br.y; ty += tileSize) {
    const int th = std::min(tileSize, rect.br.y - ty);
    const uint8_t* band = nullptr;
    int stride = 0;
    if (direct) band = pb.getPixelsR(Rect(rect.tl.x, ty, rect.br.x, ty + th), &stride);
    hooks->startRow();
    for (int tx = rect.tl.x; tx < rect.br.x; tx += tileSize) {
      const int tw = std::min(tileSize, rect.br.x - tx);
      if (direct)
        xrleGatherTile32(state, band + size_t(tx - rect.tl.x) * 4, stride, tw, th, spareMask);
      else
        pb.getImage(state.pixels, Rect(tx, ty, tx + tw, ty + th), 0);
      hooks->startTile();
      xrleAnalyseTile(state, tw, th);
      if (hooks->wantTile()) xrleWriteTile(state, tw, th, os);
      hooks->endTile();
    }
    hooks->endRow();
  }
}

void XrleCoder::resetPalettes() {
  state.reuseAllowed = reuseAllowed;
  state.reused = false;
  state.prev->clear();
  state.cur->clear();
}

int XrleCoder::analyseTile(uint8_t* pixels, int w, int h, const PixelFormat& pf) {
  PLAT_ASSERT(w > 0 && h > 0 && w <= tileSize && h <= tileSize);
  if (!prepare(pf)) return 0;
  state.pixels = pixels;
  xrleAnalyseTile(state, w, h);
  return state.estimate;
}

}  // namespace rfb
