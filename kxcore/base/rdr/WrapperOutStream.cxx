/*
 * Forwards output to a switchable target while small writes go straight into the target's window
 * through this object's own ptr and end. Between calls the target's write pointer therefore lags
 * behind ours. through() closes that gap before a call and reloads the window after it. Calls that
 * can write or move the window use it, while length() and innermost() only read the target.
 */
#include "rdr/WrapperOutStream.h"

#include "plat/ScopeExit.h"

namespace rdr {

template <typename F>
auto WrapperOutStream::through(F f) {
  // Without this the target would not count the bytes just written into its window, and could
  // overwrite them or leave them out of a flush.
  target_->setptr(ptr);
  // The target may move or replace its buffer during the call, so no pointers into it are kept
  // meanwhile.
  ptr = end = nullptr;
  plat::ScopeExit back([this] {
    ptr = target_->getPtr();
    end = target_->getEnd();
  });
  return f(*target_);
}

void WrapperOutStream::setTarget(OutStream* target) {
  PLAT_ASSERT(target);
  target_ = target;
  ptr = target_->getPtr();
  end = target_->getEnd();
}

void WrapperOutStream::writeBytes(const void* data, int len) {
  through([&](OutStream& t) { t.writeBytes(data, len); });
}

void WrapperOutStream::writeRows(const void* first, int rowBytes, std::ptrdiff_t stride, int rows) {
  through([&](OutStream& t) { t.writeRows(first, rowBytes, stride, rows); });
}

void WrapperOutStream::writeShared(const std::shared_ptr<const void>& owner, const void* data,
                                   int len) {
  through([&](OutStream& t) { t.writeShared(owner, data, len); });
}

void WrapperOutStream::writeSharedRows(const std::shared_ptr<const void>& owner, const void* first,
                                       int rowBytes, std::ptrdiff_t stride, int rows) {
  through([&](OutStream& t) { t.writeSharedRows(owner, first, rowBytes, stride, rows); });
}

bool WrapperOutStream::writeSharedList(const std::shared_ptr<const void>& owner,
                                       const PieceList& list) {
  return through([&](OutStream& t) { return t.writeSharedList(owner, list); });
}

// With a target length of 100 and ptr 20 bytes past the target's own pointer, the result is 120.
uint64_t WrapperOutStream::length() {
  return target_->length() + uint64_t(ptr - target_->getPtr());
}

void WrapperOutStream::flush() {
  through([](OutStream& t) { t.flush(); });
}

OutStream* WrapperOutStream::innermost() {
  return target_->innermost();
}

// Through the target, so that the bytes in the window count.
int WrapperOutStream::unflushedBytes() {
  return through([](OutStream& t) { return t.unflushedBytes(); });
}

int WrapperOutStream::spaceAvailable() {
  return through([](OutStream& t) { return t.spaceAvailable(); });
}

bool WrapperOutStream::closeWrite() {
  return through([](OutStream& t) { return t.closeWrite(); });
}

void WrapperOutStream::setThrowErrors(bool throwErrors) {
  through([&](OutStream& t) { t.setThrowErrors(throwErrors); });
}

int WrapperOutStream::overrun(int itemSize, int nItems) {
  return through([&](OutStream& t) {
    // The target has to make room only when not even one item fits. With 10 bytes of room, 100
    // items of 4 bytes give 2 without a call to it.
    const long room = long(t.getEnd() - t.getPtr());
    if (room >= long(itemSize) * nItems) return nItems;
    if (room >= itemSize) return int(room / itemSize);
    return t.overrun(itemSize, nItems);
  });
}

}  // namespace rdr
