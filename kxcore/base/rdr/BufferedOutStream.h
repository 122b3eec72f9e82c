#pragma once

#include "plat/NonCopyable.h"
#include "rdr/OutStream.h"

namespace rdr {

// Output stream that collects bytes in an owned buffer and hands them on
// through writeData. The window is at most 16 KiB beyond the pending bytes,
// so every 16 KiB written passes through overrun, which tries to send first.
// When the next layer cannot keep up the buffer doubles, up to maxPending;
// there a blocking stream waits for the next layer and a non-blocking one
// raises an exception. A block of kDirectWriteMin bytes or more, written
// when nothing is pending, goes to the next layer straight from the
// caller's memory, and only what it does not take is buffered.
class BufferedOutStream : public OutStream, plat::NonCopyable {
 public:
  static constexpr int kDefaultBufSize = 16384;
  static constexpr int kWindowStep = 16384;
  static constexpr int kDefaultMaxOutBufferSize = 134217728;
  static constexpr int kDirectWriteMin = 4 * kWindowStep;
  static constexpr int kFullStep = 16 * kWindowStep;

  // bufSize negative: kDefaultBufSize. maxPending negative: the
  // MaxOutBufferSize setting; never below bufSize.
  BufferedOutStream(int bufSize, int maxPending);
  ~BufferedOutStream() override;

  uint64_t length() override { return offset + uint64_t(ptr - start); }
  int unflushedBytes() override { return int(ptr - sentPtr); }
  int spaceAvailable() override { return maxPending - int(ptr - sentPtr); }
  void setThrowErrors(bool throwErrors) override { this->throwErrors = throwErrors; }
  bool doesThrowErrors() const { return throwErrors; }
  void flush() override { flushBuffer(blocking); }
  int overrun(int itemSize, int nItems) override;
  void writeBytes(const void* data, int len) override;
  // Rows of kDirectWriteMin bytes or more in all are copied in together
  // and offered to the next layer once, not every 16 KiB.
  void writeRows(const void* first, int rowBytes, std::ptrdiff_t stride, int rows) override;

  // Hands all pending bytes on; false at once when writeData takes nothing.
  // When all went, the buffer starts again at its front, so only the writer
  // of this stream may call it: one stacked on it (a framed writer) keeps
  // bytes behind ptr. Others send with writePending.
  bool flushBuffer(bool wait);
  // The same without moving back to the front; true when nothing is pending.
  bool writePending(bool wait);
  // One writeData call for all pending bytes; true when it wrote something.
  bool writeSome(bool wait);
  // Recomputes the window by the 16 KiB rule.
  void extendWindow();

  // How long a blocking write waits for the descriptor.
  void setTimeout(int ms) { timeoutMs = ms; }
  int getTimeout() const { return timeoutMs; }
  int getBufSize() const { return bufSize; }
  int getMaxPending() const { return maxPending; }
  bool isBlocking() const { return blocking; }

  // The MaxOutBufferSize setting belongs to the connection layer above; it
  // installs a getter that is read whenever a stream is made with a negative
  // limit. Without one the default applies.
  using MaxOutBufferSizeGetter = int (*)();
  static void setMaxOutBufferSizeGetter(MaxOutBufferSizeGetter getter);
  static int maxOutBufferSize();

 protected:
  // Writes at most len bytes; 0 means it would block.
  virtual int writeData(const void* data, int len, bool wait) = 0;
  // Moves the pending bytes to the front of a new buffer of newSize bytes.
  void grow(int newSize);
  // Bytes handed on that the next layer still holds, within maxPending.
  virtual int heldElsewhere() { return 0; }

  int bufSize;
  int maxPending;
  uint64_t offset = 0;  // bytes handed on before the buffer's front
  int timeoutMs = 30000;
  char* start;           // owned
  char* sentPtr;         // [start, sentPtr) already handed on
  uint64_t bytesMoved = 0;  // pending bytes moved to the front so far
  bool blocking = true;     // whether flush waits until everything is written
  bool throwErrors = true;
};

}  // namespace rdr
