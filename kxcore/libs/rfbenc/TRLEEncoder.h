#pragma once

#include "rfbenc/Encoder.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleCoder.h"

namespace rfb {

// Encoding 15: 16 x 16 tiles straight into the rectangle body; a tile may
// reuse the palette of an earlier tile of the same rectangle.
class TRLEEncoder : public Encoder, public XrleCallback {
 public:
  TRLEEncoder(EncoderCallback* writer, int encoding);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Each rectangle stands alone.
  std::string shareKey() const override { return "trle"; }
  std::unique_ptr<Encoder> twin(EncoderCallback* writer) const override {
    return create(writer, encoding);
  }
  void reset() override;

 private:
  XrleCoder coder;
};

}  // namespace rfb
