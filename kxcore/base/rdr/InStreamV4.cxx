#include "rdr/InStreamV4.h"

namespace rdr {

void InStreamV4::readHeader(int* frameSize, bool* lastFrame, bool /*wait*/) {
  uint8_t tmp[2];
  // readBytes handles a header split across refills.
  const uint8_t* p = static_cast<const uint8_t*>(underlying->readBytes(tmp, 2));
  int v = (p[0] << 8) | p[1];
  *frameSize = v & 0x7FFF;
  *lastFrame = (v & 0x8000) != 0;
}

}  // namespace rdr
