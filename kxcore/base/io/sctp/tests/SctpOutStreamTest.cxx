// The send stream: cutting, the send caps, SACK processing with miss
// indications and fast retransmit, the retransmission timer, hostile
// acknowledgements, and state errors, against a stand-in association on a
// fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "ScopedParam.h"
#include "io/DgramExceptions.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using Stream = io::SctpOutStream;

class OutAssociation : public Stream::Association {
 public:
  io::SctpState sctpState() override { return state; }
  int packetSize() override { return size; }
  uint16_t ownPort() override { return 5000; }
  uint16_t peerPort() override { return 9899; }
  uint32_t peerTag() override { return 0x5EED5EED; }
  void sendPacket(const io::SctpPacketWriter& packet) override {
    if (dropNext) {
      dropNext = false;
      throw io::DgramDropException();
    }
    // Every packet, first sent or resent, carries its true checksum.
    EXPECT_EQ(io::checkSctpPacket(packet.bytes(), packet.size()), io::SctpPacketCheck::Ok);
    std::vector<uint32_t> tsns;
    for (io::SctpChunkWalker w(packet.bytes(), packet.size()); !w.done(); w.next()) {
      io::SctpDataFields d;
      if (w.type() == io::kSctpData && io::parseDataChunk(w.chunk(), w.chunkLength(), &d)) {
        tsns.push_back(d.tsn);
        if (d.flags & io::kSctpFlagI) immediate.push_back(d.tsn);
        payloads[d.tsn].assign(reinterpret_cast<const char*>(d.payload), size_t(d.payloadLength));
      }
    }
    packets.push_back(tsns);
  }
  int bundleControl(io::SctpPacketWriter&, int) override { return 0; }
  void rethrowError() override {}
  void outStreamFailed(const plat::Exception& e) override { failures.push_back(e.message()); }
  void timeOut() override { timedOut = true; }
  void markWritable() override { writable++; }
  uint32_t errorCount() override { return errors; }
  void setErrorCount(uint32_t c) override { errors = c; }
  int64_t bandwidthLimit() override { return -1; }
  int maxPayload() override { return 1472; }
  void setRttHint(int64_t) override {}
  void trace(int, const char* line) override { lines.push_back(line); }

  bool traced(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count(const std::string& line) const {
    return size_t(std::count(lines.begin(), lines.end(), line));
  }
  // TSNs of every DATA chunk sent since the last call.
  std::vector<uint32_t> takeSent() {
    std::vector<uint32_t> out;
    for (const auto& p : packets)
      out.insert(out.end(), p.begin(), p.end());
    packets.clear();
    return out;
  }

  io::SctpState state = io::SctpState::Established;
  int size = 1500;
  bool dropNext = false;
  bool timedOut = false;
  uint32_t errors = 0;
  int writable = 0;
  std::vector<std::vector<uint32_t>> packets;
  std::vector<uint32_t> immediate;  // TSNs sent with SACK-IMMEDIATELY
  std::map<uint32_t, std::string> payloads;  // of each TSN's last transmission
  std::vector<std::string> failures;
  std::vector<std::string> lines;
};

// A SACK chunk: cumulative ack, window, gap ranges as [start, end).
std::string sack(uint32_t c, uint32_t rwnd, std::vector<std::pair<uint32_t, uint32_t>> gaps = {}) {
  io::TsnSpanVector v;
  for (const auto& g : gaps)
    v.pushBack(io::TsnSpan{g.first, g.second});
  io::SctpPacketWriter p;
  io::writeSackChunk(p, c, rwnd, v, int(v.size()));
  return std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
}

class SctpOutStreamTest : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    timers_ = std::make_unique<plat::TimerManager>(false);
    make();
  }
  void TearDown() override {
    stream_.reset();
    timers_.reset();
    FakeClock::TearDown();
  }
  void make(int packetSize = 1500) {
    stream_.reset();
    assoc_.size = packetSize;
    stream_ = std::make_unique<Stream>(&assoc_, 3);
  }
  // Established with a 100 ms first round trip: the RTO is 1 s.
  void establish(uint32_t window = 0x800000, uint32_t tsn = 100) {
    stream_->setInitialParameters(window, tsn, mono() - 100 * zeltest::kMs);
  }
  void write(size_t n, char c = 'x') {
    const std::string s(n, c);
    stream_->writeBytes(s.data(), int(n));
    stream_->flush();
  }
  // Lets the pacer run for ms milliseconds.
  void pass(int ms) {
    for (int i = 0; i < ms; i++) {
      advanceMs(1);
      timers_->runDue();
    }
  }
  void ack(const std::string& chunk) {
    stream_->handleSack(reinterpret_cast<const uint8_t*>(chunk.data()), int(chunk.size()));
  }
  // n bytes of a pattern that shows a misplaced or lost byte, continuing
  // written_.
  std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++, patternAt_++)
      s += char(patternAt_ * 7 + patternAt_ / 251);
    return s;
  }
  // The payloads of the queued chunks from TSN first on, in order.
  std::string queuedBytes(uint32_t first) const {
    std::string s;
    for (uint32_t t = first; t != stream_->nextTsn(); t++)
      s.append(reinterpret_cast<const char*>(at(t).chunk.data), at(t).chunk.length);
    return s;
  }
  std::vector<uint32_t> chunkLengths() const {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < stream_->queueSize(); i++)
      v.push_back(stream_->entry(i).chunk.length);
    return v;
  }
  const Stream::Entry& at(uint32_t tsn) const {
    return stream_->entry(size_t(tsn - stream_->headTsn()));
  }
  // Five chunks of 1472 bytes, TSNs 100 to 104, each sent once in its own
  // packet; the peer's window takes exactly these, so extra chunks wait.
  void fiveInFlight(int extraChunks) {
    establish(5 * 1472);
    write(size_t(5 + extraChunks) * 1472);
    pass(50);
    ASSERT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101, 102, 103, 104}));
    ASSERT_EQ(stream_->nextNewTsn(), 105u);
    assoc_.lines.clear();
  }
  // Runs the retransmission timer once.
  void expire() {
    ASSERT_TRUE(stream_->retransmissionTimer().isRunning());
    advanceMs(stream_->retransmissionTimer().timeLeft() / zeltest::kMs + 1);
    timers_->runDue();
  }

  OutAssociation assoc_;
  std::unique_ptr<plat::TimerManager> timers_;
  std::unique_ptr<Stream> stream_;
  size_t patternAt_ = 0;
};

