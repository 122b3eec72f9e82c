// The receive stream of the datagram transport: DATA packets of 1200 bytes
// of user data checked (CRC32c), parsed, queued when out of order and
// delivered into the byte stream, which a reader empties; in order and with
// 5% of the packets swapped with their successor. The yardstick is memcpy
// of the same user data, timed in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"

namespace {

constexpr int kPackets = 1024;
constexpr int kPayload = 1200;
// This is 512 below 2^32, so packet 511 carries 0xFFFFFFFF and packet 512 carries TSN 0: each half
// of the batch lies on its own side of the wrap.
constexpr uint32_t kFirstTsn = 0xFFFFFE00u;  // wraps inside the batch

// Stands in for the association that owns the stream. It reports fixed values and drops what the
// stream sends; the readable callback can stay empty because the benchmark loop polls the stream
// itself after each packet.
class Association : public io::SctpInStream::Association {
 public:
  io::SctpState sctpState() override { return io::SctpState::Established; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 9899; }
  uint16_t peerPort() override { return 5000; }
  uint32_t peerTag() override { return 1; }
  void sendPacket(const io::SctpPacketWriter& p) override { benchmark::DoNotOptimize(p.size()); }
  void inStreamReadable() override {}
  void inStreamFailed(const plat::Exception&) override {}
  void trace(int, const char*) override {}
};

std::vector<std::string> makePackets(int reorderPercent) {
  std::vector<std::string> out;
  std::vector<uint8_t> payload(kPayload);
  for (int i = 0; i < kPackets; i++) {
    for (int j = 0; j < kPayload; j++)
      payload[size_t(j)] = uint8_t(i + j);
    io::SctpPacketWriter p;
    // The ports mirror the stub above: 5000 is its peerPort() and 9899 its ownPort().
    p.writeCommonHeader(5000, 9899, 0x55667788);
    io::writeDataChunk(p, false, false, kFirstTsn + uint32_t(i), 0, uint16_t(i), payload.data(),
                       kPayload);
    p.finish();
    out.emplace_back(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
  }
  // The fixed seed gives the same swaps on every run, so timings stay comparable.
  std::mt19937 rng(5);
  for (int i = 0; i + 1 < kPackets; i++) {
    if (int(rng() % 100) < reorderPercent) {
      std::swap(out[size_t(i)], out[size_t(i) + 1]);
      // Steps past the swapped pair, so no packet moves more than one place: 0 1 2 swapped at 0
      // becomes 1 0 2, and the next draw is for position 2.
      i++;
    }
  }
  return out;
}

void BM_ReceiveStream(benchmark::State& state) {
  const std::vector<std::string> packets = makePackets(int(state.range(0)));
  plat::TimerManager timers(plat::TimerManager::current() != nullptr);
  Association assoc;
  std::vector<char> sink(size_t(kPackets) * kPayload);
  for (auto _ : state) {
    // A fresh stream for each iteration lets the same packets be replayed from kFirstTsn; a kept
    // one would have moved past these TSNs. Its setup and teardown are therefore timed too.
    io::SctpInStream stream(&assoc, 0);
    stream.setNextTsn(kFirstTsn);
    rdr::InStream& in = stream;
    size_t got = 0;
    for (const auto& pkt : packets) {
      const auto* b = reinterpret_cast<const uint8_t*>(pkt.data());
      if (io::checkSctpPacket(b, int(pkt.size())) != io::SctpPacketCheck::Ok) abort();
      int chunks = 0;
      bool any = false, immediate = false;
      for (io::SctpChunkWalker w(b, int(pkt.size())); !w.done(); w.next()) {
        const auto r = stream.handleData(w.chunk(), w.chunkLength());
        chunks++, any |= r.accepted, immediate |= r.immediate;
      }
      // Called once per packet, after its last chunk, with the flags gathered over all of them.
      stream.endOfPacket(chunks, any, immediate);
      // After a swap, the early packet leaves a gap and yields nothing here; its predecessor then
      // releases both, 2400 bytes.
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        std::memcpy(sink.data() + got, in.getPtr(), size_t(n));
        got += size_t(n);
        in.advance(n);
        stream.setCheckpoint();
      }
    }
    // Catches lost or undelivered data by count only; the contents are not compared.
    if (got != sink.size()) abort();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * kPayload);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}
BENCHMARK(BM_ReceiveStream)->Arg(0)->Arg(5)->ArgName("reorderPercent");

// The same user data copied once, packet by packet.
void BM_MemcpyYardstick(benchmark::State& state) {
  const std::vector<std::string> packets = makePackets(0);
  std::vector<char> sink(size_t(kPackets) * kPayload);
  for (auto _ : state) {
    size_t got = 0;
    for (const auto& pkt : packets) {
      // Skips the 12-byte common header and the 16-byte DATA chunk header to reach the user data.
      std::memcpy(sink.data() + got, pkt.data() + 28, kPayload);
      got += kPayload;
    }
    benchmark::DoNotOptimize(sink.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPackets * kPayload);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}
BENCHMARK(BM_MemcpyYardstick);

}  // namespace
