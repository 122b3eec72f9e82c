#pragma once

// Debian's tinyproxy on 127.0.0.1 for tests of what goes through an HTTP
// CONNECT proxy: a configuration, log and pid file in a folder of its own
// (never /etc), a port free a moment before, ready once it accepts.
// Stopped with the object.
//
//   http_test::TinyproxyServer proxy;
//   if (!proxy.start()) ZEL_SKIP_MISSING() << proxy.why();
//   ... connect through proxy.endpoint() ...

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace http_test {

struct TinyproxyOptions {
  // Basic authentication when both are set.
  std::string user;
  std::string password;
};

class TinyproxyServer {
 public:
  explicit TinyproxyServer(TinyproxyOptions options = {});
  ~TinyproxyServer();
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;

  // Starts tinyproxy and waits (at most 10 s) until it accepts; false with
  // why() when it is not installed, did not start or never accepted.
  bool start();
  // Before start: CONNECT only to these ports; tinyproxy denies the others.
  void allowConnectOnly(std::vector<int> ports) { connectPorts_ = std::move(ports); }
  void stop();
  const std::string& why() const { return why_; }

  int port() const { return port_; }
  // 127.0.0.1:port.
  std::string endpoint() const;
  // What it wrote to its log so far, for failure messages.
  std::string log() const;

 private:
  bool startOnce(const std::string& program, int port);

  TinyproxyOptions options_;
  std::vector<int> connectPorts_;
  zeltest::TempDir dir_{"zel-tinyproxy"};
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

}  // namespace http_test
