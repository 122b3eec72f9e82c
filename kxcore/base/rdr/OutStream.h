#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rdr/Exception.h"

namespace rdr {

class PieceList;

// Abstract output stream: a window [ptr, end) of writable space that the
// derived stream makes room in on demand. Multi-byte integers are written
// big-endian.
class OutStream {
 public:
  virtual ~OutStream();

  // Copies what fits; whenever the window is empty, asks overrun (1, rest)
  // for room.
  virtual void writeBytes(const void* data, int len);
  // rows blocks of rowBytes, stride bytes apart from the first: the same as
  // a writeBytes of each in turn, which it is here.
  virtual void writeRows(const void* first, int rowBytes, std::ptrdiff_t stride, int rows);
  // len bytes that stay as they are while owner lives: a stream that sends
  // them later may keep owner instead of a copy. Here: writeBytes.
  virtual void writeShared(const std::shared_ptr<const void>& owner, const void* data, int len);
  // writeRows of bytes that stay as they are while owner lives, as
  // writeShared. Here: writeRows.
  virtual void writeSharedRows(const std::shared_ptr<const void>& owner, const void* first,
                               int rowBytes, std::ptrdiff_t stride, int rows);
  // The whole of list, whose pieces and bytes stay as they are while owner
  // lives, without a copy: true when taken so; false (here always) when
  // nothing was written and the caller writes the pieces itself.
  virtual bool writeSharedList(const std::shared_ptr<const void>& owner, const PieceList& list);
  // Bytes written through this stream since its origin, including those
  // already passed on. 64-bit: a connection that lives for days sends far
  // more than 2 GiB.
  virtual uint64_t length() = 0;
  // Passes buffered bytes on to the next layer.
  virtual void flush();
  // The stream at the bottom of a chain of wrapping streams.
  virtual OutStream* innermost();
  // Between the two, writes may wait to be handed on together: a stream
  // whose bytes another thread writes wakes it once, after the last, not
  // for every piece. They pair, and nest; here nothing. See Gather.
  virtual void gatherBegin() {}
  virtual void gatherEnd() {}
  // Bytes accepted but not yet handed to the transport.
  virtual int unflushedBytes();
  // Bytes that can be written now without blocking or growing a buffer.
  virtual int spaceAvailable() = 0;
  // Closes the write direction; false when the stream has none.
  virtual bool closeWrite();
  virtual void setThrowErrors(bool throwErrors);
  // Makes room for at least one item of itemSize bytes and returns how many
  // of the nItems fit in the window now (1 to nItems); throws when not even
  // one fits.
  virtual int overrun(int itemSize, int nItems) = 0;

  char* getPtr() const { return ptr; }
  char* getEnd() const { return end; }
  // Moves ptr to p inside the window.
  void setptr(char* p) {
    PLAT_ASSERT(p >= ptr && p <= end);
    ptr = p;
  }
  // Reserves n bytes whose content is written later through a saved pointer.
  void skip(int n);

  void writeU8(uint8_t v) {
    if (ptr >= end) overrun(1, 1);
    *ptr++ = char(v);
  }
  void writeU16(uint16_t v) {
    if (end - ptr < 2) overrun(2, 1);
    ptr[0] = char(v >> 8);
    ptr[1] = char(v);
    ptr += 2;
  }
  void writeU32(uint32_t v) {
    if (end - ptr < 4) overrun(4, 1);
    ptr[0] = char(v >> 24);
    ptr[1] = char(v >> 16);
    ptr[2] = char(v >> 8);
    ptr[3] = char(v);
    ptr += 4;
  }
  void writeU64(uint64_t v) {
    if (end - ptr < 8) overrun(8, 1);
    for (int i = 0; i < 8; i++)
      ptr[i] = char(v >> (56 - 8 * i));
    ptr += 8;
  }

  // Length byte (the text cut to 255 bytes), then the bytes. A null text is
  // empty.
  void writeString8(const char* s);
  // 32-bit length (stopping at maxLen when maxLen >= 0), then the bytes.
  void writeString32(const char* s, int maxLen = -1);

 protected:
  // Its window lies inside the window of the stream below by construction,
  // so its fast path moves that stream's write position without the checks
  // of setptr.
  friend class FramedOutStream;

  OutStream() = default;
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  // The pointers lie in the derived stream's buffer (not owned here).
  char* ptr = nullptr;
  char* end = nullptr;
};

// One message of many pieces (an update of many rectangles) handed to the
// bottom of s's chain together, when the scope ends.
class Gather {
 public:
  explicit Gather(OutStream& s) : s_(s.innermost()) { s_->gatherBegin(); }
  ~Gather() { s_->gatherEnd(); }
  Gather(const Gather&) = delete;
  Gather& operator=(const Gather&) = delete;

 private:
  OutStream* s_;  // not owned
};

}  // namespace rdr
