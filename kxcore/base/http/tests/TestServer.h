#pragma once

// Peers for the client and proxy tests: a TCP server on 127.0.0.1 with an
// ephemeral port that runs a handler per accepted connection on its own
// thread, and blocking helpers for the handlers to speak HTTP and SOCKS.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

// One accepted connection, blocking, with a read time-out.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { closeNow(); }
  int fd() const { return fd_; }

  // Bytes until the marker (included), or what came before the end.
  std::string readUntil(const std::string& marker, int timeoutMs = 5000) {
    while (buf_.find(marker) == std::string::npos) {
      if (!fill(timeoutMs)) {
        std::string rest = buf_;
        buf_.clear();
        return rest;
      }
    }
    size_t n = buf_.find(marker) + marker.size();
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  std::string readHead(int timeoutMs = 5000) {
    std::string h = readUntil("\r\n\r\n", timeoutMs);
    return h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0 ? h : "";
  }
  // Exactly n bytes, or fewer at the end.
  std::string readBytes(size_t n, int timeoutMs = 5000) {
    while (buf_.size() < n)
      if (!fill(timeoutMs)) break;
    std::string out = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, out.size());
    return out;
  }
  // True when the peer closed (within the time).
  bool waitClosed(int timeoutMs = 5000) {
    while (fill(timeoutMs)) {
    }
    return closed_;
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  void closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill(int timeoutMs) {
    if (fd_ < 0 || closed_) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof(tmp), 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, size_t(n));
    return true;
  }
  int fd_;
  bool closed_ = false;
  std::string buf_;
};

class TestServer {
 public:
  using Handler = std::function<void(Conn&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TestServer() {
    stop_ = true;
    acceptor_.join();
    ::close(fd_);
    for (auto& t : workers_)
      t.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // What the handlers noted, in order.
  void note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(text);
  }
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      accepted_++;
      workers_.emplace_back([this, c] {
        Conn conn(c);
        handler_(conn);
      });
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

// The value of a header in a head, or "" (first match, any case).
inline std::string headerOf(const std::string& head, const std::string& name) {
  std::string lower = head, key = "\r\n" + name + ":";
  for (char& c : lower)
    c = char(tolower((unsigned char)c));
  for (char& c : key)
    c = char(tolower((unsigned char)c));
  size_t p = lower.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  size_t e = head.find("\r\n", p);
  std::string v = head.substr(p, e - p);
  while (!v.empty() && v[0] == ' ')
    v.erase(0, 1);
  return v;
}

inline int countLines(const std::string& head, const std::string& prefix) {
  int n = 0;
  for (size_t p = 0; (p = head.find("\r\n" + prefix, p)) != std::string::npos; p++)
    n++;
  return n;
}

}  // namespace http_test
