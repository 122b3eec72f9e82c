/*
 * Writes two digits into the stream below for each byte handed to writeData, taking only as many
 * bytes as fit there.
 */
#include "rdr/HexOutStream.h"

#include <algorithm>

#include "plat/BinToHex.h"

namespace rdr {

HexOutStream::HexOutStream(OutStream* underlying_, int bufSize)
    : BufferedOutStream(bufSize, -1), underlying(underlying_) {}

void HexOutStream::flush() {
  // Bytes still held here must be encoded first, or the flush below would miss them.
  flushBuffer(blocking);
  underlying->flush();
}

int HexOutStream::writeData(const void* data, int len, bool) {
  int room = int(underlying->getEnd() - underlying->getPtr());
  int n;
  if (room < 2) {
    n = std::min(len, underlying->overrun(2, len));
  } else {
    // Room 7 with len 5 gives 3 bytes, written as 6 digits; the return value reports the 3.
    n = room >= 2 * len ? len : room / 2;
  }
  const unsigned char* in = static_cast<const unsigned char*>(data);
  char* out = underlying->getPtr();
  for (int i = 0; i < n; ++i) {
    out[2 * i] = plat::hexDigit(in[i] >> 4);
    out[2 * i + 1] = plat::hexDigit(in[i] & 15);
  }
  underlying->setptr(out + 2 * n);
  return n;
}

}  // namespace rdr
