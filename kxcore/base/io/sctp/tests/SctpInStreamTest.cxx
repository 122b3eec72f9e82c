// The receive stream: ordering, the reassembly queue, SACK timing and the
// window, against a stand-in association on a fake clock.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "SctpTestSupport.h"
#include "io/TsnWalker.h"
#include "plat/TimerManager.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using sctptest::chunkLength;
using sctptest::dataChunk;

struct Sack {
  bool shutdown = false;
  uint32_t shutdownAck = 0;
  bool hasSack = false;
  uint32_t ack = 0;
  uint32_t rwnd = 0;
  std::vector<std::pair<uint32_t, uint32_t>> gaps;
};

// Reads one sent packet; fails the test when it is not well-formed.
Sack parsePacket(const std::string& bytes) {
  Sack s;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(io::checkSctpPacket(p, int(bytes.size())), io::SctpPacketCheck::Ok);
  EXPECT_NE(p[8] | p[9] | p[10] | p[11], 0);  // a checksum is written
  io::SctpChunkWalker w(p, int(bytes.size()));
  for (; !w.done(); w.next()) {
    if (w.type() == io::kSctpShutdown) {
      s.shutdown = true;
      EXPECT_TRUE(io::parseShutdown(w.chunk(), w.chunkLength(), &s.shutdownAck));
    } else if (w.type() == io::kSctpSack) {
      io::TsnSpanVector gaps;
      s.hasSack = true;
      EXPECT_TRUE(io::parseSack(w.chunk(), w.chunkLength(), &s.ack, &s.rwnd, &gaps));
      for (size_t i = 0; i < gaps.size(); i++)
        s.gaps.emplace_back(gaps[i].start, gaps[i].end);
    } else {
      ADD_FAILURE() << "unexpected chunk type " << int(w.type());
    }
  }
  EXPECT_FALSE(w.malformed());
  return s;
}

class SctpInStreamTest : public zeltest::FakeClock {
 protected:
  static constexpr uint32_t kFirst = 0xFFFFFFF0u;  // TSNs wrap during the tests

  void SetUp() override {
    FakeClock::SetUp();
    timers_ = std::make_unique<plat::TimerManager>(false);
    stream_ = std::make_unique<io::SctpInStream>(&assoc_, 3);
    stream_->setNextTsn(kFirst);
  }
  void TearDown() override {
    stream_.reset();
    timers_.reset();
    FakeClock::TearDown();
  }

  // One packet of DATA chunks (tsn offset from kFirst, payload).
  struct Chunk {
    uint32_t offset;
    std::string payload;
    bool immediate = false;
    uint16_t ssn = 0xFFFF;  // 0xFFFF: the offset
  };
  void packet(const std::vector<Chunk>& chunks) {
    bool any = false, immediate = false;
    for (const auto& c : chunks) {
      const uint16_t ssn = c.ssn == 0xFFFF ? uint16_t(c.offset) : c.ssn;
      const std::string d = dataChunk(kFirst + c.offset, ssn, c.payload, c.immediate);
      const auto r =
          stream_->handleData(reinterpret_cast<const uint8_t*>(d.data()), chunkLength(d));
      any |= r.accepted;
      immediate |= r.immediate;
    }
    stream_->endOfPacket(int(chunks.size()), any, immediate);
  }
  // The next pass of the event loop, after ms milliseconds.
  void pass(int ms = 0) {
    advanceMs(ms);
    timers_->runDue();
  }
  std::string readAll() {
    rdr::InStream& in = *stream_;
    std::string out;
    while (in.check(false, 1)) {
      const int n = in.nUnread();
      out.append(in.getPtr(), size_t(n));
      in.advance(n);
      // Before the next check, which rewinds to the checkpoint when dry.
      stream_->setCheckpoint();
    }
    return out;
  }
  std::vector<Sack> takeSent() {
    std::vector<Sack> out;
    for (const auto& p : assoc_.sent)
      out.push_back(parsePacket(p));
    assoc_.sent.clear();
    return out;
  }
  bool sackTimerAt(int ms) const {
    return stream_->sackTimer().isRunning() && stream_->sackTimer().getInterval() == ms;
  }

  sctptest::StandInAssociation assoc_;
  std::unique_ptr<plat::TimerManager> timers_;
  std::unique_ptr<io::SctpInStream> stream_;
};

