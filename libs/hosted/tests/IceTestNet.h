#pragma once

// An in-process network for the ICE checks on a fake clock: senders and
// remotes are plain names, and what a sender sends to a name arrives at
// the sender of that name one millisecond later (or after the path's own
// delay), unless a filter or a lossy link drops it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LossyLink.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "io/DgramExceptions.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace icetest {

class NamedRemote : public hosted::IceRemote {
 public:
  NamedRemote(std::string name, int family, const char* via = nullptr)
      : name_(std::move(name)), family_(family), via_(via ? via : "") {}
  const char* name() const override { return name_.c_str(); }
  int family() const override { return family_; }
  const char* viaText() const override { return via_.empty() ? nullptr : via_.c_str(); }
  const char* toText() const override { return nullptr; }
  int64_t bandwidth() const override { return -1; }
  bool equals(const hosted::IceRemote& other) const override { return name_ == other.name(); }

 private:
  std::string name_;
  int family_;
  std::string via_;
};

inline plat::SharedPtr<hosted::IceRemote> remote(const std::string& name, int family = 2,
                                                 const char* via = nullptr) {
  return plat::SharedPtr<hosted::IceRemote>(new NamedRemote(name, family, via));
}

class FakeNet;

struct SentPacket {
  int64_t atMs;
  std::string to;
  std::vector<unsigned char> bytes;
};

class FakeSender : public hosted::IceSender {
 public:
  FakeSender(FakeNet* net, std::string name, int family, const char* relay = nullptr)
      : net_(net), name_(std::move(name)), family_(family), relay_(relay ? relay : "") {}
  void setHandler(Handler* h) override { handler = h; }
  int sendTo(int count, const io::DgramBuf* bufs,
             const plat::SharedPtr<hosted::IceRemote>& to) override;
  bool connect(const plat::SharedPtr<hosted::IceRemote>&) override { return !connected++; }
  void prepare(const plat::SharedPtr<hosted::IceRemote>&) override { prepared++; }
  int maxDatagramSize() override { return 1400; }
  int64_t bandwidth(const plat::SharedPtr<hosted::IceRemote>&) override { return -1; }
  const char* name() const override { return name_.c_str(); }
  int family() const override { return family_; }
  const char* relayServerText() const override { return relay_.empty() ? nullptr : relay_.c_str(); }
  const char* relayedText() const override { return relay_.empty() ? nullptr : name_.c_str(); }
  plat::MBuf<unsigned char> relaySessionId() const override { return {}; }
  bool isSame(const hosted::IceSender& other) const override { return &other == this; }
  bool canSetDontFragment() const override { return true; }

  // Hands bytes to the handler as if they came from `from`.
  void deliver(const std::vector<unsigned char>& bytes, const std::string& from) {
    if (!handler) return;
    plat::SharedPtr<hosted::IceRemote> source = remote(from, family_);
    handler->dgramReadable(this, int(bytes.size()), bytes.data(), source);
  }

  Handler* handler = nullptr;
  std::vector<SentPacket> sent;
  // Thrown by the next sends while set.
  std::function<void()> failSend;
  zeltest::LossyLink* loss = nullptr;  // not owned
  int prepared = 0;
  int connected = 0;

 private:
  FakeNet* net_;
  std::string name_;
  int family_;
  std::string relay_;
};

// Both clocks stopped; nowMs() counts from the start of the test.
class FakeNet {
 public:
  struct Packet {
    int64_t dueMs;
    std::string from;
    std::string to;
    std::vector<unsigned char> bytes;
  };

  FakeNet() : timers_(true) { startMono_ = plat::TimerClock::mono(); }

  int64_t nowMs() const { return (plat::TimerClock::mono() - startMono_) / zeltest::kMs; }

  FakeSender* add(const std::string& name, int family = 2, const char* relay = nullptr) {
    auto s = new FakeSender(this, name, family, relay);
    senders_[name] = plat::SharedPtr<hosted::IceSender>(s);
    return s;
  }
  plat::SharedPtr<hosted::IceSender> shared(const std::string& name) { return senders_[name]; }
  FakeSender* sender(const std::string& name) {
    return static_cast<FakeSender*>(senders_[name].get());
  }
  // Forgets the senders, so that their objects go with the checks' ones.
  void releaseSenders() { senders_.clear(); }

  void send(const std::string& from, const std::string& to, std::vector<unsigned char> bytes) {
    if (filter && !filter(from, to, bytes)) return;
    int delay = 1;
    auto d = delays.find(from + ">" + to);
    if (d != delays.end()) delay = d->second;
    queue_.push_back({nowMs() + delay, from, to, std::move(bytes)});
  }

  // Runs the timers and the network for ms milliseconds, one at a time.
  void run(int ms, const std::function<bool()>& until = nullptr) {
    for (int i = 0; i < ms; i++) {
      clock_.advanceMs(1);
      step();
      if (until && until()) return;
    }
  }
  void step() {
    timers_.runDue();
    while (!queue_.empty() && queue_.front().dueMs <= nowMs()) {
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      auto it = senders_.find(p.to);
      if (it == senders_.end() || !it->second) continue;
      static_cast<FakeSender*>(it->second.get())->deliver(p.bytes, p.from);
    }
    // Delayed packets that came in out of order.
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const Packet& a, const Packet& b) { return a.dueMs < b.dueMs; });
  }

  // Keeps a packet when it returns true.
  std::function<bool(const std::string& from, const std::string& to,
                     const std::vector<unsigned char>& bytes)>
      filter;
  std::map<std::string, int> delays;  // "from>to": ms

 private:
  zeltest::ScopedFakeClock clock_;
  plat::TimerManager timers_;
  int64_t startMono_;
  std::map<std::string, plat::SharedPtr<hosted::IceSender>> senders_;
  std::deque<Packet> queue_;
};

inline int FakeSender::sendTo(int count, const io::DgramBuf* bufs,
                              const plat::SharedPtr<hosted::IceRemote>& to) {
  if (failSend) failSend();
  std::vector<unsigned char> bytes;
  for (int i = 0; i < count; i++)
    bytes.insert(bytes.end(), bufs[i].data, bufs[i].data + bufs[i].len);
  sent.push_back({net_->nowMs(), to->name(), bytes});
  const std::string dest = to->name();
  if (loss) {
    io::DgramBuf one{int(bytes.size()), bytes.data()};
    return loss->pass(1, &one, [this, dest](const io::DgramBuf& d) {
      net_->send(name_, dest, std::vector<unsigned char>(d.data, d.data + d.len));
    });
  }
  net_->send(name_, dest, bytes);
  return int(bytes.size());
}

// Records how the checks ended.
struct Outcome : hosted::IceHandler {
  explicit Outcome(FakeNet* net = nullptr) : net(net) {}
  void iceSucceeded() override {
    succeeded++;
    atMs = net ? net->nowMs() : -1;
  }
  void iceFailed(const plat::Exception& e) override {
    failures.push_back(e.message());
    atMs = net ? net->nowMs() : -1;
  }
  bool ended() const { return succeeded || !failures.empty(); }
  FakeNet* net;
  int succeeded = 0;
  std::vector<std::string> failures;
  int64_t atMs = -1;
};

inline plat::MBuf<unsigned char> secret(unsigned char fill) {
  unsigned char b[16];
  for (int i = 0; i < 16; i++)
    b[i] = (unsigned char)(fill + i);
  return plat::MBuf<unsigned char>(b, 16, true);
}

}  // namespace icetest
