#pragma once

#include "rdr/MemOutStream.h"
#include "rdr/ZstdOutStream.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/XrleTileState.h"

namespace rfb {

// Encoding 24: 64 x 64 raw tiles after the prediction filter, through one
// zstd stream that lives as long as the encoder; the peer keeps one
// decompressor for the connection. Generation 3 puts a u32 length before
// each rectangle's data.
class ZRLE2Encoder : public Encoder, public XrleCallback {
 public:
  ZRLE2Encoder(EncoderCallback* writer, int encoding);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  // Input bytes the zstd stream gathers before each compress call: small
  // enough to stay in the nearest cache beside the tile buffers while the
  // tiles are written and zstd copies them in (16 KiB measured slower on
  // text and page frames, as did larger buffers; the bytes are the same).
  static constexpr int kZstdInputBytes = 4096;

  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Restarts the zstd stream: the next rectangle begins a new frame.
  void reset() override;

 private:
  // The tiles through zstd into target, ending with a block flush.
  void encodeInto(const Rect& rect, rdr::OutStream& target, PixelBuffer& pb);
  // The tiles of 4-byte pixels, each read straight from pb's rows: a tile
  // whose pixels mostly repeat their left neighbour goes without a
  // predictor, so that zstd finds its repeats (the same glyph or widget
  // elsewhere) byte for byte, which a predictor chosen per tile breaks.
  // Other tiles take the prediction filter's choice.
  void encodeTiles32(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb);

  int configuredLevel;  // "ZstdLevel" at creation; 0 chooses by pixel size
  int currentLevel;
  rdr::ZstdOutStream zstd;
  rdr::MemOutStream mem;
  XrleCoder coder;      // tiles of 1- and 2-byte pixels
  XrleTileState tiles;  // tiles of 4-byte pixels
  bool lengthPrefix;
};

}  // namespace rfb