TEST_F(SctpInStreamTest, FirstPacketAtOnceThenDelayedThenEverySecond) {
  packet({{0, "a"}});
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, immediate SACK requested for chunk"));
  EXPECT_TRUE(sackTimerAt(0));
  pass();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst);
  EXPECT_EQ(sent[0].rwnd, io::SctpInStream::kInitialWindow - 1);

  packet({{1, "b"}});  // delayed
  EXPECT_TRUE(assoc_.traced("Marking SACK pending, sending SACK in 40ms"));
  EXPECT_TRUE(sackTimerAt(40));
  pass(39);
  EXPECT_TRUE(takeSent().empty());
  pass(1);
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst + 1);

  packet({{2, "c"}});
  EXPECT_TRUE(sackTimerAt(40));
  packet({{3, "d"}});  // the second packet makes it immediate
  EXPECT_TRUE(sackTimerAt(0));
  // The rest of the pass shares that SACK, up to a bound.
  std::string expected = "abcd";
  uint32_t offset = 4;
  for (uint32_t n = 3; n <= io::SctpInStream::kMaxSackCoalesce; n++, offset++) {
    const std::string payload(1, char('e' + offset % 20));
    packet({{offset, payload}});
    expected += payload;
  }
  EXPECT_TRUE(assoc_.traced("  (SACK timer already started, coalescing)"));
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(sackTimerAt(0));
  packet({{offset, "z"}});  // one past the bound sends at once
  expected += "z";
  EXPECT_TRUE(assoc_.traced("  (SACK timer already started, handling now)"));
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst + offset);
  pass();  // the timer finds nothing left to do
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(assoc_.traced("Already SACKed end of burst"));
  EXPECT_EQ(readAll(), expected);

  // A pass of two packets: one SACK at its end.
  packet({{offset + 1, "1"}});
  EXPECT_TRUE(sackTimerAt(40));
  packet({{offset + 2, "2"}});
  EXPECT_TRUE(takeSent().empty());
  pass();
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst + offset + 2);
  EXPECT_EQ(readAll(), "12");
}

TEST_F(SctpInStreamTest, GapsAreQueuedReportedAndDrained) {
  packet({{2, "C"}});
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, gap in queue"));
  pass();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst - 1);
  ASSERT_EQ(sent[0].gaps.size(), 1u);
  EXPECT_EQ(sent[0].gaps[0], std::make_pair(kFirst + 2, kFirst + 3));

  packet({{0, "A"}});
  EXPECT_EQ(stream_->queueSlots(), 1u);
  EXPECT_EQ(readAll(), "A");
  packet({{2, "C"}});  // repeated: already queued, still a gap
  EXPECT_TRUE(assoc_.traced("Chunk already queued: TSN=" + std::to_string(kFirst + 2)));
  packet({{1, "B"}});
  EXPECT_EQ(stream_->queueSlots(), 0u);
  EXPECT_TRUE(stream_->gapSet().empty());
  EXPECT_EQ(stream_->slotAllowance(), int64_t(io::SctpInStream::kInitialWindow));
  EXPECT_EQ(readAll(), "BC");
  EXPECT_EQ(stream_->nextTsn(), kFirst + 3);
}

TEST_F(SctpInStreamTest, BehindAHoleEveryThirdPacketOfAPassIsAcknowledged) {
  // The sender counts the SACKs that report a hole to find its loss: behind
  // one the packets of a pass do not share a single SACK.
  packet({{0, "A"}});
  pass();
  ASSERT_EQ(takeSent().size(), 1u);
  packet({{2, "C"}});
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, gap in queue"));
  EXPECT_TRUE(sackTimerAt(0));
  packet({{3, "D"}});
  EXPECT_TRUE(takeSent().empty());
  packet({{4, "E"}});
  EXPECT_TRUE(assoc_.traced("  (SACK timer already started, handling now)"));
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst);
  ASSERT_EQ(sent[0].gaps.size(), 1u);
  EXPECT_EQ(sent[0].gaps[0], std::make_pair(kFirst + 2, kFirst + 5));
  packet({{1, "B"}});  // fills it: the rest of the pass shares one again
  EXPECT_EQ(readAll(), "ABCDE");
  for (uint32_t k = 5; k < 12; k++)
    packet({{k, "x"}});
  EXPECT_TRUE(takeSent().empty());
  pass();
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ack, kFirst + 11);
  EXPECT_TRUE(sent[0].gaps.empty());
}

