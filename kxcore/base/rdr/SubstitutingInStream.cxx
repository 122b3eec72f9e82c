#include "rdr/SubstitutingInStream.h"

#include <cstring>

#include "plat/String.h"

namespace rdr {

SubstitutingInStream::SubstitutingInStream(InStream* under, Substitutor* subst, int maxLen,
                                           bool owns)
    : underlying(under), substitutor(subst), maxNameLen(maxLen), ownsUnderlying(owns) {
  name.reserve(maxNameLen + 1);
  ptr = end = checkpointPtr = underlying->getPtr();
  underlying->setCheckpoint();
}

SubstitutingInStream::~SubstitutingInStream() {
  if (value != checkpointValue) delete[] value;
  delete[] checkpointValue;
  if (ownsUnderlying) delete underlying;
}

uint64_t SubstitutingInStream::pos() {
  return posOffset + uint64_t(ptr - (value ? value : underlying->getPtr()));
}

void SubstitutingInStream::release(char* text) {
  if (text && text != value && text != checkpointValue) delete[] text;
}

void SubstitutingInStream::pushDown() {
  posOffset += uint64_t(ptr - underlying->getPtr());
  underlying->setptr(ptr);
}

void SubstitutingInStream::endValue() {
  posOffset += uint64_t(plat::strLen(value));
  char* old = value;
  value = nullptr;
  release(old);
  ptr = end = underlying->getPtr();
}

void SubstitutingInStream::setCheckpoint() {
  char* old = checkpointValue;
  checkpointValue = value;
  release(old);
  if (!value) pushDown();
  underlying->setCheckpoint();
  InStream::setCheckpoint();
  checkpointPosOffset = posOffset;
}

void SubstitutingInStream::rewind() {
  underlying->rewind();
  if (value) endValue();
  posOffset = checkpointPosOffset;
  if (checkpointValue) {
    value = checkpointValue;
    ptr = checkpointPtr;
    end = value + strlen(value);
  } else {
    ptr = end = underlying->getPtr();
  }
}

bool SubstitutingInStream::overrun(int itemSize) {
  // A loop, not recursion: a text of many names with empty values must not
  // grow the stack.
  for (;;) {
    if (value) {
      if (ptr < end) return true;
      endValue();
    } else {
      pushDown();
    }
    // The window below is used as far as it goes: asking a memory stream
    // for more than it holds would end it early.
    if (underlying->nUnread() == 0 && !underlying->check(false, itemSize)) return false;
    ptr = underlying->getPtr();
    end = underlying->getEnd();
    const char* dollar = static_cast<const char*>(memchr(ptr, '$', end - ptr));
    if (!dollar) return true;
    if (dollar > ptr) {
      end = dollar;
      return true;
    }

    // A '$' first: look for the shortest known name from here.
    const uint64_t dollarPos = underlying->pos();
    char* found = nullptr;
    name.clear();
    try {
      while (!found && name.length() < maxNameLen) {
        char c = char(underlying->readU8());
        name.append(&c, 1);
        found = substitutor->substitute(name.str());
      }
    } catch (EndOfStream&) {
    }
    if (found) {
      value = found;
      ptr = value;
      end = value + strlen(value);
      continue;  // an empty value ends at once
    }

    // No name: the '$' is an ordinary character.
    underlying->reposition(dollarPos);
    if (underlying->nUnread() == 0 && !underlying->check(false, 1)) return false;
    ptr = underlying->getPtr();
    end = underlying->getEnd();
    const char* next = static_cast<const char*>(memchr(ptr + 1, '$', end - ptr - 1));
    if (next) end = next;
    return true;
  }
}

}  // namespace rdr
