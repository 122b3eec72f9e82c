#include "rdr/BufferedInStream.h"

#include <string.h>

#include <algorithm>

#include "rdr/OutStream.h"

namespace rdr {

BufferedInStream::BufferedInStream(int bufSize_)
    : bufSize(bufSize_ < 0 ? kDefaultBufSize : bufSize_),
      start(bufSize > 0 ? new char[bufSize] : nullptr) {
  ptr = end = checkpointPtr = start;
}

BufferedInStream::BufferedInStream(BufferedInStream&& other) noexcept
    : offset(other.offset), bufSize(other.bufSize), start(other.start) {
  ptr = other.ptr;
  end = other.end;
  checkpointPtr = other.checkpointPtr;
  checkpointPos = other.checkpointPos;
  rewindable = other.rewindable;
  other.start = nullptr;
  other.bufSize = 0;
  other.offset = 0;
  other.ptr = other.end = other.checkpointPtr = nullptr;
  other.checkpointPos = 0;
}

BufferedInStream::~BufferedInStream() {
  delete[] start;
}

bool BufferedInStream::overrun(int itemSize) {
  // Keep everything from the checkpoint on, so a rewind still works.
  if (checkpointPtr != start) {
    int d = int(checkpointPtr - start);
    memmove(start, checkpointPtr, end - checkpointPtr);
    ptr -= d;
    end -= d;
    checkpointPtr = start;
    offset += uint64_t(d);
  }
  int need = std::min(itemSize, int(start + bufSize - ptr));
  while (end - ptr < need) {
    char* writable = start + (end - start);
    int n = readData(writable, int(start + bufSize - end));
    if (n == 0) return false;
    end += n;
  }
  return true;
}

bool BufferedInStream::forgetLastRead(int n) {
  if (n <= 0 || !start || ptr - checkpointPtr < n) return false;
  char* kept = start + (checkpointPtr - start);
  memmove(kept + n, kept, size_t(ptr - n - checkpointPtr));
  checkpointPtr += n;
  checkpointPos += uint64_t(n);
  return true;
}

void BufferedInStream::discard() {
  offset += uint64_t(ptr - start);
  ptr = end = checkpointPtr = start;
  checkpointPos = pos();
}

void BufferedInStream::writeUnread(OutStream& out) {
  int n = nUnread();
  out.writeU32(uint32_t(n));
  out.writeBytes(ptr, n);
}

void BufferedInStream::readUnread(InStream& in) {
  uint32_t count = in.readU32();
  if (count == 0 || (count & 0x80000000u)) return;
  if (!start || count > uint32_t(start + bufSize - end))
    throw plat::Exception("Too much data for InStream buffer");
  char* dst = start + (end - start);
  const void* src = in.readBytes(dst, int(count));
  if (src != dst) memcpy(dst, src, count);
  end += count;
}

}  // namespace rdr
