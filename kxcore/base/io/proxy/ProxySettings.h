#pragma once

// The "<system>" proxy lookup: the environment (http_proxy, https_proxy,
// SOCKS_SERVER, SOCKS_VERSION, no_proxy, ALL_PROXY, each in either case),
// then /etc/sysconfig/proxy, then "direct://". Nothing escapes: a bad value
// is logged and counts as no proxy from its source. Log lines never show a
// user name or password.

#include <map>
#include <memory>
#include <string>

#include "io/proxy/ProxyFetcher.h"

namespace io {

class ProxySettings {
 public:
  enum Kind { kHttp = 0, kHttps = 1, kSocks = 2, kSocksVersion = 3, kBypass = 4 };

  ProxySettings(const char* host, int port) : host_(host ? host : ""), port_(port) {}

  void set(Kind kind, const char* value) { values_[kind] = value; }
  const char* get(Kind kind) const;

  // Fills the map from the environment.
  void fromEnvironment();
  // Fills the map from a sysconfig file; false when the file is missing,
  // unreadable or turned off (PROXY_ENABLED="no").
  bool fromSysconfig(const char* path);

  // The decision of this source, or null when it names no proxy.
  std::unique_ptr<ProxyFetcherSync> choose(const ProxyCredentials& credentials) const;
  bool inBypassList() const;
  // host:port of the proxy of one kind, or empty; its URL's user name and
  // password when it carries them.
  std::string getProxy(Kind kind, const char* scheme, const char* alternative, plat::String& user,
                       plat::String& password) const;

 private:
  std::string host_;
  int port_;
  std::map<int, std::string> values_;
};

// The "<system>" lookup for one target.
std::unique_ptr<ProxyFetcherSync> fetchSystemProxy(const char* host, int port,
                                                   const ProxyCredentials& credentials);

}  // namespace io
