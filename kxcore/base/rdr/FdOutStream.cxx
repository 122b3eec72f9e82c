#include "rdr/FdOutStream.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/PieceList.h"
#include "rdr/WaitForFd.h"

namespace rdr {

static plat::LogSrc vlog("FdOutStream");

FdOutStream::FdOutStream(int fd_, int maxPending)
    : BufferedLazyOutStream(kDefaultBufSize, maxPending), fd(fd_) {}

FdOutStream::~FdOutStream() {
  callback = nullptr;
  try {
    if (!dropped) flushBuffer(false);
  } catch (plat::Exception&) {
  }
  if (closeFd && fd >= 0) ::close(fd);
}

void FdOutStream::setOffload(Offload* o) {
  if (offload && offload->pending() > 0) dropped = true;
  // An offload replaced while gathering may be gone at the end.
  if (holding == offload) holding = nullptr;
  offload = o;
}

void FdOutStream::gatherBegin() {
  if (gatherDepth++ == 0 && offload) {
    holding = offload;
    holding->hold(true);
  }
}

void FdOutStream::gatherEnd() {
  if (gatherDepth == 0 || --gatherDepth > 0) return;
  Offload* o = holding;
  holding = nullptr;
  if (o) o->hold(false);
}

int FdOutStream::unflushedBytes() {
  return BufferedLazyOutStream::unflushedBytes() + (offload ? offload->pending() : 0);
}

bool FdOutStream::mayShare(int64_t len) {
  // Behind what is buffered, in order, and within the limit.
  if (!offload || blocking || dropped || len < kShareMin || offload->failed() != 0 ||
      len > int64_t(maxPending) - offload->pending() - BufferedLazyOutStream::unflushedBytes())
    return false;
  // What is buffered before it (a rectangle's header) goes to the offload
  // too: written here it would cost the loop a send, and the peer's wake,
  // for a few bytes.
  handingOver = true;
  bool handed = false;
  try {
    handed = writePending(false);
  } catch (...) {
    handingOver = false;
    throw;
  }
  handingOver = false;
  return handed;
}

void FdOutStream::writeShared(const std::shared_ptr<const void>& owner, const void* data,
                              int len) {
  if (!mayShare(len)) {
    writeBytes(data, len);
    return;
  }
  offload->share(owner, data, len);
  offset += uint64_t(len);
}

void FdOutStream::writeSharedRows(const std::shared_ptr<const void>& owner, const void* first,
                                  int rowBytes, std::ptrdiff_t stride, int rows) {
  const int64_t len = int64_t(rowBytes) * rows;
  if (rows <= 0 || rowBytes <= 0 || len > INT32_MAX / 2 || !mayShare(len)) {
    writeRows(first, rowBytes, stride, rows);
    return;
  }
  offload->shareRows(owner, first, rowBytes, stride, rows);
  offset += uint64_t(len);
}

bool FdOutStream::writeSharedList(const std::shared_ptr<const void>& owner,
                                  const PieceList& list) {
  const size_t len = list.size();
  if (len > size_t(INT32_MAX / 2) || !mayShare(int64_t(len))) return false;
  offload->shareList(owner, list);
  offset += uint64_t(len);
  return true;
}

int FdOutStream::writeFailed(int err, bool wait) {
  plat::SystemException e("write", err);
  // A caller that has to wait for the bytes to go gets the failure; only
  // a write that may leave them pending swallows it.
  if (throwErrors || blocking || wait) throw e;
  vlog.debug("%s", e.message());
  return 0;
}

int FdOutStream::writeData(const void* data, int len, bool wait) {
  if (dropped) throw plat::Exception("Output dropped");
  if (offload) {
    if (const int err = offload->failed()) return writeFailed(err, wait);
    if (wait) {
      // Order: what the offload holds goes first.
      if (offload->pending() > 0) offload->drain(timeoutMs);
    } else if (offload->pending() > 0 || len >= kOffloadMin || handingOver) {
      const char* p = static_cast<const char*>(data);
      int done = 0;
      if (offload->pending() == 0 && !handingOver) {
        // What the socket takes at once costs no copy; the offload takes
        // the rest.
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          return writeFailed(errno, wait);
        if (n > 0) {
          done = int(n);
          if (callback) callback->outputBlocked(*this, false);
          if (done == len) return done;
        }
      }
      // Bytes moved from this buffer were already counted against the
      // limit; bytes from the caller's memory are new.
      const bool ours = p >= start && p < start + bufSize;
      const int buffered = BufferedLazyOutStream::unflushedBytes() - (ours ? done : 0);
      const int room = maxPending - offload->pending() - (ours ? 0 : buffered);
      return done + (room > 0 ? offload->take(p + done, std::min(len - done, room)) : 0);
    }
  }
  ssize_t n;
  for (;;) {
    n = ::write(fd, data, len);
    if (n >= 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (!wait) {
        n = 0;
        break;
      }
      if (waitForFd(fd, timeoutMs, false, true)) continue;
      // The peer took nothing for the whole limit. Even a stream that
      // swallows errors reports this: the caller cannot go on otherwise.
      throw plat::TimedOut("Timed out");
    }
    return writeFailed(err, wait);
  }
  if (callback) callback->outputBlocked(*this, n == 0);
  return int(n);
}

bool FdOutStream::closeWrite() {
  if (unflushedBytes() == 0 && shutdown(fd, SHUT_WR) != 0)
    throw plat::SystemException("shutdown(SHUT_WR)", errno);
  if (callback) callback->writeSideClosing(*this);
  return true;
}

void FdOutStream::setNonBlocking(bool nonBlocking) {
  blocking = !nonBlocking;
  if (blocking && offload && offload->pending() > 0) offload->drain(timeoutMs);
  writePending(blocking);
}

}  // namespace rdr
