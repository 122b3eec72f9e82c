#pragma once

#include <span>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/ZlibOutStream.h"
#include "rfb/RgnRect.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleCoder.h"

namespace rfb {

// Encoding 16: 64 x 64 tiles through one zlib stream that lives as long as
// the encoder; the peer keeps one inflater for the connection. Generation 3
// puts a u32 length before each rectangle's data. With "MiniUpdates" an
// update stops at the "MiniUpdateSize" budget: a rectangle is cut at a tile
// row or tile and the compressor rolled back to the cut.
class ZRLEEncoder : public Encoder, public XrleCallback {
 public:
  // resetPerRect: palettes forgotten at each rectangle. alwaysLengthPrefix:
  // the u32 length on every generation (JRLE's ZRLE runs).
  ZRLEEncoder(EncoderCallback* writer, int encoding, bool resetPerRect = true,
              bool alwaysLengthPrefix = false);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  // Size-limited when "MiniUpdates" is on: boxes beyond the budget are
  // announced empty and taken out of *sent, and so is the cut-off part of
  // the box that reached it. "MiniUpdateSize is too small" when not even
  // the first tile of the first box fits.
  bool writeRects(const Region& region, PixelBuffer& pb, PixelBuffer& nativePb,
                  Region* sent) override;
  bool writeRect(const Rect& rect, PixelBuffer& pb, PixelBuffer& nativePb) override;
  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Restarts the zlib stream: the next rectangle begins with a zlib header.
  void reset() override;

  void resetPalettes() { coder.resetPalettes(); }

  void startRow() override;
  void startTile() override;
  void endTile() override;
  void endRow() override;

 private:
  // One rectangle, its header written here (withRectHeader) or its body
  // into os. limit > 0 bounds the compressed bytes; *done receives the part
  // written. True when all of rect was written.
  bool encode(const Rect& rect, rdr::OutStream* os, PixelBuffer& pb, int limit, Rect* done,
              bool withRectHeader);
  // Cuts mem back to pos, a point right after a sync flush, and restarts
  // the compressor so that it continues the peer's stream from there.
  void rollBack(int pos);

  int rowStart = 0;   // mem's length when the current tile row began
  int tileStart = 0;  // the same for the current tile
  int rowIndex = 0;   // of the current tile row within the rectangle
  int tileIndex = 0;  // of the current tile within its row
  bool flushAfterRow = false;
  bool flushAfterTile = false;
  rdr::ZlibOutStream zlib;
  rdr::MemOutStream mem;
  XrleCoder coder;
  bool lengthPrefix;
  bool fresh = true;  // nothing of the current zlib stream has been sent
  std::vector<RgnRect> boxes;
};

}  // namespace rfb
