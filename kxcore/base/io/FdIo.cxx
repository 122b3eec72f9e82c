#include "io/FdIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "io/FdManager.h"
#include "io/IoHandler.h"
#include "io/LoopWorkers.h"
#include "io/SocketUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/PieceList.h"
#include "rdr/WaitForFd.h"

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

const char* boolText(bool b) {
  return b ? "true" : "false";
}

}  // namespace

int lazyFlushTimeoutMs() {
  int s = lazyFlushTimeout.getValue();
  return s > 2147483 ? 2147483647 : s * 1000;
}

plat::IntParameter& maxOutBufferSizeParameter() {
  return maxOutBufferSize;
}

// The offload of an FdIo's output stream. The loop appends copies, or
// blocks with their owners, to the queue; one job at a time writes from its
// front on a worker thread until it is empty or the descriptor is full,
// then reports back on the loop. The job writes through the connection's
// own descriptor: the sender's end waits for a run under way, which ends
// within moments, so that the descriptor is closed (and its number reused)
// only once no worker can touch it. A second descriptor per connection
// would halve how many connections the descriptor limit allows.
class FdIo::Sender final : public rdr::FdOutStream::Offload {
 public:
  // How long a run waits for a full descriptor before it gives up its
  // worker.
  static constexpr int kRunWaitMs = 2;
  // Pieces a run hands the kernel in one call: a Raw update shared row by
  // row is thousands.
  static constexpr int kRunIovecs = 256;

