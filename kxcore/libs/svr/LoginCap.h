#pragma once

// The connections of each host that have not finished authenticating,
// bounded: a host holding the bound of them is refused more until one of
// them authenticates or goes. Its authenticated viewers never count. All
// loopback addresses count as one host and IPv6 hosts are grouped by their
// /64 prefix, as the blacklist groups them, so the bound stays above what a
// classroom through one tunnel needs. A host that reaches the bound is
// logged once, and once more with the number refused when it falls back
// below. Event-loop thread only.

#include <map>
#include <string>

namespace plat {
class LogSrc;
}

namespace svr {

class LoginCap {
 public:
  static constexpr int kDefaultMaxPerHost = 128;

  // log: not owned; outlives this.
  explicit LoginCap(plat::LogSrc& log, int maxPerHost = kDefaultMaxPerHost);
  LoginCap(const LoginCap&) = delete;
  LoginCap& operator=(const LoginCap&) = delete;

  // True: host's new connection counts from now and is to be released
  // exactly once. False: the host holds the bound, refuse the connection.
  bool admit(const char* host);
  // The connection authenticated or went.
  void release(const char* host);
  // Connections of host still to authenticate.
  int pending(const char* host) const;
  // Hosts with any.
  size_t hosts() const { return hosts_.size(); }

 private:
  struct Host {
    int pending = 0;
    unsigned refused = 0;  // since it reached the bound
  };

  plat::LogSrc& log_;  // not owned
  int max_;
  std::map<std::string, Host> hosts_;  // by the grouped host text
};

}  // namespace svr
