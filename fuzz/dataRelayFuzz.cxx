// Fuzz harness: arbitrary relay bytes into the data relay's handshake, over
// an in-memory connection fed in pieces, with the timers on a clock the
// harness moves.
//
// Byte 0 gives the size of the pieces; byte 1 the settings: bit 0 moves
// the clock by 2500 ms after each piece (keep-alives and the join time-out
// fall due), bit 1 sets a join time-out of 10000 ms, bits 2-3 pick the
// session id (short, empty, 255 or 256 bytes). Every input ends in exactly
// one outcome once the connection ends, and nothing a relay sends may stop
// the process.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzMemIo.h"
#include "hosted/DataRelayConnector.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "plat/Timer.h"
#include "plat/TimerClock.h"

namespace {

int64_t monoNow = 0;
int64_t fakeMono() {
  return monoNow;
}

using fuzzsupport::MemIo;

// Hands out the harness's connection from the loop.
class MemConnector : public io::IoConnector, private plat::Timer::Callback {
 public:
  explicit MemConnector(MemIo* io) : io_(io), timer_(this) {}
  ~MemConnector() override {
    if (io_) io_->shutdown(false, false);
  }
  void start(io::IoConnected* cb) override {
    cb_ = cb;
    timer_.start(0);
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    MemIo* io = io_;
    io_ = nullptr;
    cb_->connected(this, io::IoPtr(io));
    return false;
  }

  MemIo* io_;  // until handed over
  io::IoConnected* cb_ = nullptr;
  plat::Timer timer_;
};

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr newIo) override {
    results++;
    io = std::move(newIo);
  }
  void connectFailed(io::IoConnector*, const plat::Exception&) override { results++; }
  io::IoPtr io;
  int results = 0;
};

void pass() {
  io::FdSelectManager::mainInstance().processEvents(0);
}

plat::MBuf<unsigned char> text(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = size_t(data[0] % 64) + 1;
  const int settings = data[1];
  data += 2;
  size -= 2;
  io::FdSelectManager::mainInstance();
  monoNow = 1000 * 10000LL;
  plat::TimerClock::setMono(&fakeMono);
  const std::string ids[] = {"s1", "", std::string(255, 'i'), std::string(256, 'i')};
  bool alive = false;
  auto* io = new MemIo(&alive);
  Outcome outcome;
  {
    hosted::DataRelayConnector c(std::make_unique<MemConnector>(io), text(ids[(settings >> 2) & 3]),
                                 text("secret"));
    if (settings & 2) c.setJoinTimeout(10000);
    c.start(&outcome);
    for (int i = 0; i < 2; i++)
      pass();
    for (size_t at = 0; at < size && alive && !outcome.results; at += piece) {
      io->feed(data + at, std::min(piece, size - at));
      if (settings & 1) monoNow += 2500 * 10000LL;
      pass();
    }
    if (alive && !outcome.results) io->feed(nullptr, 0);
    pass();
    // The connection ended, or the session id never let it begin: one
    // outcome, never two.
    if (outcome.results != 1) abort();
  }
  outcome.io.reset();
  monoNow += 60000 * 10000LL;
  pass();
  if (outcome.results != 1) abort();
  plat::TimerClock::setMono(nullptr);
  return 0;
}
