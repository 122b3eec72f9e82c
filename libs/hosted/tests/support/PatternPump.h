#pragma once

// A large stream both ways over one connection, every byte checked: each
// end sends a seeded byte stream and checks what arrives against the
// peer's, which it makes itself from the peer's seed.

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/Io.h"
#include "io/IoHandler.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace hostedtest {

// xorshift64 bytes: the same seed gives the same stream.
class SeededPattern {
 public:
  explicit SeededPattern(uint64_t seed) : state_(seed | 1) {}
  void fill(unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; i++)
      out[i] = next();
  }
  unsigned char next() {
    if (left_ == 0) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      word_ = state_;
      left_ = 8;
    }
    left_--;
    const unsigned char b = static_cast<unsigned char>(word_);
    word_ >>= 8;
    return b;
  }

 private:
  uint64_t state_;
  uint64_t word_ = 0;
  int left_ = 0;
};

// Sends its pattern in slices as the stream drains (feed, from the loop's
// turns), and checks what arrives against the peer's pattern.
struct PatternPump : io::IoHandler {
  PatternPump(uint64_t sendSeed, uint64_t receiveSeed, uint64_t bytes)
      : out(sendSeed), expect(receiveSeed), total(bytes) {}
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in.getPtr());
        for (int i = 0; i < n; i++) {
          const unsigned char want = expect.next();
          if (p[i] != want && firstBad < 0) firstBad = int64_t(received + uint64_t(i));
          sum = (sum ^ p[i]) * 0x100000001b3ULL;
        }
        received += uint64_t(n);
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void writable(io::Io*) override {}
  void shutdownComplete(io::Io*) override { completes++; }
  // Keeps about 1 MiB unflushed at most.
  void feed(io::Io* io) {
    rdr::OutStream& os = io->getOutStream();
    while (sent < total && os.unflushedBytes() < (1 << 20)) {
      const size_t n = size_t(std::min<uint64_t>(total - sent, slice.size()));
      out.fill(slice.data(), n);
      os.writeBytes(slice.data(), int(n));
      sent += n;
    }
    os.flush();
  }
  bool done() const { return received >= total && sent >= total; }

  SeededPattern out, expect;
  uint64_t total;
  uint64_t sent = 0, received = 0;
  uint64_t sum = 0xcbf29ce484222325ULL;
  int64_t firstBad = -1;
  std::vector<unsigned char> slice = std::vector<unsigned char>(64 * 1024);
  std::string error;
  int completes = 0;
};

}  // namespace hostedtest
