#pragma once

#include "rdr/OutStream.h"

namespace rdr {

// Writes into a caller's buffer of fixed size (not owned; it must outlive
// the stream). A write that does not fit fills the buffer to its end and
// then throws OutStreamFull "OutStream full".
class FixedMemOutStream : public OutStream {
 public:
  FixedMemOutStream(void* buffer, int size);

  uint64_t length() override { return uint64_t(ptr - start); }
  int spaceAvailable() override { return int(end - ptr); }
  int overrun(int itemSize, int nItems) override;

  char* data() const { return start; }

 protected:
  char* start;  // not owned
};

}  // namespace rdr