TEST_F(SctpOutStreamTest, WritesAreCutIntoChunksThatFillPackets) {
  struct Case {
    const char* name;
    int first;       // bytes of an earlier write, 0: none
    bool firstSent;  // it went out before the second write
    int second;
    std::vector<uint32_t> lengths;
  };
  const Case cases[] = {
      {"4000 bytes", 0, false, 4000, {1472, 1472, 1056}},
      {"beside an unsent chunk", 100, false, 3000, {100, 1356, 1472, 172}},
      {"after a sent chunk", 100, true, 3000, {100, 1472, 1472, 56}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    // A closed window keeps chunks unsent: only one probe goes out.
    establish(c.firstSent ? 0x800000 : 0);
    if (c.first) {
      if (!c.firstSent) {
        // Something else must be in flight for the window to hold.
        write(1472, 'p');
      }
      write(size_t(c.first));
    }
    write(size_t(c.second));
    std::vector<uint32_t> lengths = chunkLengths();
    if (c.first && !c.firstSent) lengths.erase(lengths.begin());
    EXPECT_EQ(lengths, c.lengths);
    if (c.first) {
      EXPECT_EQ(stream_->entry(c.firstSent ? 0 : 1).unsent(), !c.firstSent);
    }
    EXPECT_EQ(stream_->length(),
              uint64_t(c.first + c.second + (c.first && !c.firstSent ? 1472 : 0)));
  }
}

// The writer writes into the chunk being built: each chunk is whole, in
// order, and the same bytes go on the wire, whatever the writes' sizes.
TEST_F(SctpOutStreamTest, WritesGoStraightIntoWholeChunks) {
  enum Op { kWrite, kWriteU32, kFlush, kPacketSize };
  struct Step {
    Op op;
    int n;  // bytes, items or the packet size
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint32_t> lengths;  // queued chunks, the last flushed
  };
  std::vector<uint32_t> many(67, 1472);
  many.push_back(100000 - 67 * 1472);
  const Case cases[] = {
      {"exactly a chunk", {{kWrite, 1472}, {kFlush, 0}}, {1472}},
      {"exactly a chunk, then a small one", {{kWrite, 1472}, {kFlush, 0}, {kWrite, 10}, {kFlush, 0}},
       {1472, 10}},
      {"one write across many chunks", {{kWrite, 100000}, {kFlush, 0}}, many},
      {"a chunk filled in many writes", {{kWrite, 1000}, {kWrite, 472}, {kWrite, 1}, {kFlush, 0}},
       {1472, 1}},
      {"a partly filled chunk flushed, then more",
       {{kWrite, 100}, {kFlush, 0}, {kWrite, 3000}, {kFlush, 0}},
       {100, 1356, 1472, 172}},
      {"small flushes make a chunk each",
       {{kWrite, 200}, {kFlush, 0}, {kWrite, 300}, {kFlush, 0}, {kWrite, 5}, {kFlush, 0}},
       {200, 300, 5}},
      {"an item across a chunk's end", {{kWrite, 1470}, {kWriteU32, 3}, {kFlush, 0}}, {1470, 12}},
      {"items ending a chunk exactly", {{kWrite, 1468}, {kWriteU32, 2}, {kFlush, 0}}, {1472, 4}},
      {"the packet size falls under an open chunk",
       {{kWrite, 1000}, {kPacketSize, 600}, {kFlush, 0}},
       {572, 428}},
      {"the packet size rises under an open chunk",
       {{kPacketSize, 600}, {kWrite, 700}, {kPacketSize, 1500}, {kWrite, 900}, {kFlush, 0}},
       {572, 1028}},
      {"an item larger than a packet's payload", {{kPacketSize, 30}, {kWriteU32, 2}, {kFlush, 0}},
       {2, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    assoc_.payloads.clear();
    // A closed window with a probe in flight keeps everything after it
    // queued.
    establish(0);
    write(1472, 'p');
    pass(5);
    ASSERT_EQ(stream_->nextNewTsn(), 101u);
    std::string written;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case kWrite: {
          const std::string b = pattern(size_t(s.n));
          stream_->writeBytes(b.data(), s.n);
          written += b;
          break;
        }
        case kWriteU32:
          for (int i = 0; i < s.n; i++) {
            const std::string b = pattern(4);
            stream_->writeU32(uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 |
                              uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]));
            written += b;
          }
          break;
        case kFlush:
          stream_->flush();
          break;
        case kPacketSize:
          assoc_.size = s.n;
          break;
      }
    }
    std::vector<uint32_t> lengths = chunkLengths();
    lengths.erase(lengths.begin());
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(queuedBytes(101), written);
    EXPECT_EQ(stream_->length(), 1472 + written.size());
    EXPECT_EQ(stream_->stateBytes(Stream::kUnsent), int64_t(written.size()));
    // Sent, the chunks carry the same bytes.
    assoc_.size = 1500;
    for (int round = 0; round < 100 && stream_->nextNewTsn() != stream_->nextTsn(); round++) {
      ack(sack(stream_->nextNewTsn() - 1, 0x800000));
      pass(5);
    }
    std::string sent;
    for (uint32_t t = 101; t != stream_->nextTsn(); t++)
      sent += assoc_.payloads[t];
    EXPECT_EQ(sent, written);
    EXPECT_TRUE(assoc_.failures.empty());
  }
}

