#include "io/FdKicker.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "io/FdKickerCallback.h"
#include "io/FdManager.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"

namespace io {

FdKickerCallback::~FdKickerCallback() = default;

FdKicker::FdKicker(FdKickerCallback* callback)
    : callback_(callback), manager_(FdManager::current()) {
  PLAT_ASSERT(manager_);
  int fds[2];
  os::makePipe(fds);
  fd_ = fds[0];
  ownsFd_ = true;
  writeEnd_ = fds[1];
  os::setBlocking(fd_, false);
  os::setBlocking(writeEnd_, false);
  in_ = std::make_unique<rdr::FdInStream>(fd_);
  in_->setTimeout(-1);
  in_->setNonBlocking(true);
  manager_->registerHandler(this, true);
  manager_->setInterest(this, true, false, false, false, false);
}

FdKicker::~FdKicker() {
  if (manager_) {
    manager_->setInterest(this, false, false, false, false, false);
    manager_->registerHandler(this, false);
  }
  in_.reset();
  if (writeEnd_ >= 0) close(writeEnd_);
}

void FdKicker::kick(unsigned char byte) {
  ssize_t ignored = write(writeEnd_, &byte, 1);
  (void)ignored;
}

void FdKicker::readable() {
  try {
    callback_->kicked(this, *in_);
  } catch (rdr::BlockException&) {
    // Out of kick bytes for now.
  }
  in_->setCheckpoint();
}

bool FdKicker::hasInput() {
  if (in_->nUnread() > 0) return true;
  // Asks the pipe without reading from it: bytes pulled into the stream here
  // would no longer make the descriptor readable, and the callback would
  // never be told.
  struct pollfd p = {fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void drainInput(FdKicker* kicker) {
  rdr::FdInStream& in = kicker->inStream();
  for (;;) {
    int n = in.nUnread();
    if (n > 0) {
      in.skip(std::min(n, 4096));
      in.setCheckpoint();
      continue;
    }
    if (!in.check(false, 1)) break;
  }
}

}  // namespace io