// A pass the loop's batch limit ended, with packets already read waiting
// in the endpoint: the burst goes on, and its SACK waits for them, within
// bounds; without a hole only.
struct ReadBatchStep {
  int packets;      // handled in this pass
  int waiting;      // read and not yet handed out after it
  size_t sacksSoFar;  // sent by the end of the pass
};
struct ReadBatchCase {
  const char* name;
  bool hole;  // the first TSN is missing
  std::vector<ReadBatchStep> steps;
  // Then one packet more asking for an immediate SACK, with packets
  // waiting: its SACK goes on that pass.
  bool immediate = false;
};
constexpr int kDeferrals = io::SctpInStream::kMaxSackDeferrals;
constexpr int kCoalesce = int(io::SctpInStream::kMaxSackCoalesce);

// A pass of `first` packets with more read behind it, then passes of
// `each` with packets still read after each: the SACK goes on the pass
// that finds the deferrals used up.
std::vector<ReadBatchStep> deferredPasses(int first, int each) {
  std::vector<ReadBatchStep> steps{{first, 12, 0}};
  for (int i = 1; i <= kDeferrals; i++)
    steps.push_back({each, 12 + kDeferrals - i, i == kDeferrals ? 1u : 0u});
  return steps;
}

const ReadBatchCase kReadBatches[] = {
    {"nothing waiting: at the end of the pass", false, {{20, 0, 1}}},
    {"the rest of the batch on the next pass", false, {{20, 12, 0}, {12, 0, 1}}},
    {"several passes of a small batch limit", false, deferredPasses(1, 1)},
    {"an endpoint that stops handing them out", false, deferredPasses(20, 0)},
    {"past the coalescing bound at once", false, {{kCoalesce + 6, 10, 1}, {10, 0, 2}}},
    {"behind a hole: at the end of the pass", true, {{2, 12, 1}}},
    {"an immediate request: at the end of the pass", false, {{20, 0, 1}}, true},
};

TEST_F(SctpInStreamTest, ASackWaitsForPacketsAlreadyReadWithinBounds) {
  for (const auto& c : kReadBatches) {
    SCOPED_TRACE(c.name);
    stream_ = std::make_unique<io::SctpInStream>(&assoc_, 3);
    stream_->setNextTsn(kFirst);
    assoc_.sent.clear();
    size_t sacks = 0;
    uint32_t next = c.hole ? 1 : 0;
    for (size_t i = 0; i < c.steps.size(); i++) {
      SCOPED_TRACE("pass " + std::to_string(i));
      const ReadBatchStep& step = c.steps[i];
      for (int k = 0; k < step.packets; k++, next++)
        packet({{next, "x"}});
      sacks += takeSent().size();
      assoc_.waiting = step.waiting;
      pass();
      // One sent by the pass covers everything handled.
      auto sent = takeSent();
      sacks += sent.size();
      EXPECT_EQ(sacks, step.sacksSoFar);
      if (!sent.empty() && !c.hole) {
        EXPECT_EQ(sent.back().ack, kFirst + next - 1);
      }
    }
    if (c.immediate) {
      SCOPED_TRACE("one packet more");
      packet({{next++, "x", true}});
      assoc_.waiting = 12;
      pass();
      auto sent = takeSent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].ack, kFirst + next - 1);
    }
    assoc_.waiting = 0;
    pass();
    EXPECT_TRUE(takeSent().empty());  // nothing left unacknowledged
  }
}

TEST_F(SctpInStreamTest, QueueDepthIsBounded) {
  packet({{1, "x"}});
  packet({{70000, "far"}});
  EXPECT_TRUE(assoc_.traced("Dropping packet due to excessive queue depth"));
  EXPECT_EQ(stream_->queueSlots(), 1u);

  // Into an empty queue it is taken, but its range stays out of the SACK.
  stream_ = std::make_unique<io::SctpInStream>(&assoc_, 3);
  stream_->setNextTsn(kFirst);
  assoc_.sent.clear();
  packet({{70000, "far"}});
  EXPECT_EQ(stream_->queueSlots(), 1u);
  pass();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].gaps.empty());
  // Behind it, 65535 slots are the most the queue may reach.
  packet({{70000 - 65535, "near"}});
  EXPECT_EQ(stream_->queueSlots(), 1u);
}

