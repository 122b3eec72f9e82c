#include "rdr/OutStream.h"

#include <cstring>

#include "plat/String.h"

namespace rdr {

OutStream::~OutStream() = default;

void OutStream::writeBytes(const void* data, int len) {
  const char* src = static_cast<const char*>(data);
  while (len > 0) {
    if (ptr >= end) overrun(1, len);
    int n = end - ptr < len ? int(end - ptr) : len;
    memcpy(ptr, src, n);
    ptr += n;
    src += n;
    len -= n;
  }
}

void OutStream::writeShared(const std::shared_ptr<const void>&, const void* data, int len) {
  writeBytes(data, len);
}

void OutStream::writeRows(const void* first, int rowBytes, std::ptrdiff_t stride, int rows) {
  const char* row = static_cast<const char*>(first);
  for (int i = 0; i < rows; i++, row += stride)
    writeBytes(row, rowBytes);
}

void OutStream::writeSharedRows(const std::shared_ptr<const void>&, const void* first,
                                int rowBytes, std::ptrdiff_t stride, int rows) {
  writeRows(first, rowBytes, stride, rows);
}

bool OutStream::writeSharedList(const std::shared_ptr<const void>&, const PieceList&) {
  return false;
}

void OutStream::flush() {}

OutStream* OutStream::innermost() {
  return this;
}

int OutStream::unflushedBytes() {
  OutStream* bottom = innermost();
  return bottom != this ? bottom->unflushedBytes() : 0;
}

bool OutStream::closeWrite() {
  return false;
}

void OutStream::setThrowErrors(bool) {}

void OutStream::skip(int n) {
  while (n > 0) {
    if (ptr >= end) overrun(1, n);
    int m = end - ptr < n ? int(end - ptr) : n;
    ptr += m;
    n -= m;
  }
}

void OutStream::writeString8(const char* s) {
  int len = plat::strLenMax(s, 255);
  writeU8(uint8_t(len));
  writeBytes(s, len);
}

void OutStream::writeString32(const char* s, int maxLen) {
  int len = plat::strLenMax(s, maxLen < 0 ? -1 : maxLen);
  writeU32(uint32_t(len));
  writeBytes(s, len);
}

}  // namespace rdr
