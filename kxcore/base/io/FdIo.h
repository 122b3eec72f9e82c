#pragma once

// A connection over any descriptor, driven by the thread's event loop: it
// reads and writes without blocking while a handler is set, bounds the bytes
// waiting to be written (MaxOutBufferSize), gives up on a peer that has
// taken nothing for LazyFlushTimeout seconds, and shuts down in order,
// ending by deleting itself.
//
// An FdIo, its streams and its handler belong to the thread whose loop it
// registered with.

#include <memory>

#include "io/FdHandler.h"
#include "io/Io.h"
#include "plat/DeleteGuard.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rdr/FdInStream.h"
#include "rdr/FdOutStream.h"

namespace plat {
class IntParameter;
}

namespace io {

class FdManager;
class LoopWorkers;

// "MaxOutBufferSize": bytes a connection buffers for a slow peer.
plat::IntParameter& maxOutBufferSizeParameter();
// "LazyFlushTimeout" in milliseconds: how long a connection waits for a
// peer that takes nothing before its reader hears "Timed out".
int lazyFlushTimeoutMs();

class FdIo : public Io,
             private plat::Timer::Callback,
             private rdr::FdOutStream::Callback,
             private FdHandler {
 public:
  // fd < 0 leaves the FdIo without a descriptor until attach. waitWritable:
  // a connect is in progress, so the handler hears writable only once the
  // descriptor is. inTimeout -1: no limit; outLimit < 0: MaxOutBufferSize.
  explicit FdIo(int fd, bool ownsFd = true, bool waitWritable = false, int inTimeout = -1,
                int outLimit = -1, bool makeNonBlocking = true);
  // Only for an FdIo that never had a handler; otherwise call shutdown.
  ~FdIo() override;

  void attach(int fd, bool ownsFd, int inTimeout = -1, int outLimit = -1,
              bool makeNonBlocking = true);

  // Without a handler the streams block again, and what is pending is
  // written out first, waiting for the peer: an owner on the event loop
  // releases a connection with shutdown instead, which never waits.
  void setHandler(IoHandler* handler, bool wantRead = true) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  const char* displayName() override;
  plat::String peerEndpoint() override { return plat::String(""); }
  plat::String peerAddress() override { return plat::String(""); }
  plat::String myEndpoint() override { return plat::String(""); }
  void setTimeout(int ms) override;

  // The stored error, else SO_ERROR read now. Raises "getsockopt".
  int socketError();

  // From now on large writes that need not wait go to workers' threads
  // (copied, or shared blocks kept by their owners) and are written in
  // order while the loop goes on; what they hold counts as unsent, and
  // their progress, stalls and failures reach this connection as its own
  // writes' would. workers: made on this loop's thread; kept while this
  // lives. The workers write through this connection's descriptor.
  void offloadWrites(std::shared_ptr<LoopWorkers> workers);

  using FdHandler::getFd;
  FdManager* fdMgr() const { return fdMgr_; }
  rdr::FdInStream& fdInStream() { return *fdIn; }
  rdr::FdOutStream& fdOutStream() { return *fdOut; }

 protected:
  enum State { kOpen = 0, kWriteSideClosing = 1, kShuttingDown = 2 };
  State state() const { return state_; }

  // Derived connections may set the display name before it is first asked.
  plat::String name;

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void outputBlocked(rdr::FdOutStream& stream, bool blocked) override;
  void writeSideClosing(rdr::FdOutStream& stream) override;
  void readable() override;
  void writable() override;
  void setError(int err) override { socketError_ = err; }
  void fdManagerDestroyed() override;

  class Sender;

  void setInterest(bool read, bool write);
  // A sender's run ended: what it wrote, whether the descriptor was full,
  // and its error.
  void sendRunEnded(bool progressed, bool blocked, int error, bool drained);
  // Tells the handler, unregisters and deletes this.
  void completeShutdown(const char* how);

  FdManager* fdMgr_ = nullptr;  // not owned; set while registered
  int socketError_ = 0;
  IoHandler* handler = nullptr;  // not owned
  plat::Timer flushTimer;
  plat::Timer shutdownTimer;
  bool readInterest = false;
  bool writeInterest = false;
  State state_ = kOpen;
  std::unique_ptr<rdr::FdInStream> fdIn;
  std::unique_ptr<rdr::FdOutStream> fdOut;
  std::unique_ptr<Sender> sender_;  // fdOut's offload while set
  // Watched around the handler's calls: a handler that detaches and lets
  // the connection go destroys it at once, inside the call.
  plat::DeleteGuard lifetime_;
};

}  // namespace io