TEST_F(SctpInStreamTest, AllowanceRefusesWastefulQueues) {
  // One-byte chunks waste 1499 bytes of their slots each.
  int queued = 0;
  for (uint32_t t = 1; t < 10000; t += 2) {
    assoc_.lines.clear();
    packet({{t, "w"}});
    if (assoc_.traced("Scheduling immediate SACK, data exceeds wasted space allowance")) break;
    queued++;
  }
  EXPECT_GT(queued, 1000);
  EXPECT_LT(stream_->slotAllowance(), 1500 * 3);
  EXPECT_GE(stream_->slotAllowance(), 0);
  // Filling the holes gives the allowance back as the queue drains.
  for (uint32_t t = 0; t < uint32_t(2 * queued); t += 2)
    packet({{t, "f"}});
  EXPECT_EQ(stream_->queueSlots(), 0u);
  EXPECT_EQ(stream_->slotAllowance(), int64_t(io::SctpInStream::kInitialWindow));
  EXPECT_EQ(readAll().size(), size_t(2 * queued));
}

TEST_F(SctpInStreamTest, WindowRefusalAndStaleData) {
  // Fill the window to 1000 bytes without reading.
  const std::string full(1400, 'z');
  uint32_t t = 0;
  while (stream_->receiveWindow() >= 1400 + 1000)
    packet({{t++, full}});
  packet({{t++, std::string(stream_->receiveWindow() - 1000, 'y')}});
  ASSERT_EQ(stream_->receiveWindow(), 1000u);
  pass();
  assoc_.lines.clear();
  assoc_.sent.clear();

  packet({{t, std::string(1001, 'n')}});  // refused, queue empty
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, data exceeds rwnd"));
  EXPECT_TRUE(
      assoc_.traced("Scheduling immediate SACK, all DATA chunks in packet already received"));
  pass();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rwnd, 0u);  // below the packet size
  EXPECT_EQ(sent[0].ack, kFirst + t - 1);

  // Stale TSNs count as accepted: the SACK waits for the timer.
  packet({{0, "old"}});
  EXPECT_TRUE(sackTimerAt(40));

  // Reading 64 KiB while the window is small reopens it at once.
  stream_->stopSackTimer();
  rdr::InStream& in = *stream_;
  std::string got;
  while (got.size() < 65536 && in.check(false, 1)) {
    const int n = std::min(in.nUnread(), int(65536 - got.size()));
    got.append(in.getPtr(), size_t(n));
    in.advance(n);
    stream_->setCheckpoint();
  }
  EXPECT_EQ(stream_->receiveWindow(), 1000u + 65536u);
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, space released from receive buffers"));
  EXPECT_TRUE(sackTimerAt(0));
}

TEST_F(SctpInStreamTest, BundlingWritesADueSackOnlyWhereItFits) {
  io::SctpPacketWriter bundle;
  bundle.writeCommonHeader(9899, 5000, 1);
  EXPECT_FALSE(stream_->bundleSack(bundle, true, bundle.room()));  // none due
  packet({{0, "a"}});
  packet({{2, "c"}});
  packet({{4, "e"}});
  assoc_.sent.clear();  // the second packet's SACK went at once
  ASSERT_TRUE(stream_->sackTimer().isRunning());
  EXPECT_FALSE(stream_->bundleSack(bundle, true, 16 + 4));  // two gaps need 24
  EXPECT_EQ(bundle.size(), 12);
  EXPECT_TRUE(stream_->bundleSack(bundle, true, bundle.room()));
  EXPECT_EQ(stream_->sackPending(), 0u);
  EXPECT_EQ(bundle.size(), 12 + 24);
  bundle.finish();
  const Sack s = parsePacket(std::string(reinterpret_cast<const char*>(bundle.bytes()), 36));
  EXPECT_EQ(s.gaps.size(), 2u);
  pass();  // the timer finds the SACK already sent
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(SctpInStreamTest, SackGapsAreCutToThePacket) {
  assoc_.size = 100;  // room for 18 gap blocks after header and SACK
  for (uint32_t t = 1; t < 80; t += 2)
    packet({{t, "g"}});
  pass();
  auto sent = takeSent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().gaps.size(), 18u);
  EXPECT_EQ(sent.back().gaps[0].first, kFirst + 1);

  assoc_.state = io::SctpState::ShutdownSent;  // the SHUTDOWN takes 8 more
  packet({{81, "g"}});
  pass();
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].shutdown);
  EXPECT_EQ(sent[0].gaps.size(), 16u);
}

