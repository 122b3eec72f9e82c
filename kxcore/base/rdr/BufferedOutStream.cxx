#include "rdr/BufferedOutStream.h"

#include <string.h>

#include <algorithm>
#include <atomic>

#include "plat/Exception.h"

namespace rdr {

namespace {

std::atomic<BufferedOutStream::MaxOutBufferSizeGetter> gMaxOutBufferSizeGetter{nullptr};

}  // namespace

void BufferedOutStream::setMaxOutBufferSizeGetter(MaxOutBufferSizeGetter getter) {
  gMaxOutBufferSizeGetter = getter;
}

int BufferedOutStream::maxOutBufferSize() {
  MaxOutBufferSizeGetter getter = gMaxOutBufferSizeGetter;
  return getter ? getter() : kDefaultMaxOutBufferSize;
}

BufferedOutStream::BufferedOutStream(int bufSize_, int maxPending_)
    : bufSize(bufSize_ < 0 ? kDefaultBufSize : bufSize_),
      maxPending(std::max(bufSize, maxPending_ < 0 ? maxOutBufferSize() : maxPending_)),
      start(bufSize > 0 ? new char[bufSize] : nullptr),
      sentPtr(start) {
  ptr = start;
  extendWindow();
}

BufferedOutStream::~BufferedOutStream() {
  delete[] start;
}

void BufferedOutStream::extendWindow() {
  int64_t used = ptr - start;
  end = start + std::min<int64_t>(bufSize, used + kWindowStep);
}

bool BufferedOutStream::flushBuffer(bool wait) {
  if (!writePending(wait)) return false;
  offset += uint64_t(ptr - start);
  ptr = sentPtr = start;
  // The window follows ptr back, or up to the whole buffer would be written
  // before the next attempt to send.
  extendWindow();
  return true;
}

bool BufferedOutStream::writePending(bool wait) {
  while (sentPtr < ptr) {
    int n = writeData(sentPtr, int(ptr - sentPtr), wait);
    if (n == 0) return false;
    sentPtr += n;
  }
  return true;
}

bool BufferedOutStream::writeSome(bool wait) {
  if (sentPtr >= ptr) return false;
  int n = writeData(sentPtr, int(ptr - sentPtr), wait);
  sentPtr += n;
  return n > 0;
}

void BufferedOutStream::grow(int newSize) {
  char* bigger = new char[newSize];
  const int pending = int(ptr - sentPtr);
  memcpy(bigger, sentPtr, size_t(pending));
  offset += uint64_t(sentPtr - start);
  delete[] start;
  start = sentPtr = bigger;
  ptr = start + pending;
  bufSize = newSize;
}

void BufferedOutStream::writeBytes(const void* data, int len) {
  const char* src = static_cast<const char*>(data);
  // Through the buffer, a large block costs a copy and a write for every
  // 16 KiB window; straight from here it is one write while the next layer
  // takes it all; only with nothing pending, or the order would change.
  if (len >= kDirectWriteMin && bufSize > 0) {
    bool full = !writePending(false);
    while (!full && len > 0) {
      const int n = writeData(src, len, false);
      full = n <= 0;
      if (full) break;
      src += n;
      len -= n;
      offset += uint64_t(n);
    }
    // The next layer is full: the rest goes to the buffer kFullStep bytes at
    // a time, each offered to the next layer (overrun does) rather than
    // every 16 KiB; a peer that reads meanwhile keeps the buffer small.
    while (full && len > 0 && std::min(len, kFullStep) <= maxPending - unflushedBytes()) {
      const int n = std::min(len, kFullStep);
      overrun(n, 1);
      memcpy(ptr, src, size_t(n));
      ptr += n;
      src += n;
      len -= n;
    }
  }
  OutStream::writeBytes(src, len);
}

void BufferedOutStream::writeRows(const void* first, int rowBytes, std::ptrdiff_t stride,
                                  int rows) {
  const int64_t total = int64_t(rowBytes) * rows;
  if (total < kDirectWriteMin || bufSize == 0 || total > maxPending - unflushedBytes()) {
    OutStream::writeRows(first, rowBytes, stride, rows);
    return;
  }
  overrun(int(total), 1);
  const char* row = static_cast<const char*>(first);
  for (int i = 0; i < rows; i++, row += stride) {
    memcpy(ptr, row, size_t(rowBytes));
    ptr += rowBytes;
  }
  writePending(false);
}

int BufferedOutStream::overrun(int itemSize, int nItems) {
  if (bufSize == 0) throw OutStreamFull("OutStream full");
  if (maxPending < itemSize)
    throw plat::Exception("BufferedOutStream overrun: buffer size exceeded");

  flushBuffer(false);

  // Room once the pending bytes are moved to the front.
  auto room = [this] { return int(start + bufSize - ptr) + int(sentPtr - start); };
  // Bytes the next layer holds for later count against the limit too.
  const int limit = std::max(bufSize, maxPending - heldElsewhere());
  while (room() < itemSize) {
    if (bufSize < limit) {
      grow(int(std::min<int64_t>(int64_t(bufSize) * 2, limit)));
    } else if (!writeSome(blocking)) {
      // A non-blocking stream belongs to an event loop, which must never
      // wait for one peer: at the limit the write fails instead.
      throw plat::Exception(blocking ? "BufferedOutStream overrun: unable to write"
                                     : "BufferedOutStream overrun: output limit reached");
    }
  }

  // The pending bytes move to the front only when the room behind them
  // runs short. A non-blocking stream, which keeps a slow peer's backlog
  // rather than wait, grows instead while moving would free less than it
  // copies: else that backlog is copied again for every few bytes sent.
  if (sentPtr != start && int(start + bufSize - ptr) < std::max(itemSize, kWindowStep)) {
    const int pending = int(ptr - sentPtr);
    const int sent = int(sentPtr - start);
    if (!blocking && sent < pending && bufSize < limit) {
      grow(int(std::min<int64_t>(int64_t(bufSize) * 2, limit)));
    } else {
      memmove(start, sentPtr, size_t(pending));
      bytesMoved += uint64_t(pending);
      ptr -= sent;
      offset += uint64_t(sent);
      sentPtr = start;
    }
  }

  extendWindow();
  // An item larger than the 16 KiB step still gets its room.
  if (end - ptr < itemSize) end = ptr + itemSize;
  int fit = int((end - ptr) / itemSize);
  return std::min(nItems, fit);
}

}  // namespace rdr
