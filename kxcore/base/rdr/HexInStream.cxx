/*
 * Turns pairs of hex digits from the stream below into bytes for its base class's buffer, moving
 * the checkpoint below past each decoded batch.
 */
#include "rdr/HexInStream.h"

#include "plat/BinToHex.h"
#include "plat/Exception.h"

namespace rdr {

HexInStream::HexInStream(InStream* underlying_, int bufSize)
    : BufferedInStream(bufSize), underlying(underlying_) {
  underlying->setCheckpoint();
}

int HexInStream::readData(void* buf, int len) {
  char pair[2];
  int n = len;
  const char* hex = static_cast<const char*>(underlying->getItemsOrCopy(pair, 2, &n));
  unsigned char* out = static_cast<unsigned char*>(buf);
  for (int i = 0; i < n; ++i) {
    unsigned v = 0;
    if (!plat::hexDigitValue(hex[2 * i], v) || !plat::hexDigitValue(hex[2 * i + 1], v))
      throw plat::Exception("Invalid hex digit");
    out[i] = (unsigned char)v;
  }
  // Moved only after whole pairs are decoded, so running out between two digits rewinds to the
  // first one.
  underlying->setCheckpoint();
  return n;
}

}  // namespace rdr
