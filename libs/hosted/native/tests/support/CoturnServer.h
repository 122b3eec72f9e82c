#pragma once

// Debian's coturn (turnserver) on 127.0.0.1 for tests: a configuration,
// user database, log and pid file in a folder of its own (never /etc or
// /var), a UDP and TCP port free a moment before, ready once it answers a
// STUN Binding request. Stopped with the object.
//
//   hostedtest::CoturnOptions o;
//   o.users = {{"alice", "secret"}};
//   hostedtest::CoturnServer turn(o);
//   if (!turn.start()) ZEL_SKIP_MISSING() << turn.why();
//   ... send to turn.address() ...

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "io/IpInfo.h"

namespace hostedtest {

struct CoturnOptions {
  std::string realm = "zel.test";
  // Long-term credentials (RFC 5389 10.2): user name and password.
  std::vector<std::pair<std::string, std::string>> users;
  // FINGERPRINT on every message it sends.
  bool fingerprint = false;
  // Further lines of turnserver.conf.
  std::vector<std::string> extraConfig;
};

class CoturnServer {
 public:
  explicit CoturnServer(CoturnOptions options = {});
  ~CoturnServer();
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  // Starts turnserver and waits (at most 20 s) until it answers; false with
  // why() when it is not installed, did not start or never answered.
  bool start();
  void stop();
  const std::string& why() const { return why_; }

  int port() const { return port_; }
  io::IpInfo address() const { return io::IpInfo("127.0.0.1", port_); }
  const CoturnOptions& options() const { return options_; }
  // What it wrote to its log so far, for failure messages.
  std::string log() const;

  // The long-term key of a user (RFC 5389 15.4): MD5 of
  // "user:realm:password", which a client hands to the codec as its key.
  std::string longTermKey(const std::string& user, const std::string& password) const;

 private:
  bool startOnce(int port);
  bool answers(int port, int timeoutMs) const;

  CoturnOptions options_;
  zeltest::TempDir dir_{"zel-coturn"};
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace hostedtest
