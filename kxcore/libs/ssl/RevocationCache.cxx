/*
 * Keeps fetched revocation data in two lists whose entries are matched by certificate digests and
 * source text. A find first purges expired entries, then moves a hit to the front, so the back of
 * a list is its least recently used entry and the one insert evicts. Expiry is fixed once, when an
 * entry is added.
 */
#include "ssl/RevocationCache.h"

#include <algorithm>
#include <cstring>

#include "crypto/Sha.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace ssl {

namespace {

// The key is SHA-256 over the whole certificate, so a renewed certificate with an unchanged name
// gets a key of its own.
std::vector<unsigned char> derDigest(const SslCertificate& cert) {
  crypto::Sha sha(256);
  sha.update(size_t(cert.derCertificate().length), cert.derCertificate().bytes);
  std::vector<unsigned char> digest(32);
  sha.final(digest.data(), digest.size());
  return digest;
}

// Null matches only null; testing for it first also keeps null away from strcmp.
bool sameSource(const plat::String& a, const char* b) {
  if (a.isNull() || !b) return a.isNull() && !b;
  return strcmp(a.get(), b) == 0;
}

bool issuedBy(const SslCertificate& leaf, const SslCertificate& issuer) {
  const DerView& a = leaf.derIssuerName();
  const DerView& b = issuer.derSubjectName();
  return a.length == b.length && memcmp(a.bytes, b.bytes, size_t(a.length)) == 0;
}

}  // namespace

RevocationCache::RevocationCache(int maxCrls, int crlLifetimeMs, int maxOcsp, int ocspLifetimeMs,
                                 Clock clock)
    : maxCrls_(maxCrls),
      crlLifetimeMs_(crlLifetimeMs),
      maxOcsp_(maxOcsp),
      ocspLifetimeMs_(ocspLifetimeMs),
      clock_(clock ? clock : plat::timeNow) {}

RevocationCache::~RevocationCache() = default;

// The lists are ordered by use, not by expiry, so both are walked in full. An entry whose expiry
// equals now is already dropped.
void RevocationCache::dropExpired() {
  const int64_t now = clock_();
  crls_.remove_if([now](const auto& e) { return e.expiry <= now; });
  ocsp_.remove_if([now](const auto& e) { return e.expiry <= now; });
}

template <typename T>
plat::SharedPtr<T> RevocationCache::find(List<T>& list, const std::vector<unsigned char>& issuerKey,
                                         const std::vector<unsigned char>& leafKey,
                                         const char* source) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->issuerKey == issuerKey && it->leafKey == leafKey && sameSource(it->source, source)) {
      // splice relinks the node without copying it, leaving the hit at the front; the shared
      // pointer returned keeps the data alive if the entry is evicted later.
      list.splice(list.begin(), list, it);
      return list.front().data;
    }
  }
  return plat::SharedPtr<T>();
}

template <typename T>
void RevocationCache::insert(List<T>& list, int limit, Entry<T> entry) {
  // Runs before the limit is applied, so replacing an entry in a full list evicts no other one.
  list.remove_if([&](const Entry<T>& e) {
    return e.issuerKey == entry.issuerKey && e.leafKey == entry.leafKey &&
           sameSource(e.source, entry.source.get());
  });
  if (limit <= 0) return;
  while (int(list.size()) >= limit)
    list.pop_back();
  list.push_front(std::move(entry));
}

plat::SharedPtr<SslRevocationList> RevocationCache::findCrl(const SslCertificate& issuer,
                                                            const char* source) {
  dropExpired();
  return find(crls_, derDigest(issuer), {}, source);
}

plat::SharedPtr<OcspResponse> RevocationCache::findOcsp(const SslCertificate& leaf,
                                                        const SslCertificate& issuer,
                                                        const char* source) {
  dropExpired();
  PLAT_ASSERT_RAISE(issuedBy(leaf, issuer));
  return find(ocsp_, derDigest(issuer), derDigest(leaf), source);
}

void RevocationCache::addCrl(const SslCertificate& issuer, const char* source,
                             const plat::SharedPtr<SslRevocationList>& crl) {
  // System time counts 10000 ticks to the millisecond: a lifetime of 60000 ms adds 600000000. The
  // cast comes first so that the product is computed in 64 bits.
  const int64_t expiry = std::min(clock_() + int64_t(crlLifetimeMs_) * 10000, crl->nextUpdate);
  insert(crls_, maxCrls_,
         Entry<SslRevocationList>{derDigest(issuer), {}, plat::String(source), crl, expiry});
}

void RevocationCache::addOcsp(const SslCertificate& leaf, const SslCertificate& issuer,
                              const char* source, const plat::SharedPtr<OcspResponse>& response) {
  const int64_t next = response->nextUpdate(leaf, issuer);
  // Covers the -1 that nextUpdate gives when the answer has none.
  if (next <= 0) return;
  PLAT_ASSERT_RAISE(issuedBy(leaf, issuer));
  const int64_t expiry = std::min(next, clock_() + int64_t(ocspLifetimeMs_) * 10000);
  insert(ocsp_, maxOcsp_,
         Entry<OcspResponse>{derDigest(issuer), derDigest(leaf), plat::String(source), response,
                             expiry});
}

}  // namespace ssl
