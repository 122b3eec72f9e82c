#include "rfbenc/ZRLE2Encoder.h"

#include "rfb/PixelBuffer.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

// Automatic levels: fast for 32-bit pixels, which are the bulk, stronger
// for the small formats of slow links.
constexpr int kAutoLevel32 = -3;
constexpr int kAutoLevelOther = 7;
constexpr int kLengthPrefixRoom = 32768;

}  // namespace

ZRLE2Encoder::ZRLE2Encoder(EncoderCallback* writer_, int encoding_)
    : Encoder(writer_, encoding_),
      configuredLevel(zstdLevelParam().getTypedValue()),
      currentLevel(configuredLevel ? configuredLevel : kAutoLevel32),
      zstd(nullptr, 16384, currentLevel),
      mem(0),
      coder(writer_, this, 64, true, false, true),
      lengthPrefix(writer_->protocolMajor() == 3) {}

std::unique_ptr<Encoder> ZRLE2Encoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new ZRLE2Encoder(writer, encoding));
}

void ZRLE2Encoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                 PixelBuffer&) {
  checkRectInside(rect, pb);
  if (!lengthPrefix) {
    encodeInto(rect, os, pb);
    return;
  }
  mem.reset();
  if (mem.getCapacity() < kLengthPrefixRoom) mem.overrun(kLengthPrefixRoom, 1);
  encodeInto(rect, mem, pb);
  os.writeU32(uint32_t(mem.length()));
  os.writeBytes(mem.data(), mem.length());
}

void ZRLE2Encoder::encodeInto(const Rect& rect, rdr::OutStream& target, PixelBuffer& pb) {
  zstd.setUnderlying(&target);
  if (configuredLevel == 0) {
    const int level = pb.getPF().bpp == 32 ? kAutoLevel32 : kAutoLevelOther;
    if (level != currentLevel) {
      currentLevel = level;
      // Ends the open frame into this rectangle's data.
      zstd.setLevel(level);
    }
  }
  coder.encodeRect(rect, zstd, pb);
  zstd.flushBlock(false);
}

void ZRLE2Encoder::reset() {
  zstd.discard();
  coder.resetPalettes();
}

}  // namespace rfb
