/*
 * Decodes a bootstrap document, fills the configuration from its signed map and checks the
 * signature, all in the constructor, so a failure leaves no object behind. verifySignature takes
 * the certificates and algorithm name from the parameters inside the signed map, then checks in
 * turn the chain, the URL's host and the signature over the received bytes. An unsigned document
 * passes only if the caller allows it, and isSigned records which case applied. The start of
 * validity is not enforced here: callers ask isValidNow. Sums and products of times saturate
 * instead of wrapping.
 */
#include "hosted/BootstrapConfig.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "crypto/RsaPublicKey.h"
#include "hosted/Bed.h"
#include "hosted/HostedException.h"
#include "io/EndpointUri.h"
#include "io/endpointName.h"
#include "plat/EndOfStream.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/SslTrustManager.h"
#include "ssl/SslVerifier.h"

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapConfig");

constexpr int64_t kValidFromSlack = plat::kTimeHour;
constexpr const char* kAlgorithm = "zel/rsapss-sha256";

// Overflow needs two nonzero operands, so their signs tell which limit was passed: 10^12 * 10^7 is
// beyond the 64-bit maximum of about 9.2 * 10^18 and yields that maximum.
int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
}

HostedException bootstrapError(const char* detail) {
  return HostedException(kServiceBootstrap, "GeneralError", detail);
}

}  // namespace

// A sum overflows only when both operands have the same sign, so the sign of b is enough to choose
// the limit.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

BootstrapConfig::BootstrapConfig(const void* bytes, int len, ssl::SslTrustManager* trustManager,
                                 const char* url, bool mustBeSigned, SystemClock clock) {
  try {
    BedDecoder decoder(bytes, len);
    BedPtr doc = decodeBedBody(decoder, nullptr, true);
    const BedMap& top = doc->asMap();
    const BedMap& signedData = top.get("any/signed-data").asMap();
    // The content first: its errors are reported even when the signature
    // would fail as well.
    parseContent(signedData);

    auto sig = top.find("any/signed-data-signature");
    const BedOpaque* signature = sig == top.end() ? nullptr : &sig->value->asOpaque();
    // A missing signature and an empty one both count as unsigned.
    if (!signature || signature->length() == 0) {
      isSigned = false;
      if (mustBeSigned) throw plat::Exception("Unable to find signature for Bootstrap");
      return;
    }
    isSigned = true;
    verifySignature(bytes, len, signedData, signature->data(), signature->length(), trustManager,
                    url, (clock ? clock : plat::timeNow)());
  } catch (const HostedException&) {
    // Keeps the code and detail of errors raised through bootstrapError; the last handler would
    // wrap them again. The handlers run from the specific to the general.
    throw;
  } catch (const BedException& e) {
    throw HostedException(kServiceBootstrap, "BED", e.message());
  } catch (const rdr::EndOfStream& e) {
    throw HostedException(kServiceBootstrap, "BED", e.message());
  } catch (const plat::Exception& e) {
    throw bootstrapError(e.message());
  }
}

void BootstrapConfig::parseContent(const BedMap& signedData) {
  for (const BedPtr& p : signedData.getSeq("any/parameters")) {
    const BedMap& entry = p->asMap();
    const BedString& name = entry.get("any/name").asString();
    const BedString& value = entry.get("any/value").asString();
    // A repeated name keeps its last value here, whereas getParameter returns the first.
    parameters[std::string(name.value(), size_t(name.length()))] =
        std::string(value.value(), size_t(value.length()));
  }
  validFrom = signedData.get("any/valid-from").asTime().value();

  bootstrapUris.clear();
  for (const BedPtr& p : signedData.get("btp/bootstrap-uris").asSeq()) {
    bootstrapUris.emplace_back(p->asString().value());
    // Plain http is accepted for these URIs, but not for the discovery URI below.
    validateBootstrapUri(bootstrapUris.back().str(), true);
  }

  int64_t count = signedData.get("btp/config-count").asInt().value();
  if (count < 1) throw plat::Exception("Invalid \"btp/config-count\", must be >= 1");
  // Held at the 32-bit range rather than wrapped to a small or negative count.
  configCount = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));

  discoveryUris.clear();
  const char* discovery = signedData.get("btp/initial-discovery-uri").asString().value();
  // An empty string means no discovery URI and leaves the list empty.
  if (*discovery) {
    validateBootstrapUri(discovery, false);
    discoveryUris.emplace_back(discovery);
  }

  maxAge = saturatingMul(signedData.get("btp/max-age-secs").asInt().value(), plat::kTimeSecond);
  // Clamped before narrowing: -5 becomes 0 and 5000000000 becomes 2147483647.
  int64_t backoff = signedData.get("btp/max-backoff-secs").asInt().value();
  maxBackoffSecs = int32_t(
      std::clamp<int64_t>(backoff, 0, std::numeric_limits<int32_t>::max()));

  // These three are optional: a missing parameter leaves a null string and raises nothing.
  analyticsApiKey = getParameter(signedData, "connect/analytics/countly-api-key");
  analyticsUri = getParameter(signedData, "connect/analytics/countly-uri");
  analyticsSalt = getParameter(signedData, "connect/analytics/countly-salt");
}

