#pragma once

// Recently fetched CRLs (by issuer) and OCSP responses (by issuer and
// leaf), each list bounded and most recently used first. An entry lives
// until the earlier of the data's next update and the owner's lifetime.

#include <cstdint>
#include <list>
#include <vector>

#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "ssl/OcspResponse.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslRevocationList.h"

namespace ssl {

class RevocationCache {
 public:
  using Clock = int64_t (*)();

  // Lifetimes in milliseconds; a limit of 0 or less caches nothing. clock:
  // system time, plat::timeNow when null.
  RevocationCache(int maxCrls, int crlLifetimeMs, int maxOcsp, int ocspLifetimeMs,
                  Clock clock = nullptr);
  ~RevocationCache();

  // source: may be null; matched as text.
  plat::SharedPtr<SslRevocationList> findCrl(const SslCertificate& issuer, const char* source);
  // The issuer must be the leaf's issuer (plat::AssertionFail raised).
  plat::SharedPtr<OcspResponse> findOcsp(const SslCertificate& leaf, const SslCertificate& issuer,
                                         const char* source);
  void addCrl(const SslCertificate& issuer, const char* source,
              const plat::SharedPtr<SslRevocationList>& crl);
  // Not cached when the response has no next update for this leaf.
  void addOcsp(const SslCertificate& leaf, const SslCertificate& issuer, const char* source,
               const plat::SharedPtr<OcspResponse>& response);

  int crlCount() const { return int(crls_.size()); }
  int ocspCount() const { return int(ocsp_.size()); }

 private:
  template <typename T>
  struct Entry {
    std::vector<unsigned char> issuerKey;
    std::vector<unsigned char> leafKey;  // empty for CRLs
    plat::String source;
    plat::SharedPtr<T> data;
    int64_t expiry;
  };
  template <typename T>
  using List = std::list<Entry<T>>;

  void dropExpired();
  template <typename T>
  static plat::SharedPtr<T> find(List<T>& list, const std::vector<unsigned char>& issuerKey,
                                 const std::vector<unsigned char>& leafKey, const char* source);
  template <typename T>
  static void insert(List<T>& list, int limit, Entry<T> entry);

  int maxCrls_, crlLifetimeMs_, maxOcsp_, ocspLifetimeMs_;
  Clock clock_;
  List<SslRevocationList> crls_;
  List<OcspResponse> ocsp_;
};

}  // namespace ssl