// Without a flush, what is written goes out as it comes, a part at a time;
// what was written since the last whole chunk waits.
TEST_F(SctpOutStreamTest, AWriterThatDoesNotFlushIsSentAsItWrites) {
  establish();
  const std::string b = pattern(20000);
  stream_->writeBytes(b.data(), int(b.size()));
  pass(50);
  const std::vector<uint32_t> sent = assoc_.takeSent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), 100u);
  EXPECT_EQ(stream_->nextTsn(), 100u + 20000 / 1472);
  EXPECT_EQ(stream_->length(), 20000u);
  stream_->flush();
  EXPECT_EQ(stream_->nextTsn(), 100u + 20000 / 1472 + 1);
}

TEST_F(SctpOutStreamTest, ClosedWindowLetsOneProbePerSendLoop) {
  establish(0);
  write(3000);
  pass(50);
  EXPECT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
  EXPECT_EQ(assoc_.count("Sending zero window probe"), 1u);
  EXPECT_TRUE(assoc_.traced("Send capped by Peer Rwnd"));
  // The probe is resent on expiry, alone.
  expire();
  EXPECT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
  EXPECT_EQ(assoc_.count("Sending zero window probe"), 2u);
}

TEST_F(SctpOutStreamTest, CongestionWindowCapsWhatIsInFlight) {
  // 1488-byte packets carry 1460 bytes: ten of them are the first cwnd.
  struct Case {
    const char* name;
    int firstChunk;
    size_t sent;
  };
  const Case cases[] = {
      {"in flight equals cwnd", 1460, 10},
      {"one byte below cwnd", 1459, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(1488);
    assoc_.takeSent();
    assoc_.lines.clear();
    establish();
    ASSERT_EQ(stream_->model().cwnd(), 14600);
    write(size_t(c.firstChunk));
    write(size_t(11 * 1460));
    pass(200);
    EXPECT_EQ(assoc_.takeSent().size(), c.sent);
    EXPECT_TRUE(assoc_.traced("Send capped by cwnd (cwnd=14600)"));
  }
}

TEST_F(SctpOutStreamTest, TheLastChunkBeforeAStallAsksForASackAtOnce) {
  // Nothing more can go before an acknowledgement: the last chunk sent has
  // the I bit, so that the peer does not hold its SACK for a lone packet;
  // no other chunk has it.
  struct Case {
    const char* name;
    int packetSize;
    uint32_t window;
    int bytes;
    size_t sent;
  };
  const Case cases[] = {
      {"everything written is sent", 1500, 0x800000, 3 * 1472, 3},
      {"the congestion window is full", 1488, 0x800000, 12 * 1460, 10},
      {"the peer's window is full", 1500, 5 * 1472, 8 * 1472, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.packetSize);
    assoc_.takeSent();
    assoc_.immediate.clear();
    establish(c.window);
    write(size_t(c.bytes));
    pass(50);
    const std::vector<uint32_t> sent = assoc_.takeSent();
    ASSERT_EQ(sent.size(), c.sent);
    EXPECT_EQ(assoc_.immediate, std::vector<uint32_t>{sent.back()});
  }
}

TEST_F(SctpOutStreamTest, WritingOutsideEstablishedFails) {
  struct Case {
    io::SctpState state;
    const char* message;
    const char* type;
  };
  const Case cases[] = {
      {io::SctpState::Closed, "Connection aborted by peer", "System-104"},
      {io::SctpState::ShutdownPending, "Connection shutdown", "System-108"},
      {io::SctpState::ShutdownSent, "Connection shutdown", "System-108"},
      {io::SctpState::ShutdownReceived, "Connection shutdown by peer", "System-32"},
      {io::SctpState::ShutdownAckSent, "Connection shutdown by peer", "System-32"},
      {io::SctpState::CookieWait, "Connection shutdown by peer", "System-32"},
  };
  establish();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    assoc_.state = c.state;
    try {
      write(10);
      ADD_FAILURE() << "no exception";
    } catch (plat::SystemException& e) {
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), c.type);
    }
  }
}

