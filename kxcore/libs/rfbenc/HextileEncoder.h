#pragma once

#include "rfbenc/Encoder.h"

namespace rfb {

// Encoding 5: 16 x 16 tiles, each raw or as a background with
// subrectangles. The background and foreground carry over from tile to tile
// within one rectangle only, so there is no state between rectangles.
class HextileEncoder : public Encoder {
 public:
  HextileEncoder(EncoderCallback* writer, int encoding);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  // Pixels of 8, 16 or 32 bits; any other size writes nothing.
  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Each rectangle stands alone.
  std::string shareKey() const override { return "hextile"; }
  std::unique_ptr<Encoder> twin(EncoderCallback* writer) const override {
    return create(writer, encoding);
  }
};

}  // namespace rfb