  Sender(FdIo* owner, std::shared_ptr<LoopWorkers> workers, int fd)
      : owner_(owner), workers_(std::move(workers)), shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
  }
  ~Sender() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    // A job still queued finishes into nothing; one running is waited for,
    // as the descriptor goes after this.
    if (job_) job_->owner = nullptr;
    shared_->idle.wait(lock, [&] { return !shared_->running; });
  }

  int take(const void* data, int len) override {
    const char* from = static_cast<const char*>(data);
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      for (int left = len; left > 0;) {
        // Into the last block while it has room: a run may be writing its
        // front part meanwhile, and reads its size under the mutex.
        if (shared_->queue.empty() || !shared_->queue.back().block ||
            shared_->queue.back().size == kBlockBytes) {
          if (size_t(left) <= kInlineBytes) {
            // A rectangle's header before a shared block, as every viewer
            // of a shared update sends one: in the chunk itself.
            shared_->queue.push_back(Chunk::inlined(from, size_t(left)));
            shared_->pending += left;
            break;
          }
          if (size_t(left) < kSmallBytes) {
            // Other few bytes between shared blocks: the heap's small memory.
            std::unique_ptr<char[]> small(new char[size_t(left)]);
            memcpy(small.get(), from, size_t(left));
            const char* bytes = small.get();
            shared_->queue.push_back(Chunk(Block(nullptr), std::move(small), nullptr, bytes,
                                           size_t(left)));
            shared_->pending += left;
            break;
          }
          Block block;
          const char* bytes = block.bytes;
          shared_->queue.push_back(Chunk(std::move(block), nullptr, nullptr, bytes, 0));
        }
        Chunk& tail = shared_->queue.back();
        const size_t n = std::min(size_t(left), kBlockBytes - tail.size);
        memcpy(tail.block.bytes + tail.size, from, n);
        tail.size += n;
        shared_->pending += int(n);
        from += n;
        left -= int(n);
      }
    }
    if (!blocked_ && !held_) start();
    return len;
  }
  void share(const std::shared_ptr<const void>& owner, const void* data, int len) override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->pending += len;
      shared_->queue.push_back(
          Chunk(Block(nullptr), nullptr, owner, static_cast<const char*>(data), size_t(len)));
    }
    if (!blocked_ && !held_) start();
  }
  void shareRows(const std::shared_ptr<const void>& owner, const void* first, int rowBytes,
                 std::ptrdiff_t stride, int rows) override {
    const size_t len = size_t(rowBytes) * size_t(rows);
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->pending += int(len);
      shared_->queue.push_back(
          Chunk(Block(nullptr), nullptr, owner, static_cast<const char*>(first), len));
      shared_->queue.back().rowBytes = size_t(rowBytes);
      shared_->queue.back().stride = stride;
    }
    if (!blocked_ && !held_) start();
  }
  void shareList(const std::shared_ptr<const void>& owner, const rdr::PieceList& list) override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->pending += int(list.size());
      shared_->queue.push_back(Chunk(Block(nullptr), nullptr, owner, nullptr, list.size()));
      shared_->queue.back().list = &list;
    }
    if (!blocked_ && !held_) start();
  }
  void hold(bool on) override {
    held_ = on;
    if (!on && !blocked_) start();
  }
  // Read without the mutex: the loop asks these for every piece it writes.
  int pending() override { return shared_->pending.load(std::memory_order_acquire); }
  int failed() override { return shared_->error.load(std::memory_order_acquire); }
  void drain(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // A run under way ends at its next step; one that starts meanwhile
    // finds nothing to do.
    shared_->draining = true;
    shared_->idle.wait(lock, [&] { return !shared_->running; });
    struct Undrain {
      Shared& s;
      ~Undrain() {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.draining = false;
      }
    };
    lock.unlock();
    Undrain undrain{*shared_};
    Shared& s = *shared_;
    while (!s.queue.empty()) {
      Chunk& front = s.queue.front();
      const iovec piece = pieceAt(front, s.head);
      const ssize_t n = ::write(s.fd, piece.iov_base, piece.iov_len);
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
          if (rdr::waitForFd(s.fd, timeoutMs, false, true)) continue;
          throw plat::TimedOut("Timed out");
        }
        std::lock_guard<std::mutex> guard(s.mutex);
        s.error = err;
        throw plat::SystemException("write", err);
      }
      std::lock_guard<std::mutex> guard(s.mutex);
      s.consume(size_t(n));
    }
    std::lock_guard<std::mutex> guard(s.mutex);
    s.written.clear();
    blocked_ = false;
  }

  // The descriptor can take bytes again, or the loop asks what is held to
  // go.
  void writable() {
    blocked_ = false;
    start();
  }

 private:
  static constexpr size_t kBlockBytes = 256 * 1024;
  static constexpr size_t kSmallBytes = 4096;
  // Memory for copies, kept for the process up to a bound: a fresh
  // megabyte costs its page faults, as much again as copying into it.
  class Blocks {
   public:
    static Blocks& get() {
      static Blocks* blocks = new Blocks;  // left for the blocks still out at exit
      return *blocks;
    }
    char* take() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
          char* b = free_.back();
          free_.pop_back();
          return b;
        }
      }
      return new char[kBlockBytes];
    }
    void give(char* b) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kKeep) {
          free_.push_back(b);
          return;
        }
      }
      delete[] b;
    }

   private:
    static constexpr size_t kKeep = 64;  // 16 MB
    std::mutex mutex_;
    std::vector<char*> free_;
  };
  struct Block {
    Block() : bytes(Blocks::get().take()) {}
    explicit Block(std::nullptr_t) {}
    Block(Block&& o) noexcept : bytes(o.bytes) { o.bytes = nullptr; }
    Block& operator=(Block&& o) noexcept {
      std::swap(bytes, o.bytes);
      return *this;
    }
    ~Block() {
      if (bytes) Blocks::get().give(bytes);
    }
    explicit operator bool() const { return bytes != nullptr; }
    char* bytes = nullptr;
  };
  static constexpr size_t kInlineBytes = 32;
  struct Chunk {
    Chunk(Block b, std::unique_ptr<char[]> s, std::shared_ptr<const void> o, const char* d,
          size_t n)
        : block(std::move(b)), small(std::move(s)), owner(std::move(o)), data(d), size(n) {}
    static Chunk inlined(const char* from, size_t n) {
      Chunk c(Block(nullptr), nullptr, nullptr, nullptr, n);
      memcpy(c.inlineBytes, from, n);
      c.data = c.inlineBytes;
      return c;
    }
    // Bytes held inline move with the chunk.
    Chunk(Chunk&& o) noexcept
        : block(std::move(o.block)),
          small(std::move(o.small)),
          owner(std::move(o.owner)),
          data(o.data),
          size(o.size),
          rowBytes(o.rowBytes),
          stride(o.stride),
          list(o.list) {
      if (o.data == o.inlineBytes) {
        memcpy(inlineBytes, o.inlineBytes, size);
        data = inlineBytes;
      }
    }
    Chunk& operator=(Chunk&&) = delete;

    Block block;                        // the bytes, when copied
    std::unique_ptr<char[]> small;      // or, when few, copied here
    std::shared_ptr<const void> owner;  // else what keeps them
    const char* data;
    size_t size;                        // in all
    size_t rowBytes = 0;                // rows of these, stride apart; 0: end to end
    std::ptrdiff_t stride = 0;
    const rdr::PieceList* list = nullptr;  // or pieces, kept by owner
    char inlineBytes[kInlineBytes];     // or, when very few, here
  };
  // The bytes of c from at on that lie end to end.
  static iovec pieceAt(const Chunk& c, size_t at) {
    if (c.list) {
      size_t len = 0;
      const char* p = c.list->at(at, &len);
      return {const_cast<char*>(p), len};
    }
    if (c.rowBytes == 0) return {const_cast<char*>(c.data + at), c.size - at};
    const size_t row = at / c.rowBytes, in = at % c.rowBytes;
    return {const_cast<char*>(c.data + std::ptrdiff_t(row) * c.stride + std::ptrdiff_t(in)),
            c.rowBytes - in};
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;  // a run ended
    std::deque<Chunk> queue;       // the loop appends, a run takes the front
    // Written, to be let go on the loop: an owner's memory may be reused
    // there once nothing else holds it, so the writer's reads must come
    // before through this mutex.
    std::vector<Chunk> written;
    size_t head = 0;               // written of the front chunk
    // Changed under the mutex.
    std::atomic<int> pending{0};
    std::atomic<int> error{0};
    bool running = false;
    bool draining = false;
    bool stop = false;
    int fd = -1;  // the connection's, not owned
    // Under the mutex.
    void consume(size_t n) {
      pending -= int(n);
      while (n > 0) {
        const size_t part = std::min(n, queue.front().size - head);
        head += part;
        n -= part;
        if (head == queue.front().size) {
          written.push_back(std::move(queue.front()));
          queue.pop_front();
          head = 0;
        }
      }
    }
  };
  struct Job final : LoopWorkers::Job {
    std::shared_ptr<Shared> shared;
    Sender* owner;  // null once the sender went; read and set on the loop
    bool progressed = false, blocked = false, drained = false;
    int error = 0;

    void run() override {
      Shared& s = *shared;
      std::unique_lock<std::mutex> lock(s.mutex);
      s.running = true;
      iovec iov[kRunIovecs];
      while (!s.stop && !s.draining && !s.queue.empty() && s.error == 0) {
        // The loop only appends, so the chunks stay where they are; only the
        // last may grow, beyond the size read here.
        int count = 0;
        for (auto it = s.queue.begin(); it != s.queue.end() && count < kRunIovecs; ++it) {
          for (size_t at = it == s.queue.begin() ? s.head : 0; at < it->size && count < kRunIovecs;
               count++) {
            iov[count] = pieceAt(*it, at);
            at += iov[count].iov_len;
          }
        }
        lock.unlock();
        const ssize_t n = ::writev(s.fd, iov, count);
        const int err = n < 0 ? errno : 0;
        lock.lock();
        if (n >= 0) {
          s.consume(size_t(n));
          progressed = true;
        } else if (err == EAGAIN || err == EWOULDBLOCK) {
          // A peer that reads makes room within moments: waiting here a
          // little costs less than a round through the loop, and a peer
          // that does not leaves the worker to the others soon.
          lock.unlock();
          const bool room = rdr::waitForFd(s.fd, kRunWaitMs, false, true);
          lock.lock();
          if (room) continue;
          blocked = true;
          break;
        } else if (err != EINTR) {
          s.error = err;
        }
      }
      error = s.error;
      drained = s.queue.empty();
      s.running = false;
      s.idle.notify_all();
    }
    void finish() override {
      if (owner) owner->ended(*this);
    }
  };

  void start() {
    if (job_) return;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->queue.empty() || shared_->error != 0) return;
    }
    job_ = std::make_shared<Job>();
    job_->shared = shared_;
    job_->owner = this;
    workers_->submit(job_);
  }
  void ended(const Job& job) {
    std::vector<Chunk> written;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      written.swap(shared_->written);
    }
    written.clear();
    job_.reset();
    blocked_ = job.blocked;
    // More may have come since the run looked.
    if (!job.blocked && job.error == 0) start();
    owner_->sendRunEnded(job.progressed, job.blocked, job.error, !job_ && pending() == 0);
  }

  FdIo* owner_;
  std::shared_ptr<LoopWorkers> workers_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Job> job_;  // queued or running
  bool blocked_ = false;      // waits for the descriptor to take bytes
  bool held_ = false;         // what is taken starts no run yet
};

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
  if (fdOut) fdOut->setOffload(nullptr);
  sender_.reset();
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

