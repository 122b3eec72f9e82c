#include "rfbenc/RawEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

// Rows shorter than this are copied: handing each to the kernel apart
// costs more.
constexpr int64_t kShareRowMin = 256;
// One piece at most this large (an int's worth, with room).
constexpr int64_t kShareBytes = int64_t(1) << 30;

}  // namespace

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
  // The frame's own pixels, untranslated, go by reference: the whole
  // rectangle as one piece, its rows end to end or stride apart.
  if (frame_ && pb.getPF() == frame_->getPF() && frame_->getRect().encloses(rect)) {
    int stride = 0;
    int frameStride = 0;
    const uint8_t* first = pb.getPixelsR(rect, &stride);
    if (first == frame_->getPixelsR(rect, &frameStride) && stride == frameStride) {
      const int64_t strideBytes = int64_t(stride) * bytesPerPixel;
      const std::shared_ptr<const void> owner = frame_;
      if (strideBytes == rowBytes && rowBytes * rect.height() <= kShareBytes) {
        os.writeShared(owner, first, int(rowBytes * rect.height()));
        return;
      }
      if (rowBytes >= kShareRowMin && rowBytes * rect.height() <= kShareBytes) {
        os.writeSharedRows(owner, first, int(rowBytes), std::ptrdiff_t(strideBytes),
                           rect.height());
        return;
      }
    }
  }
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
