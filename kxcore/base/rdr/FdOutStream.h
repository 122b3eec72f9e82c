#pragma once

#include "rdr/BufferedLazyOutStream.h"

namespace rdr {

// Writes a descriptor. Blocking: flush waits (up to the time limit) until
// everything is written. Non-blocking: a write that cannot proceed keeps the
// bytes buffered and tells the callback, and the owner calls again when the
// descriptor is writable.
//
// Write failures throw (SystemException "write", TimedOut "Timed out").
// With setThrowErrors(false) a failure of a write that does not wait is
// logged and reported as "would block", the owner's read side noticing the
// broken descriptor; a write that has to wait (the buffer is at its limit)
// still throws, so a stalled or vanished peer never stops the process.
class FdOutStream : public BufferedLazyOutStream {
 public:
  class Callback {
   public:
    // After every write attempt: whether it would have blocked (true) or made
    // progress (false).
    virtual void outputBlocked(FdOutStream& stream, bool blocked) = 0;
    // The stream was asked to close its write side.
    virtual void writeSideClosing(FdOutStream& stream) = 0;

   protected:
    ~Callback() = default;
  };

  // Writes done by another thread: a stream on an event loop hands its
  // large blocks over and goes on, so that the kernel's copy and the
  // peer's pace cost the loop nothing. Event-loop thread only.
  class Offload {
   public:
    // Copies up to len bytes, to be written after those taken before;
    // how many it took (0: it holds all it may).
    virtual int take(const void* data, int len) = 0;
    // The same without a copy: owner is kept until the bytes went.
    virtual void share(const std::shared_ptr<const void>& owner, const void* data, int len) = 0;
    // rows of rowBytes, stride bytes apart from first, the same way.
    virtual void shareRows(const std::shared_ptr<const void>& owner, const void* first,
                           int rowBytes, std::ptrdiff_t stride, int rows) = 0;
    // The pieces of list end to end, the same way: owner keeps list too.
    virtual void shareList(const std::shared_ptr<const void>& owner, const PieceList& list) = 0;
    // true: what is taken from now on waits for hold(false) to start its
    // write, so that one run writes a message of many pieces.
    virtual void hold(bool on) = 0;
    // Bytes taken and not written yet.
    virtual int pending() = 0;
    // The errno of a write that failed, else 0.
    virtual int failed() = 0;
    // Writes what was taken here and now, waiting up to timeoutMs for the
    // descriptor at each step; throws as a blocking write does.
    virtual void drain(int timeoutMs) = 0;

   protected:
    ~Offload() = default;
  };
  // Blocks of this size or more, and everything while an offload holds
  // bytes, go to the offload when the write need not wait.
  static constexpr int kOffloadMin = kDirectWriteMin;
  // Shared blocks of this size or more go without a copy.
  static constexpr int kShareMin = 1024;

  // Starts with 16 KiB and may grow to maxPending (negative: the
  // MaxOutBufferSize setting).
  explicit FdOutStream(int fd, int maxPending = -1);
  // Forgets the callback, tries to send what is pending without waiting.
  ~FdOutStream() override;

  // Shuts the write side down once nothing is pending (now, when nothing is)
  // and tells the callback.
  bool closeWrite() override;
  // blocking = !nonBlocking; then writes what is pending, waiting when
  // blocking.
  virtual void setNonBlocking(bool nonBlocking);

  int getFd() const { return fd; }
  void setCloseFd(bool close) { closeFd = close; }
  void setCallback(Callback* cb) { callback = cb; }
  // Null stops handing writes over; bytes it still held are dropped with
  // the connection, so nothing buffered here goes out after them.
  void setOffload(Offload* o);

  // Shared bytes go to the offload as they are when it takes them.
  void writeShared(const std::shared_ptr<const void>& owner, const void* data, int len) override;
  void writeSharedRows(const std::shared_ptr<const void>& owner, const void* first, int rowBytes,
                       std::ptrdiff_t stride, int rows) override;
  // One piece for the offload, when it may take it now.
  bool writeSharedList(const std::shared_ptr<const void>& owner, const PieceList& list) override;
  // The offload starts writing what it took meanwhile at the end.
  void gatherBegin() override;
  void gatherEnd() override;
  // What the offload holds counts as unsent.
  int unflushedBytes() override;
  int spaceAvailable() override { return maxPending - unflushedBytes(); }

 protected:
  int writeData(const void* data, int len, bool wait) override;
  int heldElsewhere() override { return offload ? offload->pending() : 0; }
  // A write that failed with err: thrown, or logged and reported as "would
  // block" (0) when the stream swallows errors and need not wait.
  int writeFailed(int err, bool wait);
  // Hands what is buffered to the offload first; false when len shared
  // bytes cannot follow it there.
  bool mayShare(int64_t len);

  int fd;
  bool closeFd = false;
  Callback* callback = nullptr;  // not owned; outlives this or is cleared
  Offload* offload = nullptr;    // not owned; outlives this or is cleared
  bool dropped = false;          // an offload went with bytes unwritten
  bool handingOver = false;      // buffered bytes go to the offload, however few
  int gatherDepth = 0;
  Offload* holding = nullptr;    // the offload told to hold, while gathering
};

}  // namespace rdr