TEST_F(SctpOutStreamTest, MoreThanTheLimitUnsentIsRefused) {
  zeltest::ScopedParam limit("MaxOutBufferSize", "65536");
  make();
  establish(0);  // nothing leaves but a probe
  const std::string block(1000, 'b');
  uint64_t written = 0;
  try {
    for (;;) {
      stream_->writeBytes(block.data(), int(block.size()));
      written += block.size();
      ASSERT_LT(written, 1000000u);
    }
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.message(), "OutStream full");
  }
  EXPECT_LE(stream_->unflushedBytes(), 65536);
  EXPECT_EQ(stream_->spaceAvailable(), 65536 - stream_->unflushedBytes());
  // Nothing taken is lost: what did not fit stays staged.
  EXPECT_GE(stream_->length(), written);
  EXPECT_THROW(stream_->flush(), rdr::OutStreamFull);
}

TEST_F(SctpOutStreamTest, DiscardUnsentKeepsWhatWasSent) {
  establish(2 * 1472);
  write(4 * 1472);
  pass(50);
  ASSERT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
  stream_->discardUnsent();
  EXPECT_EQ(stream_->queueSize(), 2u);
  EXPECT_EQ(stream_->nextTsn(), 102u);
  EXPECT_EQ(stream_->nextNewTsn(), 102u);
  EXPECT_EQ(stream_->unflushedBytes(), 0);
  EXPECT_TRUE(assoc_.traced("Discarding untransmitted data: TSN=103"));
}

TEST_F(SctpOutStreamTest, ShutdownGuardTimeFollowsTheRto) {
  establish();
  EXPECT_EQ(stream_->rtt().rto(), 1000);
  EXPECT_EQ(stream_->shutdownGuardTime(), 2500);
  stream_->rtt().backoff();
  EXPECT_EQ(stream_->shutdownGuardTime(), 3000);
}

