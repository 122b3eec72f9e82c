#include "rdr/MemOutStream.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "plat/ScopeExit.h"

namespace rdr {

MemOutStream::MemOutStream(int initialSize, int maxSize_) : maxSize(maxSize_ > 0 ? maxSize_ : 0) {
  if (initialSize < 0) initialSize = 256;
  if (initialSize > 0) {
    begin = reinterpret_cast<char*>(new unsigned char[initialSize]);
    capacity = initialSize;
  }
  ptr = begin;
  setEnd();
}

MemOutStream::~MemOutStream() {
  freeBuffer();
}

void MemOutStream::freeBuffer() {
  delete[] reinterpret_cast<unsigned char*>(begin);
  begin = ptr = end = nullptr;
  capacity = 0;
}

void MemOutStream::setEnd() {
  int window = maxSize > 0 && maxSize < capacity ? maxSize : capacity;
  end = begin + window;
  // A maximum lowered below the length leaves an empty window, never a
  // negative one.
  if (end < ptr) end = ptr;
}

int MemOutStream::spaceAvailable() {
  if (maxSize == 0) return INT_MAX;
  const int64_t used = ptr - begin;
  return maxSize > used ? int(maxSize - used) : 0;
}

int MemOutStream::overrun(int itemSize, int nItems) {
  const int64_t used = ptr - begin;
  const int64_t wanted = used + int64_t(itemSize) * nItems;
  const int64_t limit = maxSize > 0 ? maxSize : INT_MAX;
  if (used + itemSize > limit) throw OutStreamFull();
  int64_t newCapacity = wanted > 2 * int64_t(capacity) ? wanted : 2 * int64_t(capacity);
  if (newCapacity > limit) newCapacity = limit;

  if (newCapacity > capacity) {
    char* grown = reinterpret_cast<char*>(new unsigned char[newCapacity]);
    if (used) memcpy(grown, begin, used);
    delete[] reinterpret_cast<unsigned char*>(begin);
    begin = grown;
    capacity = int(newCapacity);
    ptr = begin + used;
  }
  setEnd();

  int fit = int((end - ptr) / itemSize);
  if (fit < nItems) nItems = fit > 0 ? fit : 1;
  return nItems;
}

void MemOutStream::setMaxSize(int max) {
  maxSize = max > 0 ? max : 0;
  setEnd();
}

plat::MBuf<unsigned char> MemOutStream::takeBuffer() {
  plat::MBuf<unsigned char> buf;
  buf.replaceBuf(length(), reinterpret_cast<unsigned char*>(begin));
  begin = ptr = end = nullptr;
  capacity = 0;
  return buf;
}

void MemOutStream::terminate() {
  if (length() > 0 && ptr[-1] == 0) return;
  const int savedMax = maxSize;
  if (savedMax > 0) setMaxSize(savedMax + 1);
  plat::ScopeExit restore([this, savedMax] { setMaxSize(savedMax); });
  writeU8(0);
}

plat::DString MemOutStream::takeString() {
  terminate();
  plat::DString text;
  text.reserve(int(end - begin));
  text.append(begin);
  freeBuffer();
  return text;
}

unsigned char* MemOutStream::release() {
  unsigned char* buf = reinterpret_cast<unsigned char*>(begin);
  begin = ptr = end = nullptr;
  capacity = 0;
  return buf;
}

}  // namespace rdr
