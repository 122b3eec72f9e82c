#pragma once

// A test viewer's socket carried over an association: a thread with its own
// event loop connects to a server's UDP port with io::SctpConnector and
// copies the bytes between the association and one end of a socket pair,
// whose other end the test reads and writes as it would a TCP socket.
// Datagrams on the media port (5004 on both ends of the same switch) are
// kept for the test, and it may send some of its own there.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sctptest {

class SctpSocketBridge {
 public:
  static constexpr int kMediaPort = 5004;

  // host: numeric address of the server's UDP listener. Waits up to
  // limitMs for the association; fd() is -1 when none came.
  SctpSocketBridge(const std::string& host, int port, int limitMs = 20000);
  // Ends the association (flushed) and the thread.
  ~SctpSocketBridge();
  SctpSocketBridge(const SctpSocketBridge&) = delete;
  SctpSocketBridge& operator=(const SctpSocketBridge&) = delete;

  // The test's end of the byte stream (owned here; closed at destruction).
  int fd() const { return fd_; }
  // Why connecting failed; empty once connected.
  std::string error();
  // The media datagrams (without the port prefix) that came so far.
  std::vector<std::string> takeMedia();
  // A datagram to the server's media channel.
  void sendMedia(const std::string& payload);
  // Whether the association is still up.
  bool connected() const { return up_; }

 private:
  void run(std::string host, int port, int limitMs);

  int fd_ = -1;
  int theirs_ = -1;  // the thread's end of the pair
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  // Whether the association was made: up_ may already be false again by
  // the time the constructor looks, when the peer closes it at once.
  bool made_ = false;
  std::string error_;
  std::vector<std::string> media_;
  std::deque<std::string> outMedia_;
  std::atomic<bool> up_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sctptest
