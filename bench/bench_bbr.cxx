// The BBR model's cost per packet: onPacketSent when a packet goes out and
// onAck when it is acknowledged. The packets follow a schedule made once
// beforehand by a model of its own, window-limited over a 12 MB/s, 40 ms
// link of 1200-byte packets (so STARTUP, PROBE_BW and PROBE_RTT all occur).
// The yardstick is a plain loop doing the same bookkeeping by hand over the
// same schedule: the per-packet record, delivered bytes, a delivery rate, a
// running maximum rate and minimum round trip, a window from them.
//
// Both sides run in turns in every iteration over the same stretch of the
// schedule, 4096 packets sent. Counters: ours_ns and plain_ns (medians
// per packet, its send and its acknowledgement), x_plain (the one over the
// other).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "BenchStats.h"
#include "io/BbrCallback.h"
#include "io/BbrModel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMss = 1200;
constexpr int64_t kGap = 1000;     // 100-ns units per packet at the link: 12 MB/s
constexpr int64_t kRtt = 400000;   // 40 ms
constexpr int kBatch = 4096;       // packets sent per side and iteration
constexpr int kIterations = 300;   // about two minutes of the link
constexpr size_t kRing = 1 << 14;  // records in flight, more than any window here

// A sender that only counts; its log is off, as a quiet sender's is.
class CountingSender : public io::BbrCallback {
 public:
  int sendPackets(int64_t, int) override { return 0; }
  int payloadSize() override { return kMss; }
  int bytesInFlight() override { return inFlight; }
  int bytesUnsent() override { return 1 << 20; }
  int bytesToRetransmit() override { return 0; }
  int packetsOutstanding() override { return inFlight / kMss; }
  void log(int level, const char*, ...) override { benchmark::DoNotOptimize(level); }

  int inFlight = 0;
};

// At time t, first `acks` of the oldest packets are acknowledged, then
// `sends` new ones go out.
struct Step {
  int64_t t;
  uint16_t acks;
  uint16_t sends;
};

const std::vector<Step>& schedule() {
  static const std::vector<Step> steps = [] {
    std::vector<Step> s;
    CountingSender sender;
    io::BbrModel model(&sender);
    model.init(kRtt, -1);
    std::deque<int64_t> ackAt;
    std::deque<io::BbrPacketState> records;
    int64_t linkFree = 0;
    int64_t sent = 0;
    for (int64_t t = kGap; sent < int64_t(kBatch) * (kIterations + 2); t += kGap) {
      Step step{t, 0, 0};
      while (!ackAt.empty() && ackAt.front() <= t) {
        ackAt.pop_front();
        io::BbrRateSample a;
        a.time = t;
        a.packet = &records.front();
        a.acked = kMss;
        a.priorInFlight = sender.inFlight;
        sender.inFlight -= kMss;
        model.onAck(a);
        records.pop_front();
        ++step.acks;
      }
      while (sender.inFlight < model.cwnd() && step.sends < 64) {
        records.emplace_back();
        model.onPacketSent(&records.back(), t, kMss);
        sender.inFlight += kMss;
        linkFree = std::max(linkFree, t) + kGap;
        ackAt.push_back(linkFree + kRtt);
        ++step.sends;
        ++sent;
      }
      if (step.acks || step.sends) s.push_back(step);
    }
    return s;
  }();
  return steps;
}

// What a sender keeps per packet without a congestion model.
struct PlainRecord {
  int64_t priorDelivered;
  int64_t priorTime;
  int64_t sendTime;
  int64_t sentBefore;
};

struct PlainBook {
  int64_t delivered = 0;
  int64_t deliveredTime = 0;
  int64_t sent = 0;
  double maxRate = 0;
  int64_t minRtt = INT64_MAX;
  int64_t cwnd = 0;
};

void BM_BbrPerPacketVsPlainBookkeeping(benchmark::State& state) {
  const std::vector<Step>& steps = schedule();
  CountingSender sender;
  io::BbrModel model(&sender);
  model.init(kRtt, -1);
  std::vector<io::BbrPacketState> records(kRing);
  std::vector<PlainRecord> plain(kRing);
  PlainBook book;
  size_t next = 0;  // the first step of this iteration
  uint64_t oursHead = 0, oursTail = 0, plainHead = 0, plainTail = 0;
  std::vector<double> ours, yardstick;

  for (auto _ : state) {
    size_t end = next;
    for (int sent = 0; sent < kBatch && end < steps.size(); ++end)
      sent += steps[end].sends;

    const Clock::time_point t0 = Clock::now();
    for (size_t i = next; i < end; ++i) {
      const Step& s = steps[i];
      for (int k = 0; k < s.acks; ++k) {
        io::BbrRateSample a;
        a.time = s.t;
        a.packet = &records[oursTail++ % kRing];
        a.acked = kMss;
        a.priorInFlight = sender.inFlight;
        sender.inFlight -= kMss;
        model.onAck(a);
      }
      for (int k = 0; k < s.sends; ++k) {
        model.onPacketSent(&records[oursHead++ % kRing], s.t, kMss);
        sender.inFlight += kMss;
      }
    }
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    for (size_t i = next; i < end; ++i) {
      const Step& s = steps[i];
      for (int k = 0; k < s.acks; ++k) {
        const PlainRecord& r = plain[plainTail++ % kRing];
        book.delivered += kMss;
        book.deliveredTime = s.t;
        const int64_t elapsed = s.t - r.priorTime;
        if (elapsed > 0)
          book.maxRate =
              std::max(book.maxRate, double(book.delivered - r.priorDelivered) / double(elapsed));
        book.minRtt = std::min(book.minRtt, s.t - r.sendTime);
        book.cwnd = int64_t(1.25 * book.maxRate * double(book.minRtt));
      }
      for (int k = 0; k < s.sends; ++k) {
        plain[plainHead++ % kRing] = {book.delivered, book.deliveredTime, s.t, book.sent};
        book.sent += kMss;
      }
    }
    benchmark::DoNotOptimize(book);
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    next = end;
    ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
    yardstick.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
  }
  const double o = bench::median(ours), p = bench::median(yardstick);
  state.counters["ours_ns"] = o;
  state.counters["plain_ns"] = p;
  state.counters["x_plain"] = p > 0 ? o / p : 0;
  state.counters["cwnd"] = model.cwnd();
  state.counters["bw_MBps"] = model.bandwidth() * 10;
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}
BENCHMARK(BM_BbrPerPacketVsPlainBookkeeping)->Iterations(kIterations);

}  // namespace
