#pragma once

// Pieces of the TURN endpoint's tests: the main loop, a receiver that keeps
// what it got, and a plain UDP socket on loopback (a TURN stand-in, a
// peer) that the test reads and writes itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/PacketAcceptor.h"
#include "plat/Exception.h"

namespace turntest {

inline io::FdSelectManager& loop() {
  return io::FdSelectManager::mainInstance();
}

// Runs what is due now (the clock may be fake) and what already arrived.
inline void pumpNow() {
  for (int i = 0; i < 5; i++)
    loop().processEvents(0);
}

// Runs the loop until done() holds, for at most ten seconds of real time:
// daemons and sockets answer in real time.
inline bool pumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    loop().processEvents(10);
  }
  return true;
}

struct Received : io::IpPacketAcceptor {
  void handlePacket(int length, const unsigned char* bytes, const io::IpInfo& source) override {
    packets.emplace_back(reinterpret_cast<const char*>(bytes), size_t(length));
    sources.push_back(source);
    if (onPacket) onPacket();
  }
  void handleError(const plat::Exception& failure) override { errors.emplace_back(failure.str()); }
  std::vector<std::string> packets;
  std::vector<io::IpInfo> sources;
  std::vector<std::string> errors;
  std::function<void()> onPacket;
};

// A UDP socket on 127.0.0.1 read and written by the test.
class Socket {
 public:
  Socket() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  io::IpInfo address() const { return io::IpInfo("127.0.0.1", port_); }
  int fd() const { return fd_; }

  // The next datagram within waitMs of real time; false when none came.
  bool next(std::string& datagram, io::IpInfo* from = nullptr, int waitMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    char buf[65536];
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&s), &len);
    if (n < 0) return false;
    datagram.assign(buf, size_t(n));
    if (from) *from = io::IpInfo(reinterpret_cast<sockaddr*>(&s), int(len));
    return true;
  }
  // Whether nothing is waiting, after pumping the loop.
  bool quiet() {
    pumpNow();
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }
  void sendTo(const std::string& datagram, const io::IpInfo& to) {
    sendto(fd_, datagram.data(), datagram.size(), 0, to.sockAddr(), socklen_t(to.length()));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace turntest
