#pragma once

// A proxy decision for one target: "direct://", "http://host:port" (an HTTP
// CONNECT proxy) or "socks://host:port" (SOCKS 5), with the credentials to
// present. The decision is made at once; only its delivery goes through a
// callback.

#include <memory>

#include "plat/Exception.h"
#include "plat/String.h"

namespace io {

struct ProxyCredentials {
  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials& other) = default;
  ProxyCredentials& operator=(const ProxyCredentials& other);
  // Wipes the password.
  ~ProxyCredentials();

  plat::String userName;
  plat::String password;
};

class ProxyFetcher;

class ProxyFetcherCallback {
 public:
  virtual ~ProxyFetcherCallback();
  // url and credentials live until the call returns.
  virtual void proxyFetched(ProxyFetcher* fetcher, const char* url,
                            const ProxyCredentials& credentials) = 0;
  virtual void proxyFetchFailed(ProxyFetcher* fetcher, const plat::Exception& e) = 0;
};

class ProxyFetcher {
 public:
  virtual ~ProxyFetcher();
  virtual void fetch(ProxyFetcherCallback* callback) = 0;
};

// A decision known at construction, delivered inside fetch.
class ProxyFetcherSync : public ProxyFetcher {
 public:
  ProxyFetcherSync(const char* url, const ProxyCredentials& credentials);
  // A decision that could not be made: fetch reports the error, so the
  // connection fails instead of going past the proxy.
  explicit ProxyFetcherSync(const plat::Exception& error);

  static std::unique_ptr<ProxyFetcherSync> direct();
  // "socks://%s" of host:port with the default port 1080.
  static std::unique_ptr<ProxyFetcherSync> socks(const char* hostPort,
                                                 const ProxyCredentials& credentials);
  // "http://%s" of host:port with the default port 80.
  static std::unique_ptr<ProxyFetcherSync> http(const char* hostPort,
                                                const ProxyCredentials& credentials);
  // A configured server URL: with a scheme the text unchanged, without one
  // (empty or null included) "direct://" without credentials.
  static std::unique_ptr<ProxyFetcherSync> forUrl(const char* server,
                                                  const ProxyCredentials& credentials);

  void fetch(ProxyFetcherCallback* callback) override;

  const char* url() const { return url_.str(); }
  const ProxyCredentials& credentials() const { return credentials_; }
  // Null unless the decision failed.
  const plat::Exception* error() const { return error_.get(); }

 private:
  plat::String url_;
  ProxyCredentials credentials_;
  std::unique_ptr<plat::Exception> error_;
};

// host:port of an endpoint text, the port defaulted (IPv6 in brackets).
plat::String withDefaultPort(const char* text, int defaultPort);

}  // namespace io
