#pragma once

// A send stream and a receive stream joined by an in-process relay that
// loses, duplicates, reorders, delays and rate-limits packets, on a clock
// that moves only in steps of the simulation. Used by the tests and the
// benchmark; needs nothing of gtest.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace sctptest {

constexpr int64_t kLinkMs = 10000;  // 100-ns units

// The simulation's monotonic and wall clocks for as long as it lives.
class SimClock {
 public:
  SimClock() {
    now_ = 1000 * kLinkMs;
    plat::TimerClock::setMono(&SimClock::now);
    plat::TimerClock::setWall(&SimClock::now);
  }
  ~SimClock() {
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;
  void advance(int64_t t) { now_ += t; }
  static int64_t now() { return now_; }

 private:
  inline static int64_t now_ = 0;
};

struct LinkConditions {
  double loss = 0;             // chance that a packet is dropped, each way
  int burstEvery = 0;          // every n-th data packet starts a burst of drops (0: none)
  int burstLength = 0;         // packets dropped in a row by a burst
  double duplicate = 0;        // chance that a packet arrives twice
  double reorder = 0;          // chance that a packet is held back
  int reorderMs = 0;           // by this much
  int delayMs = 10;            // one way
  int64_t rateBytesPerMs = 0;  // bottleneck towards the receiver; 0: none
  int64_t queueBytes = 0;      // its drop-tail queue; 0: unbounded
  int64_t blackoutFrom = -1;   // simulated ms during which everything is lost
  int64_t blackoutTo = -1;
};

// One direction of the relay.
class Relay {
 public:
  Relay(const LinkConditions& c, uint32_t seed, bool dataWay) : c_(c), rng_(seed), data_(dataWay) {}

  void push(int64_t now, int64_t ms, const unsigned char* bytes, int length) {
    sent++;
    if (c_.blackoutFrom >= 0 && ms >= c_.blackoutFrom && ms < c_.blackoutTo) {
      dropped++;
      return;
    }
    if (data_ && c_.burstEvery > 0 && ++sinceBurst_ >= c_.burstEvery) {
      sinceBurst_ = 0;
      burstLeft_ = c_.burstLength;
    }
    if (burstLeft_ > 0) {
      burstLeft_--;
      dropped++;
      return;
    }
    if (chance(c_.loss)) {
      dropped++;
      return;
    }
    int64_t due = now + c_.delayMs * kLinkMs;
    if (data_ && c_.rateBytesPerMs > 0) {
      const int64_t start = std::max(now, lastDeparture_);
      // A packet that finds the queue full is lost, as at a router.
      if (c_.queueBytes > 0 &&
          (start - now) * c_.rateBytesPerMs / kLinkMs + length > c_.queueBytes) {
        dropped++;
        overflowed++;
        return;
      }
      lastDeparture_ = start + int64_t(length) * kLinkMs / c_.rateBytesPerMs;
      due = lastDeparture_ + c_.delayMs * kLinkMs;
    }
    if (chance(c_.reorder)) {
      due += c_.reorderMs * kLinkMs;
      reordered++;
    }
    std::string p(reinterpret_cast<const char*>(bytes), size_t(length));
    if (chance(c_.duplicate)) {
      queue_.push(Packet{due + kLinkMs, order_++, p});
      duplicated++;
    }
    queue_.push(Packet{due, order_++, std::move(p)});
  }

  // The next packet due by now.
  bool pop(int64_t now, std::string* out) {
    if (queue_.empty() || queue_.top().due > now) return false;
    *out = queue_.top().bytes;
    queue_.pop();
    return true;
  }
  bool empty() const { return queue_.empty(); }

  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t overflowed = 0;

 private:
  struct Packet {
    int64_t due;
    uint64_t order;
    std::string bytes;
    bool operator>(const Packet& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  LinkConditions c_;
  std::mt19937 rng_;
  bool data_;
  int sinceBurst_ = 0;
  int burstLeft_ = 0;
  int64_t lastDeparture_ = 0;
  uint64_t order_ = 0;
  std::priority_queue<Packet, std::vector<Packet>, std::greater<Packet>> queue_;
};

// The byte at a position of the test stream.
inline uint8_t patternByte(uint64_t i) {
  return uint8_t(i * 7 + (i >> 11));
}
// The n bytes from position at; and whether n bytes are those.
inline void fillPattern(uint8_t* p, int n, uint64_t at) {
  for (int i = 0; i < n; i++)
    p[i] = patternByte(at + uint64_t(i));
}
inline bool checkPattern(const uint8_t* p, int n, uint64_t at) {
  bool bad = false;
  for (int i = 0; i < n; i++)
    bad |= p[i] != patternByte(at + uint64_t(i));
  return !bad;
}

// Sender and receiver with their stand-in associations. The sender writes
// total bytes of the pattern; the receiver reads as data arrives and checks
// them.
class StreamLink : private io::SctpOutStream::Association, private io::SctpInStream::Association {
 public:
  StreamLink(const LinkConditions& c, uint64_t total, int logLevel, uint32_t seed = 1)
      : toReceiver_(c, seed, true),
        toSender_(c, seed * 7919 + 3, false),
        total_(total),
        traceLevel_(logLevel),
        out(makeOut()),
        in(makeIn()) {
    in->setNextTsn(kInitialTsn);
    out->setInitialParameters(io::SctpInStream::kInitialWindow, kInitialTsn,
                              SimClock::now() - 2 * c.delayMs * kLinkMs);
  }

  // Both streams saved and loaded into new ones, as when the association
  // moves to another process; packets on the way still arrive.
  void transfer() {
    rdr::MemOutStream savedOut, savedIn;
    out->save(savedOut);
    in->save(savedIn);
    out = makeOut();
    in = makeIn();
    rdr::MemInStream o(savedOut.data(), savedOut.length());
    out->load(o);
    rdr::MemInStream i(savedIn.data(), savedIn.length());
    in->load(i);
  }

