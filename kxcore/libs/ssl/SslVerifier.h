#pragma once

// Checks, after the library accepted a server's chain, that the chain fits
// the purpose: the leaf names the host that was dialled, and the chain is
// meant for TLS servers. The verifiers hold no state; one process-wide
// instance of each exists.

#include <vector>

#include "ssl/SslCertificate.h"

namespace ssl {

class SslVerifier {
 public:
  // chain: leaf first. endpoint: the peer endpoint text (host, host:N or
  // host::port). Throws SslException.
  virtual void verify(const SslCertList& chain, const char* endpoint) = 0;
  virtual ~SslVerifier();
};

// The host against subjectAltName and the common name. Names compare
// ASCII-case-insensitively, as DNS names do.
class SslHostnameVerifier : public SslVerifier {
 public:
  void verify(const SslCertList& chain, const char* endpoint) override;
  // commonName: the single common name, or null.
  static bool matchesHost(const char* host, const std::vector<AltName>& altNames,
                          const char* commonName);
  static SslHostnameVerifier& instance();
};

// serverAuth in the leaf's extended key usage, digitalSignature or
// keyEncipherment in its key usage, serverAuth in the intermediates'.
class SslPublicUsageVerifier : public SslVerifier {
 public:
  void verify(const SslCertList& chain, const char* endpoint) override;
  static SslPublicUsageVerifier& instance();
};

// Host name, then usage: the default of every HTTPS client.
class SslPublicHttpsVerifier : public SslVerifier {
 public:
  void verify(const SslCertList& chain, const char* endpoint) override;
  static SslPublicHttpsVerifier& instance();
};

// One certificate name pattern (a leading "*" label allowed) against a host.
bool hostNameMatches(const char* host, const char* pattern);

}  // namespace ssl
