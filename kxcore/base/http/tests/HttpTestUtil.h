#pragma once

// Feeding bytes to the readers: all at once or one byte per step, through a
// non-blocking in-memory pipe that rewinds to the checkpoint when it runs
// dry, as a socket stream does.

#include <functional>
#include <string>

#include "rdr/Exception.h"
#include "rdr/MemIoStream.h"

namespace http_test {

// Runs step over the bytes, giving it chunk bytes more each time it blocks.
// Returns false when the step still blocks once every byte is there.
inline bool feed(const std::string& bytes, int chunk,
                 const std::function<void(rdr::InStream&)>& step, bool closeAtEnd = false) {
  rdr::MemIoStream pipe(nullptr, -1, 64);
  rdr::InStream& in = pipe;
  rdr::OutStream& out = pipe;
  size_t given = 0;
  if (chunk <= 0) chunk = int(bytes.size()) + 1;
  for (;;) {
    size_t n = std::min(bytes.size() - given, size_t(chunk));
    if (n) out.writeBytes(bytes.data() + given, int(n));
    out.flush();
    given += n;
    if (given == bytes.size() && closeAtEnd) out.closeWrite();
    try {
      step(in);
      return true;
    } catch (rdr::BlockException&) {
      if (given == bytes.size()) return false;
    }
  }
}

}  // namespace http_test
