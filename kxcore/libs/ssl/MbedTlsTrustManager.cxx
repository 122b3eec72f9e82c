/*
 * Builds and verifies certificate chains against the certificates supplied by a lookup. The
 * library walks a chain and calls back for each certificate; the callback collects a copy and
 * replaces the library's date verdict with one for the time in force. takeChain() then hands over
 * the collected certificates, extended towards the root, and raiseVerifyError() turns the flags
 * into one exception. captured_, capturedDepth_ and verifyTime_ carry state between these steps,
 * so an object can run only one verification at a time.
 */
#include "ssl/MbedTlsTrustManager.h"

#include <mbedtls/x509_crt.h>

#include <cstring>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "ssl/MbedTlsCertificate.h"
#include "ssl/MbedTlsEngine.h"
#include "ssl/MbedTlsProfile.h"
#include "ssl/SslException.h"
#include "ssl/X509Readers.h"

namespace ssl {

namespace {

plat::LogSrc vlog("MbedTlsTrustManager");

// The comma expression runs registerSslTexts() during static initialization; the 0 only gives the
// constant a value.
const int kTextsRegistered = (registerSslTexts(), 0);

// Read by the OCSP request and response checks.
const char* const kNonceModes[] = {"None", "Request", "Require", nullptr};
plat::EnumParameter ocspNonce("OcspNonce", plat::LocKey("ssl_param_ocspnonce"), "None",
                              kNonceModes);

// Bounds both loops that climb by issuer name. Two certificates that name each other as issuer
// would otherwise alternate without end.
constexpr int kMaxChain = 8;

void logException(const char* format, const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.status(format, full);
}

}  // namespace

SslTrustManager::~SslTrustManager() = default;

int ocspNonceMode() {
  return ocspNonce.getValue();
}

// The epoch constant is in clock units and is reduced to seconds before the subtraction, so five
// seconds after the Unix epoch gives 5.
int64_t VerifyTimeOverride::unixSeconds() const {
  return systemTimeSeconds(systemTime_) - plat::kTimeUnixEpoch / plat::kTimeSecond;
}

void CaChain::CrtDeleter::operator()(mbedtls_x509_crt* crt) const {
  mbedtls_x509_crt_free(crt);
  delete crt;
}

CaChain::CaChain() : crt_(new mbedtls_x509_crt) {
  mbedtls_x509_crt_init(crt_.get());
}

CaChain::~CaChain() = default;

// The parser appends to the linked list, so certificates stay in the order they were added;
// verifyChain() relies on this to have the leaf first. One that fails to parse is logged, skipped
// and not counted.
void CaChain::add(const SslCertificate& cert) {
  const DerView& der = cert.derCertificate();
  int ret = mbedtls_x509_crt_parse_der(crt_.get(), der.bytes, size_t(der.length));
  if (ret != 0) {
    logException("ssl error: %s", makeSslException(SslException::kInvalidCertificate, ret));
    return;
  }
  count_++;
}

MbedTlsTrustManager::MbedTlsTrustManager(SslCertLookup* lookup) : lookup_(lookup) {
  (void)kTextsRegistered;
}

MbedTlsTrustManager::~MbedTlsTrustManager() = default;

const mbedtls_x509_crt_profile* MbedTlsTrustManager::profile() const {
  return strict ? &kStrictProfile : &kLegacyProfile;
}

// Returns the parsed trusted certificates, parsing them again only when the lookup's generation
// has changed. On an exception the result is an empty chain, so nothing is trusted rather than
// something outdated.
plat::SharedPtr<CaChain> MbedTlsTrustManager::caChain() {
  try {
    SslCertList certs = lookup_->certificates();
    if (!caChain_ || lookup_->generation() != caGeneration_) {
      plat::SharedPtr<CaChain> chain(new CaChain);
      for (const SslCertPtr& cert : certs)
        chain->add(*cert);
      // A finished chain replaces the old one as a whole; a verification still holding the old
      // pointer is not disturbed.
      caChain_ = chain;
      caGeneration_ = lookup_->generation();
    }
  } catch (plat::Exception& e) {
    logException("ssl error: %s", e);
    caChain_.reset(new CaChain);
    // Whatever the lookup holds next time is parsed afresh.
    caGeneration_ = lookup_->generation() - 1;
  }
  return caChain_;
}

int MbedTlsTrustManager::verifyCallback(void* ctx, mbedtls_x509_crt* crt, int depth,
                                        uint32_t* flags) {
  return static_cast<MbedTlsTrustManager*>(ctx)->onCertificate(crt, depth, flags);
}

// The library calls from the trusted end down to the leaf at depth 0. Depths 2, 1, 0 are each
// inserted in front, which leaves captured_ as leaf, intermediate, root. The verdict travels in
// flags alone: a nonzero return would abort the verification instead of marking the certificate.
int MbedTlsTrustManager::onCertificate(mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  try {
    if (!captured_.empty()) {
      const DerView& top = captured_.back()->derCertificate();
      if (size_t(top.length) == crt->raw.len && memcmp(top.bytes, crt->raw.p, crt->raw.len) == 0)
        return 0;
    }
    SslCertPtr cert(new MbedTlsCertificate(int(crt->raw.len), crt->raw.p));
    if (capturedDepth_ == -1 || capturedDepth_ == depth + 1)
      captured_.insert(captured_.begin(), cert);
    capturedDepth_ = depth;

    // The library judged validity by its own clock; judge it again by the
    // time in force.
    *flags &= ~uint32_t(MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
    const int64_t now = verifyTime_ ? verifyTime_->systemTime() : plat::timeNow();
    try {
      // Any kind other than kExpired is recorded as not yet valid.
      cert->checkValidityAt(now);
    } catch (SslException& e) {
      *flags |= e.kind() == SslException::kExpired ? MBEDTLS_X509_BADCERT_EXPIRED
                                                   : MBEDTLS_X509_BADCERT_FUTURE;
    }

    if (*flags != 0 && vlog.admits(100)) {
      vlog.debug("Certificate validation failed for certificate:");
      vlog.debug("   Subject = %s", cert->subjectName.str());
      vlog.debug("   Issuer  = %s", cert->issuerName.str());
      char info[256];
      // The library writes one line of text per flag. If they don't fit it returns a negative
      // value, and the details are left out of the log.
      int n = mbedtls_x509_crt_verify_info(info, sizeof(info), "", *flags);
      if (n < 0) info[0] = '\0';
      char* line = info;
      while (line && *line) {
        char* next = strchr(line, '\n');
        if (next) *next++ = '\0';
        if (*line) vlog.debug("   %s", line);
        line = next;
      }
    }
  } catch (plat::Exception& e) {
    // A certificate we cannot represent cannot be trusted.
    logException("ssl error: %s", e);
    *flags |= MBEDTLS_X509_BADCERT_OTHER;
  }
  return 0;
}

// Empties the captured state, so the next verification starts afresh, then adds issuers from the
// lookup until a self-signed certificate, the length limit or an unknown issuer. A failing lookup
// is logged and the chain found so far is returned.
SslCertList MbedTlsTrustManager::takeChain() {
  SslCertList chain;
  chain.swap(captured_);
  capturedDepth_ = -1;
  try {
    while (!chain.empty() && chain.size() < size_t(kMaxChain) && !chain.back()->isSelfSigned()) {
      const DerView& issuer = chain.back()->derIssuerName();
      SslCertPtr next = lookup_->lookup(issuer.bytes, issuer.length);
      if (!next) break;
      chain.push_back(next);
    }
  } catch (plat::Exception& e) {
    logException("ssl error: %s", e);
  }
  return chain;
}

// Verifies leaf at systemTime and returns the chain, leaf first, or throws. The intermediates may
// come in any order and may include unrelated ones, since each step picks the first whose subject
// equals the last issuer.
SslCertList MbedTlsTrustManager::verifyChain(const SslCertPtr& leaf,
                                             const SslCertList* intermediates, int64_t systemTime) {
  PLAT_ASSERT_RAISE(leaf);
  CaChain chain;
  const SslCertificate* last = leaf.get();
  chain.add(*leaf);
  while (intermediates && !last->isSelfSigned() && chain.count() < kMaxChain) {
    const SslCertificate* parent = nullptr;
    for (const SslCertPtr& c : *intermediates) {
      const DerView& subject = c->derSubjectName();
      const DerView& issuer = last->derIssuerName();
      if (subject.length == issuer.length &&
          memcmp(subject.bytes, issuer.bytes, size_t(issuer.length)) == 0) {
        parent = c.get();
        break;
      }
    }
    if (!parent || parent == last) break;
    chain.add(*parent);
    last = parent;
  }
  if (!chain.crt()) throw SslException(SslException::kInvalidCertificate);

  captured_.clear();
  capturedDepth_ = -1;
  plat::SharedPtr<CaChain> trusted = caChain();
  VerifyTimeOverride at(systemTime);
  // The override lives on this stack frame, so the earlier pointer has to be put back before
  // returning; this also keeps an outer override in force.
  const VerifyTimeOverride* previous = verifyTime_;
  verifyTime_ = &at;
  uint32_t flags = 0;
  // The two null arguments mean that neither revocation nor the host name is checked here.
  int ret = mbedtls_x509_crt_verify_with_profile(chain.crt(), trusted->crt(), nullptr, profile(),
                                                 nullptr, &flags, verifyCallback, this);
  verifyTime_ = previous;
  if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
    SslCertList captured = takeChain();
    // Throws in every case, so the code below sees only success or errors other than a failed
    // verification.
    raiseVerifyError(flags, captured);
  }
  if (ret != 0) {
    captured_.clear();
    capturedDepth_ = -1;
    throw makeSslException(SslException::kInvalidCertificate, ret);
  }
  return takeChain();
}

// flags combines the problems of the whole chain, and the first match decides. An expired
// certificate from an unknown issuer has both bits set and is reported as kExpired.
void raiseVerifyError(uint32_t flags, const SslCertList& chain) {
  if (flags & MBEDTLS_X509_BADCERT_FUTURE) throw SslException(SslException::kNotYetValid);
  if (flags & MBEDTLS_X509_BADCERT_EXPIRED) throw SslException(SslException::kExpired);
  if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) {
    // The top of the chain tells an untrusted root from a chain whose issuer could not be found.
    if (!chain.empty() && chain.back()->isSelfSigned())
      throw SslException(SslException::kSelfSignedNotTrusted);
    throw SslException(SslException::kUnknownIssuer);
  }
  if (flags & (MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE |
               MBEDTLS_X509_BADCERT_NS_CERT_TYPE))
    throw SslException(SslException::kUsage);
  if (flags &
      (MBEDTLS_X509_BADCERT_BAD_MD | MBEDTLS_X509_BADCERT_BAD_PK | MBEDTLS_X509_BADCERT_BAD_KEY))
    throw SslException(SslException::kWeakSignature);
  throw SslException(SslException::kInvalidCertificate);
}

}  // namespace ssl
