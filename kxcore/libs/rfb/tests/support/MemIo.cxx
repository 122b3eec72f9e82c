/*
 * Joins two in-memory streams into one Io: feed() writes and flushes into the stream that the
 * input side reads, and what is written to the output side piles up until take() returns and
 * clears it or discard() drops it.
 */
#include "MemIo.h"

namespace rfbtest {

MemIo::MemIo() : toServer(nullptr, -1) {
  in = &toServer;
  out = &fromServer;
}

MemIo::~MemIo() = default;

void MemIo::setHandler(io::IoHandler* h, bool) {
  handler = h;
}

void MemIo::shutdown(bool, bool) {
  shutDown = true;
}

void MemIo::feed(const std::string& bytes) {
  feed(bytes.data(), int(bytes.size()));
}

void MemIo::feed(const void* bytes, int len) {
  rdr::OutStream& w = toServer;
  w.writeBytes(bytes, len);
  w.flush();
}

std::string MemIo::take() {
  std::string s(fromServer.data() ? fromServer.data() : "", size_t(fromServer.length()));
  fromServer.reset();
  return s;
}

void MemIo::discard() {
  fromServer.reset();
}

void MemIo::closeInput() {
  toServer.closeWrite();
}

}  // namespace rfbtest