void BootstrapConfig::verifySignature(const void* bytes, int len, const BedMap& signedData,
                                      const unsigned char* signature, int sigLen,
                                      ssl::SslTrustManager* trustManager, const char* url,
                                      int64_t now) {
  if (!trustManager || !url) throw plat::Exception("Bootstrap signature unverifiable");

  plat::String pem = getParameter(signedData, "certificates");
  ssl::SslCertList certs;
  if (pem.get()) certs = ssl::readPemCertificates(pem.length(), pem.str());
  if (certs.empty()) throw bootstrapError("Package has no issuing certificate");
  // The first certificate is the signer's and the rest only help to build the chain. The check
  // above ensures there is a first one to skip.
  ssl::SslCertList intermediates(certs.begin() + 1, certs.end());

  ssl::SslCertList chain;
  try {
    chain = trustManager->verifyChain(certs.front(), &intermediates, now);
  } catch (const plat::Exception& e) {
    vlog.debug("Bootstrap not issued by HostedConfig: %s", e.message());
    // The caller gets a fixed message; the cause goes to the debug log only.
    throw bootstrapError("Untrusted Bootstrap certificate");
  }

  try {
    io::EndpointUri uri;
    uri.parse(url);
    // The signer's certificate must match the host the document came from, even over plain http.
    // Otherwise a document signed for one host would be accepted from another.
    ssl::SslPublicHttpsVerifier::instance().verify(chain, uri.host.str());
  } catch (const plat::Exception& e) {
    vlog.debug("Bootstrap not valid for URL: %s", e.message());
    throw bootstrapError("Bootstrap certificate not valid for URL");
  }

  std::unique_ptr<crypto::RsaPublicKey> key(certs.front()->rsaPublicKey());
  // The signature covers the encoded bytes as received, so the value is located in the original
  // buffer instead of being encoded again from the decoded map.
  auto content = findBedValueBytes(bytes, len, "any/signed-data");

  plat::String algorithm = getParameter(signedData, "algorithm");
  // A missing algorithm is refused like an unknown one; letter case does not matter.
  if (!algorithm.get() || strcasecmp(algorithm.str(), kAlgorithm) != 0)
    throw plat::Exception("Signed with unsupported algorithm");

  try {
    key->verifyPss(sigLen, signature, content.second, content.first, 256, true);
  } catch (const plat::Exception&) {
    throw plat::Exception("Invalid signature");
  }
}

// Returns the first match, or a null string when there is none, which lets callers tell absent
// from empty.
plat::String BootstrapConfig::getParameter(const BedMap& signedData, const char* name) {
  for (const BedPtr& p : signedData.getSeq("any/parameters")) {
    const BedMap& entry = p->asMap();
    const BedString& n = entry.get("any/name").asString();
    // Compares length and bytes, so a name with an embedded null cannot match by its prefix.
    if (size_t(n.length()) == strlen(name) && memcmp(n.value(), name, strlen(name)) == 0) {
      const BedString& v = entry.get("any/value").asString();
      return plat::String(v.value(), v.length());
    }
  }
  return plat::String();
}

void BootstrapConfig::validateBootstrapUri(const char* uri, bool allowHttp) {
  io::EndpointUri parsed;
  parsed.parse(uri);
  if (parsed.query.length() || parsed.fragment.length())
    throw plat::Exception(plat::kFmt, "Invalid URI query: %s", uri);
  // A URI without a scheme is treated as having an empty one and fails the check below.
  const char* scheme = parsed.scheme.get() ? parsed.scheme.str() : "";
  bool https = strcmp(scheme, "https") == 0;
  if (!https && !(allowHttp && strcmp(scheme, "http") == 0))
    throw plat::Exception(plat::kFmt, "Invalid URI scheme: %s", uri);
  plat::String host;
  int port = 0;
  // The host and port are dropped; the call matters only for the exception it may raise on a bad
  // endpoint.
  io::parseEndpoint(parsed.host.str(), host, &port, https ? 443 : 80, 0);
}

bool BootstrapConfig::isValidNow(SystemClock clock) const {
  // Allows for a local clock up to an hour behind: at 11:45 a document valid from 12:30 passes, as
  // 12:45 is later, while one valid from 13:00 does not.
  return validFrom <= saturatingAdd((clock ? clock : plat::timeNow)(), kValidFromSlack);
}

}  // namespace hosted
