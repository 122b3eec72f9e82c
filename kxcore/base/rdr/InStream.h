#pragma once

#include <cstdint>
#include <string>

#include "plat/DString.h"
#include "plat/String.h"
#include "rdr/Exception.h"

namespace rdr {

// Abstract input stream: a window [ptr, end) of readable bytes inside a
// buffer that the derived stream owns and refills on demand. Multi-byte
// integers are big-endian.
//
// Non-blocking readers run as steps from a checkpoint: when the data runs
// out, check() rewinds the stream to the checkpoint and throws
// BlockException, and the step is run again from its start once more data
// has arrived.
class InStream {
 public:
  virtual ~InStream();

  // Bytes consumed since the stream's origin (each stream defines it).
  // 64-bit: a connection that lives for days reads far more than 2 GiB.
  virtual uint64_t pos() = 0;
  virtual void setCheckpoint();
  // Back to the checkpoint; "Attempt to rewind a non-rewindable stream" when
  // the stream is not rewindable.
  virtual void rewind();
  // Rewinds, then skips forward to pos; "Can't reposition before checkpoint".
  virtual void reposition(uint64_t pos);
  // True when no further data can come from this stream (or message).
  virtual bool atEnd();
  // Removes the n bytes just read (those before the read position) from what
  // is kept for a rewind, as if they had never arrived; false when this
  // stream cannot (the default) or they are not all kept.
  virtual bool forgetLastRead(int n);
  // Makes at least min(itemSize, room left in the buffer) bytes readable and
  // returns true, or returns false when no data is available now. May throw
  // BlockException, EndOfStream or other failures. Called through check().
  virtual bool overrun(int itemSize) = 0;

  // Makes at least one byte readable. Out of data: rewinds (when rewindable)
  // and throws BlockException when wait is set, else returns false.
  bool check(bool wait, int itemSize);

  int nUnread() const { return int(end - ptr); }
  // What pos() was at the last setCheckpoint (every stream records it).
  uint64_t checkpointPosition() const { return checkpointPos; }
  // Where the last setCheckpoint left the read position in the buffer.
  const char* checkpointPointer() const { return checkpointPtr; }
  const char* getPtr() const { return ptr; }
  const char* getEnd() const { return end; }
  // Returns ptr and moves it forward n bytes inside the window.
  const char* advance(int n) {
    PLAT_ASSERT(nUnread() >= n);
    const char* p = ptr;
    ptr += n;
    return p;
  }
  // Moves ptr to p inside the window.
  void setptr(const char* p) {
    PLAT_ASSERT(p >= ptr && p <= end);
    ptr = p;
  }
  // Moves ptr back to p, a position read since the last refill (so still in
  // the window); a reader stacked on this stream uses it to place a
  // checkpoint it kept to itself.
  void stepBack(const char* p) {
    PLAT_ASSERT(p <= ptr);
    ptr = p;
  }
  void skip(int n);

  // Pointer to len bytes: into the buffer when they are all there, else dst
  // after copying them piece by piece across refills.
  const void* readBytes(void* dst, int len) {
    if (len >= 0 && end - ptr >= len) {
      const char* p = ptr;
      ptr += len;
      return p;
    }
    return readBytesRefill(dst, len);
  }

  uint8_t readU8() {
    if (ptr == end) check(true, 1);
    return uint8_t(*ptr++);
  }
  uint16_t readU16() {
    uint8_t tmp[2];
    const uint8_t* p = take(tmp, 2);
    return uint16_t((p[0] << 8) | p[1]);
  }
  uint32_t readU32() {
    uint8_t tmp[4];
    const uint8_t* p = take(tmp, 4);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  uint64_t readU64() {
    uint8_t tmp[8];
    const uint8_t* p = take(tmp, 8);
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
      v = (v << 8) | p[i];
    return v;
  }

  // Whole items of itemSize bytes straight from the buffer: lowers *nItems
  // (at least 1 on entry) to the items in the window and advances past them.
  // Null when check(wait, itemSize) fails or the window holds less than one
  // item.
  const void* getItems(int itemSize, int* nItems, bool wait);
  // getItems with wait; an item that straddles the buffer's end is copied
  // into dst (*nItems = 1).
  const void* getItemsOrCopy(void* dst, int itemSize, int* nItems);

  // Exactly len bytes into buf; returns the index of the first NUL or -1.
  int readFixed(char* buf, int len);
  // One line up to a line feed (not stored); carriage returns are dropped.
  // maxLen 0 means 256 KiB; a longer line empties out and throws
  // StringTooLongException. The end of the stream or message ends a
  // non-empty line. With fixUtf8 a bad line is repaired and false returned.
  bool readLine(plat::DString& out, int maxLen, bool* sawNul = nullptr, bool fixUtf8 = false);

  // Texts of len bytes, optionally repaired to well-formed UTF-8.
  plat::String readString(int len, bool fixUtf8 = false);
  // Length byte, then the bytes.
  plat::String readString8(bool fixUtf8 = false);
  // As readString8, byte by byte.
  plat::String readShortString(bool fixUtf8 = false);
  // 32-bit length, refused above maxLen before any byte of the text is read.
  plat::String readString32(unsigned maxLen, bool fixUtf8 = false);
  // len bytes into out; with fixUtf8 true when the text had to be repaired.
  bool readStringInto(int len, plat::DString& out, bool fixUtf8 = false);
  std::string readStdString(int len, bool fixUtf8 = false);
  std::string readStdString8(bool fixUtf8 = false);
  std::string readStdString32(unsigned maxLen, bool fixUtf8 = false);

 protected:
  // Its window lies inside the window of the stream below by construction,
  // so its fast paths move that stream's read position without the checks
  // of setptr.
  friend class FramedInStream;

  InStream() = default;
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;

  // The pointers lie in the derived stream's buffer (not owned here).
  const char* ptr = nullptr;
  const char* end = nullptr;
  const char* checkpointPtr = nullptr;
  uint64_t checkpointPos = 0;
  // When false, every refill first moves the checkpoint to the current
  // position, so a buffering stream may drop what was read.
  bool rewindable = true;

 private:
  // The n bytes of a typed read: from the window when they are all there,
  // else gathered across refills into tmp.
  const uint8_t* take(uint8_t* tmp, int n) {
    const char* p = ptr;
    if (end - p >= n) {
      ptr += n;
      return reinterpret_cast<const uint8_t*>(p);
    }
    return static_cast<const uint8_t*>(readBytes(tmp, n));
  }
  const void* readBytesRefill(void* dst, int len);
  void copyPieces(char* dst, int len);
};

// A uniform number below n from a stream of random bytes (n = 0: one raw
// 32-bit value).
unsigned readRandomBelow(InStream& random, unsigned n);

}  // namespace rdr