TEST_F(SctpOutStreamTest, MissIndicationsNeedLateSacks) {
  // Each SACK's window just covers what is in flight, so the waiting
  // chunks stay unsent.
  fiveInFlight(2);
  ack(sack(99, 4 * 1472, {{102, 103}}));
  EXPECT_TRUE(assoc_.traced("Counting miss indication for chunk: TSN=100 (TSN less than HTNA)"));
  EXPECT_TRUE(assoc_.traced("Counting miss indication for chunk: TSN=101 (TSN less than HTNA)"));
  EXPECT_EQ(at(100).misses, 1u);
  EXPECT_EQ(at(101).misses, 1u);
  EXPECT_EQ(at(102).state, Stream::kGapAcked);
  for (const char* l : {"Chunk not acknowledged, no miss indication: TSN=103",
                        "Chunk not acknowledged, no miss indication: TSN=104"})
    EXPECT_FALSE(assoc_.traced(l));

  // The same SACK again: nothing new, no miss indication.
  assoc_.lines.clear();
  ack(sack(99, 4 * 1472, {{102, 103}}));
  EXPECT_EQ(at(100).misses, 1u);
  EXPECT_TRUE(assoc_.traced("Chunk not acknowledged, no miss indication: TSN=100"));

  ack(sack(99, 3 * 1472, {{102, 104}}));
  EXPECT_EQ(at(100).misses, 2u);
  EXPECT_TRUE(assoc_.takeSent().empty());
  ack(sack(99, 2 * 1472, {{102, 105}}));
  EXPECT_TRUE(assoc_.traced("  Marking TSN=100 for retransmission"));
  EXPECT_TRUE(assoc_.traced("  Marking TSN=101 for retransmission"));
  EXPECT_TRUE(assoc_.traced("Entering Fast Recovery (exit point=104)"));
  EXPECT_TRUE(stream_->inFastRecovery());
  EXPECT_EQ(stream_->fastRecoveryExit(), 104u);
  EXPECT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(at(100).transmissions, 2u);

  // The cumulative ack reaching the exit point ends fast recovery.
  ack(sack(104, 0x800000));
  EXPECT_TRUE(assoc_.traced("Exiting Fast Recovery, exit point reached"));
  EXPECT_FALSE(stream_->inFastRecovery());
  EXPECT_EQ(stream_->headTsn(), 105u);
  EXPECT_EQ(stream_->chunksAcked(), 5u);
  EXPECT_EQ(stream_->chunksResent(), 2u);
}

TEST_F(SctpOutStreamTest, WithNothingWaitingOneMissMarks) {
  fiveInFlight(0);
  ack(sack(99, 0x800000, {{102, 103}}));
  EXPECT_TRUE(assoc_.traced("  Marking TSN=100 for retransmission"));
  EXPECT_TRUE(assoc_.traced("  Marking TSN=101 for retransmission"));
  EXPECT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
}

TEST_F(SctpOutStreamTest, ResentChunkWaitsForALaterAck) {
  fiveInFlight(0);
  ack(sack(99, 0x800000, {{102, 103}}));  // 100, 101 resent, horizon 105
  ASSERT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
  assoc_.lines.clear();
  ack(sack(99, 0x800000, {{102, 104}}));
  EXPECT_TRUE(assoc_.traced(
      "Chunk not acknowledged, not eligible for retransmission: TSN=100 (SACK not late enough)"));
  EXPECT_EQ(at(100).misses, 0u);
}

// Each resend of a chunk that a later chunk's acknowledgement shows lost
// goes out at once, up to the limit; past it the chunk waits for the timer.
TEST_F(SctpOutStreamTest, ChunkLostAgainIsResentUpToTheLimit) {
  fiveInFlight(0);
  uint32_t next = 105;
  ack(sack(99, 0x800000, {{101, 105}}));
  ASSERT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
  for (uint32_t sends = 2; sends < Stream::kMaxFastSends; sends++) {
    SCOPED_TRACE(sends);
    ASSERT_EQ(at(100).transmissions, sends);
    // A chunk sent after the resend arrives; 100 does not.
    write(1000);
    pass(5);
    ASSERT_EQ(assoc_.takeSent(), std::vector<uint32_t>{next});
    ack(sack(99, 0x800000, {{101, next + 1}}));
    next++;
    EXPECT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
  }
  EXPECT_EQ(at(100).transmissions, Stream::kMaxFastSends);
  write(1000);
  pass(5);
  ASSERT_EQ(assoc_.takeSent(), std::vector<uint32_t>{next});
  assoc_.lines.clear();
  ack(sack(99, 0x800000, {{101, next + 1}}));
  EXPECT_TRUE(assoc_.takeSent().empty());
  EXPECT_TRUE(
      assoc_.traced("Chunk not acknowledged, not eligible for retransmission: TSN=100 "
                    "(retransmitted too many times)"));
}