TEST_F(SctpInStreamTest, ImmediateBitOfAnyChunkSendsAtOnce) {
  packet({{0, "a"}});
  pass();
  takeSent();
  Chunk first{1, "b", true};
  packet({first, {2, "c"}});
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, SACK-IMMEDIATELY requested"));
  EXPECT_TRUE(sackTimerAt(0));
}

TEST_F(SctpInStreamTest, ShutdownStatesAcknowledgeAndDropData) {
  packet({{0, "kept"}});
  pass();
  takeSent();
  assoc_.state = io::SctpState::ShutdownPending;
  packet({{1, "dropped"}});
  EXPECT_EQ(stream_->nextTsn(), kFirst + 2);
  EXPECT_EQ(readAll(), "kept");

  assoc_.state = io::SctpState::ShutdownSent;
  packet({{3, "gap"}});
  EXPECT_TRUE(assoc_.traced("Scheduling immediate SACK, SHUTDOWN-SENT"));
  io::SctpPacketWriter bundle;
  EXPECT_FALSE(stream_->bundleSack(bundle, true, 1000));  // never bundled here
  pass();
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].shutdown);
  EXPECT_EQ(sent[0].shutdownAck, kFirst + 1);
  EXPECT_TRUE(sent[0].hasSack);
  ASSERT_EQ(sent[0].gaps.size(), 1u);

  packet({{2, "fill"}});
  pass();
  sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].shutdown);
  EXPECT_EQ(sent[0].shutdownAck, kFirst + 3);
  EXPECT_FALSE(sent[0].hasSack);  // no gaps: the SHUTDOWN alone
  EXPECT_EQ(readAll(), "");
}

TEST_F(SctpInStreamTest, DroppedSackIsRetriedAndOtherFailuresEndTheAssociation) {
  packet({{0, "a"}});
  assoc_.dropNext = true;
  pass();
  EXPECT_TRUE(assoc_.traced("SACK dropped, resending in 40ms"));
  EXPECT_TRUE(sackTimerAt(40));
  pass(40);
  EXPECT_EQ(takeSent().size(), 1u);
  EXPECT_TRUE(assoc_.failures.empty());

  packet({{1, "b"}});
  packet({{2, "c"}});
  assoc_.failNext = true;
  pass();
  EXPECT_TRUE(assoc_.traced("Failed to send SACK: socket gone"));
  ASSERT_EQ(assoc_.failures.size(), 1u);
  EXPECT_EQ(assoc_.failures[0], "socket gone");
}

TEST_F(SctpInStreamTest, RulesBreakersAndBadChunksDoNotMoveTheStream) {
  io::SctpPacketWriter p;
  const uint8_t d[3] = {1, 2, 3};
  io::writeDataChunk(p, false, false, kFirst, 5, 0, d, 3);  // stream 5
  auto r = stream_->handleData(p.bytes(), p.size());
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(assoc_.traced("Ignoring chunk for SID=5"));
  EXPECT_EQ(stream_->nextTsn(), kFirst);

  const std::string bad = dataChunk(kFirst, 0, "x");
  r = stream_->handleData(reinterpret_cast<const uint8_t*>(bad.data()), 16);  // no user data
  EXPECT_FALSE(r.accepted);
  EXPECT_TRUE(assoc_.traced("Ignoring invalid DATA chunk"));

  const std::string wrongSsn = dataChunk(kFirst, 3, "x");
  stream_->handleData(reinterpret_cast<const uint8_t*>(wrongSsn.data()), chunkLength(wrongSsn));
  EXPECT_EQ(stream_->nextTsn(), kFirst + 1);  // B set, SSN after next SSN 0: taken
  EXPECT_EQ(readAll(), "x");
}

