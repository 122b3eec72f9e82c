#include "io/FdIo.h"

#include <sys/socket.h>

#include "io/FdManager.h"
#include "io/IoHandler.h"
#include "io/SocketUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("FdIo");

plat::IntParameter maxOutBufferSize(
    "MaxOutBufferSize",
    "The maximum number of bytes to buffer internally when writing to slow connections.  Larger "
    "values improve concurrency, smaller values reduce memory usage.  Changes to this setting "
    "affect new connections only.",
    134217728, true, nullptr, 16384, 2147483647);

plat::IntParameter lazyFlushTimeout(
    "LazyFlushTimeout",
    "Maximum number of seconds for which attempts should be made to flush data to an "
    "unresponsive client (maximum 49 days)",
    60, true, nullptr, 0, 2147483647);

// Output streams made elsewhere with a negative limit read the same setting.
struct InstallMaxOutBufferSize {
  InstallMaxOutBufferSize() {
    rdr::BufferedOutStream::setMaxOutBufferSizeGetter([] { return maxOutBufferSize.getValue(); });
  }
} installMaxOutBufferSize;

int lazyFlushTimeoutMs() {
  int s = lazyFlushTimeout.getValue();
  return s > 2147483 ? 2147483647 : s * 1000;
}

const char* boolText(bool b) {
  return b ? "true" : "false";
}

}  // namespace

plat::IntParameter& maxOutBufferSizeParameter() {
  return maxOutBufferSize;
}

FdIo::FdIo(int fd, bool ownsFd, bool waitWritable, int inTimeout, int outLimit,
           bool makeNonBlocking)
    : flushTimer(this), shutdownTimer(this) {
  os::initSockets();
  waitWritable_ = waitWritable;
  if (fd >= 0) attach(fd, ownsFd, inTimeout, outLimit, makeNonBlocking);
}

FdIo::~FdIo() {
  setHandler(nullptr, false);
  flushTimer.stop();
  shutdownTimer.stop();
  // The streams go before the descriptor, which FdHandler closes when owned.
  fdOut.reset();
  fdIn.reset();
}

void FdIo::attach(int fd, bool ownsFd, int inTimeout, int outLimit, bool makeNonBlocking) {
  PLAT_ASSERT(fd_ < 0);
  fd_ = fd;
  ownsFd_ = ownsFd;
  fdIn = std::make_unique<rdr::FdInStream>(fd);
  fdIn->setTimeout(inTimeout);
  fdOut =
      std::make_unique<rdr::FdOutStream>(fd, outLimit < 0 ? maxOutBufferSize.getValue() : outLimit);
  fdOut->setCallback(this);
  in = fdIn.get();
  out = fdOut.get();
  if (makeNonBlocking) os::setBlocking(fd, false);
}

void FdIo::setInterest(bool read, bool write) {
  readInterest = read;
  writeInterest = write;
  fdMgr_->setInterest(this, read, write, false, false, false);
}

void FdIo::setHandler(IoHandler* newHandler, bool wantRead) {
  if (!newHandler && !handler) return;
  if (!fdMgr_) {
    fdMgr_ = FdManager::current();
    PLAT_ASSERT(fdMgr_);
  }
  handler = newHandler;
  fdMgr_->registerHandler(this, handler != nullptr);
  if (state_ != kShuttingDown) {
    bool read = handler && wantRead;
    bool write = handler && waitWritable_;
    if (read != readInterest || write != writeInterest) setInterest(read, write);
  }
  if (handler) {
    if (wantRead && (fdIn->nUnread() > 0 || fdIn->isTimedOut())) fdMgr_->queueReadable(this);
    // A new handler learns at once that it may write.
    if (!waitWritable_) fdMgr_->queueWritable(this);
    fdMgr_->wake();
  } else {
    flushTimer.stop();
    fdMgr_ = nullptr;
  }
  fdIn->setNonBlocking(handler != nullptr);
  try {
    fdOut->setNonBlocking(handler != nullptr);
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.error("setHandler: %s", text);
  }
}

void FdIo::markReadable() {
  if (!fdMgr_ || state_ == kShuttingDown) return;
  fdMgr_->queueReadable(this);
}

void FdIo::readable() {
  PLAT_ASSERT(handler);
  try {
    // The handler may shut the connection down; nothing here is touched
    // after it returns.
    handler->readable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.status("Read error: %s", e.message());
    shutdown(false, true);
  }
}

