#pragma once

#include <cstdint>

#include "rdr/InStream.h"

namespace rdr {

// Reads a ring buffer that a producer fills with writeBounded. The producer
// never overwrites anything from the reader's checkpoint on, because a rewind
// may read it again; the reader frees room by setting checkpoints. After
// markEnd, a reader that has read everything gets EndOfStream "Data buffer
// exhausted".
class CircularInStream : public InStream {
 public:
  explicit CircularInStream(int size);
  ~CircularInStream() override;

  uint64_t pos() override { return posBase + uint64_t(ptr - ring); }
  void setCheckpoint() override;
  void rewind() override;
  bool atEnd() override { return false; }
  bool overrun(int itemSize) override;

  // Appends len bytes, or throws OutStreamFull "OutStream full" and writes
  // nothing when they do not fit in front of the checkpoint.
  void writeBounded(const void* data, int len);
  // The producer has finished.
  void markEnd() { eof = true; }

 protected:
  int size;
  uint64_t posBase = 0;  // stream position of ring[0] in the reader's current lap
  char* ring;            // owned, size bytes
  char* writePtr;
  bool eof = false;
  bool readWrapped = false;   // the reader wrapped to ring[0] since the checkpoint
  bool writeWrapped = false;  // the producer wrapped and writes behind the reader
};

}  // namespace rdr
