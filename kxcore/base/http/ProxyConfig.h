#pragma once

// The process's proxy settings (ProxyServer, ProxyUserName, ProxyPassword,
// ProxyType) and the decision for one target: a configured server URL, or
// with "<system>" the environment and /etc/sysconfig/proxy.

#include <memory>

#include "plat/String.h"

namespace plat {
class Configuration;
class StringParameter;
class BinaryParameter;
class EnumParameter;
}  // namespace plat

namespace io {
class ProxyFetcher;
class ProxyFetcherConnector;
}  // namespace io

namespace http {

class ProxyConfig {
 public:
  virtual ~ProxyConfig();
  virtual void setFlag(bool on) = 0;
  virtual bool flag() const = 0;
  // Newly owned texts, null when unset.
  virtual plat::String getServer() const = 0;
  virtual void setServer(const char* server) = 0;
  virtual plat::String getUserName() const = 0;
  virtual void setUserName(const char* user) = 0;
  virtual plat::String getPassword() const = 0;
  virtual void setPassword(const char* password) = 0;

  // The slot of the process's settings; may hold none.
  static ProxyConfig*& globalConfig();
};

// The settings read from and written to the four parameters of a
// configuration.
class ProxyConfigParam : public ProxyConfig {
 public:
  ProxyConfigParam(int priority, plat::Configuration* config, bool flag);

  void setFlag(bool on) override { flag_ = on; }
  bool flag() const override { return flag_; }
  plat::String getServer() const override;
  void setServer(const char* server) override;
  plat::String getUserName() const override;
  void setUserName(const char* user) override;
  plat::String getPassword() const override;
  void setPassword(const char* password) override;

 private:
  int priority_;
  bool flag_;
  plat::StringParameter* server_;
  plat::StringParameter* user_;
  plat::BinaryParameter* password_;
  plat::EnumParameter* type_;
};

// The decision for a target (never null). A setting that cannot be used
// gives a fetcher that reports the error.
std::unique_ptr<io::ProxyFetcher> makeProxyFetcher(ProxyConfig* config, const char* host, int port);
// The same for the host and port of a URL (80 http, 443 https, 1080
// socks/socks5).
std::unique_ptr<io::ProxyFetcher> makeProxyFetcherForUrl(ProxyConfig* config, const char* url);
// The proxy-aware connector for a target, on the decision of config.
std::unique_ptr<io::ProxyFetcherConnector> makeProxyConnector(ProxyConfig* config, const char* host,
                                                              int port);

}  // namespace http
