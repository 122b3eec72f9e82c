#pragma once

// Makes the TLS connectors of HTTPS clients: one trust manager (strict
// profile) over the given trusted set, and one verifier.

#include <memory>

namespace io {
class IoConnector;
}

namespace ssl {

class MbedTlsTrustManager;
class SslCertLookup;
class SslVerifier;

class SslConnFactory {
 public:
  // lookup: owned; null means an SslCertLookupSystemFile. verifier: not
  // owned, outlives this; null means SslPublicHttpsVerifier::instance().
  explicit SslConnFactory(SslCertLookup* lookup = nullptr, SslVerifier* verifier = nullptr);
  virtual ~SslConnFactory();

  // inner: owned by the result. host: the URL's host and port as endpoint
  // text, or null when the host is a numeric address. Caller owns the
  // result, an SslConnector.
  virtual io::IoConnector* makeConnector(io::IoConnector* inner, const char* host);

  MbedTlsTrustManager& trustManager() { return *trust_; }
  SslVerifier* verifier() const { return verifier_; }

 private:
  std::unique_ptr<MbedTlsTrustManager> trust_;
  SslVerifier* verifier_;  // not owned
};

}  // namespace ssl
