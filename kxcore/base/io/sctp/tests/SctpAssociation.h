#pragma once

// Two ends of the datagram transport over an in-process relay on the
// simulation clock: each end a port-keyed switch over an endpoint that
// hands its datagrams to the relay, the server end with a stateless
// stand-in listener on port 9899 that answers INIT and turns a valid
// COOKIE ECHO into an accepted association. And a handler that writes the
// test pattern and checks what it reads.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "SctpLink.h"
#include "io/Dgram.h"
#include "io/IoHandler.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/SharedPtr.h"
#include "rdr/Exception.h"
#include "rdr/MemOutStream.h"

namespace sctptest {

inline uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The chunk types of a packet, in order.
inline std::vector<int> chunkTypes(const std::string& packet) {
  std::vector<int> v;
  const auto* b = reinterpret_cast<const unsigned char*>(packet.data());
  for (io::SctpChunkWalker w(b, int(packet.size())); !w.done(); w.next())
    v.push_back(w.type());
  return v;
}

class SimDgram : public io::Dgram {
 public:
  int send(int count, const io::DgramBuf* bufs) override {
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), size_t(bufs[i].len));
    if (failSends) throw plat::Exception("socket gone");
    sent.push_back({SimClock::now(), d});
    if (dropFirstOfType >= 0 && chunkTypes(d).at(0) == dropFirstOfType) {
      dropFirstOfType = -1;
      return int(d.size());
    }
    if (blackHoleAbove > 0 && int(d.size()) > blackHoleAbove) return int(d.size());
    if (relay)
      relay->push(SimClock::now(), *ms, reinterpret_cast<const unsigned char*>(d.data()),
                  int(d.size()));
    return int(d.size());
  }
  io::DgramBuf receive() override {
    if (queue.empty()) return {};
    current = queue.front();
    queue.pop_front();
    return {int32_t(current.size()), reinterpret_cast<const unsigned char*>(current.data())};
  }
  void setHandler(io::DgramHandler* h) override { handler = h; }
  const char* peerEndpoint() override { return "sim-peer"; }
  const char* myEndpoint() override { return "sim-me"; }
  int maxPayload() override { return payload; }
  void raiseVerifiedPayload(int bytes) override { verified = std::max(verified, bytes); }
  void setRtt(int64_t) override {}

  void deliver(const std::string& d) {
    queue.push_back(d);
    if (handler) handler->dgramReadable(this);
  }
  // Packets sent with a chunk of this type.
  int count(int type) const {
    int n = 0;
    for (const auto& s : sent)
      for (int t : chunkTypes(s.bytes))
        n += t == type;
    return n;
  }

  struct Sent {
    int64_t at;
    std::string bytes;
  };
  Relay* relay = nullptr;
  const int64_t* ms = nullptr;
  std::deque<std::string> queue;
  std::string current;
  std::vector<Sent> sent;
  io::DgramHandler* handler = nullptr;
  bool failSends = false;
  int verified = 0;
  int payload = 1472;
  int blackHoleAbove = 0;    // larger datagrams vanish on the way
  int dropFirstOfType = -1;  // the first packet starting with this chunk type vanishes
};

// The passive side, without state per INIT.
class StandInListener : public io::PacketAcceptor {
 public:
  explicit StandInListener(const plat::SharedPtr<io::PortDgramSwitch>& sw)
      : sw_(sw), key_(io::makeCookieKey()) {
    sw_->registerAcceptor(this, 9899, 0, true);
  }
  ~StandInListener() override { sw_->registerAcceptor(this, 9899, 0, false); }

  void handlePacket(int length, const unsigned char* bytes) override {
    const int src = bytes[0] << 8 | bytes[1];
    const uint32_t tag = get32(bytes + 4);
    for (io::SctpChunkWalker w(bytes, length); !w.done(); w.next()) {
      if (w.type() == io::kSctpInit && tag == 0) {
        io::SctpInitFields f;
        if (!io::parseInit(w.chunk(), w.chunkLength(), &f)) continue;
        rdr::MemOutStream cookie;
        const uint32_t own = 0x1000 + ++inits;
        io::writeStateCookie(cookie, key_, own, w.chunk(), 77);
        io::SctpPacketWriter p;
        p.writeCommonHeader(9899, uint16_t(src), f.initiateTag);
        io::writeInitAckChunk(p, own, 0x800000, 1, 1, 77,
                              reinterpret_cast<const uint8_t*>(cookie.data()),
                              int(cookie.length()));
        sendOut(p);
      } else if (w.type() == io::kSctpCookieEcho) {
        io::SctpCookieFields f;
        if (!io::readStateCookie(w.chunk() + 4, w.chunkLength() - 4, key_, tag, &f)) {
          refused++;
          continue;
        }
        io::SctpPacketWriter p;
        p.writeCommonHeader(9899, uint16_t(src), f.peerTag);
        io::writeCookieAckChunk(p);
        sendOut(p);
        auto* a = new io::SctpIo(9899, uint16_t(src));
        a->setProbeEnabled(probe);
        a->accept(sw_, f.ownTag, f.peerTag, f.peerRwnd, f.ownInitialTsn, f.peerInitialTsn,
                  f.creationTime);
        accepted.push_back(a);
        if (handler) a->setHandler(handler);
        return;
      }
    }
  }

