#include "os/LaunchWithPipe.h"

#include <stdio.h>
#include <unistd.h>

#include "io/Io.h"
#include "os/LaunchWithPipeCallback.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace os {

LaunchWithPipeCallback::~LaunchWithPipeCallback() = default;

LaunchWithPipe::LaunchWithPipe(const LaunchProcess::Params& params)
    : cfg_(params), named_(&cfg_), timer_(this) {
  if (cfg_.detachLevel == 0) cfg_.detachLevel = 1;
}

LaunchWithPipe::~LaunchWithPipe() {
  timer_.stop();
  deferredIo_.reset();
}

bool LaunchWithPipe::useNamedPipe() const {
  return cfg_.elevate && geteuid() != 0;
}

io::IoPtr LaunchWithPipe::launch() {
  if (useNamedPipe()) return named_.launchSync();
  if (!cfg_.noFdArg && !cfg_.socketFds.empty()) {
    char number[16];
    snprintf(number, sizeof(number), "%d", cfg_.socketFds[0]);
    cfg_.args.add(number);
  }
  for (const plat::String& extra : cfg_.extraArgs)
    cfg_.args.add(extra.get());
  LaunchProcess process(cfg_);
  return io::IoPtr(process.startWithSocket(cfg_.socketFds));
}

void LaunchWithPipe::launchAsync(LaunchWithPipeCallback* callback) {
  callback_ = callback;
  if (useNamedPipe()) {
    named_.launchAsync(callback);
    return;
  }
  PLAT_ASSERT(!deferredIo_);
  deferredIo_ = launch();
  timer_.start(0);
}

bool LaunchWithPipe::handleTimeout(plat::Timer*) {
  io::IoPtr io = std::move(deferredIo_);
  if (callback_) callback_->launched(io);
  return false;
}

void LaunchWithPipe::runAndRead(rdr::OutStream& out) {
  io::IoPtr io = launch();
  if (!io) return;
  rdr::InStream& in = io->getInStream();
  try {
    for (;;) {
      int room = out.spaceAvailable();
      if (room <= 0) break;
      if (!in.check(true, 1)) break;
      int n = in.nUnread();
      if (n > room) n = room;
      out.writeBytes(in.getPtr(), n);
      in.skip(n);
    }
  } catch (plat::Exception&) {
    // End of stream, end of message and errors all end the copy.
  }
}

plat::String LaunchWithPipe::runAndCapture(bool stripNewline) {
  rdr::MemOutStream mem;
  runAndRead(mem);
  int len = mem.length();
  const char* data = static_cast<const char*>(mem.data());
  if (stripNewline && len > 0 && data[len - 1] == '\n') len--;
  return plat::String(data, len);
}

void LaunchWithPipe::runAndWrite(const void* bytes, int length) {
  io::IoPtr io = launch();
  if (!io) return;
  rdr::OutStream& out = io->getOutStream();
  out.writeBytes(bytes, length);
  out.flush();
  PLAT_ASSERT(io->getOutStream().unflushedBytes() == 0);
  if (out.closeWrite()) {
    rdr::InStream& in = io->getInStream();
    try {
      for (;;) {
        in.check(true, 1);
        in.skip(in.nUnread());
      }
    } catch (rdr::EndOfStream&) {
    }
  }
}

}  // namespace os
