#pragma once

// Chain trust over mbedtls. The trusted certificates of the owned lookup
// are parsed once into a library chain (again whenever the lookup's set
// changes); the TLS engine hands that chain to the library and the library
// verifies against it, calling verifyCallback for every certificate of the
// chain it built. The callback records that chain, logs the reasons of a
// failure and re-judges validity against the time in force.

#include <memory>

#include "plat/SharedPtr.h"
#include "ssl/SslCertLookup.h"
#include "ssl/SslTrustManager.h"
#include "ssl/VerifyTimeOverride.h"

struct mbedtls_x509_crt;
struct mbedtls_x509_crt_profile;

namespace ssl {

// The trusted set as one library chain; engines keep a reference for the
// length of their session, so a reload never pulls it from under them.
class CaChain {
 public:
  CaChain();
  ~CaChain();
  CaChain(const CaChain&) = delete;
  CaChain& operator=(const CaChain&) = delete;
  // Certificates that do not parse are skipped and counted.
  void add(const SslCertificate& cert);
  // Null when nothing was added.
  mbedtls_x509_crt* crt() const { return count_ ? crt_.get() : nullptr; }
  int count() const { return count_; }

 private:
  struct CrtDeleter {
    void operator()(mbedtls_x509_crt* crt) const;
  };
  std::unique_ptr<mbedtls_x509_crt, CrtDeleter> crt_;
  int count_ = 0;
};

class MbedTlsTrustManager : public SslTrustManager {
 public:
  // lookup: owned.
  explicit MbedTlsTrustManager(SslCertLookup* lookup);
  ~MbedTlsTrustManager() override;

  SslCertList verifyChain(const SslCertPtr& leaf, const SslCertList* intermediates,
                          int64_t systemTime) override;

  // 1: the strict profile; 0: the legacy one (SHA-1, RSA from 1024 bits,
  // any curve).
  int strict = 1;
  const mbedtls_x509_crt_profile* profile() const;

  // The trusted set as a library chain, made again when the lookup's set
  // changed. A failing lookup is logged and gives an empty chain, so
  // verification fails.
  plat::SharedPtr<CaChain> caChain();

  // The library's per-certificate callback; ctx is the trust manager.
  static int verifyCallback(void* ctx, mbedtls_x509_crt* crt, int depth, uint32_t* flags);

  // The captured chain, completed from the lookup (at most 8 certificates);
  // the captured state is reset.
  SslCertList takeChain();

  // Validity is judged against this time while it is set; null: the clock.
  void setVerifyTime(const VerifyTimeOverride* time) { verifyTime_ = time; }

  SslCertLookup* lookup() const { return lookup_.get(); }

 private:
  int onCertificate(mbedtls_x509_crt* crt, int depth, uint32_t* flags);

  std::unique_ptr<SslCertLookup> lookup_;
  plat::SharedPtr<CaChain> caChain_;
  unsigned caGeneration_ = 0;
  SslCertList captured_;
  int capturedDepth_ = -1;
  const VerifyTimeOverride* verifyTime_ = nullptr;  // not owned; set for one verification
};

// The OcspNonce parameter, read at each call.
enum OcspNonceMode { kOcspNonceNone = 0, kOcspNonceRequest = 1, kOcspNonceRequire = 2 };
int ocspNonceMode();

// Throws the SslException for the library's verification flags.
[[noreturn]] void raiseVerifyError(uint32_t flags, const SslCertList& chain);

}  // namespace ssl