void FdIo::offloadWrites(std::shared_ptr<LoopWorkers> workers) {
  PLAT_ASSERT(fdOut && workers && !sender_);
  sender_ = std::make_unique<Sender>(this, std::move(workers), fd_);
  fdOut->setOffload(sender_.get());
}

void FdIo::sendRunEnded(bool progressed, bool blocked, int error, bool drained) {
  if (!fdMgr_) return;
  if (error != 0) {
    vlog.status("Write error: %s", plat::SystemException("write", error).message());
    shutdown(false, true);
    return;
  }
  if (blocked) {
    if (!writeInterest) setInterest(readInterest, true);
    // Runs from the last run that wrote nothing, as for the loop's own
    // writes.
    if (progressed || !flushTimer.isRunning()) flushTimer.start(lazyFlushTimeoutMs());
  } else if (drained) {
    flushTimer.stop();
    // Whoever waits for the bytes to go (the handler, a closing write side,
    // a flushing shutdown) learns it from writable.
    fdMgr_->queueWritable(this);
  }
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
  plat::DeleteGuard::Watch watch(lifetime_);
  try {
    handler->readable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.status("Read error: %s", e.message());
    if (!watch.deleted()) shutdown(false, true);
  }
}

void FdIo::writable() {
  waitWritable_ = false;
  plat::DeleteGuard::Watch watch(lifetime_);
  try {
    if (writeInterest) setInterest(readInterest, false);
    if (sender_ && sender_->pending() > 0) {
      // The sender goes on; it reports when it is done.
      sender_->writable();
      // What the buffer holds follows it.
      fdOut->writePending(false);
      return;
    }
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
    if (!watch.deleted()) shutdown(false, true);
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