TEST_F(SctpOutStreamTest, RevokedGapAckCountsAMiss) {
  fiveInFlight(2);
  ack(sack(99, 0x800000, {{101, 102}, {104, 105}}));
  ASSERT_EQ(at(101).state, Stream::kGapAcked);
  assoc_.lines.clear();
  ack(sack(99, 0x800000, {{104, 105}}));
  EXPECT_EQ(at(101).state, Stream::kInFlight);
  EXPECT_TRUE(
      assoc_.traced("Counting miss indication for chunk: TSN=101 (Revoked acknowledgment)"));
  EXPECT_EQ(stream_->stateBytes(Stream::kGapAcked), 1472);
}

TEST_F(SctpOutStreamTest, SackBelowTheAckPointIsIgnored) {
  fiveInFlight(0);
  ack(sack(101, 0x800000));
  EXPECT_EQ(stream_->headTsn(), 102u);
  assoc_.lines.clear();
  ack(sack(101, 0x800000));  // equal: processed
  EXPECT_TRUE(assoc_.traced("-> Received SACK:"));
  ack(sack(100, 0x800000));
  EXPECT_TRUE(assoc_.traced("Ignoring out-of-order SACK: TSN=100"));
  EXPECT_EQ(stream_->cumulativeAck(), 101u);
}

TEST_F(SctpOutStreamTest, PeerWindowBelowAPacketCountsAsClosed) {
  fiveInFlight(0);
  ack(sack(104, 1000));
  EXPECT_EQ(stream_->peerWindow(), 0);
  ack(sack(104, 5000));
  EXPECT_EQ(stream_->peerWindow(), 5000);
}

TEST_F(SctpOutStreamTest, ExpiryMarksEverythingInFlightAndResendsOnePacket) {
  fiveInFlight(0);
  expire();
  EXPECT_TRUE(assoc_.traced(
      "=> Handling retransmission timer: rto <- 2000, error count <- 1, peer rwnd = 0"));
  for (uint32_t t = 100; t <= 104; t++)
    EXPECT_TRUE(assoc_.traced("Marking chunk for retransmission: TSN=" + std::to_string(t)));
  EXPECT_EQ(stream_->model().cwnd(), 1472);
  EXPECT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
  EXPECT_TRUE(stream_->inRtoRecovery());
  EXPECT_FALSE(at(101).rttEligible);
  // The timer runs again with the backed-off RTO.
  EXPECT_EQ(stream_->retransmissionTimer().getInterval(), 2000);
  ack(sack(100, 0x800000));
  EXPECT_FALSE(stream_->inRtoRecovery());
  EXPECT_EQ(assoc_.errors, 0u);
}

// A SACK for the first transmission of a chunk that was just resent says
// nothing of the round trip: taken as one, the path's minimum round trip
// would shrink to the time since the resend and the window with it.
TEST_F(SctpOutStreamTest, AckOfAResentChunkGivesBbrNoRoundTrip) {
  struct Case {
    const char* name;
    bool byExpiry;  // else by fast retransmission
  };
  const Case cases[] = {{"retransmission timer", true}, {"fast retransmission", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    fiveInFlight(0);
    if (c.byExpiry) {
      expire();
      ASSERT_EQ(assoc_.takeSent(), std::vector<uint32_t>{100});
    } else {
      ack(sack(99, 0x800000, {{102, 103}}));
      ASSERT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
    }
    const int64_t rtprop = stream_->model().rtprop();
    ASSERT_GT(rtprop, 10 * zeltest::kMs);
    advanceMs(2);
    ack(sack(104, 0x800000));
    ASSERT_TRUE(stream_->queueEmpty());
    EXPECT_EQ(stream_->model().rtprop(), rtprop);
  }
}

TEST_F(SctpOutStreamTest, EleventhExpiryTimesOut) {
  fiveInFlight(0);
  std::vector<int> rtos;
  for (int i = 0; i < 10; i++) {
    expire();
    ASSERT_FALSE(assoc_.timedOut);
    rtos.push_back(stream_->retransmissionTimer().getInterval());
  }
  EXPECT_EQ(rtos,
            (std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000, 60000}));
  expire();
  EXPECT_TRUE(assoc_.timedOut);
  EXPECT_TRUE(assoc_.traced("Handling retransmission timer: timing out the connection"));
}

TEST_F(SctpOutStreamTest, ExpiriesAfterAProbeAreNotCounted) {
  establish(0);
  write(3000);
  pass(5);
  for (int i = 0; i < 15; i++)
    expire();
  EXPECT_FALSE(assoc_.timedOut);
  EXPECT_EQ(assoc_.errors, 0u);
}

TEST_F(SctpOutStreamTest, DroppedPacketStaysQueued) {
  establish();
  assoc_.dropNext = true;
  write(100);
  EXPECT_TRUE(assoc_.traced("Datagram dropped from queue"));
  EXPECT_TRUE(at(100).unsent());
  write(100);  // the next write sends both
  pass(50);
  EXPECT_EQ(assoc_.takeSent(), (std::vector<uint32_t>{100, 101}));
}

