#pragma once

#include "rfb/Extension.h"

namespace rfbext {

// "RelPtr": relative pointer motion from the viewer (button mask u8, dx and
// dy s16), delivered as the connection's pointer event with the relative
// flag. Stateless; one object serves every connection.
class SRelPtrExt : public rfb::Extension {
 public:
  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
};

}  // namespace rfbext
