// Fuzz harness of the datagram transport's association and listener: each
// input is a script of datagrams from a peer, sent into an established
// association (ports and tag put right), to its listener from other ports,
// or raw, and of clock steps. Nothing may abort; at the end every
// association must finish and delete itself.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "io/Dgram.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "plat/SharedPtr.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace {

// Connects a client association to a listener over two in-memory pipes, then plays the input as a
// script against the server side. Pipes only queue datagrams; pump delivers them, moves the fake
// clock and runs the timers that are due, so everything happens on one thread in a repeatable
// order. The handshake must finish before the script starts. Afterwards both ends are let go and
// the clock runs on until no association is left.
void require(bool ok) {
  if (!ok) abort();
}

// Counts in units of 100 ns: pump multiplies its milliseconds by 10000.
int64_t clockNow = 0;
int64_t fakeMono() {
  return clockNow;
}

// One end of an in-memory path.
class Pipe : public io::Dgram {
 public:
  // Joins the gathered buffers into one string, so the peer receives them as a single datagram.
  int send(int count, const io::DgramBuf* bufs) override {
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), size_t(bufs[i].len));
    require(d.size() <= 1500);
    if (peer) peer->queue.push_back(d);
    return int(d.size());
  }
  io::DgramBuf receive() override {
    if (queue.empty()) return {};
    // The returned buffer points into current, so the datagram must be kept there after it leaves
    // the queue. It stays valid until the next receive.
    current = queue.front();
    queue.pop_front();
    return {int32_t(current.size()), reinterpret_cast<const unsigned char*>(current.data())};
  }
  void setHandler(io::DgramHandler* h) override { handler = h; }
  const char* peerEndpoint() override { return "peer"; }
  const char* myEndpoint() override { return "me"; }
  int maxPayload() override { return 1472; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}
  // The handler is tested on every round because a delivery may clear it. It has to take a
  // datagram by calling receive, or the loop would not end.
  void deliver() {
    while (handler && !queue.empty())
      handler->dgramReadable(this);
  }

  Pipe* peer = nullptr;
  std::deque<std::string> queue;
  std::string current;
  io::DgramHandler* handler = nullptr;
};

struct Acceptor : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

struct Handler : io::IoHandler {
  // Throws away all that arrives, so unread data doesn't pile up in the stream.
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    while (in.check(false, 1)) {
      in.advance(in.nUnread());
      in.setCheckpoint();
    }
  }
  // The association deletes itself when finished, so the harness's pointer to it is cleared here.
  void shutdownComplete(io::Io*) override { *alive = nullptr; }
  io::SctpIo** alive = nullptr;
};

// Writes high byte first, in network order. The caller makes sure that four bytes exist at that
// position.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set before any timer or association exists, and put back after the inner block has destroyed
  // them.
  plat::TimerClock::setMono(&fakeMono);
  clockNow = 1000 * 10000;
  {
    plat::TimerManager timers(plat::TimerManager::current() != nullptr);
    auto* c = new Pipe;
    auto* s = new Pipe;
    c->peer = s;
    s->peer = c;
    plat::SharedPtr<io::PortDgramSwitch> csw(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(c), nullptr));
    plat::SharedPtr<io::PortDgramSwitch> ssw(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(s), nullptr));
    Acceptor acceptor;
    io::SctpListener listener(ssw, 9899, &acceptor);
    Handler handler;
    io::SctpIo* client = new io::SctpIo(5000, 9899);
    handler.alive = &client;
    client->setHandler(&handler);
    client->connect(csw, nullptr);
    // The server's queue goes first, so its replies reach the client in the same step. What the
    // client answers waits for the next one.
    auto pump = [&](int64_t ms) {
      s->deliver();
      c->deliver();
      clockNow += ms * 10000;
      timers.runDue();
    };
    for (int k = 0; k < 10; k++)
      pump(10);
    require(client && client->state() == io::SctpState::Established);
    require(acceptor.ios.size() == 1);
    // Stays usable during the script because acceptor.ios holds the association until the end.
    auto* server = static_cast<io::SctpIo*>(acceptor.ios[0].get());

    size_t i = 0;
    while (i + 3 <= size) {
      const uint8_t kind = data[i];
      // The length is big-endian and is clipped to what is left: a record that claims 5 bytes with
      // 2 remaining gets 2.
      const size_t n = std::min<size_t>(size_t(data[i + 1]) << 8 | data[i + 2], size - i - 3);
      std::string d(reinterpret_cast<const char*>(data + i + 3), n);
      i += 3 + n;
      switch (kind % 4) {
        case 0:  // as it came
          break;
        case 1:  // for the established association
        case 2:  // for the listener, from another port
          // The common header takes 12 bytes, and the ports and tag are written into it below.
          if (d.size() < 12) d.resize(12, '\0');
          d[0] = char(0x13);
          // Source port 0x1388 is 5000, the client's own. For the listener the high bits of kind
          // choose another: 0x02 gives 5001 and 0x12 gives 5002. The destination 0x26AB is 9899.
          d[1] = char(kind % 4 == 1 ? 0x88 : 0x89 + (kind >> 4));
          d[2] = char(0x26);
          d[3] = char(0xAB);
          if (kind % 4 == 1 && (kind & 0x80) && server) put32(d, 4, server->ownTag());
          break;
        case 3:
          // The content doesn't matter here, just its size: 50 bytes move the clock by 500 ms.
          pump(int64_t(n) * 10);
          continue;
      }
      if (d.size() > 1500) d.resize(1500);
      s->queue.push_back(d);
      pump(1);
    }
    // Everything ends and goes.
    if (client) client->shutdown(false, false);
    client = nullptr;
    for (auto& io : acceptor.ios)
      io.reset();
    // Up to 200 seconds of fake time, so that retransmissions and closing timers can run their
    // course.
    for (int k = 0; k < 2000 && io::SctpIo::liveCount() > 0; k++)
      pump(100);
    require(io::SctpIo::liveCount() == 0);
  }
  plat::TimerClock::setMono(nullptr);
  return 0;
}
