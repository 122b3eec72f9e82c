#pragma once

// A data relay on 127.0.0.1 for tests, on a thread of its own: it reads the
// banner "KOVALT DATA-RLY", then messages of type, version 0, length byte
// and payload. JOIN names a session the test added, else FAILED 1; a
// CHALLENGE of random bytes follows, and the CHALLENGE_RESPONSE must be
// SHA-1 of (shared secret, session id, challenge), else FAILED 2. Two
// answered connections of one session are paired: each gets
// START_TRANSFER, and once it sent START_ACK what it sends goes to the
// other. A connection left alone longer than the peer wait gets FAILED 3;
// anything out of order FAILED 0. KEEP_ALIVE is answered with
// KEEP_ALIVE_ACK. A scripted session is answered with the test's bytes
// instead.
//
//   hostedtest::DataRelayStandIn relay;
//   ASSERT_TRUE(relay.start()) << relay.why();
//   relay.addSession("s1", "secret");
//   ... connect two clients to relay.port() ...

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostedtest {

// What the relay saw of one connection.
struct RelayConnection {
  std::string sessionId;  // the JOIN payload
  std::string received;   // every byte before it began forwarding
  std::string challenge;  // the CHALLENGE payload sent
  int keepAlives = 0;
  bool answered = false;  // a right CHALLENGE_RESPONSE came
  int failedCode = -1;    // the FAILED code sent, or -1
  bool started = false;   // START_TRANSFER sent
  bool acked = false;     // START_ACK came: forwarding
  bool closed = false;    // the client or the relay closed it
};

struct DataRelayOptions {
  int challengeLength = 16;
  // How long an answered connection waits for its peer before FAILED 3.
  int peerWaitMs = 30000;
  // START_TRANSFER waits for the connection's next KEEP_ALIVE and goes out
  // in the same write as its KEEP_ALIVE_ACK.
  bool startBehindKeepAliveAck = false;
};

class DataRelayStandIn {
 public:
  static constexpr const char* kBanner = "KOVALT DATA-RLY";

  explicit DataRelayStandIn(DataRelayOptions options = {});
  ~DataRelayStandIn();
  DataRelayStandIn(const DataRelayStandIn&) = delete;
  DataRelayStandIn& operator=(const DataRelayStandIn&) = delete;

  // Listens on a port of 127.0.0.1 chosen by the kernel and starts the
  // thread; false with why() when it could not.
  bool start();
  void stop();
  const std::string& why() const { return why_; }
  int port() const { return port_; }

  void addSession(const std::string& id, const std::string& sharedSecret);
  // After JOIN of this session the relay writes bytes and nothing of its
  // own; what comes is recorded.
  void scriptSession(const std::string& id, const std::string& bytes);

  // Connections in the order accepted.
  std::vector<RelayConnection> connections() const;
  // Waits (at most limitMs) until done holds for the connections; the
  // caller's event loop does not run meanwhile.
  bool waitFor(const std::function<bool(const std::vector<RelayConnection>&)>& done,
               int limitMs = 10000) const;

  // A relay message: type, version, length byte, payload.
  static std::string message(int type, const std::string& payload = "", int version = 0);
  // SHA-1 of (shared secret, session id, challenge).
  static std::string response(const std::string& secret, const std::string& sessionId,
                              const std::string& challenge);

 private:
  struct Conn;
  void run();
  void accept();
  void receive(Conn& c);
  // false when the connection is done with.
  bool handle(Conn& c);
  bool handleMessage(Conn& c, int type, const std::string& payload);
  void failConn(Conn& c, int code);
  void pair(Conn& c);
  void sendStart(Conn& c, bool withAck);
  void closeConn(Conn& c);
  void checkWaits();
  static void writeAll(int fd, const std::string& bytes);

  DataRelayOptions options_;
  std::string why_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;  // guards all below
  std::map<std::string, std::string> sessions_;
  std::map<std::string, std::string> scripts_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

}  // namespace hostedtest
