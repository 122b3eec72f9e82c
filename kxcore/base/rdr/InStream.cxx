/*
 * Implements the reading side shared by the input streams on top of a derived stream's overrun.
 * Reads are served from the window between ptr and end, and when that is used up they go through
 * check, which refills it or rewinds to the checkpoint. Block reads return a pointer into the
 * window where possible and gather pieces into the caller's memory otherwise. The text readers
 * build on these and add length limits, a closing NUL and optional UTF-8 repair. A read that
 * blocks may have filled part of its destination, so the whole step has to be repeated from the
 * checkpoint.
 */
#include "rdr/InStream.h"

#include <climits>
#include <cstring>
#include <memory>

#include "plat/utf8.h"

namespace rdr {

namespace {

constexpr int kDefaultLineLimit = 256 * 1024;

// Longest text length for which the text and its NUL fit a signed length.
constexpr uint32_t kMaxTextLength = INT_MAX - 1;

// Hands the text (len bytes and a NUL in buf) over as a String, replaced by
// its repaired form when asked and needed.
plat::String finishText(std::unique_ptr<char[]> buf, int len, bool fixUtf8) {
  // buf needs len + 1 bytes for this NUL.
  buf[len] = 0;
  if (fixUtf8 && !plat::isValidUtf8(buf.get(), buf.get() + len))
    return plat::String::adopt(plat::utf8Repair(buf.get(), buf.get() + len));
  return plat::String::adopt(buf.release());
}

// readBytes that always leaves the bytes in dst.
void readInto(InStream& in, char* dst, int len) {
  // readBytes may return a pointer into the stream's own buffer and leave dst untouched, hence the
  // copy below.
  const void* p = in.readBytes(dst, len);
  if (len > 0 && p != dst) memcpy(dst, p, len);
}

}  // namespace

InStream::~InStream() = default;

void InStream::setCheckpoint() {
  checkpointPos = pos();
  checkpointPtr = ptr;
}

void InStream::rewind() {
  if (!rewindable) throw plat::Exception("Attempt to rewind a non-rewindable stream");
  ptr = checkpointPtr;
}

void InStream::reposition(uint64_t newPos) {
  // Tested before rewinding, so a refused position leaves the stream where it was.
  if (newPos < checkpointPos) throw plat::Exception("Can't reposition before checkpoint");
  uint64_t d = newPos - checkpointPos;
  rewind();
  while (d > 0) {
    // skip takes an int, so a 64-bit distance is covered in steps of at most INT_MAX.
    const int step = d < uint64_t(INT_MAX) ? int(d) : INT_MAX;
    skip(step);
    d -= uint64_t(step);
  }
}

bool InStream::atEnd() {
  return false;
}

bool InStream::forgetLastRead(int) {
  return false;
}

bool InStream::check(bool wait, int itemSize) {
  // Must come before overrun, which may discard whatever lies before the checkpoint.
  if (!rewindable) setCheckpoint();
  bool ok;
  try {
    // Only BlockException is turned into a plain "no data"; EndOfStream and other failures pass to
    // the caller without a rewind.
    ok = overrun(itemSize);
  } catch (BlockException&) {
    ok = false;
  }
  if (ok) {
    if (ptr == end) throw plat::Exception("InStream overrun: buffer size exceeded");
    return true;
  }
  // This happens without wait too: after a false return, everything read since the checkpoint is
  // unread again.
  if (rewindable) rewind();
  if (wait) throw BlockException();
  return false;
}

void InStream::skip(int n) {
  while (n > 0) {
    if (ptr == end) check(true, 1);
    int m = nUnread() < n ? nUnread() : n;
    ptr += m;
    n -= m;
  }
}

void InStream::copyPieces(char* dst, int len) {
  while (len > 0) {
    if (ptr == end) check(true, 1);
    int m = nUnread() < len ? nUnread() : len;
    memcpy(dst, ptr, m);
    ptr += m;
    dst += m;
    len -= m;
  }
}

const void* InStream::readBytesRefill(void* dst, int len) {
  PLAT_ASSERT(len >= 0);
  // One refill is tried for the whole length, as it may bring all len bytes into the window and
  // save the copy. It promises only one byte, so a shorter window falls through to copyPieces.
  if (nUnread() < len) check(true, len);
  if (nUnread() >= len) return advance(len);
  copyPieces(static_cast<char*>(dst), len);
  return dst;
}

const void* InStream::getItems(int itemSize, int* nItems, bool wait) {
  PLAT_ASSERT(*nItems > 0);
  PLAT_ASSERT(itemSize > 0);
  if (nUnread() < itemSize) {
    if (!check(wait, itemSize)) return nullptr;
    // A successful check can still leave part of an item; those bytes stay unread.
    if (nUnread() < itemSize) return nullptr;
  }
  // With 11 bytes unread, itemSize 4 and 5 items asked for, fit is 2: 8 bytes are consumed and 3
  // remain.
  int fit = nUnread() / itemSize;
  if (fit < *nItems) *nItems = fit;
  return advance(*nItems * itemSize);
}

const void* InStream::getItemsOrCopy(void* dst, int itemSize, int* nItems) {
  // With wait set a failed check throws, so null here means that the window holds only part of an
  // item.
  if (const void* p = getItems(itemSize, nItems, true)) return p;
  copyPieces(static_cast<char*>(dst), itemSize);
  *nItems = 1;
  return dst;
}

int InStream::readFixed(char* buf, int len) {
  int nul = -1;
  // All len bytes are consumed even after a NUL, which keeps the stream aligned on the next field;
  // no NUL is added.
  for (int i = 0; i < len; i++) {
    buf[i] = char(readU8());
    if (nul < 0 && buf[i] == 0) nul = i;
  }
  return nul;
}

bool InStream::readLine(plat::DString& out, int maxLen, bool* sawNul, bool fixUtf8) {
  const int limit = maxLen > 0 ? maxLen : kDefaultLineLimit;
  if (sawNul) *sawNul = false;
  out.clear();
  out.reserve(64);
  int n = 0;
  for (;;) {
    try {
      if (ptr == end) check(true, 1);
    } catch (EndOfStream&) {
      // n counts stored characters, so an end after nothing but carriage returns is still passed
      // on as the end. BlockException is not caught: the line is read again from the checkpoint,
      // and out is cleared on entry.
      if (n == 0) throw;
      break;
    } catch (EndOfMsg&) {
      if (n == 0) throw;
      break;
    }
    char c = *ptr++;
    if (c == '\r') continue;
    if (c == '\n') break;
    if (c == 0 && sawNul) *sawNul = true;
    // Room for this character and the NUL behind it.
    if (n + 2 > out.capacity()) out.reserve(n + 2);
    out.buf()[n++] = c;
    out.buf()[n] = 0;
    // With limit 3, a line of three characters passes and the fourth one throws.
    if (n > limit) {
      out.clear();
      throw StringTooLongException();
    }
  }
  return !(fixUtf8 && out.makeValidUtf8());
}

plat::String InStream::readString(int len, bool fixUtf8) {
  if (len < 0 || uint32_t(len) > kMaxTextLength) throw StringTooLongException();
  std::unique_ptr<char[]> buf(new char[len + 1]);
  readInto(*this, buf.get(), len);
  return finishText(std::move(buf), len, fixUtf8);
}

plat::String InStream::readString8(bool fixUtf8) {
  return readString(readU8(), fixUtf8);
}

plat::String InStream::readShortString(bool fixUtf8) {
  int len = readU8();
  std::unique_ptr<char[]> buf(new char[len + 1]);
  // Each readU8 asks check for a single byte, so the text never requires a larger contiguous
  // refill.
  for (int i = 0; i < len; i++)
    buf[i] = char(readU8());
  return finishText(std::move(buf), len, fixUtf8);
}

plat::String InStream::readString32(unsigned maxLen, bool fixUtf8) {
  uint32_t len = readU32();
  // Compared while unsigned, because a length above INT_MAX would turn negative in the cast below.
  if (len > maxLen || len > kMaxTextLength) throw StringTooLongException();
  return readString(int(len), fixUtf8);
}

bool InStream::readStringInto(int len, plat::DString& out, bool fixUtf8) {
  if (len < 0 || uint32_t(len) > kMaxTextLength) throw StringTooLongException();
  out.clear();
  out.reserve(len + 1);
  char* buf = out.buf();
  // A read that runs out part-way has copied some of the bytes over an
  // older text; the buffer must still hold a text that ends inside it when
  // it is measured next, so it is left empty then.
  buf[len] = 0;
  try {
    readInto(*this, buf, len);
  } catch (...) {
    buf[0] = 0;
    throw;
  }
  return fixUtf8 && out.makeValidUtf8();
}

std::string InStream::readStdString(int len, bool fixUtf8) {
  if (len < 0 || uint32_t(len) > kMaxTextLength) throw StringTooLongException();
  std::string s(len, '\0');
  readInto(*this, s.data(), len);
  if (fixUtf8 && !plat::isValidUtf8(s.data(), s.data() + len)) {
    // The repaired copy is a separate array, freed here once s has taken its text.
    std::unique_ptr<char[]> fixed(plat::utf8Repair(s.data(), s.data() + len));
    s = fixed.get();
  }
  return s;
}

std::string InStream::readStdString8(bool fixUtf8) {
  return readStdString(readU8(), fixUtf8);
}

std::string InStream::readStdString32(unsigned maxLen, bool fixUtf8) {
  uint32_t len = readU32();
  if (len > maxLen || len > kMaxTextLength) throw StringTooLongException();
  return readStdString(int(len), fixUtf8);
}

unsigned readRandomBelow(InStream& random, unsigned n) {
  if (n == 0) return random.readU32();
  // Values below 2^32 mod n would make the low results more likely.
  const uint32_t threshold = (0u - n) % n;
  uint32_t v = 0;
  // The bound keeps a stream of constant low values from looping forever; the ninth draw is used
  // whatever it is.
  for (int draw = 0; draw < 9; draw++) {
    v = random.readU32();
    if (v >= threshold) break;
  }
  return v % n;
}

}  // namespace rdr
