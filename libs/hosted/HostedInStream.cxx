#include "hosted/HostedInStream.h"

#include "plat/ScopeExit.h"

namespace hosted {

HostedInStream::~HostedInStream() = default;

void HostedInStream::handOver() {
  offset_ += uint64_t(ptr - innerPtr_);
  innerPtr_ = ptr;
  if (inner_) inner_->setptr(ptr);
}

void HostedInStream::take() {
  ptr = innerPtr_ = inner_->getPtr();
  end = failed() ? ptr : inner_->getEnd();
  checkpointPtr = inner_->checkpointPointer();
}

void HostedInStream::setInner(rdr::InStream* inner) {
  offset_ += uint64_t(ptr - innerPtr_);
  inner_ = inner;
  if (inner_) {
    inner_->setCheckpoint();
    take();
  } else {
    ptr = end = innerPtr_ = checkpointPtr = nullptr;
  }
  // A checkpoint of the old stream cannot be returned to.
  checkpointOffset_ = offset_;
  checkpointPos = offset_;
}

void HostedInStream::fail(const HostedException& error) {
  failure_.emplace(error);
  end = ptr;
}

void HostedInStream::setCheckpoint() {
  handOver();
  if (inner_) {
    inner_->setCheckpoint();
    take();
  }
  checkpointOffset_ = offset_;
  checkpointPos = pos();
  checkpointPtr = ptr;
}

void HostedInStream::rewind() {
  if (!inner_) return;  // nothing was read since the last setInner
  plat::ScopeExit restore([this] {
    take();
    offset_ = checkpointOffset_;
  });
  inner_->rewind();
}

bool HostedInStream::atEnd() {
  if (!inner_) return false;
  handOver();
  plat::ScopeExit resync([this] { take(); });
  return inner_->atEnd();
}

bool HostedInStream::overrun(int itemSize) {
  if (failure_) throw HostedException(*failure_);
  handOver();
  if (!inner_) return false;
  if (inner_->nUnread() >= itemSize) {
    take();
    return true;
  }
  // Waiting, "not yet" or the would-block exception is the inner stream's
  // behaviour; a refill may have moved its buffer either way.
  plat::ScopeExit resync([this] { take(); });
  return inner_->check(false, itemSize);
}

}  // namespace hosted
