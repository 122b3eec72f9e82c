#include "io/Ipc.h"

#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/BufferedNonBlockableInStream.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

plat::LogSrc vlog("Ipc");

// A paused channel's owner reads synchronously with blocking reads that
// never need a rewind, so the stream may drop what was read at every
// refill and a message of any length passes through its buffer.
void makeNonRewindable(rdr::InStream* in) {
  if (auto* s = dynamic_cast<rdr::BufferedNonBlockableInStream*>(in)) s->setNonBlocking(false);
}

}  // namespace

Ipc::Callback::~Callback() = default;

Ipc::Ipc(const char* name, Callback* callback, bool paused)
    : name(name), callback(callback), out(&nullOut), paused(paused) {}

Ipc::~Ipc() {
  closeIo();
}

void Ipc::ioAccept(IoPtr newIo) {
  PLAT_ASSERT(!io);
  io = std::move(newIo);
  in = &io->getInStream();
  out = &io->getOutStream();
  // With a handler the connection's input stream rewinds to the last
  // checkpoint when data runs out; without one it blocks instead.
  io->setHandler(paused ? nullptr : this, true);
  if (paused) makeNonRewindable(in);
}

void Ipc::setPaused(bool p) {
  paused = p;
  if (!io) return;
  io->setHandler(paused ? nullptr : this, true);
  if (paused) makeNonRewindable(in);
}

IoPtr Ipc::detach() {
  if (!io) return nullptr;
  io->setHandler(nullptr, false);
  in = nullptr;
  out = &nullOut;
  return std::move(io);
}

void Ipc::closeIo() {
  IoPtr old = detach();
  if (!old) return;
  if (flushOnClose) {
    try {
      old->getOutStream().flush();
    } catch (plat::Exception& e) {
      vlog.debug("%s: %s", name.str(), e.message());
    }
  }
}

void Ipc::readable(Io*) {
  try {
    callback->dataAvailable(*this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.debug("%s: %s", name.str(), e.message());
    callback->error(*this, e);
    if (io) {
      detach().reset();
      callback->closed(*this);
    }
  }
}

void Ipc::shutdownComplete(Io*) {
  // The connection is finishing its own shutdown and deletes itself next;
  // switching its streams back to blocking could stall on a dead peer, so it
  // is only forgotten.
  io.release();
  in = nullptr;
  out = &nullOut;
  callback->closed(*this);
}

}  // namespace io
