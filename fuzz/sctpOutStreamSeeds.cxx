// Seeds of the send stream's harness: writes with SACKs that acknowledge in
// order, with gaps that lead to fast retransmission, expiries of the
// retransmission timer, and a saved stream with chunks in every state.

#include <string>
#include <vector>

#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"
#include "rdr/MemOutStream.h"

std::vector<std::string> fuzzSeeds();

namespace {

int64_t seedClock = 10000000;
int64_t seedMono() {
  return seedClock;
}

class Quiet : public io::SctpOutStream::Association {
 public:
  io::SctpState sctpState() override { return io::SctpState::Established; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 5000; }
  uint16_t peerPort() override { return 9899; }
  uint32_t peerTag() override { return 1; }
  void sendPacket(const io::SctpPacketWriter&) override {}
  int bundleControl(io::SctpPacketWriter&, int) override { return 0; }
  void rethrowError() override {}
  void outStreamFailed(const plat::Exception&) override {}
  void timeOut() override {}
  void markWritable() override {}
  uint32_t errorCount() override { return 0; }
  void setErrorCount(uint32_t) override {}
  int64_t bandwidthLimit() override { return -1; }
  int maxPayload() override { return 1472; }
  void setRttHint(int64_t) override {}
  void trace(int, const char*) override {}
};

std::string savedStream() {
  plat::TimerClock::setMono(&seedMono);
  std::string out;
  {
    plat::TimerManager timers(plat::TimerManager::current() != nullptr);
    Quiet q;
    io::SctpOutStream s(&q, 0);
    s.setInitialParameters(0x800000, 0xFFFFFFF0u, seedClock - 500000);
    const std::string block(6000, 'x');
    s.writeBytes(block.data(), int(block.size()));
    s.flush();
    for (int i = 0; i < 20; i++) {
      seedClock += 10000;
      timers.runDue();
    }
    io::TsnSpanVector gaps;
    gaps.pushBack(io::TsnSpan{0xFFFFFFF2u, 0xFFFFFFF3u});
    io::SctpPacketWriter p;
    io::writeSackChunk(p, 0xFFFFFFEFu, 0x800000, gaps, 1);
    s.handleSack(p.bytes(), p.size());
    rdr::MemOutStream m;
    s.save(m);
    out = std::string(1, '\1') + std::string(static_cast<const char*>(m.data()), m.length());
  }
  plat::TimerClock::setMono(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  // write 4 KiB, let the pacer run, acknowledge in order.
  seeds.push_back(std::string("\0\0\x3f\4\x02\1\0\1\0\0\0", 11));
  // write, gaps above a missing chunk three times, time, cumulative ack.
  seeds.push_back(
      std::string("\0\0\xff\4\x02\1\0\0\0\1\1\1\1\0\0\0\1\1\2\1\0\0\0\1\1\3\4\x14\1\0\5\0\0", 33));
  // write, long silence: expiries and back-off, then SHUTDOWN.
  seeds.push_back(std::string("\0\0\xff\4\xff\4\xff\4\xff\3\0\3", 12));
  // an acknowledgement past what was sent.
  seeds.push_back(std::string("\0\0\x10\4\x02\1\x40\0\0\0\3\x40\0", 13));
  seeds.push_back(savedStream());
  return seeds;
}
