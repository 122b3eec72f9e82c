#include "rfbext/SRelPtrExt.h"

#include "plat/Point.h"
#include "rdr/InStream.h"
#include "rfb/SConnection.h"

namespace rfbext {

const char* SRelPtrExt::name() const {
  return "RelPtr";
}

bool SRelPtrExt::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  const int mask = is.readU8();
  const int dx = int16_t(is.readU16());
  const int dy = int16_t(is.readU16());
  if (auto* sconn = dynamic_cast<rfb::SConnection*>(&conn))
    sconn->pointerEvent(plat::Point(dx, dy), mask, true);
  return true;
}

}  // namespace rfbext
