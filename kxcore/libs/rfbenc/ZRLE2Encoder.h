#pragma once

#include "rdr/MemOutStream.h"
#include "rdr/ZstdOutStream.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleCoder.h"

namespace rfb {

// Encoding 24: 64 x 64 raw tiles after the prediction filter, through one
// zstd stream that lives as long as the encoder; the peer keeps one
// decompressor for the connection. Generation 3 puts a u32 length before
// each rectangle's data.
class ZRLE2Encoder : public Encoder, public XrleCallback {
 public:
  ZRLE2Encoder(EncoderCallback* writer, int encoding);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Restarts the zstd stream: the next rectangle begins a new frame.
  void reset() override;

 private:
  // The tiles through zstd into target, ending with a block flush.
  void encodeInto(const Rect& rect, rdr::OutStream& target, PixelBuffer& pb);

  int configuredLevel;  // "ZstdLevel" at creation; 0 chooses by pixel size
  int currentLevel;
  rdr::ZstdOutStream zstd;
  rdr::MemOutStream mem;
  XrleCoder coder;
  bool lengthPrefix;
};

}  // namespace rfb
