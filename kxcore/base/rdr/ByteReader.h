#pragma once

#include "plat/String.h"
#include "rdr/InStream.h"

namespace rdr {

// Collects one item of known length over several non-blocking attempts. The
// bytes collected so far are committed to the stream with a checkpoint after
// each piece, so a rewind of the stream never loses them. Idle until init;
// busy until reset (or the end of its readString32).
class ByteReader {
 public:
  ByteReader() = default;
  ~ByteReader();
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // Starts an item of len bytes on s. Busy with the same len: nothing (the
  // caller is resuming); busy with another len: "ByteReader::init: bad len".
  // buffer (not owned) receives the bytes; null lets the reader allocate one
  // when needed. copyAlways: never hand out a pointer into the stream.
  void init(InStream& s, int len, void* buffer = nullptr, bool copyAlways = false);
  // The item's bytes once all of them are there, else null (wait false) or
  // BlockException (wait true). Without copyAlways, an item that is whole in
  // the stream's window is handed out in place.
  const void* getData(bool wait);
  // Consumes the item without keeping it; true when fully consumed.
  bool skip(bool wait);
  // Whole items of the item's length in place when possible (*nItems
  // lowered), else one item (*nItems = 1) through getData.
  const void* getItems(bool wait, int* nItems);
  // A 32-bit length (above maxLen: StringTooLongException) and the text,
  // collected over as many calls as it takes; null until complete. The text
  // is repaired when it is not well-formed UTF-8.
  plat::String readString32(InStream& s, unsigned maxLen, bool wait);
  // Forgets the item; the reader is idle.
  void reset();

  bool busy() const { return len != 0; }
  int collected() const { return got; }

 private:
  void freeData();

  InStream* stream = nullptr;  // not owned
  char* data = nullptr;        // owned when `owned`
  int got = 0;
  int len = 0;  // 0: idle
  bool owned = false;
  bool copyAlways = false;
};

}  // namespace rdr
