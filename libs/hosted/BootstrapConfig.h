#pragma once

// The bootstrap document: the list of bootstrap servers, the Discovery
// address, how long the document may be kept and named parameters for other
// services. Its content may be signed with the key of a certificate trusted
// for the host the document came from; the signature covers the content's
// bytes exactly as received, never a re-encoding.

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "plat/String.h"

namespace ssl {
class SslTrustManager;
}

namespace hosted {

class BedMap;

// The present system time (100-ns units since 1601); tests pass their own.
using SystemClock = int64_t (*)();

// a + b, held at the int64_t range instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b);

// A plain copyable record; every failure of the constructor is a
// HostedException of the Bootstrap service, and no half-built record exists.
struct BootstrapConfig {
  // bytes: the encoded document. trustManager (not owned) and url may be
  // null; a signed document then cannot be verified and is refused.
  // mustBeSigned refuses a document without signature. The clock gives the
  // time the certificates are checked at.
  BootstrapConfig(const void* bytes, int len, ssl::SslTrustManager* trustManager,
                  const char* url, bool mustBeSigned, SystemClock clock = nullptr);

  // The first entry's value of the named parameter, or a null text.
  static plat::String getParameter(const BedMap& signedData, const char* name);
  // Refuses a URI with a query or fragment, another scheme than https (or
  // http when allowed), or a host part that is no endpoint.
  static void validateBootstrapUri(const char* uri, bool allowHttp);

  // validFrom is at most an hour ahead of the clock's time.
  bool isValidNow(SystemClock clock = nullptr) const;

  int32_t configCount = 0;
  std::vector<plat::String> bootstrapUris;
  // The initial Discovery URI when it is not empty.
  std::vector<plat::String> discoveryUris;
  plat::String analyticsApiKey;  // each null when absent
  plat::String analyticsUri;
  plat::String analyticsSalt;
  int64_t validFrom = 0;
  // 100-ns units; held at the int64_t range for huge "btp/max-age-secs".
  int64_t maxAge = 0;
  int32_t maxBackoffSecs = 0;
  // Byte-wise name order; a repeated name keeps its last value.
  std::map<std::string, std::string> parameters;
  // A signature was present and verified.
  bool isSigned = false;

 private:
  void parseContent(const BedMap& signedData);
  void verifySignature(const void* bytes, int len, const BedMap& signedData,
                       const unsigned char* signature, int sigLen,
                       ssl::SslTrustManager* trustManager, const char* url, int64_t now);
};

}  // namespace hosted
