#pragma once

#include <memory>

#include "plat/CircularVector.h"
#include "plat/Exception.h"
#include "plat/SharedPtr.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rdr/Serializable.h"

namespace rdr {

// In-memory pipe: bytes written to the OutStream face become readable, in
// order, on the InStream face of the same object. The bytes live in a queue
// of fixed-size buffers that grows while the writer is ahead, up to a limit;
// buffers the reader is done with (once it sets a checkpoint past them) go to
// the back of the queue for reuse and are freed only with the stream.
//
// Both faces are used from one thread; the callback runs synchronously inside
// the writer's overrun and flush and inside the reader's setCheckpoint.
//
// Both base classes have ptr, end, skip and setptr: use the stream through an
// InStream& or OutStream& to pick a face.
class MemIoStream : public InStream, public OutStream, public Serializable {
 public:
  // The owner of a pipe.
  class Callback {
   public:
    // The reading face has something to read: data, the end or an error.
    virtual void dataAvailable(MemIoStream& s) = 0;
    // The writing face has room again.
    virtual void spaceFreed(MemIoStream&) {}
    // What the writing face reports as unflushed.
    virtual int unflushedBytes(MemIoStream&) { return 0; }
    // The writing face was closed; the answer is closeWrite's result.
    virtual bool writeClosed(MemIoStream&) { return true; }
    virtual ~Callback() = default;
  };

  // callback: may be null; not owned, outlives the stream. maxBytes < 0: no
  // limit beyond what a signed 32-bit count of queued bytes can hold.
  // bufSize < 0: 2048.
  MemIoStream(Callback* callback, int maxBytes, int bufSize = -1);
  ~MemIoStream() override;

  void setMaxBytes(int maxBytes);

  // Reading face.
  uint64_t pos() override;
  // Also releases the buffers before the checkpoint; the callback hears
  // spaceFreed when that unblocks a writer at the limit.
  void setCheckpoint() override;
  void rewind() override;
  bool atEnd() override { return false; }
  // Out of data: the stored error, then EndOfStream "End of in-memory IO
  // stream" once closed for writing, else false.
  bool overrun(int itemSize) override;

  // Writing face.
  uint64_t length() override;
  void flush() override;
  int unflushedBytes() override;
  int spaceAvailable() override;
  bool closeWrite() override;

  // The state carries every buffer's valid bytes, so partly filled buffers
  // survive; readState refuses a state whose indices, offsets or lengths do
  // not fit this stream's buffers ("MemIoStream: bad state") and then leaves
  // the stream as it was. The target must have the same buffer size.
  void readState(InStream& in) override;
  void writeState(OutStream& out) override;

  // "MemIoStream: maxBufs exceeded" (OutStreamFull) when the writer is at the
  // limit after the callback had a chance to drain; "Stream closed for
  // writing" (PipeException) after closeWrite.
  int overrun(int itemSize, int nItems) override;

  // Closed for writing, an error stored, or unread bytes.
  bool hasData();
  // Stores a copy of e; the reader gets it once the queue is empty. A
  // SystemException keeps its kind and number; anything else is kept as a
  // plat::Exception with the same message and type.
  void setError(const plat::Exception& e);
  bool isClosed() const { return closed; }
  int getBufSize() const { return bufSize; }

 protected:
  struct Buf {
    std::unique_ptr<char[]> data;
    char* end;     // end of the valid bytes, inside data
    int capacity;  // bufSize, or less for a read-only buffer from a state
  };

  // Largest number of buffers whose bytes a signed 32-bit count can hold.
  int maxBufsCeiling() const;
  // Distance of p in buffer i from the checkpoint.
  int distance(const char* p, int i) const;
  // The reader's end as far as the writer has got.
  void refreshReaderEnd();
  // Moves the buffers before the reader's to the back of the queue.
  void releaseConsumed();
  [[noreturn]] void throwError();

  plat::CircularVector<Buf> bufs;
  Callback* callback;  // not owned; may be null
  plat::SharedPtr<plat::Exception> error;
  int bufSize;
  int maxBufs = 1;
  int isIdx = 0;     // buffer of the reading window; the checkpoint is in buffer 0
  int writeIdx = 0;  // buffer of the writing window
  bool closed = false;
};

}  // namespace rdr
