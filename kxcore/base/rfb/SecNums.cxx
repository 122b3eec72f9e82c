#include "rfb/SecNums.h"

#include <algorithm>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfb {

bool SecNums::contains(uint32_t n) const {
  return std::find(begin(), end(), n) != end();
}

void SecNums::remove(uint32_t n) {
  erase(std::remove(begin(), end(), n), end());
}

void SecNums::write(rdr::OutStream& out) const {
  PLAT_ASSERT(size() < 65536);
  out.writeU16(uint16_t(size()));
  for (uint32_t n : *this)
    out.writeU16(uint16_t(n));
}

void SecNums::read(rdr::InStream& in) {
  clear();
  const int count = in.readU16();
  for (int i = 0; i < count; i++)
    push_back(in.readU16());
}

}  // namespace rfb
