#include "rdr/OutStreamV4.h"

namespace rdr {

void OutStreamV4::writeHeader(int length, bool last, bool /*first*/) {
  writeU16(uint16_t((last ? 0x8000 : 0) | length));
}

}  // namespace rdr
