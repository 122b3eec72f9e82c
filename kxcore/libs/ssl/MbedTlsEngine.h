#pragma once

// TLS 1.2 client over mbedtls: fixed version, the cipher suites of
// TlsProfile, server name indication, and the certificate decisions handed
// to the trust manager. Log source "SslEngine".

#include <memory>
#include <vector>

#include "plat/SharedPtr.h"
#include "ssl/SslClientCertificate.h"
#include "ssl/SslEngine.h"

namespace ssl {

class CaChain;
class MbedTlsTrustManager;

// The suites offered for a TlsProfile value: 0 "Normal", 1 "High".
const std::vector<int>& tlsProfileSuites(int profile);
// The suites of the TlsProfile parameter in force now.
const std::vector<int>& currentTlsSuites();

// Registers the texts of this library once per process.
void registerSslTexts();

class MbedTlsEngine : public SslEngine {
 public:
  // trustManager: not owned, outlives the engine. host: an endpoint text
  // whose host part is sent as server name and checked by the library;
  // null sends none. clientCert: not owned, may be null; with a key, its
  // certificate and key are presented when the server asks. Raises
  // crypto::MbedTlsException when the library refuses the configuration
  // (a host name over 255 bytes among it).
  MbedTlsEngine(MbedTlsTrustManager* trustManager, const std::vector<int>& suites, const char* host,
                const SslClientCertificate* clientCert = nullptr);
  ~MbedTlsEngine() override;

  bool handshake(rdr::InStream& in, rdr::OutStream& out) override;
  void write(const void* data, int length, rdr::OutStream& out) override;
  void read(rdr::InStream& in, rdr::OutStream& plain) override;
  void closeNotify(rdr::OutStream& out) override;
  const SslCertList& peerCertificates() override;

 private:
  struct Impl;
  // The streams of the running call, restored when it ends.
  class StreamScope;

  static int sendCallback(void* ctx, const unsigned char* buf, size_t len);
  static int recvCallback(void* ctx, unsigned char* buf, size_t len);
  static void debugCallback(void* ctx, int level, const char* file, int line, const char* text);

  std::unique_ptr<Impl> impl_;
  MbedTlsTrustManager* trust_;        // not owned
  plat::SharedPtr<CaChain> caChain_;  // keeps the library's CA list alive
  SslClientCertificate clientCert_;   // the library refers to both
  std::vector<int> suites_;           // zero-terminated; the library refers to it
  SslCertList peerCerts_;
  bool closed_ = false;
  rdr::InStream* in_ = nullptr;    // not owned; set for one call
  rdr::OutStream* out_ = nullptr;  // not owned; set for one call
};

}  // namespace ssl
