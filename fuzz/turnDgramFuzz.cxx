// Fuzz harness of the TURN relayed endpoint and its multiplexer: datagrams
// from the TURN server (and from a peer) into a live endpoint over real
// loopback sockets, the timers on a clock of the harness's own.
//
// Input: a settings byte, then records of a flags byte, a 16-bit length and
// that many bytes. Settings: bit 0 makes a channel to the peer first, bit 1
// connects to it, bit 2 connects the multiplexer to the peer instead, bit 3
// sets a handler that pulls with receive() as a datagram switch does. Flags
// of a record: bit 0 puts the right length field and magic cookie into a
// STUN header, bit 1 replaces the first MESSAGE-INTEGRITY value with the
// right one for the MAC key, bit 2 copies in the transaction id of the last
// request the endpoint sent (so answers can match), bit 3 sends from the
// peer's socket instead of the server's, bit 4 moves the clock on by
// (byte after the flags) × 100 ms, bit 5 sends a datagram to the peer
// afterwards. Nothing may abort, read out of bounds or leak; a lost
// allocation refuses to send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/Hmac.h"
#include "hosted/native/TurnDgram.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/PacketAcceptor.h"
#include "io/UdpDgram.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/TimerClock.h"

namespace {

using hosted::TurnDgram;
using hosted::TurnMux;

const std::string kKey = "fuzz-mac-key";
const std::string kToken = "fuzz-token";

int64_t monoNow = 1000 * 10000LL;
int64_t clockNow() {
  return monoNow;
}

void require(bool ok) {
  if (!ok) abort();
}

uint16_t get16(const unsigned char* p) {
  return uint16_t(p[0] << 8 | p[1]);
}

// A UDP socket on 127.0.0.1 that the harness reads and writes.
struct Socket {
  Socket() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    require(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    address = io::IpInfo("127.0.0.1", ntohs(a.sin_port));
  }
  ~Socket() { close(fd); }
  int fd;
  io::IpInfo address;
};

struct Sink : io::IpPacketAcceptor {
  void handlePacket(int length, const unsigned char* bytes, const io::IpInfo&) override {
    // Touch every byte: what is handed on must lie inside the datagram.
    unsigned sum = 0;
    for (int i = 0; i < length; i++)
      sum += bytes[i];
    total += sum;
  }
  unsigned total = 0;
};

// Pulls every datagram, as the port-keyed switch above an endpoint does.
struct Puller : io::DgramHandler {
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      for (int i = 0; i < b.len; i++)
        total += b.data[i];
  }
  unsigned total = 0;
};

struct World {
  World() {
    plat::TimerClock::setMono(&clockNow);
    plat::Configuration::global()->setParam("_TurnSkipSubnets", "", 10);
    io::FdSelectManager::mainInstance();
  }
  Socket server, peer;
};

World& world() {
  static World w;
  return w;
}

void pump() {
  for (int i = 0; i < 3; i++)
    io::FdSelectManager::mainInstance().processEvents(0);
}

// The transaction id of the last STUN request that reached the server.
void drainServer(unsigned char lastId[12]) {
  unsigned char buf[2048];
  for (;;) {
    const ssize_t n = recv(world().server.fd, buf, sizeof buf, 0);
    if (n < 0) return;
    if (n >= 20 && buf[0] < 0x40) memcpy(lastId, buf + 8, 12);
  }
}

void fixHeader(std::string& d) {
  if (d.size() < 20) return;
  const size_t length = (d.size() - 20) & 0xFFFF;
  d[2] = char(length >> 8);
  d[3] = char(length);
  const char cookie[] = {0x21, 0x12, char(0xA4), 0x42};
  memcpy(&d[4], cookie, 4);
}

void sign(std::string& d) {
  if (d.size() < 20) return;
  for (size_t at = 20; at + 4 <= d.size();) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
    const int type = get16(p + at), length = get16(p + at + 2);
    if (type == 0x0008 && length == 20 && at + 24 <= d.size()) {
      std::string copy = d.substr(0, at);
      const unsigned bodyLength = unsigned(at + 24 - 20);
      copy[2] = char(bodyLength >> 8);
      copy[3] = char(bodyLength);
      crypto::Hmac h(160, kKey.data(), kKey.size());
      h.update(copy.data(), copy.size());
      unsigned char mac[20];
      h.finish(mac, sizeof mac);
      memcpy(&d[at + 4], mac, 20);
      return;
    }
    at += 4 + ((size_t(length) + 3) & ~size_t(3));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  const uint8_t settings = data[0];
  auto socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
  auto mux = plat::SharedPtr<TurnMux>(new TurnMux(socket, w.server.address));
  const plat::MBuf<unsigned char> token(reinterpret_cast<const unsigned char*>(kToken.data()),
                                        int(kToken.size()));
  const plat::MBuf<unsigned char> key(reinterpret_cast<const unsigned char*>(kKey.data()),
                                      int(kKey.size()));
  auto dgram = std::make_unique<TurnDgram>(mux, token, "fuzz-user", key, 600, socket->myInfo(),
                                           io::IpInfo("127.0.0.1", 40000), "fuzz", 100000);
  Sink sink;
  Puller puller;
  dgram->setReceiver(&sink);
  if (settings & 8) dgram->setHandler(&puller);
  mux->setPeerReceiver(&sink);
  unsigned char lastId[12] = {};
  try {
    if (settings & 1) dgram->createChannel(w.peer.address);
    if (settings & 2) dgram->connect(w.peer.address);
    if (settings & 4) mux->connect(w.peer.address);
  } catch (const plat::Exception&) {
  }
  drainServer(lastId);

  const std::string payload = "fuzz payload";
  const io::DgramBuf out{int32_t(payload.size()),
                         reinterpret_cast<const unsigned char*>(payload.data())};
  size_t at = 1;
  while (at + 3 <= size) {
    const uint8_t flags = data[at];
    const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    int advance = 0;
    if ((flags & 16) && at < size) advance = data[at++];
    std::string d(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += d.size();
    if (flags & 1) fixHeader(d);
    if ((flags & 4) && d.size() >= 20) memcpy(&d[8], lastId, 12);
    if (flags & 2) sign(d);
    const Socket& from = (flags & 8) ? w.peer : w.server;
    sendto(from.fd, d.data(), d.size(), 0, socket->myInfo().sockAddr(),
           socklen_t(socket->myInfo().length()));
    pump();
    monoNow += int64_t(advance) * 100 * 10000;
    pump();
    if (flags & 32) {
      try {
        dgram->sendTo(1, &out, w.peer.address);
        require(dgram->alive());
      } catch (const plat::Exception& e) {
        if (!dgram->alive()) require(strcmp(e.str(), "TURN allocation lost") == 0);
      }
    }
    drainServer(lastId);
    require(dgram->channelCount() <= dgram->channelsMade());
    require(dgram->channelsMade() <= TurnDgram::kMaxChannels);
  }
  dgram.reset();
  mux.reset();
  drainServer(lastId);
  // Whatever the peer got is not looked at.
  char buf[2048];
  while (recv(w.peer.fd, buf, sizeof buf, 0) >= 0) {
  }
  return 0;
}
