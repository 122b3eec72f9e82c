#include "rdr/ByteReader.h"

#include <climits>
#include <cstring>

#include "plat/utf8.h"

namespace rdr {

ByteReader::~ByteReader() {
  freeData();
}

void ByteReader::freeData() {
  if (owned) delete[] data;
  data = nullptr;
  owned = false;
}

void ByteReader::init(InStream& s, int len_, void* buffer, bool copyAlways_) {
  if (len != 0) {
    if (len_ == len) return;
    throw plat::Exception("ByteReader::init: bad len");
  }
  freeData();
  s.setCheckpoint();
  stream = &s;
  data = static_cast<char*>(buffer);
  got = 0;
  owned = buffer == nullptr;
  copyAlways = copyAlways_;
  len = len_ > 0 ? len_ : 0;
}

const void* ByteReader::getData(bool wait) {
  if (got == 0) {
    if (len == 0) return data ? data : (stream ? stream->getPtr() : nullptr);
    if (stream->nUnread() == 0 && !stream->check(wait, 1)) return nullptr;
    if (!copyAlways && stream->nUnread() >= len) return stream->advance(len);
  }
  if (!data) {
    data = new char[len];
    owned = true;
  }
  while (got < len) {
    if (stream->nUnread() == 0 && !stream->check(wait, 1)) return nullptr;
    int n = stream->nUnread() < len - got ? stream->nUnread() : len - got;
    memcpy(data + got, stream->advance(n), n);
    got += n;
    stream->setCheckpoint();
  }
  return data;
}

bool ByteReader::skip(bool wait) {
  while (got < len) {
    if (stream->nUnread() == 0 && !stream->check(wait, 1)) return false;
    int n = stream->nUnread() < len - got ? stream->nUnread() : len - got;
    stream->advance(n);
    got += n;
    stream->setCheckpoint();
  }
  return true;
}

const void* ByteReader::getItems(bool wait, int* nItems) {
  if (!copyAlways && len != 0 && got == 0) {
    if (const void* p = stream->getItems(len, nItems, wait)) return p;
  }
  *nItems = 1;
  return getData(wait);
}

plat::String ByteReader::readString32(InStream& s, unsigned maxLen, bool wait) {
  if (len == 0) {
    uint32_t n;
    try {
      n = s.readU32();
    } catch (BlockException&) {
      if (wait) throw;
      return plat::String();
    }
    // The text and its NUL must fit a signed length.
    if (n > maxLen || n > uint32_t(INT_MAX - 1)) throw StringTooLongException();
    if (n == 0) {
      s.setCheckpoint();
      return plat::String("");
    }
    char* buf = new char[n + 1];
    buf[n] = 0;
    init(s, int(n), buf, true);
    owned = true;
  }
  if (!getData(wait)) return plat::String();
  stream->setCheckpoint();
  char* text = data;
  const int n = len;
  data = nullptr;
  owned = false;
  reset();
  if (!plat::isValidUtf8(text, text + n)) {
    plat::String fixed = plat::String::adopt(plat::utf8Repair(text, text + n));
    delete[] text;
    return fixed;
  }
  return plat::String::adopt(text);
}

void ByteReader::reset() {
  freeData();
  stream = nullptr;
  got = 0;
  len = 0;
}

}  // namespace rdr
