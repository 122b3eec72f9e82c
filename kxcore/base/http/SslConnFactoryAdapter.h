#pragma once

// The TLS layer behind the client's seam: an http::SslConnectorFactory made
// from the TLS library's connector factory, and the HTTPS-capable client
// that the service clients use.

#include <memory>

#include "http/HttpClient.h"

namespace ssl {
class SslConnFactory;
class SslCertLookup;
}  // namespace ssl

namespace http {

class NativeHttpClient;

class SslConnFactoryAdapter : public SslConnectorFactory {
 public:
  explicit SslConnFactoryAdapter(std::unique_ptr<ssl::SslConnFactory> factory);
  ~SslConnFactoryAdapter() override;

  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* name) override;
  ssl::SslConnFactory& factory() { return *factory_; }

 private:
  std::unique_ptr<ssl::SslConnFactory> factory_;
};

// A client for "https" URLs that trusts the certificates of lookup (owned;
// null: the system's trusted set) under the public HTTPS verifier.
std::unique_ptr<NativeHttpClient> createHttpsClient(ssl::SslCertLookup* lookup = nullptr);

}  // namespace http
