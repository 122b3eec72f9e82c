#pragma once

// What the console tests put in the console's place besides the https
// stand-in: a port nothing listens on, and plain http for the CA fetch;
// and what they read back: a file's bytes, the digest of a CA.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "LoopbackPort.h"
#include "crypto/Sha.h"

namespace vlmtest {

// A TCP socket bound to a port of 127.0.0.1 the kernel picked; *port is
// that port. Held bound, nobody else gets the port.
inline int boundLoopbackSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = zeltest::loopbackAddress(0);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port nothing listens on: bound, never listened to, closed at the end.
struct ClosedPort {
  ClosedPort() { fd = boundLoopbackSocket(&port); }
  ~ClosedPort() { close(fd); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  int fd;
  int port;
};

// Plain http on 127.0.0.1: every request gets the same answer.
class PlainServer {
 public:
  explicit PlainServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = boundLoopbackSocket(&port_);
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string firstLine() const { return firstLine_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        in.append(buf, size_t(n));
      }
      if (firstLine_.empty()) firstLine_ = in.substr(0, in.find("\r\n"));
      (void)!write(c, answer_.data(), answer_.size());
      close(c);
    }
  }
  std::string answer_;
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string firstLine_;  // read after the join in the destructor's owner
};

inline std::string httpAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/x-pem-file\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The SHA-256 of text in lower-case hex, as -fetchhostca takes it.
inline std::string sha256Hex(const std::string& text) {
  crypto::Sha sha(256);
  sha.update(text.size(), text.data());
  unsigned char d[32];
  sha.final(d, sizeof(d));
  char hex[65];
  for (int i = 0; i < 32; i++)
    snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

}  // namespace vlmtest
