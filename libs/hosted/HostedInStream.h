#pragma once

// The input stream of a cloud connection. Its users hold it for the
// connection's whole life, while the transport behind it (none, then an
// association or a relay connection, possibly replaced) changes; it reads
// through to the current inner stream's buffer without copying.
//
// Design notes. The window [ptr, end) is always a part of the inner stream's
// window: before every call into the inner stream the read pointer is handed
// to it (and the bytes consumed since the last hand-over are counted into
// offset_), after the call the inner stream's read pointer and end are taken
// back. The checkpoint is the inner stream's. Positions are 64-bit and count
// every byte consumed through this stream, across replaced inner streams.
// A stored failure is permanent: every refill throws it again, and no byte of
// the inner stream is shown any more.

#include <stdint.h>

#include <optional>

#include "hosted/HostedException.h"
#include "rdr/InStream.h"

namespace hosted {

class HostedInStream : public rdr::InStream {
 public:
  HostedInStream() = default;
  ~HostedInStream() override;

  // The new inner connection's input (null: none). The bytes consumed
  // through the old one stay counted; the old one is not touched, it may
  // already be gone. The checkpoint moves to the current position. Not owned; outlives its use here
  // or is replaced first.
  void setInner(rdr::InStream* inner);
  rdr::InStream* inner() const { return inner_; }

  // Stores error: unread bytes are no longer visible, and every later
  // refill throws a copy of it.
  void fail(const HostedException& error);
  bool failed() const { return failure_.has_value(); }

  uint64_t pos() override { return offset_ + uint64_t(ptr - innerPtr_); }
  void setCheckpoint() override;
  void rewind() override;
  bool atEnd() override;
  // Without an inner stream there is nothing yet (false).
  bool overrun(int itemSize) override;

 private:
  // Moves the inner read pointer up to ours.
  void handOver();
  // Takes the inner read pointer and end as ours.
  void take();

  rdr::InStream* inner_ = nullptr;  // not owned
  // The inner read pointer as of the last hand-over or take.
  const char* innerPtr_ = nullptr;
  // Bytes consumed up to innerPtr_.
  uint64_t offset_ = 0;
  uint64_t checkpointOffset_ = 0;
  std::optional<HostedException> failure_;
};

}  // namespace hosted
