#pragma once

#include "rdr/InStream.h"

namespace rdr {

// Parses a block in memory. The data is not owned and must outlive the
// stream. The end of the data throws EndOfStream "End of in-memory input
// stream"; checkpoint and rewind work as on any stream, so a state machine
// parses a complete message from memory with the code it uses on a
// connection.
class MemInStream : public InStream {
 public:
  MemInStream(const void* data, int length);

  uint64_t pos() override { return uint64_t(ptr - start); }
  bool atEnd() override { return ptr == end; }
  bool overrun(int itemSize) override;

 protected:
  const char* start;  // not owned
};

}  // namespace rdr
