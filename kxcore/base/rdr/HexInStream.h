#pragma once

#include "rdr/BufferedInStream.h"

namespace rdr {

// Decodes hexadecimal text (either case) read from another stream;
// "Invalid hex digit" for anything else.
class HexInStream : public BufferedInStream {
 public:
  HexInStream(InStream* underlying, int bufSize = -1);

 protected:
  int readData(void* buf, int len) override;

  InStream* underlying;  // not owned; outlives this
};

}  // namespace rdr
