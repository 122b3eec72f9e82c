#pragma once

#include "rfbenc/Encoder.h"

namespace rfb {

// Encoding 0: the rectangle's pixels row by row, in the viewer's format as
// the translated buffer holds them. No state between rectangles.
class RawEncoder : public Encoder {
 public:
  RawEncoder(EncoderCallback* writer, int encoding);
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // Each rectangle stands alone.
  std::string shareKey() const override { return "raw"; }
  std::unique_ptr<Encoder> twin(EncoderCallback* writer) const override {
    return create(writer, encoding);
  }
  // Rows read from frame's memory go to the stream by reference.
  void shareFrom(std::shared_ptr<PixelBuffer> frame) override { frame_ = std::move(frame); }

 private:
  std::shared_ptr<PixelBuffer> frame_;
};

}  // namespace rfb
