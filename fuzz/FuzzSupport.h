#pragma once

// Small pieces the fuzz harnesses share: the server settings, feeding a
// socket, letting the event loop take what arrived, and an input stream
// that grows in pieces.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/InStream.h"

namespace fuzz {

// Once per process: no address is blacklisted after failed logins and no
// keep-alives are sent, so that every input meets the same server.
inline void serverSettings() {
  static bool once = [] {
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    plat::Configuration::global()->setParam("KeepAliveInterval", "0", plat::kPriorityPreference);
    return true;
  }();
  (void)once;
}

// Writes until done or the peer is gone; the harnesses' inputs fit the
// socket buffers, so this never blocks.
inline void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

// A few passes of the loop: enough for what was written to be read and
// answered.
inline void drain(io::FdSelectManager& loop) {
  for (int i = 0; i < 4; i++)
    loop.processEvents(0);
}

// A peer's bytes in two writes, the first of split bytes, each taken by the
// loop; then the peer closes fd, which the loop takes too.
inline void writeInTwoAndClose(io::FdSelectManager& loop, int fd, const uint8_t* data, size_t size,
                               size_t split) {
  writeAll(fd, data, split);
  drain(loop);
  writeAll(fd, data + split, size - split);
  drain(loop);
  close(fd);
  drain(loop);
}

// Input that arrives in pieces; running out throws BlockException after a
// rewind to the checkpoint.
class PieceInStream : public rdr::InStream {
 public:
  explicit PieceInStream(const std::string& bytes) : data_(bytes) {
    ptr = end = checkpointPtr = data_.data();
  }
  bool more() const { return end < data_.data() + data_.size(); }
  void feed(size_t n) {
    const size_t left = size_t(data_.data() + data_.size() - end);
    end += n < left ? n : left;
  }
  uint64_t pos() override { return int(ptr - data_.data()); }
  bool overrun(int) override { return false; }

 private:
  std::string data_;
};

}  // namespace fuzz
