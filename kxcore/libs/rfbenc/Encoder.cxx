#include "rfbenc/Encoder.h"

#include "rdr/OutStream.h"
#include "rfb/Region.h"
#include "rfbenc/EncoderCallback.h"

namespace rfb {

Encoder::Encoder(EncoderCallback* writer_, int encoding_) : writer(writer_), encoding(encoding_) {}

Encoder::~Encoder() = default;

void Encoder::alignRegion(Region&, const plat::Point&) {}

int Encoder::countRects(const Region& region) {
  return int(writer->getRects(region).size());
}

bool Encoder::writeRects(const Region& region, PixelBuffer& pb, PixelBuffer& nativePb, Region*) {
  for (const RgnRect& box : writer->getRects(region))
    writeRect(Rect(box), pb, nativePb);
  return true;
}

bool Encoder::writeRect(const Rect& rect, PixelBuffer& pb, PixelBuffer& nativePb) {
  rdr::OutStream* os = writer->startRect(rect, encoding, true);
  writeRectData(rect, *os, pb, nativePb);
  writer->endRect(false);
  return true;
}

void Encoder::reset() {}

std::string Encoder::shareKey() const {
  return {};
}

void Encoder::replayed() {}

void Encoder::shareFrom(std::shared_ptr<PixelBuffer>) {}

std::unique_ptr<Encoder> Encoder::twin(EncoderCallback*) const {
  return nullptr;
}

bool Encoder::configure(rdr::InStream&) {
  return true;
}

}  // namespace rfb
