#include "rfbenc/JrleEncoder.h"

#include <algorithm>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/encodingNames.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

constexpr int kKindJpeg = 0;
constexpr int kKindZrle = 1;

// How much smaller the coarsened block must be to count as continuous tone.
int photoThreshold(int depth) {
  if (depth <= 16) return (depth * 50 + 8) / 16;
  return 50 + ((depth - 16) * 100 + 4) / 8;
}

}  // namespace

JrleEncoder::JrleEncoder(EncoderCallback* writer_, int encoding_)
    : Encoder(writer_, encoding_),
      jpeg(writer_, kEncodingJPEG, true),
      zrle(writer_, kEncodingZRLE, false, true),
      analyser(writer_, nullptr, kBlock, true, false, false) {
  // Only a format that parses is taken; writeRectData replaces it with the
  // viewer's before any rectangle.
  PixelFormat pf;
  if (pf.parse(jrleReducedFormatParam().getTypedValue())) zrlePb.setPF(pf);
}

JrleEncoder::~JrleEncoder() = default;

std::unique_ptr<Encoder> JrleEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new JrleEncoder(writer, encoding));
}

void JrleEncoder::alignRegion(Region& region, const plat::Point& origin) {
  region = region.alignedTo(plat::Point(kBlock, kBlock), origin);
}

void JrleEncoder::reset() {
  zrle.reset();
}

bool JrleEncoder::isPhotographic(const Rect& b, PixelBuffer&, PixelBuffer& nativePb) {
  const int depth = nativePb.getPF().depth;
  if (depth <= 8) return false;
  const int w = b.width();
  const int h = b.height();
  uint8_t* pixels = reinterpret_cast<uint8_t*>(block);
  nativePb.getImage(pixels, b, 0);
  analyser.resetPalettes();
  const int native = analyser.analyseTile(pixels, w, h, nativePb.getPF());
  reduced.getImage(pixels, b, 0);
  analyser.resetPalettes();
  const int coarse = analyser.analyseTile(pixels, w, h, reduced.getPF());
  return coarse < native - photoThreshold(depth);
}

void JrleEncoder::writeRun(const Rect& run, int kind, rdr::OutStream& os, PixelBuffer& pb,
                           PixelBuffer& nativePb) {
  os.writeU16(uint16_t(run.width()));
  os.writeU8(uint8_t(kind));
  if (kind == kKindJpeg) {
    jpeg.writeRectData(run, os, pb, nativePb);
  } else {
    zrle.writeRectData(run, os, zrlePb, nativePb);
  }
}

void JrleEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                PixelBuffer& nativePb) {
  checkRectInside(rect, nativePb);
  if (rect.isEmpty()) return;
  // Run widths travel as u16.
  if (rect.width() > 0xFFFF) {
    throw plat::Exception(plat::kFmt, "JRLE rectangle %d pixels wide", rect.width());
  }

  const int depth = nativePb.getPF().depth;
  if (depth > 8) {
    const int c = (depth + 5) / 6;
    const int max = (1 << c) - 1;
    // The new source first: the previous one may be gone.
    reduced.setUnderlying(&nativePb);
    reduced.setPF(PixelFormat(32, 3 * c, false, true, max, max, max, 2 * c, c, 0));
  }

  zrle.resetPalettes();
  // The viewer's format over the native buffer. A true-colour viewer keeps
  // the buffer's tables from rectangle to rectangle; a colour-map viewer's
  // map may have changed, so the buffer is set up afresh (the new source
  // goes in last, so nothing reads the previous one, which may be gone).
  const ColourMap* cm = pb.getPF().trueColour ? nullptr : pb.getColourMap();
  if (zrlePbTrueColour && !cm) {
    zrlePb.setUnderlying(&nativePb);
    zrlePb.setPF(pb.getPF());
  } else {
    zrlePb.setUnderlying(nullptr);
    zrlePb.setPF(pb.getPF());
    zrlePb.setOutColourMap(cm);
    zrlePb.setUnderlying(&nativePb);
    zrlePbTrueColour = !cm;
  }

  for (int y = rect.tl.y; y < rect.br.y; y += kBlock) {
    const int bottom = std::min(y + kBlock, rect.br.y);
    int runStart = rect.tl.x;
    int runKind = -1;
    for (int x = rect.tl.x; x < rect.br.x; x += kBlock) {
      const Rect b(x, y, std::min(x + kBlock, rect.br.x), bottom);
      const int kind = isPhotographic(b, pb, nativePb) ? kKindJpeg : kKindZrle;
      if (runKind != -1 && kind != runKind) {
        writeRun(Rect(runStart, y, x, bottom), runKind, os, pb, nativePb);
        runStart = x;
      }
      runKind = kind;
    }
    writeRun(Rect(runStart, y, rect.br.x, bottom), runKind, os, pb, nativePb);
  }
}

}  // namespace rfb
