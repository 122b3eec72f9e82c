#pragma once

// A connection for the harnesses that feed a connector or client their
// bytes: its input is what the harness writes, its output is dropped.

#include <cstddef>
#include <cstdint>

#include "io/Io.h"
#include "io/IoHandler.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"

namespace fuzzsupport {

class MemIo : public io::Io {
 public:
  explicit MemIo(bool* alive) : alive_(alive), pipe_(nullptr, -1, 256) {
    in = static_cast<rdr::InStream*>(&pipe_);
    out = &sink_;
    *alive_ = true;
  }
  ~MemIo() override { *alive_ = false; }
  void setHandler(io::IoHandler* h, bool) override { handler_ = h; }
  void shutdown(bool, bool tell) override {
    if (tell && handler_) handler_->shutdownComplete(this);
    delete this;
  }
  void markReadable() override {}
  const char* displayName() override { return "mem"; }
  plat::String peerEndpoint() override { return plat::String("mem"); }
  plat::String peerAddress() override { return plat::String("mem"); }
  plat::String myEndpoint() override { return plat::String("mem"); }
  void setTimeout(int) override {}

  // Appends bytes (or the end, for none) and tells the handler.
  void feed(const uint8_t* data, size_t n) {
    rdr::OutStream& w = pipe_;
    if (n)
      w.writeBytes(data, int(n));
    else
      w.closeWrite();
    w.flush();
    sink_.reset();
    if (handler_) handler_->readable(this);
  }

 private:
  bool* alive_;
  rdr::MemIoStream pipe_;
  rdr::MemOutStream sink_;
  io::IoHandler* handler_ = nullptr;
};

}  // namespace fuzzsupport
