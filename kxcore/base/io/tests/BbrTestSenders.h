#pragma once

// Senders for the BBR model's tests: one whose counts the test sets, and
// one that sends over a simulated bottleneck link on the fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "io/BbrCallback.h"
#include "io/BbrModel.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace bbrtest {

using zeltest::kMs;

inline int64_t now() {
  return plat::TimerClock::mono();
}

// Keeps the log lines up to a level as "<level> <text>".
class LogLines {
 public:
  explicit LogLines(int maxLevel) : maxLevel_(maxLevel) {}

  void add(int level, const char* format, va_list args) {
    if (level > maxLevel_) return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    lines.push_back(std::to_string(level) + " " + text);
  }
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count(const std::string& line) const {
    return std::count(lines.begin(), lines.end(), line);
  }
  bool hasPrefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.compare(0, prefix.size(), prefix) == 0;
    });
  }

  std::vector<std::string> lines;

 private:
  int maxLevel_;
};

// Counts as the test sets them. A burst sends whole packets from the
// unsent bytes until the request is met, or what `send` says.
class FixedSender : public io::BbrCallback {
 public:
  explicit FixedSender(int mss) : mss(mss) {}

  int sendPackets(int64_t, int maxBytes) override {
    requests.push_back(maxBytes);
    if (send) return send(maxBytes);
    int sent = 0;
    while (sent < maxBytes && unsent > 0) {
      const int n = std::min(mss, unsent);
      sent += n;
      unsent -= n;
    }
    inFlight += sent;
    return sent;
  }
  int payloadSize() override { return mss; }
  int bytesInFlight() override { return inFlight; }
  int bytesUnsent() override { return unsent; }
  int bytesToRetransmit() override { return 0; }
  int packetsOutstanding() override { return outstanding; }
  void log(int level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    logs.add(level, format, args);
    va_end(args);
  }

  int mss;
  int inFlight = 0;
  int unsent = 0;
  int outstanding = 0;
  std::function<int(int)> send;  // bytes sent for a request; empty: as above
  std::vector<int> requests;
  LogLines logs{2};
};

// The bottleneck: a FIFO queue that drops arrivals beyond its limit, then a
// fixed delay back to the sender, where each packet is acknowledged.
struct Link {
  double rate;     // bytes per 100 ns
  int64_t rtt;     // two-way propagation, 100-ns units
  int queueLimit;  // bytes waiting at the bottleneck
};

class LinkSender : public io::BbrCallback {
 public:
  LinkSender(const Link& link, int mss) : link_(link), mss_(mss) {}

  io::BbrModel model{this};

  // Unsent bytes: a backlog the test sets, and a trickle it may add.
  int64_t backlog = 0;
  int trickleBytes = 0;  // added every trickleMs
  int trickleMs = 10;

  // What happened so far.
  int64_t delivered = 0;
  int64_t lost = 0;
  int64_t drops = 0;
  int fastRecoveries = 0;
  int recoveries = 0;
  int rtos = 0;
  int64_t maxQueueDelay = 0;  // of the packets sent since the test last cleared it
  LogLines logs{1};

  // Packets sent from now on take this round trip (a longer one only, so
  // that the link keeps its order).
  void setRtt(int64_t rtt) { link_.rtt = rtt; }

  // One millisecond: acknowledgements that arrived, the trickle, then the
  // timers that are due.
  void tick(zeltest::ScopedFakeClock& clock, plat::TimerManager& timers) {
    clock.advanceMs(1);
    const int64_t t = now();
    ++ms_;
    acknowledge(t);
    if (trickleBytes > 0 && ms_ % trickleMs == 0) {
      const bool hadNone = backlog == 0;
      backlog += trickleBytes;
      if (hadNone) model.update(t);
    }
    timers.runDue();
  }

  // As the RTP sender does: within the window, passing it by up to a packet.
  int sendPackets(int64_t t, int maxBytes) override {
    const int limit = std::max(0, std::min(maxBytes, model.cwnd() - inFlight_));
    int sent = 0;
    while (sent < limit && backlog > 0) {
      Packet p;
      p.size = int(std::min<int64_t>(mss_, backlog));
      p.number = nextNumber_++;
      model.onPacketSent(&p.state, t, p.size);
      const int64_t start = std::max(linkFree_, t);
      if (double(start - t) * link_.rate + p.size > link_.queueLimit) {
        p.dropped = true;
        ++drops;
      } else {
        linkFree_ = start + int64_t(std::ceil(p.size / link_.rate));
        p.ackAt = linkFree_ + link_.rtt;
        maxQueueDelay = std::max(maxQueueDelay, start - t);
      }
      flight_.push_back(p);
      inFlight_ += p.size;
      backlog -= p.size;
      sent += p.size;
    }
    return sent;
  }
  int payloadSize() override { return mss_; }
  int bytesInFlight() override { return inFlight_; }
  int bytesUnsent() override { return int(std::min<int64_t>(backlog, INT_MAX)); }
  int bytesToRetransmit() override { return 0; }
  int packetsOutstanding() override { return int(flight_.size()); }
  void log(int level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    logs.add(level, format, args);
    va_end(args);
  }

 private:
  struct Packet {
    io::BbrPacketState state;
    int size = 0;
    int64_t number = 0;
    int64_t ackAt = 0;
    bool dropped = false;
  };

  void acknowledge(int64_t t) {
    // The link keeps order, so what arrived is a prefix of the packets not
    // dropped; a drop before an arrival is seen as lost.
    int last = -1;
    for (size_t i = 0; i < flight_.size(); ++i) {
      if (flight_[i].dropped) continue;
      if (flight_[i].ackAt > t) break;
      last = int(i);
    }
    if (last < 0) {
      if (!flight_.empty() && flight_.front().state.sendTime + 1000 * kMs < t) timeOut(t);
      return;
    }
    io::BbrRateSample s;
    s.time = t;
    const Packet newest = flight_[last];
    s.packet = &newest.state;
    s.priorInFlight = inFlight_;
    for (int i = 0; i <= last; ++i) {
      (flight_.front().dropped ? s.lost : s.acked) += flight_.front().size;
      flight_.pop_front();
    }
    inFlight_ -= s.acked + s.lost;
    delivered += s.acked;
    lost += s.lost;
    model.onAck(s);
    if (model.recovery() == io::BbrModel::RECOVERY_NONE) {
      if (s.lost > 0 && inFlight_ > 0) {
        recoverAt_ = nextNumber_ - 1;
        ++fastRecoveries;
        model.onFastRecovery(s.acked);
      }
    } else if (model.recovery() == io::BbrModel::RECOVERY_RTO || newest.number >= recoverAt_) {
      ++recoveries;
      model.onRecovery();
    }
    model.kick(t);
  }

  void timeOut(int64_t t) {
    int bytes = 0;
    for (const Packet& p : flight_)
      bytes += p.size;
    flight_.clear();
    inFlight_ = 0;
    lost += bytes;
    ++rtos;
    model.onRto(bytes);
    sendPackets(t, mss_);
  }

  Link link_;
  int mss_;
  std::deque<Packet> flight_;
  int inFlight_ = 0;
  int64_t linkFree_ = 0;
  int64_t nextNumber_ = 0;
  int64_t recoverAt_ = 0;
  int64_t ms_ = 0;
};

}  // namespace bbrtest
