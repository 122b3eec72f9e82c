#include "rfbenc/RawEncoder.h"

#include <algorithm>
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
  const int bytesPerPixel = pb.getPF().bpp / 8;
  const int64_t rowBytes = int64_t(rect.width()) * bytesPerPixel;
  if (rowBytes > INT32_MAX) throw plat::Exception("Raw: rectangle row too long");
  // Bands of rows: where the rows lie end to end (the whole width of the
  // buffer, or translated) a band is one write, which the stream can send
  // without copying it; else the stream takes the band's rows together.
  constexpr int64_t kBandBytes = 256 * 1024;
  const int bandRows = int(std::max<int64_t>(1, kBandBytes / rowBytes));
  for (int y = rect.tl.y; y < rect.br.y; y += bandRows) {
    const int rows = std::min(bandRows, rect.br.y - y);
    int stride = 0;
    const uint8_t* band = pb.getPixelsR(Rect(rect.tl.x, y, rect.br.x, y + rows), &stride);
    const int64_t strideBytes = int64_t(stride) * bytesPerPixel;
    if (strideBytes == rowBytes) {
      os.writeBytes(band, int(rowBytes * rows));
      continue;
    }
    os.writeRows(band, int(rowBytes), std::ptrdiff_t(strideBytes), rows);
  }
}

}  // namespace rfb
