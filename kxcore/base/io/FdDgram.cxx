#include "io/FdDgram.h"

#include "io/FdManager.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {
plat::LogSrc vlog("FdDgram");
}

FdDgram::FdDgram(int fd, bool owned) : FdHandler(fd, owned) {
  // An exception here leaves the FdHandler part to close an owned fd.
  os::initSockets();
  os::setBlocking(fd, false);
}

FdDgram::~FdDgram() {
  setHandler(nullptr);
}

void FdDgram::setHandler(DgramHandler* handler) {
  if (!handler && !handler_) return;
  handler_ = handler;
  if (!fdMgr_) {
    fdMgr_ = FdManager::current();
    PLAT_ASSERT_DETAIL(fdMgr_, "fdMgr");
  }
  fdMgr_->registerHandler(this, handler != nullptr);
  if (handler) fdMgr_->setInterest(this, true, false, false, false, false);
  if (!handler) fdMgr_ = nullptr;
}

void FdDgram::raiseVerifiedPayload(int bytes) {
  if (bytes > verifiedPayload_) verifiedPayload_ = bytes;
}

void FdDgram::readAgain() {
  if (readAgainQueued_ || !fdMgr_ || !handler_) return;
  readAgainQueued_ = true;
  fdMgr_->queueReadable(this);
}

void FdDgram::readable() {
  PLAT_ASSERT_DETAIL(handler_, "handler");
  readAgainQueued_ = false;
  readablePass_++;
  try {
    handler_->dgramReadable(this);
  } catch (plat::Exception& e) {
    vlog.status("Read error: %s", e.message());
  }
}

void FdDgram::fdManagerDestroyed() {
  handler_ = nullptr;
  fdMgr_ = nullptr;
}

}  // namespace io
