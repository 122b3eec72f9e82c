#pragma once

// Makes the TLS connectors of HTTPS clients: one trust manager (strict
// profile) over the given trusted set, and one verifier; and the ready
// HTTPS-capable clients built around it.

#include <memory>

#include "http/HttpClient.h"
#include "plat/SharedPtr.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslPrivateKey.h"

namespace http {
class NativeHttpClient;
}

namespace io {
class IoConnector;
}

namespace ssl {

class MbedTlsTrustManager;
class SslCertLookup;
class SslVerifier;

class SslConnFactory : public http::SslConnectorFactory {
 public:
  // lookup: owned; null means an SslCertLookupSystemFile. verifier: not
  // owned, outlives this; null means SslPublicHttpsVerifier::instance().
  explicit SslConnFactory(SslCertLookup* lookup = nullptr, SslVerifier* verifier = nullptr);
  // Over a trust manager someone else keeps: trust is not owned and
  // outlives this; verifier as above.
  SslConnFactory(MbedTlsTrustManager& trust, SslVerifier* verifier);
  ~SslConnFactory() override;

  // Presented by every later connector to a server that asks for a client
  // certificate; each connector holds its own record sharing these. A null
  // key (say, one that needed a pass phrase) presents none.
  void setClientCertificate(SslCertPtr certificate, plat::SharedPtr<SslPrivateKey> key);

  // An SslConnector over inner. host: the URL's host and port as endpoint
  // text, or null when the host is a numeric address.
  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* host) override;

  // A ready HTTPS-capable client trusting lookup (owned; null: the system's
  // trusted set) under the default verifier.
  static std::unique_ptr<http::NativeHttpClient> createDefault(SslCertLookup* lookup = nullptr);

  MbedTlsTrustManager& trustManager() { return *trust_; }
  SslVerifier* verifier() const { return verifier_; }

 private:
  std::unique_ptr<MbedTlsTrustManager> ownTrust_;
  MbedTlsTrustManager* trust_;  // ownTrust_, or not owned
  SslVerifier* verifier_;       // not owned
  SslCertPtr clientCertificate_;
  plat::SharedPtr<SslPrivateKey> clientKey_;
};

// An HTTP client that uses factory for "https" URLs.
std::unique_ptr<http::NativeHttpClient> createHttpClient(
    std::unique_ptr<http::SslConnectorFactory> factory);

}  // namespace ssl