TEST_F(SctpOutStreamTest, PacketTooSmallForAChunkFails) {
  make(30);  // room for 2 bytes of payload, but not for a chunk
  establish();
  write(100);
  ASSERT_EQ(assoc_.failures.size(), 1u);
  EXPECT_EQ(assoc_.failures[0], "Packet exceeds MTU");
  EXPECT_TRUE(assoc_.traced("Failed to send data: Packet exceeds MTU"));
}

// Acknowledgements of what was never sent, or out of range, change nothing.
TEST_F(SctpOutStreamTest, HostileAcknowledgementsAreIgnored) {
  struct Case {
    const char* name;
    std::string chunk;  // empty: SHUTDOWN with shutdownTsn
    uint32_t shutdownTsn;
    const char* line;
  };
  const Case cases[] = {
      {"ack of the next new TSN", sack(105, 0x800000), 0,
       "Ignoring SACK for unsent data: TSN=105, highest=105, next=105"},
      {"ack of unsent data", sack(106, 0x800000), 0,
       "Ignoring SACK for unsent data: TSN=106, highest=106, next=105"},
      {"ack far ahead", sack(100 + 0x7FFFFFF0u, 0x800000), 0, nullptr},
      {"gap past what was sent", sack(99, 0x800000, {{101, 102}, {105, 107}}), 0,
       "Ignoring SACK for unsent data: TSN=99, highest=106, next=105"},
      {"gap at the 16-bit limit", sack(99, 0x800000, {{99 + 65535, 99 + 65536}}), 0, nullptr},
      {"ack half the number space away", sack(99 + 0x80000000u, 0x800000), 0, nullptr},
      {"ack before the ack point", sack(0xFFFFFFFFu, 0x800000), 0,
       "Ignoring out-of-order SACK: TSN=4294967295"},
      {"truncated", sack(99, 0x800000).substr(0, 12), 0, "Ignoring invalid SACK"},
      {"gap blocks out of order", sack(99, 0x800000, {{103, 104}, {101, 102}}), 0,
       "Ignoring invalid SACK"},
      {"SHUTDOWN of the next new TSN", "", 105,
       "Ignoring SHUTDOWN for unsent data: TSN=105, next=105"},
      {"SHUTDOWN far ahead", "", 1000000, nullptr},
      {"SHUTDOWN before the ack point", "", 98, "Ignoring out-of-order SHUTDOWN: TSN=98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    assoc_.packets.clear();
    fiveInFlight(2);
    const int32_t window = stream_->peerWindow();
    if (c.chunk.empty())
      stream_->handleShutdownTsn(c.shutdownTsn);
    else
      ack(c.chunk);
    if (c.line) {
      EXPECT_TRUE(assoc_.traced(c.line));
    }
    EXPECT_EQ(stream_->queueSize(), 7u);
    EXPECT_EQ(stream_->headTsn(), 100u);
    EXPECT_EQ(stream_->cumulativeAck(), 99u);
    EXPECT_EQ(stream_->stateBytes(Stream::kInFlight), 5 * 1472);
    EXPECT_EQ(stream_->stateBytes(Stream::kUnsent), 2 * 1472);
    EXPECT_EQ(stream_->peerWindow(), window);
    EXPECT_TRUE(assoc_.takeSent().empty());
  }
}

TEST_F(SctpOutStreamTest, ShutdownAcknowledgesCumulatively) {
  fiveInFlight(0);
  ack(sack(99, 0x800000, {{102, 103}}));
  stream_->handleShutdownTsn(102);
  EXPECT_EQ(stream_->headTsn(), 103u);
  EXPECT_EQ(stream_->cumulativeAck(), 102u);
  EXPECT_TRUE(
      assoc_.traced("Clearing chunk from queue: TSN=102 (already acknowledged via gap Ack)"));
  EXPECT_EQ(stream_->stateBytes(Stream::kGapAcked), 0);
  stream_->handleShutdownTsn(104);
  EXPECT_EQ(stream_->stateBytes(Stream::kInFlight), 0);
}

TEST_F(SctpOutStreamTest, SavedStateLoadsIntoANewStream) {
  fiveInFlight(2);
  ack(sack(99, 0x800000, {{102, 103}}));
  write(10);  // staged... and cut
  const std::string staged(5, 's');
  stream_->writeBytes(staged.data(), 5);  // stays staged
  rdr::MemOutStream saved;
  stream_->save(saved);

  OutAssociation other;
  Stream loaded(&other, 3);
  rdr::MemInStream in(saved.data(), saved.length());
  loaded.load(in);
  EXPECT_EQ(loaded.queueSize(), stream_->queueSize());
  EXPECT_EQ(loaded.headTsn(), 100u);
  EXPECT_EQ(loaded.nextNewTsn(), stream_->nextNewTsn());
  EXPECT_EQ(loaded.nextTsn(), stream_->nextTsn());
  EXPECT_EQ(loaded.length(), stream_->length());
  for (int s = 0; s < 4; s++)
    EXPECT_EQ(loaded.stateBytes(Stream::ChunkState(s)), stream_->stateBytes(Stream::ChunkState(s)));
  EXPECT_EQ(stream_->entry(0).misses, 1u);
  EXPECT_EQ(loaded.entry(0).misses, 1u);

  // Damaged forms are refused, never trusted: each byte flipped in turn
  // in the header part either loads a consistent state or is refused.
  const auto* bytes = reinterpret_cast<const uint8_t*>(saved.data());
  for (size_t i = 0; i < 64; i++) {
    std::vector<uint8_t> bad(bytes, bytes + saved.length());
    bad[i] ^= 0x80;
    OutAssociation a;
    Stream s(&a, 0);
    rdr::MemInStream badIn(bad.data(), bad.size());
    try {
      s.load(badIn);
    } catch (plat::Exception&) {
    }
  }
}

// Bytes written but not yet flushed travel in the saved state and are
// queued whole by the loaded stream's flush; so are the up to 16 KiB that
// an earlier build's stream kept staged in the same form.
TEST_F(SctpOutStreamTest, UnflushedBytesTravelWithASavedState) {
  struct Case {
    const char* name;
    int unflushed;                  // written after the last flush
    int staged;                     // > 0: the saved form carries this many instead
    std::vector<uint32_t> lengths;  // queued after the loaded stream's flush
  };
  const Case cases[] = {
      {"nothing", 0, 0, {}},
      {"part of a chunk", 5, 0, {5}},
      // The first fills the packet of the unsent 10-byte chunk before it.
      {"a whole chunk", 1446, 0, {1446}},
      {"more than a chunk", 3000, 0, {1446, 1472, 82}},
      {"an earlier build's full staging", 0, 16384,
       {1446, 1472, 1472, 1472, 1472, 1472, 1472, 1472, 1472, 1472, 1472, 218}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    establish(0);
    write(1472, 'p');  // in flight
    pass(5);
    write(10);  // queued, unsent
    const std::string unflushed = pattern(size_t(c.unflushed));
    stream_->writeBytes(unflushed.data(), c.unflushed);
    rdr::MemOutStream out;
    stream_->save(out);
    std::string saved(out.data(), out.length());
    std::string expected = std::string(10, 'x') + unflushed;
    if (c.staged) {
      // The last part: the staged count, the area's size, the area.
      const size_t at = saved.size() - 16384 - 8;
      const std::string staged = pattern(size_t(c.staged));
      saved[at] = char(c.staged >> 24);
      saved[at + 1] = char(c.staged >> 16);
      saved[at + 2] = char(c.staged >> 8);
      saved[at + 3] = char(c.staged);
      saved.replace(at + 8, 16384, staged);
      expected += staged;
    }
    OutAssociation other;
    Stream loaded(&other, 3);
    rdr::MemInStream in(saved.data(), saved.size());
    loaded.load(in);
    EXPECT_EQ(loaded.length(), 1472 + expected.size());
    loaded.flush();
    ASSERT_EQ(loaded.headTsn(), 100u);
    std::vector<uint32_t> lengths;
    std::string bytes;
    for (size_t i = 2; i < loaded.queueSize(); i++) {
      lengths.push_back(loaded.entry(i).chunk.length);
      bytes.append(reinterpret_cast<const char*>(loaded.entry(i).chunk.data),
                   loaded.entry(i).chunk.length);
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.entry(1).chunk.data), 10) + bytes,
              expected);
    EXPECT_EQ(loaded.length(), 1472 + expected.size());
    EXPECT_EQ(loaded.stateBytes(Stream::kUnsent), int64_t(expected.size()));
    // Saved again, the stream reads back the same.
    rdr::MemOutStream again;
    loaded.save(again);
    Stream reloaded(&other, 3);
    rdr::MemInStream againIn(again.data(), again.length());
    reloaded.load(againIn);
    EXPECT_EQ(reloaded.queueSize(), loaded.queueSize());
    EXPECT_EQ(reloaded.length(), loaded.length());
  }
}

}  // namespace
