#pragma once

#include <cstring>

#include "plat/DString.h"
#include "plat/MBuf.h"
#include "rdr/OutStream.h"

namespace rdr {

// Builds a message in a growable buffer that the stream owns. The buffer
// grows by doubling (or straight to the size a write needs) up to an
// optional maximum; a write past the maximum throws OutStreamFull
// "OutStream full". A stream emptied by takeBuffer, takeString or release
// allocates a fresh buffer at its next write.
class MemOutStream : public OutStream {
 public:
  // initialSize < 0 means 256, 0 allocates nothing until the first write;
  // maxSize 0 means unlimited.
  explicit MemOutStream(int initialSize = -1, int maxSize = 0);
  ~MemOutStream() override;

  // One copy, after growing the buffer when the window is too short.
  void writeBytes(const void* data, int len) override {
    if (len <= 0) return;
    if (end - ptr < len) overrun(len, 1);
    memcpy(ptr, data, len);
    ptr += len;
  }
  uint64_t length() override { return uint64_t(ptr - begin); }
  int spaceAvailable() override;
  int overrun(int itemSize, int nItems) override;

  void setMaxSize(int max);
  int getMaxSize() const { return maxSize; }
  int getCapacity() const { return capacity; }

  // The length() bytes written so far; null while there is no buffer. Valid
  // until the next write that grows the buffer.
  char* data() { return begin; }
  const char* data() const { return begin; }
  // Empties the stream and keeps its buffer.
  void reset() { ptr = begin; }
  // Drops what was written after the first len bytes.
  void truncate(int len) {
    PLAT_ASSERT(len >= 0 && len <= ptr - begin);
    ptr = begin + len;
  }

  // The bytes written, as an owned buffer; the stream is left empty.
  plat::MBuf<unsigned char> takeBuffer();
  // Appends a NUL unless the stream already ends in one; the NUL counts in
  // length() and always fits, even at the maximum.
  void terminate();
  // terminate(), then the text; the stream is left empty.
  plat::DString takeString();
  // The buffer (allocated as new unsigned char[], freed with delete[] by the
  // caller); the stream is left empty.
  unsigned char* release();

 protected:
  // Points end at the window for the current buffer and maximum.
  void setEnd();
  void freeBuffer();

  char* begin = nullptr;  // owned; allocated as unsigned char[]
  int capacity = 0;
  int maxSize = 0;
};

}  // namespace rdr