  std::vector<io::SctpIo*> accepted;  // handed over: the test owns them
  int inits = 0;
  int refused = 0;
  bool probe = false;
  io::IoHandler* handler = nullptr;  // given to each accepted association at once

 private:
  void sendOut(io::SctpPacketWriter& p) {
    p.finish();
    io::DgramBuf b{p.size(), p.bytes()};
    sw_->dgram()->send(1, &b);
  }
  plat::SharedPtr<io::PortDgramSwitch> sw_;
  io::SctpCookieKey key_;
};

// Writes total bytes of the pattern when writable, checks what it reads.
class PatternPeer : public io::IoHandler {
 public:
  explicit PatternPeer(uint64_t total = 0) : total(total) {}
  void readable(io::Io* io) override {
    rdr::InStream& s = io->getInStream();
    try {
      while (s.check(false, 1)) {
        const int n = s.nUnread();
        if (!checkPattern(reinterpret_cast<const uint8_t*>(s.getPtr()), n, received))
          corrupt = true;
        received += uint64_t(n);
        s.advance(n);
        s.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      readError = e.message();
      readErrorType = e.type();
    }
  }
  void writable(io::Io* io) override {
    writableEvents++;
    rdr::OutStream& out = io->getOutStream();
    uint8_t buf[8192];
    try {
      while (written < total && out.unflushedBytes() < 0x100000) {
        const int n = int(std::min<uint64_t>(sizeof buf, total - written));
        fillPattern(buf, n, written);
        out.writeBytes(buf, n);
        written += uint64_t(n);
        out.flush();
      }
    } catch (plat::Exception& e) {
      writeError = e.message();
    }
  }
  void shutdownComplete(io::Io* io) override {
    complete = true;
    if (const plat::Exception* e = static_cast<io::SctpIo*>(io)->storedError()) {
      error = e->message();
      errorType = e->type();
    }
  }

  uint64_t total;
  uint64_t written = 0;
  uint64_t received = 0;
  bool corrupt = false;
  int writableEvents = 0;
  bool complete = false;
  std::string readError, readErrorType, writeError, error, errorType;
};

// Client port 5000 towards the server's 9899, one relay each way.
class SimNet {
 public:
  explicit SimNet(const LinkConditions& c = LinkConditions(), uint32_t seed = 1)
      : toServer(c, seed, true), toClient(c, seed * 7919 + 3, true) {
    client->relay = &toServer;
    client->ms = &ms;
    server->relay = &toClient;
    server->ms = &ms;
  }
  ~SimNet() {
    // Whatever the test left behind finishes before the switches go.
    for (int i = 0; i < 200000 && io::SctpIo::liveCount() > 0; i++)
      step();
    client->relay = server->relay = nullptr;
  }

  void step() {
    clock_.advance(kLinkMs);
    ms++;
    std::string p;
    while (toServer.pop(SimClock::now(), &p))
      server->deliver(p);
    while (toClient.pop(SimClock::now(), &p))
      client->deliver(p);
    timers_.runDue();
  }
  // Steps until done() or limit simulated ms; whether done() held.
  template <class F>
  bool runUntil(F done, int64_t limitMs) {
    for (int64_t i = 0; i < limitMs; i++) {
      if (done()) return true;
      step();
    }
    return done();
  }

 private:
  SimClock clock_;
  plat::TimerManager timers_{false};

 public:
  int64_t ms = 0;
  Relay toServer;
  Relay toClient;
  SimDgram* client = new SimDgram;
  SimDgram* server = new SimDgram;
  plat::SharedPtr<io::PortDgramSwitch> clientSwitch{
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(client), nullptr)};
  plat::SharedPtr<io::PortDgramSwitch> serverSwitch{
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(server), nullptr)};
};

// What a log source writes at level 100 while this lives, with the
// association trace turned on.
class TraceCapture {
 public:
  explicit TraceCapture(const char* source = "SctpDebug") : src_(findLogSrc(source)) {
    if (src_) src_->setDestLevel(&dest_, 100);
  }
  ~TraceCapture() {
    if (src_) src_->setDestLevel(&dest_, -1);
  }
  bool has(const std::string& part) const {
    for (const auto& t : dest_.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Every line, for a failure message.
  std::string all() const {
    std::string out;
    for (const auto& t : dest_.texts())
      out += t + "\n";
    return out;
  }

 private:
  plat::LogSrc* src_;
  CaptureDest dest_;
};

}  // namespace sctptest
