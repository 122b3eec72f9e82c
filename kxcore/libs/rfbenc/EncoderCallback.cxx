#include "rfbenc/EncoderCallback.h"

#include <algorithm>

#include "plat/Exception.h"
#include "plat/String.h"
#include "rfb/Region.h"

namespace rfb {

EncoderCallback::~EncoderCallback() {
  if (imageBuf && imageBufWipe) plat::secureZero(imageBuf, size_t(imageBufCapacity));
  delete[] imageBuf;
}

void EncoderCallback::writeEmptyRect() {}

rdr::OutStream* EncoderCallback::startRect(const Rect&, int, bool) {
  return nullptr;
}

void EncoderCallback::endRect(bool) {}

uint8_t* EncoderCallback::getImageBuf(int bytesPerPixel, int required, int requested,
                                      int* pixelCount) {
  int64_t need = std::max(int64_t(bytesPerPixel) * required,
                          std::min(int64_t(imageBufIdealSize), int64_t(bytesPerPixel) * requested));
  if (need > imageBufCapacity) {
    // A size that does not fit an int is our own caller's mistake.
    PLAT_ASSERT(need <= 0x7fffffff);
    uint8_t* fresh = new uint8_t[size_t(need)];
    if (imageBuf && imageBufWipe) plat::secureZero(imageBuf, size_t(imageBufCapacity));
    delete[] imageBuf;
    imageBuf = fresh;
    imageBufCapacity = int(need);
  }
  if (pixelCount) *pixelCount = bytesPerPixel ? imageBufCapacity / bytesPerPixel : 0;
  return imageBuf;
}

uint64_t EncoderCallback::bytesWritten() {
  return 0;
}

int EncoderCallback::protocolMajor() {
  return 4;
}

std::span<const RgnRect> EncoderCallback::getRects(const Region& region) {
  return {region.begin(), region.end()};
}

}  // namespace rfb
