#pragma once

#include "rfb/SMsgWriterV4.h"

namespace rfb {

// Generation 5 writes every message exactly as generation 4 does; the type
// exists so later generations can derive from it.
class SMsgWriterV5 : public SMsgWriterV4 {
 public:
  // os: the connection's output stream (not owned).
  SMsgWriterV5(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriterV5() override;
};

}  // namespace rfb
