#include "rfbenc/RawEncoder.h"

#include <cstddef>
#include <cstdint>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

RawEncoder::RawEncoder(EncoderCallback* writer_, int encoding_) : Encoder(writer_, encoding_) {}

std::unique_ptr<Encoder> RawEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new RawEncoder(writer, encoding));
}

void RawEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                               PixelBuffer&) {
  checkRectInside(rect, pb);
  if (rect.isEmpty()) return;
  const int64_t rowBytes = int64_t(rect.width()) * (pb.getPF().bpp / 8);
  if (rowBytes > INT32_MAX) throw plat::Exception("Raw: rectangle row too long");
  for (int y = rect.tl.y; y < rect.br.y; y++) {
    int stride = 0;
    const uint8_t* row = pb.getPixelsR(Rect(rect.tl.x, y, rect.br.x, y + 1), &stride);
    os.writeBytes(row, int(rowBytes));
  }
}

}  // namespace rfb
