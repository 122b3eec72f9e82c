// Fuzz harness of the UDP listener with the datagram transport's listener
// on every peer's switch: each input is a script of datagrams from many
// source addresses and ports over real UDP sockets on loopback (raw junk,
// INITs with the fields put right, COOKIE ECHOs built from the INIT ACK
// that source last received and then damaged, packets into an association
// a cookie made, datagrams from a fresh port each time) and of clock
// steps (up to eleven minutes, so that cookies go stale). Nothing may abort; after each input, with the accepted
// associations ended and the idle time past, no peer state and no
// association may be left.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpListener.h"
#include "plat/TimerClock.h"
#include "rdr/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

int64_t clockNow = 1000 * 10000;
int64_t fakeMono() {
  return clockNow;
}

struct Acceptor;

// Reads and drops; an end or failure makes the connection shut itself down.
struct Reader : io::IoHandler {
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        in.advance(in.nUnread());
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    }
  }
  // The connection deletes itself next: no longer ours.
  void shutdownComplete(io::Io* io) override;
  Acceptor* owner = nullptr;
};

struct Acceptor : io::IoAcceptor {
  Acceptor() { reader.owner = this; }
  void ioAccept(io::IoPtr io) override {
    io->setHandler(&reader);
    ios.push_back(std::move(io));
  }
  Reader reader;
  std::vector<io::IoPtr> ios;
};

void Reader::shutdownComplete(io::Io* io) {
  for (auto& p : owner->ios) {
    if (p.get() == io) (void)p.release();
  }
}

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put16(std::string& s, uint16_t v) {
  s += char(v >> 8);
  s += char(v);
}
void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v >> 16));
  put16(s, uint16_t(v));
}
std::string header(uint16_t src, uint32_t tag) {
  std::string s;
  put16(s, src);
  put16(s, 9899);
  put32(s, tag);
  put32(s, 0);
  return s;
}

// One source address and port of the script.
struct Source {
  int fd = -1;
  std::string cookie;     // of the last INIT ACK it received
  uint32_t cookieTag = 0;  // that INIT ACK's initiate tag
};

constexpr int kSources = 16;

struct World {
  World() {
    plat::TimerClock::setMono(&fakeMono);
    listener = std::make_unique<io::UdpListener>(0, nullptr, false);
    listener->setPeerReceiverFactory([](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool,
                                        io::IoAcceptor* acc, std::shared_ptr<void>& socketShared) {
      // One cookie book per listening socket, as the server keeps it.
      return std::make_unique<io::SctpListener>(sw, 9899, acc,
                                                io::SctpListener::shareOf(socketShared));
    });
    listener->setListenAddresses("127.0.0.1");
    {
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      listener->setPort(probe.myInfo().getPort());
    }
    listener->setAcceptor(&acceptor);
    require(listener->socketCount() == 1);
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(listener->socketAddress(0).getPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kSources; i++)
      sources[i].fd = openSocket(i % 4);
  }

  // A socket on 127.0.0.(1 + host) and a port of the kernel's choice.
  static int openSocket(int host) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(host));
    require(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
    return fd;
  }

  void send(int fd, const std::string& d) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  // Lets the listener take what came and the sources take the answers.
  void pump() {
    for (int k = 0; k < 3; k++)
      mgr.processEvents(0);
    unsigned char buf[2048];
    for (Source& s : sources) {
      ssize_t n;
      while ((n = recv(s.fd, buf, sizeof buf, 0)) > 0) {
        // An INIT ACK: its initiate tag and its cookie parameter.
        if (n >= 36 && buf[12] == 2 && (buf[32] << 8 | buf[33]) == 7) {
          const int len = buf[34] << 8 | buf[35];
          if (len >= 4 && 32 + len <= n) {
            s.cookieTag = get32(buf + 16);
            s.cookie.assign(reinterpret_cast<const char*>(buf) + 36, size_t(len - 4));
          }
        }
      }
    }
  }

  void step(int64_t ms) {
    clockNow += ms * 10000;
    pump();
  }

  io::FdSelectManager mgr{true};
  Acceptor acceptor;
  std::unique_ptr<io::UdpListener> listener;
  sockaddr_in to{};
  Source sources[kSources];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = new World;  // sockets stay open for the process's life
  size_t i = 0;
  while (i + 4 <= size) {
    const uint8_t kind = data[i];
    const uint8_t who = data[i + 1];
    Source& src = w->sources[who % kSources];
    const uint16_t sport = uint16_t(5000 + (who >> 4));
    const size_t declared = size_t(data[i + 2]) << 8 | data[i + 3];
    const size_t n = std::min(declared, size - i - 4);
    const std::string body(reinterpret_cast<const char*>(data + i + 4), n);
    i += 4 + n;
    std::string d;
    switch (kind % 6) {
      case 0:  // as it came
        d = body;
        break;
      case 1: {  // INIT with its fixed fields sound, the rest as parameters
        std::string f = body + std::string(12, '\0');
        d = header(sport, 0);
        d += char(1);
        d += char(0);
        put16(d, uint16_t(std::min<size_t>(20 + f.size() - 12, 1400)));
        put32(d, get32(reinterpret_cast<const unsigned char*>(f.data())) | 1);
        put32(d, 0x10000 | get32(reinterpret_cast<const unsigned char*>(f.data()) + 4));
        put16(d, 1);
        put16(d, 1);
        put32(d, get32(reinterpret_cast<const unsigned char*>(f.data()) + 8));
        d += f.substr(12, 1400 - 20);
        break;
      }
      case 2: {  // COOKIE ECHO of the last cookie, damaged where the input says
        std::string c = src.cookie;
        for (size_t k = 0; k + 1 < body.size() && !c.empty(); k += 2)
          c[uint8_t(body[k]) % c.size()] ^= body[k + 1];
        if (kind & 0x80) c.resize(c.size() / 2);
        d = header(sport, (kind & 0x40) ? 0 : src.cookieTag);
        d += char(10);
        d += char(0);
        put16(d, uint16_t(4 + c.size()));
        d += c;
        break;
      }
      case 3:  // chunks into what a cookie may have made, with its tag
        d = header(sport, (kind & 0x80) ? 0 : src.cookieTag) + body;
        break;
      case 4: {  // from a fresh port, used once
        const int fd = World::openSocket(who % 8);
        w->send(fd, (kind & 0x80) ? header(sport, 0) + body : body);
        w->pump();
        close(fd);
        continue;
      }
      case 5:  // the declared length in tens of milliseconds, no bytes
        i -= n;
        w->step(int64_t(declared) * 10);
        continue;
    }
    if (d.size() > 1500) d.resize(1500);
    w->send(src.fd, d);
    w->pump();
  }
  // Everything accepted ends, the idle time passes: nothing may be left.
  w->acceptor.ios.clear();
  for (int k = 0; k < 40 && (w->listener->peerCount() > 0 || io::SctpIo::liveCount() > 0); k++)
    w->step(1000);
  require(io::SctpIo::liveCount() == 0);
  require(w->listener->peerCount() == 0);
  for (Source& s : w->sources)
    s.cookie.clear();
  return 0;
}
