#pragma once

#include "plat/NonCopyable.h"
#include "rdr/InStream.h"

namespace rdr {

class OutStream;

// Input stream that refills an owned buffer through readData. A refill keeps
// everything from the checkpoint on, so a reader can always rewind.
class BufferedInStream : public InStream, plat::NonCopyable {
 public:
  static constexpr int kDefaultBufSize = 16800;

  // Negative: kDefaultBufSize; 0: no buffer at all.
  explicit BufferedInStream(int bufSize = -1);
  // Takes over the other stream's buffer, window, checkpoint and counters.
  BufferedInStream(BufferedInStream&& other) noexcept;
  ~BufferedInStream() override;

  uint64_t pos() override { return offset + uint64_t(ptr - start); }
  bool overrun(int itemSize) override;
  // Moves what lies between the checkpoint and those bytes over them.
  bool forgetLastRead(int n) override;

  // Empties the window.
  void discard();
  // The unread bytes as a 32-bit count and the bytes, for handing the
  // connection to another process.
  void writeUnread(OutStream& out);
  // Appends bytes written by writeUnread behind the window; "Too much data
  // for InStream buffer" when they do not fit.
  void readUnread(InStream& in);

  int getBufSize() const { return bufSize; }

 protected:
  // Reads at most len bytes into buf; 0 means no data now. May throw.
  virtual int readData(void* buf, int len) = 0;

  uint64_t offset = 0;  // bytes dropped from the buffer's front since the start
  int bufSize;
  char* start;  // owned
};

}  // namespace rdr
