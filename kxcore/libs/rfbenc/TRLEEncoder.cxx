/*
 * Passes each rectangle of the translated buffer to one tile coder, whose hooks stay the defaults
 * here.
 */
#include "rfbenc/TRLEEncoder.h"

namespace rfb {

TRLEEncoder::TRLEEncoder(EncoderCallback* writer_, int encoding_)
    : Encoder(writer_, encoding_), coder(writer_, this, 16, true, true, false) {}

std::unique_ptr<Encoder> TRLEEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new TRLEEncoder(writer, encoding));
}

void TRLEEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                PixelBuffer&) {
  coder.encodeRect(rect, os, pb);
}

void TRLEEncoder::reset() {
  // encodeRect also clears them before each rectangle, since the coder is built with resetPerRect
  // true.
  coder.resetPalettes();
}

}  // namespace rfb
