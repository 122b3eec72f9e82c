#pragma once

// The far end of a TLS session for tests and benchmarks: a TLS 1.2 server
// with a given chain and key, or a client that checks nothing (only the
// benchmarks' yardstick, never a client for real use), over a blocking
// socket.

#include <memory>
#include <string>

namespace ssl_test {

class TlsPeer {
 public:
  // chainPem: the leaf first, then its CAs.
  static TlsPeer* server(const std::string& chainPem, const std::string& keyPem);
  // Offers only suite (an IANA number).
  static TlsPeer* yardstickClient(int suite);
  ~TlsPeer();

  void setFd(int fd);  // not owned
  // Raise crypto::MbedTlsException.
  void handshake();
  void write(const void* data, int length);
  // 0 at the peer's close_notify or the transport's end.
  int read(void* buf, int length);
  void closeNotify();
  bool closeNotifySeen() const { return closeNotifySeen_; }
  // The bytes that arrive after close_notify, until the transport ends.
  int drainRaw();

  // The negotiated suite's IANA number.
  int suite() const;

 private:
  struct Impl;
  TlsPeer();
  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
  bool closeNotifySeen_ = false;
};

}  // namespace ssl_test