TEST_F(SctpInStreamTest, SavedSectionRoundTripsAndBadStatesAreRefused) {
  packet({{0, "a"}, {2, "c"}, {5, "f"}});
  rdr::MemOutStream out;
  stream_->save(out);

  sctptest::StandInAssociation other;
  io::SctpInStream copy(&other, 3);
  rdr::MemInStream in(out.data(), int(out.length()));
  copy.load(in);
  EXPECT_EQ(copy.nextTsn(), stream_->nextTsn());
  EXPECT_EQ(copy.receiveWindow(), stream_->receiveWindow());
  EXPECT_EQ(copy.slotAllowance(), stream_->slotAllowance());
  EXPECT_EQ(copy.queueSlots(), 4u);  // TSNs 2 to 5
  EXPECT_EQ(copy.gapSet().covered(), 2u);
  const auto deliver = [&](io::SctpInStream& s, uint32_t off, const std::string& text) {
    const std::string d = dataChunk(kFirst + off, uint16_t(off), text);
    s.handleData(reinterpret_cast<const uint8_t*>(d.data()), chunkLength(d));
  };
  for (uint32_t off : {1u, 3u, 4u})
    deliver(copy, off, std::string(1, char('a' + off)));
  rdr::InStream& cin = copy;
  std::string got;
  while (cin.check(false, 1)) {
    got.append(cin.getPtr(), size_t(cin.nUnread()));
    cin.advance(cin.nUnread());
    copy.setCheckpoint();
  }
  EXPECT_EQ(got, "abcdef");

  // Corrupt the state: each must be refused, not trusted.
  const std::string saved(out.data(), out.length());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", saved.substr(0, saved.size() - 3)});
  std::string noGaps = saved;
  // The pending count is last; before it the gap list: make its count 0.
  const size_t gapListAt = saved.size() - 4 - (4 + 2 * 8);
  noGaps.replace(gapListAt, 4 + 2 * 8, std::string("\0\0\0\0", 4));
  cases.push_back({"gap set does not match the slots", noGaps});
  // Next TSN 0x80000000 and a slot for TSN 0: exactly half the TSN space
  // apart, where "after" and "before" both hold.
  cases.push_back({"a slot half the TSN space ahead",
                   std::string(
      "\x00\x0f\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x01\x00\x00\x00\x04\x64\x61\x74\x61\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x04\x00\x00"
      "\x08\x00\x00\x7f\xff\xf0\x00\x32\x7f\xe2\x80\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x01\x00\x00\x00\x04\x64\x61\x74\x61\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\x00\x0f"
      "\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x13"
      "\x88\x1d\x00\x26\xab\x55\x66\x77\x88\xf1\x00",
                       123)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sctptest::StandInAssociation a;
    io::SctpInStream s(&a, 0);
    rdr::MemInStream bad(c.bytes.data(), int(c.bytes.size()));
    EXPECT_THROW(s.load(bad), plat::Exception);
  }
}

// A saved stream whose peer's data had ended, loaded beside an association
// still established, acknowledges and drops later DATA rather than fail on
// its ended stream.
TEST_F(SctpInStreamTest, ALoadedEndedStreamDropsLaterData) {
  packet({{0, "kept"}});
  stream_->endOfData();
  rdr::MemOutStream out;
  stream_->save(out);

  sctptest::StandInAssociation other;
  io::SctpInStream copy(&other, 3);
  rdr::MemInStream in(out.data(), int(out.length()));
  copy.load(in);
  const std::string d = dataChunk(kFirst + 1, 1, "late");
  io::SctpInStream::DataResult r;
  EXPECT_NO_THROW(r = copy.handleData(reinterpret_cast<const uint8_t*>(d.data()), chunkLength(d)));
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(copy.nextTsn(), kFirst + 2);
  rdr::InStream& cin = copy;
  ASSERT_TRUE(cin.check(false, 1));
  EXPECT_EQ(std::string(cin.getPtr(), size_t(cin.nUnread())), "kept");
}

// A sender stand-in sends DATA packets through a relay that loses,
// duplicates, reorders and delays them; SACKs come back the same way. The
// bytes read must equal the bytes sent, and every SACK must hold together.
TEST_F(SctpInStreamTest, LossyRelayDeliversTheByteStreamInOrder) {
  std::mt19937 rng(99);
  const uint32_t first = 0xFFFFFF00u;  // wraps on the way
  stream_->setNextTsn(first);
  std::string sentBytes, readBytes;
  struct Out {
    std::string chunk;
    int64_t lastSent;
  };
  std::map<uint32_t, Out> outstanding;  // by TSN offset from first
  uint32_t nextOffset = 0;
  uint32_t cumAck = first - 1;
  io::TsnRangeSet lastGaps;
  struct InFlight {
    int64_t due;
    std::string packet;
    bool toReceiver;
  };
  std::vector<InFlight> relay;
  auto relaySend = [&](std::string packet, bool toReceiver) {
    if (rng() % 100 < 10) return;  // lost
    const int copies = rng() % 100 < 5 ? 2 : 1;
    for (int i = 0; i < copies; i++)
      relay.push_back({mono() + int64_t(1 + rng() % 20) * zeltest::kMs, packet, toReceiver});
  };
  const size_t total = 400000;
  int sacks = 0;
  for (int tick = 0; tick < 60000 && readBytes.size() < total; tick++) {
    // Sender: new data while fewer than 64 TSNs are outstanding, then
    // resends of what has waited 60 ms.
    std::vector<std::string> toSend;
    while (outstanding.size() < 64 && sentBytes.size() < total) {
      std::string payload(1 + rng() % 1472, '\0');
      for (auto& ch : payload)
        ch = char('a' + rng() % 26);
      if (sentBytes.size() + payload.size() > total) payload.resize(total - sentBytes.size());
      sentBytes += payload;
      const uint32_t tsn = first + nextOffset;
      outstanding[nextOffset++] = {dataChunk(tsn, uint16_t(tsn - first), payload), mono()};
      toSend.push_back(outstanding[nextOffset - 1].chunk);
    }
    for (auto& [off, o] : outstanding) {
      if (mono() - o.lastSent >= 60 * zeltest::kMs) {
        o.lastSent = mono();
        toSend.push_back(o.chunk);
      }
    }
    for (size_t i = 0; i < toSend.size();) {
      io::SctpPacketWriter p;
      p.writeCommonHeader(5000, 9899, 0x1234);
      while (i < toSend.size() && p.room() >= int(toSend[i].size())) {
        p.writeBytes(toSend[i].data(), int(toSend[i].size()));
        i++;
      }
      p.finish();
      relaySend(std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size())), true);
    }

    advanceMs(1);
    std::vector<InFlight> due;
    for (auto it = relay.begin(); it != relay.end();) {
      if (it->due <= mono()) {
        due.push_back(*it);
        it = relay.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& d : due) {
      const auto* b = reinterpret_cast<const uint8_t*>(d.packet.data());
      ASSERT_EQ(io::checkSctpPacket(b, int(d.packet.size())), io::SctpPacketCheck::Ok);
      if (d.toReceiver) {
        int n = 0;
        bool any = false, imm = false;
        for (io::SctpChunkWalker w(b, int(d.packet.size())); !w.done(); w.next()) {
          const auto r = stream_->handleData(w.chunk(), w.chunkLength());
          n++, any |= r.accepted, imm |= r.immediate;
        }
        stream_->endOfPacket(n, any, imm);
        continue;
      }
      const Sack s = parsePacket(d.packet);
      ASSERT_TRUE(s.hasSack);
      sacks++;
      io::TsnRangeSet gaps;
      for (const auto& g : s.gaps) {
        ASSERT_TRUE(io::tsnLess(s.ack + 1, g.first));
        gaps.insert(g.first, g.second);
      }
      if (io::tsnLess(cumAck, s.ack)) {
        for (uint32_t t = cumAck + 1; t != s.ack + 1; t++)
          outstanding.erase(t - first);
        cumAck = s.ack;
      }
      // Newly reported TSNs must be ones that were sent.
      const uint32_t highest = first + nextOffset;
      for (io::TsnWalker w(lastGaps, gaps, cumAck + 1, highest, cumAck); !w.done(); w.next()) {
        if (w.flag()) {
          ASSERT_TRUE(io::tsnLess(w.tsn(), highest));
          outstanding.erase(w.tsn() - first);
        }
      }
      lastGaps = gaps;
    }
    timers_->runDue();
    for (auto& p : assoc_.sent)
      relaySend(p, false);
    assoc_.sent.clear();
    readBytes += readAll();
  }
  EXPECT_EQ(readBytes.size(), total);
  EXPECT_TRUE(readBytes == sentBytes);
  EXPECT_GT(sacks, 10);
  EXPECT_TRUE(assoc_.failures.empty());
}

}  // namespace
