// Fuzz harness of the datagram transport's send stream: each input is a
// script of writes, SACKs (built from offsets around the acknowledgement
// point, or raw chunk bytes), SHUTDOWN acknowledgements and clock steps, or,
// with a first byte of 1, a saved send stream from another process. Nothing
// may abort; after every step the stream's byte counts and retransmission
// set must match its queue, and the queue must hold only what was written.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/TsnRangeSet.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"
#include "rdr/MemInStream.h"

namespace {

// Aborts instead of throwing, so a broken rule ends the process and cannot be swallowed by the
// handlers for plat::Exception below.
void require(bool ok) {
  if (!ok) abort();
}

// Counts 10000 units to the millisecond. It moves only when the script says so, which keeps the
// timers repeatable for a given input.
int64_t clockNow = 0;
int64_t fakeMono() {
  return clockNow;
}

// The stream's surroundings: a peer that stays Established, with fixed ports and sizes and no
// bandwidth limit. It keeps the error count for the stream and notes failure or timeout in flags
// that end the script.
class Association : public io::SctpOutStream::Association {
 public:
  io::SctpState sctpState() override { return io::SctpState::Established; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 5000; }
  uint16_t peerPort() override { return 9899; }
  uint32_t peerTag() override { return 1; }
  void sendPacket(const io::SctpPacketWriter& packet) override {
    // Every packet the stream emits must pass the packet check and fit the 1500 bytes that
    // packetSize() promises.
    require(io::checkSctpPacket(packet.bytes(), packet.size()) == io::SctpPacketCheck::Ok);
    require(packet.size() <= 1500);
  }
  int bundleControl(io::SctpPacketWriter&, int) override { return 0; }
  void rethrowError() override {}
  void outStreamFailed(const plat::Exception&) override { failed = true; }
  void timeOut() override { timedOut = true; }
  void markWritable() override {}
  uint32_t errorCount() override { return errors; }
  void setErrorCount(uint32_t c) override { errors = c; }
  int64_t bandwidthLimit() override { return -1; }
  // 1500 less the 12-byte common header and the 16-byte DATA chunk header.
  int maxPayload() override { return 1472; }
  void setRttHint(int64_t) override {}
  void trace(int, const char*) override {}

