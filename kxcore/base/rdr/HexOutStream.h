#pragma once

#include "rdr/BufferedOutStream.h"

namespace rdr {

// Encodes bytes as lower-case hexadecimal text into another stream.
class HexOutStream : public BufferedOutStream {
 public:
  HexOutStream(OutStream* underlying, int bufSize = -1);

  void flush() override;
  OutStream* innermost() override { return underlying->innermost(); }
  bool closeWrite() override { return underlying->closeWrite(); }
  int spaceAvailable() override { return underlying->spaceAvailable() / 2; }

 protected:
  int writeData(const void* data, int len, bool wait) override;

  OutStream* underlying;  // not owned; outlives this
};

}  // namespace rdr
