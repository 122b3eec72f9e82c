/*
 * Makes the sign-on offers and the objects that answer them, and fetches the key that tokens are
 * checked with. writeOffer starts the key fetch if needed and sends a fresh nonce; create later
 * takes that nonce back from the offer data and hands it to a new SAuthCloud. The fetch reports
 * through parameterValue or parameterFailed, and all attempts share the one validator that
 * setSigningKey builds.
 */
#include "cloudAuth/server/SAuthCloudFactory.h"

#include "cloudAuth/server/SAuthCloud.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/OutStream.h"

namespace cloudAuth {

namespace {

plat::LogSrc vlog("SAuthCloud");

}  // namespace

SAuthCloudFactory::SAuthCloudFactory(kxauth::SAuthFactoryMgr* mgr, AudienceSource audience)
    : kxauth::SAuthFactory(mgr, kMethod), audience_(std::move(audience)) {}

SAuthCloudFactory::~SAuthCloudFactory() = default;

void SAuthCloudFactory::fetchSigningKey() {
  // Must come before hosted_ is overwritten below, since the failed fetch was given a raw pointer
  // to the configuration that hosted_ keeps alive.
  failedFetch_.reset();
  if (validator_ || keyFetch_) return;
  HostedAccess access = access_ ? access_() : HostedAccess();
  if (!access.config || !access.attempts) {
    vlog.error("No hosted config/client available, cannot fetch signing key");
    return;
  }
  // The fetch gets only a raw pointer to the configuration; this shared reference keeps it alive
  // meanwhile.
  hosted_ = access;
  hosted::HostedBootstrapInfoCallback* callback = this;
  keyFetch_ = std::make_unique<hosted::HostedBootstrapInfo>(hosted_.config.get(), hosted_.attempts,
                                                            callback, kKeyParameter);
  keyFetch_->refetch(nullptr, 0);
}

void SAuthCloudFactory::parameterValue(const char* value) {
  // The fetch stays: a later value replaces the key again.
  setSigningKey(value);
}

void SAuthCloudFactory::parameterFailed(const hosted::HostedException& error) {
  vlog.error("Failed to fetch sso-metadata-public-key: %s", error.message());
  // Moving the fetch out also empties keyFetch_, so the next offer starts a new one if there is
  // still no key.
  failedFetch_ = std::move(keyFetch_);
}

bool SAuthCloudFactory::writeOffer(uint32_t, kxauth::SConn*, rdr::OutStream& os) {
  fetchSigningKey();
  unsigned char bytes[32];
  {
    crypto::RandomStream random;
    random.readBytes(bytes, sizeof bytes);
  }
  char* encoded = plat::base64Encode(int(sizeof bytes), bytes, true);
  plat::String nonce = plat::String::adopt(encoded);
  // 32 bytes encode to 44 characters, the last one '='; cutting it leaves the 43 that the offer
  // announces.
  char* end = nonce.buf() + nonce.length();
  while (end > nonce.buf() && end[-1] == '=')
    *--end = 0;
  PLAT_ASSERT(nonce.length() == kNonceLength);
  vlog.debug("Sending unique serverNonce: %s", nonce.get());
  os.writeU8(uint8_t(kNonceLength));
  os.writeBytes(nonce.get(), kNonceLength);
  return true;
}

kxauth::SAuth* SAuthCloudFactory::create(uint32_t, kxauth::SConn* conn, int dataLength,
                                         const uint8_t* data) {
  // The engine hands back what writeOffer wrote for this connection.
  if (!data || dataLength != kNonceLength + 1 || data[0] != kNonceLength) {
    vlog.error("createSAuth called with no pending nonce for connection");
    throw plat::Exception("createSAuth called with no pending nonce for connection");
  }
  plat::String nonce(reinterpret_cast<const char*>(data + 1), kNonceLength);
  plat::String audience = audience_ ? audience_() : plat::String();
  return new SAuthCloud(conn, nonce.get(), audience.get(), this);
}

void SAuthCloudFactory::setSigningKey(const char* pem) {
  if (!pem || !*pem) {
    vlog.error("Bootstrap returned empty sso-metadata-public-key");
    return;
  }
  try {
    crypto::RsaPublicKey key;
    key.readPem(pem);
    // Reached only if the PEM text could be read; an exception before the assignment leaves the
    // current validator in place.
    validator_ = std::make_unique<CapsTokenValidator>(key);
  } catch (plat::Exception& e) {
    vlog.error("Failed to create CapsTokenValidator from bootstrap: %s", e.message());
  }
}

}  // namespace cloudAuth