  bool failed = false;
  bool timedOut = false;
  uint32_t errors = 0;
};

// Compares the stream's counters with a fresh walk over its queue. TSNs are compared with tsnLess
// or by unsigned difference, because they wrap within a script.
void checkInvariants(const io::SctpOutStream& s, uint64_t written) {
  int64_t bytes[4] = {0, 0, 0, 0};
  uint64_t marked = 0;
  require(s.headTsn() == s.cumulativeAck() + 1);
  require(s.nextTsn() - s.headTsn() == s.queueSize());
  // The next new TSN splits the queue into sent and unsent parts. With head 10, next new 12 and
  // next 15, entries 10 and 11 have been sent and 12 to 14 have not.
  require(!io::tsnLess(s.nextTsn(), s.nextNewTsn()) && !io::tsnLess(s.nextNewTsn(), s.headTsn()));
  for (size_t i = 0; i < s.queueSize(); i++) {
    const auto& e = s.entry(i);
    require(e.chunk.tsn == s.headTsn() + uint32_t(i));
    // Must come before the state is used as an index into bytes.
    require(e.state <= io::SctpOutStream::kMarked);
    require(e.unsent() == !io::tsnLess(e.chunk.tsn, s.nextNewTsn()));
    require(e.chunk.length >= 1 && e.chunk.length <= 1472);
    require(e.misses < 3);
    bytes[e.state] += e.chunk.length;
    if (e.rtxable()) {
      require(s.retransmissionSet().contains(e.chunk.tsn));
      marked++;
    }
  }
  // Each marked entry was found in the set above, so equal counts also rule out stale TSNs that no
  // entry accounts for.
  require(s.retransmissionSet().covered() == marked);
  for (int i = 0; i < 4; i++)
    require(bytes[i] == s.stateBytes(io::SctpOutStream::ChunkState(i)));
  // An upper bound only: acknowledged chunks have left the queue, and unflushed bytes need not be
  // in it yet.
  require(uint64_t(bytes[0] + bytes[1] + bytes[2] + bytes[3]) <= written);
}

// Builds a bare chunk without the common header, the form in which handleSack is given its input
// here.
std::vector<uint8_t> sackChunk(uint32_t c, uint32_t rwnd, const io::TsnSpanVector& gaps) {
  io::SctpPacketWriter p;
  io::writeSackChunk(p, c, rwnd, gaps, int(gaps.size()));
  return std::vector<uint8_t>(p.bytes(), p.bytes() + p.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  plat::TimerClock::setMono(&fakeMono);
  clockNow = 1000 * 10000;
  {
    // Declared first so that it outlives the stream and the association; the stream holds a
    // pointer to the association and so comes last.
    plat::TimerManager timers(plat::TimerManager::current() != nullptr);
    Association assoc;
    io::SctpOutStream stream(&assoc, 0);
    if (data[0] == 1) {
      rdr::MemInStream in(data + 1, size - 1);
      try {
        stream.load(in);
        // A loaded stream has no count of written bytes, so the largest value switches that bound
        // off.
        checkInvariants(stream, UINT64_MAX);
      } catch (plat::Exception&) {
      }
    } else {
      // Starting at 0xFFFFFFF0 makes the TSN wrap to 0 after sixteen chunks, so short scripts
      // cross the wrap.
      stream.setInitialParameters(0x800000, 0xFFFFFFF0u, clockNow - 500000);
      uint64_t written = 0;
      size_t i = 1;
      // Yields zeros once the input runs out, so a truncated operation still completes.
      auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
      std::vector<uint8_t> block(16384, 'x');
      while (i < size && !assoc.failed && !assoc.timedOut) {
        const uint8_t op = next();
        switch (op % 5) {
          case 0: {  // write, and flush unless the operation's next bit says not
            // 64 to 16384 bytes, the size of block at most; a byte of 0x3f gives 4096.
            const int n = (next() + 1) * 64;
            try {
              stream.writeBytes(block.data(), n);
              if ((op / 5) % 2 == 0) stream.flush();
              written += uint64_t(n);
            } catch (plat::Exception&) {
            }
            break;
          }
          case 1: {  // SACK around the ack point, possibly past what was sent
            const int16_t off = int16_t(next() << 8 | next());
            // Sign extension lets the unsigned sum step back as well: an offset of -1 names the
            // TSN just before the current point.
            const uint32_t c = stream.cumulativeAck() + uint32_t(int32_t(off));
            const uint32_t rwnd = uint32_t(next()) << 16;
            io::TsnSpanVector gaps;
            uint32_t at = c + 1;
            for (int g = next() % 6; g > 0; g--) {
              at += next() % 8;
              // Spans ascend without overlapping. With c = 9 and bytes 2 and 3, the span is {12,
              // 16} and the next starts at 17 or later.
              const uint32_t len = 1 + next() % 8;
              gaps.pushBack(io::TsnSpan{at, at + len});
              at += len + 1;
            }
            const auto chunk = sackChunk(c, rwnd, gaps);
            stream.handleSack(chunk.data(), int(chunk.size()));
            break;
          }
          case 2: {  // raw SACK bytes
            const size_t n = std::min<size_t>(next(), size - i);
            std::vector<uint8_t> raw(data + i, data + i + n);
            i += n;
            stream.handleSack(raw.data(), int(raw.size()));
            break;
          }
          case 3: {  // SHUTDOWN's cumulative ack
            const int16_t off = int16_t(next() << 8 | next());
            stream.handleShutdownTsn(stream.cumulativeAck() + uint32_t(int32_t(off)));
            break;
          }
          case 4:  // time passes
            // Up to 12.75 seconds at once, in steps of 50 ms; timers that came due run before the
            // invariants are checked.
            clockNow += int64_t(next()) * 50 * 10000;
            timers.runDue();
            break;
        }
        checkInvariants(stream, written);
      }
    }
  }
  // Done after the block, so the stream and its timers are destroyed while the fake clock is still
  // in place.
  plat::TimerClock::setMono(nullptr);
  return 0;
}