  static constexpr uint32_t kInitialTsn = 0xFFFFFF00u;  // wraps early

  // One millisecond of the simulation; false once everything arrived.
  bool step() {
    clock_.advance(kLinkMs);
    ms_++;
    std::string p;
    // The reader runs between batches of datagrams, as the event loop
    // yields after a batch.
    for (int n = 1; toReceiver_.pop(SimClock::now(), &p); n++) {
      receive(p);
      if (n % 20 == 0) read();
    }
    while (toSender_.pop(SimClock::now(), &p))
      acknowledge(p);
    timers_.runDue();
    read();
    write();
    return received < total_;
  }

  // Runs until done or until limitMs simulated milliseconds passed.
  bool run(int64_t limitMs) {
    while (ms_ < limitMs) {
      if (!step()) return true;
      if (failed || timedOut) return false;
    }
    return false;
  }

  bool hasTrace(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.compare(0, prefix.size(), prefix) == 0;
    });
  }
  // The values of a %d after prefix in the traced lines, in order.
  std::vector<int> tracedNumbers(const std::string& prefix) const {
    std::vector<int> v;
    for (const auto& l : lines) {
      if (l.compare(0, prefix.size(), prefix) == 0)
        v.push_back(std::atoi(l.c_str() + prefix.size()));
    }
    return v;
  }

  Relay toReceiver_;
  Relay toSender_;
  uint64_t total_;
  uint64_t written = 0;
  uint64_t received = 0;
  bool corrupt = false;
  bool failed = false;
  bool timedOut = false;
  uint32_t errors = 0;
  int64_t ms_ = 0;
  int traceLevel_;
  std::vector<std::string> lines;  // "<level> <text>"

 private:
  SimClock clock_;
  plat::TimerManager timers_{false};

 public:
  std::unique_ptr<io::SctpOutStream> out;
  std::unique_ptr<io::SctpInStream> in;

 private:
  std::unique_ptr<io::SctpOutStream> makeOut() {
    return std::make_unique<io::SctpOutStream>(static_cast<io::SctpOutStream::Association*>(this),
                                               traceLevel_);
  }
  std::unique_ptr<io::SctpInStream> makeIn() {
    return std::make_unique<io::SctpInStream>(static_cast<io::SctpInStream::Association*>(this),
                                              traceLevel_);
  }
  void receive(const std::string& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (io::checkSctpPacket(b, int(bytes.size())) != io::SctpPacketCheck::Ok) {
      corrupt = true;
      return;
    }
    int data = 0;
    bool any = false, immediate = false;
    for (io::SctpChunkWalker w(b, int(bytes.size())); !w.done(); w.next()) {
      if (w.type() != io::kSctpData) continue;
      data++;
      const auto r = in->handleData(w.chunk(), w.chunkLength());
      any |= r.accepted;
      immediate |= r.immediate;
    }
    in->endOfPacket(data, any, immediate);
  }
  void acknowledge(const std::string& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (io::SctpChunkWalker w(b, int(bytes.size())); !w.done(); w.next()) {
      if (w.type() == io::kSctpSack) out->handleSack(w.chunk(), w.chunkLength());
    }
  }
  void read() {
    rdr::InStream& s = *in;
    while (s.check(false, 1)) {
      const int n = s.nUnread();
      const auto* p = reinterpret_cast<const uint8_t*>(s.getPtr());
      if (!checkPattern(p, n, received)) corrupt = true;
      received += uint64_t(n);
      s.advance(n);
      in->setCheckpoint();
    }
  }
  void write() {
    if (failed || timedOut) return;
    uint8_t buf[8192];
    while (written < total_ && out->unflushedBytes() < 0x100000) {
      const int n = int(std::min<uint64_t>(sizeof buf, total_ - written));
      fillPattern(buf, n, written);
      out->writeBytes(buf, n);
      written += uint64_t(n);
      out->flush();
    }
  }

  // Both associations.
  io::SctpState sctpState() override { return io::SctpState::Established; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 5000; }
  uint16_t peerPort() override { return 9899; }
  uint32_t peerTag() override { return 0x12345678; }
  void trace(int level, const char* line) override {
    if (level <= traceLevel_) lines.push_back(std::to_string(level) + " " + line);
  }
  // Which way a packet goes: the SACK writer is the receive stream's, and
  // only the send stream's packets carry DATA.
  void sendPacket(const io::SctpPacketWriter& packet) override {
    const int64_t ms = ms_;
    bool data = false;
    for (io::SctpChunkWalker w(packet.bytes(), packet.size()); !w.done(); w.next())
      data |= w.type() == io::kSctpData;
    if (data)
      toReceiver_.push(SimClock::now(), ms, packet.bytes(), packet.size());
    else
      toSender_.push(SimClock::now(), ms, packet.bytes(), packet.size());
  }

  // The send stream's association.
  int bundleControl(io::SctpPacketWriter&, int) override { return 0; }
  void rethrowError() override {
    if (failed) throw plat::Exception("link failed");
  }
  void outStreamFailed(const plat::Exception&) override { failed = true; }
  void timeOut() override { timedOut = true; }
  void markWritable() override {}
  uint32_t errorCount() override { return errors; }
  void setErrorCount(uint32_t count) override { errors = count; }
  int64_t bandwidthLimit() override { return -1; }
  int maxPayload() override { return 1472; }
  void setRttHint(int64_t) override {}

  // The receive stream's association.
  void inStreamReadable() override {}
  void inStreamFailed(const plat::Exception&) override { failed = true; }
};

}  // namespace sctptest