void FdIo::writable() {
  waitWritable_ = false;
  try {
    if (writeInterest) setInterest(readInterest, false);
    if (fdOut->unflushedBytes() > 0) {
      // Reports outputBlocked, which asks for writability again if needed.
      // The buffer must stay where it is: a writer stacked on the stream
      // (a framed message left open until more of it is known) keeps its
      // unfinished frame in the window behind the pending bytes.
      fdOut->writePending(false);
      return;
    }
    switch (state_) {
      case kShuttingDown:
        shutdownTimer.start(0);
        break;
      case kWriteSideClosing:
        fdOut->closeWrite();
        fdMgr_->setInterest(this, readInterest, false, false, false, false);
        break;
      case kOpen:
        PLAT_ASSERT(handler);
        handler->writable(this);
        break;
    }
  } catch (plat::Exception& e) {
    vlog.status("Write error: %s", e.message());
    shutdown(false, true);
  }
}

void FdIo::outputBlocked(rdr::FdOutStream&, bool blocked) {
  if (!fdMgr_) return;
  if (blocked) {
    if (!writeInterest) setInterest(readInterest, true);
    // Restarted by every report: it measures the time since the last
    // attempt that wrote nothing.
    flushTimer.start(lazyFlushTimeoutMs());
  } else {
    flushTimer.stop();
    fdMgr_->queueWritable(this);
  }
}

void FdIo::writeSideClosing(rdr::FdOutStream&) {
  if (state_ != kOpen) return;
  state_ = kWriteSideClosing;
  // The write side is shut from writable once the buffer is empty.
  if (fdMgr_ && fdOut->unflushedBytes() > 0) fdMgr_->queueWritable(this);
}

bool FdIo::handleTimeout(plat::Timer* timer) {
  if (timer == &shutdownTimer) {
    completeShutdown("shutdown complete %p (fd=%d)");
    return false;
  }
  vlog.debug("flush timer");
  if (state_ == kShuttingDown) {
    // The peer took nothing for too long: the rest is abandoned.
    shutdownTimer.start(0);
  } else {
    fdIn->setTimedOut();
    if (readInterest && fdMgr_) fdMgr_->queueReadable(this);
  }
  return false;
}

void FdIo::shutdown(bool flush, bool tellHandler) {
  vlog.debug("shutdown %p (fd=%d), flush %s (tellHandler %s)", static_cast<void*>(this), fd_,
             boolText(flush), boolText(tellHandler));
  if (!fdMgr_) {
    PLAT_ASSERT(!tellHandler);
    vlog.debug("immediate shutdown %p (fd=%d)", static_cast<void*>(this), fd_);
    delete this;
    return;
  }
  state_ = kShuttingDown;
  if (readInterest || writeInterest) setInterest(false, false);
  if (!tellHandler) handler = nullptr;
  if (flush) {
    fdMgr_->queueWritable(this);
  } else {
    shutdownTimer.start(0);
  }
}

void FdIo::completeShutdown(const char* how) {
  if (how) vlog.debug(how, static_cast<void*>(this), fd_);
  if (handler) {
    try {
      handler->shutdownComplete(this);
    } catch (plat::Exception& e) {
      vlog.status("Shutdown error: %s", e.message());
    }
  }
  if (fdMgr_) fdMgr_->registerHandler(this, false);
  handler = nullptr;
  delete this;
}

void FdIo::fdManagerDestroyed() {
  flushTimer.stop();
  shutdownTimer.stop();
  fdMgr_ = nullptr;
  readInterest = writeInterest = false;
  if (state_ == kShuttingDown) {
    if (handler) {
      try {
        handler->shutdownComplete(this);
      } catch (plat::Exception& e) {
        vlog.status("Shutdown error: %s", e.message());
      }
    }
    vlog.debug("shutdown completed by FdManager dtor %p (fd=%d)", static_cast<void*>(this), fd_);
    handler = nullptr;
    delete this;
    return;
  }
  handler = nullptr;
}

const char* FdIo::displayName() {
  if (name.isNull()) name.take(plat::strFormat("<fd%d>", fd_));
  return name.get();
}

void FdIo::setTimeout(int ms) {
  if (!fdIn) return;  // no descriptor yet
  fdIn->setTimeout(ms);
  fdOut->setTimeout(ms);
}

int FdIo::socketError() {
  if (socketError_ != 0) return socketError_;
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
    throw plat::SystemException("getsockopt", errno);
  }
  socketError_ = err;
  return err;
}

}  // namespace io
