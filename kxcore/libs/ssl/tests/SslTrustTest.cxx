// Chain trust at a given time, the flag mapping, the profiles, and the
// revocation cache.

#include <gtest/gtest.h>
#include <mbedtls/x509.h>

#include <string>
#include <vector>

#include "SslTestUtil.h"
#include "plat/BuiltInResource.h"
#include "plat/StringList.h"
#include "plat/Time.h"
#include "ssl/OcspResponse.h"
#include "ssl/RevocationCache.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/SslException.h"
#include "ssl/SslRevocationList.h"

namespace {

using ssl_test::cert;
using ssl_test::LogCapture;

std::vector<std::string> subjects(const ssl::SslCertList& list) {
  std::vector<std::string> out;
  for (const auto& c : list)
    out.push_back(c->subjectName.str());
  return out;
}

// The leaf comes first and the trusted root is part of the result. Both ways of completing the
// chain must give this same list.
const std::vector<std::string> kFullChain = {"CN=localhost", "CN=Zel Test Intermediate,O=Zel Test",
                                             "CN=Zel Test Root,O=Zel Test"};

// -1: verified.
int verifyKind(ssl::SslTrustManager& trust, const char* leaf, const ssl::SslCertList* mids,
               int64_t at, ssl::SslCertList* chain = nullptr) {
  try {
    ssl::SslCertList result = trust.verifyChain(cert(leaf), mids, at);
    // The caller's list is written after success alone; when verification throws, it keeps what it
    // held.
    if (chain) *chain = result;
    return -1;
  } catch (ssl::SslException& e) {
    return e.kind();
  }
}

// Runs one table of leaf, offered intermediates, time and strictness against the kind that must
// come back. Here 1 is not yet valid, 2 expired, 3 issuer not found, 4 an untrusted self-signed
// end of the chain, and 7 a refused signature algorithm.
TEST(SslTrust, ChainsAreVerifiedAtTheGivenTime) {
  const int64_t now = plat::timeNow();
  const int64_t inJanuary2020 = plat::makeTime(2020, 1, 15, 0, 0, 0);
  const int64_t in2050 = plat::makeTime(2050, 1, 1, 0, 0, 0);
  const int64_t in2040 = plat::makeTime(2040, 6, 1, 0, 0, 0);
  ssl::SslCertList none;
  // Offering a root among the intermediates doesn't make it trusted. It lets the chain be built
  // further, so the same leaf fails with 4 instead of 3.
  ssl::SslCertList otherRoot = {cert("otherroot")};
  const struct {
    const char* name;
    const char* leaf;
    const ssl::SslCertList* mids;
    int64_t at;
    int strict;
    int kind;
  } kCases[] = {
      {"good now", "good", nullptr, now, 1, -1},
      {"good long after", "good", nullptr, in2050, 1, 2},
      // Only the given time counts, not the clock: the expired certificate
      // and its CAs were all valid in January 2020 ... except the CAs, made
      // today, were not yet valid then.
      {"expired, at a time inside its period", "expired", nullptr, inJanuary2020, 1, 1},
      {"expired now", "expired", nullptr, now, 1, 2},
      // By then the CAs, made for ten years from today, have expired.
      {"future, at a time inside its period", "future", nullptr, in2040, 1, 2},
      {"good next year", "good", nullptr, now + 365 * plat::kTimeDay, 1, -1},
      {"future now", "future", nullptr, now, 1, 1},
      {"SHA-1 strict", "sha1", nullptr, now, 1, 7},
      {"SHA-1 legacy", "sha1", nullptr, now, 0, -1},
      {"unknown issuer", "untrusted", &none, now, 1, 3},
      {"untrusted root given", "untrusted", &otherRoot, now, 1, 4},
      {"self-signed", "selfsigned", nullptr, now, 1, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    trust.strict = c.strict;
    EXPECT_EQ(verifyKind(trust, c.leaf, c.mids, c.at), c.kind);
  }
}

TEST(SslTrust, ChainIsCompletedFromIntermediatesAndTheLookup) {
  const int64_t now = plat::timeNow();
  {
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup(false));  // root only
    ssl::SslCertList chain;
    // An unrelated certificate stands before the right one. The expected chain leaves it out, so
    // intermediates are picked by fit and not by position.
    ssl::SslCertList mids = {cert("otherroot"), cert("inter")};
    EXPECT_EQ(verifyKind(trust, "good", &mids, now, &chain), -1);
    EXPECT_EQ(subjects(chain), kFullChain);
    // The lookup has the root alone, so with nothing offered the link between leaf and root can't
    // be found.
    EXPECT_EQ(verifyKind(trust, "good", nullptr, now), 3);
  }
  {
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    ssl::SslCertList chain;
    EXPECT_EQ(verifyKind(trust, "good", nullptr, now, &chain), -1);
    EXPECT_EQ(subjects(chain), kFullChain);
  }
}

TEST(SslTrust, FailingLookupIsLoggedAndFailsVerification) {
  // The resource table outlives this test, so the entry is kept for the last line to put back.
  plat::BuiltInResource saved = plat::findBuiltInResource("cacerts.pem");
  // With length 0 and no data the name counts as missing; together with the empty file list below,
  // the lookup has no source left.
  plat::addBuiltInResource("cacerts.pem", 0, nullptr);
  plat::StringList none;
  ssl::MbedTlsTrustManager trust(new ssl::SslCertLookupSystemFile(&none));
  LogCapture log("MbedTlsTrustManager");
  // The lookup's own failure doesn't reach the caller. Verification ends as for an unknown issuer,
  // and the log line is what tells the two apart.
  EXPECT_EQ(verifyKind(trust, "good", nullptr, plat::timeNow()), 3);
  EXPECT_TRUE(log.has("ssl error: No trusted certs file or resource 'cacerts.pem' found"));
  // EXPECT checks let the test go on after a failure, so this is still reached; an ASSERT above
  // would return first and leave the table without its certificates.
  plat::addBuiltInResource("cacerts.pem", saved.length, saved.data);
}

TEST(SslTrust, FailuresAreLoggedPerCertificate) {
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  LogCapture log("MbedTlsTrustManager");
  EXPECT_EQ(verifyKind(trust, "expired", nullptr, plat::timeNow()), 2);
  EXPECT_TRUE(log.has("Certificate validation failed for certificate:"));
  EXPECT_TRUE(log.has("   Subject = CN=localhost"));
  EXPECT_TRUE(log.has("   Issuer  = CN=Zel Test Intermediate,O=Zel Test"));
  EXPECT_TRUE(log.has("   The certificate validity has expired"));
}

TEST(SslTrust, FlagsMapToKindsFirstMatchFirst) {
  // Both chains have a single certificate. Not trusted becomes 4 when it's self-signed and 3 when
  // it isn't, so the mapping needs the chain as well as the flags.
  ssl::SslCertList selfSigned = {cert("root")};
  ssl::SslCertList leafOnly = {cert("good")};
  const struct {
    uint32_t flags;
    const ssl::SslCertList* chain;
    int kind;
  } kCases[] = {
      {MBEDTLS_X509_BADCERT_FUTURE | MBEDTLS_X509_BADCERT_EXPIRED, &leafOnly, 1},
      {MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_NOT_TRUSTED, &leafOnly, 2},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, &selfSigned, 4},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, &leafOnly, 3},
      {MBEDTLS_X509_BADCERT_EXT_KEY_USAGE | MBEDTLS_X509_BADCERT_BAD_MD, &leafOnly, 6},
      {MBEDTLS_X509_BADCERT_NS_CERT_TYPE, &leafOnly, 6},
      {MBEDTLS_X509_BADCERT_BAD_KEY, &leafOnly, 7},
      {MBEDTLS_X509_BADCERT_BAD_PK, &leafOnly, 7},
      {MBEDTLS_X509_BADCERT_CN_MISMATCH, &leafOnly, 0},
  };
  // Rows with two flags fix the precedence: future before expired, expired before not trusted,
  // extended key usage before a bad digest. A name mismatch belongs to none of the groups and
  // gives 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    try {
      ssl::raiseVerifyError(c.flags, *c.chain);
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
}

// Cached data with a next update.
struct Crl : ssl::SslRevocationList {
  explicit Crl(int64_t n) { nextUpdate = n; }
  void verify(const ssl::SslCertificate&) const override {}
  void checkCertificate(const ssl::SslCertificate&) const override {}
};
struct Ocsp : ssl::OcspResponse {
  // Returned for whatever pair of certificates is asked about; 0 means the response names no next
  // update.
  int64_t next;
  explicit Ocsp(int64_t n) : next(n) {}
  int64_t nextUpdate(const ssl::SslCertificate&, const ssl::SslCertificate&) const override {
    return next;
  }
  void checkResponseStatus() const override {}
  void verify(const ssl::SslCertificate&, const plat::MBuf<unsigned char>&,
              int64_t) const override {}
  void checkCertStatus(const ssl::SslCertificate&, const ssl::SslCertificate&,
                       int64_t) const override {}
};

// The cache takes its clock as a plain function, so the time it reads sits in a global. Each cache
// test sets it before making a cache.
int64_t gNow = 0;
int64_t fakeNow() {
  return gNow;
}

TEST(RevocationCache, EntriesExpireAtTheEarlierOfNextUpdateAndLifetime) {
  gNow = plat::makeTime(2030, 1, 1, 0, 0, 0);
  // At most 25 CRLs for 12 hours each (43200000 ms), and 25 OCSP responses for 5 minutes each
  // (300000 ms).
  ssl::RevocationCache cache(25, 43200000, 25, 300000, fakeNow);
  ssl::SslCertPtr inter = cert("inter"), root = cert("root"), leaf = cert("good");
  cache.addCrl(*inter, "http://c/",
               plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + 30 * plat::kTimeMinute)));
  // The next update is 24 hours off, so the 12-hour lifetime ends this entry; the CRL above ends
  // at its next update, 30 minutes on.
  cache.addCrl(*root, nullptr,
               plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + 24 * plat::kTimeHour)));
  cache.addOcsp(*leaf, *inter, nullptr,
                plat::SharedPtr<ssl::OcspResponse>(new Ocsp(gNow + plat::kTimeHour)));
  cache.addOcsp(*leaf, *inter, "none", plat::SharedPtr<ssl::OcspResponse>(new Ocsp(0)));
  EXPECT_EQ(cache.ocspCount(), 1);  // no next update: not cached
  EXPECT_TRUE(cache.findCrl(*inter, "http://c/"));
  EXPECT_FALSE(cache.findCrl(*inter, nullptr));  // another source
  EXPECT_TRUE(cache.findCrl(*root, nullptr));
  EXPECT_TRUE(cache.findOcsp(*leaf, *inter, nullptr));
  // The clock now stands exactly on the limit, and the entry is already gone: the last valid
  // moment lies before it.
  gNow += 5 * plat::kTimeMinute;  // the OCSP lifetime
  EXPECT_FALSE(cache.findOcsp(*leaf, *inter, nullptr));
  gNow += 25 * plat::kTimeMinute;  // the CRL's next update
  EXPECT_FALSE(cache.findCrl(*inter, "http://c/"));
  // 30 minutes have passed, so this makes 11 hours 59 minutes, one minute short of the limit.
  gNow += 11 * plat::kTimeHour + 29 * plat::kTimeMinute;
  EXPECT_TRUE(cache.findCrl(*root, nullptr));
  gNow += plat::kTimeMinute;  // the 12-hour lifetime
  EXPECT_FALSE(cache.findCrl(*root, nullptr));
  // The root didn't issue this leaf. A wrong pair is a caller's error and asserts rather than
  // counting as a miss.
  EXPECT_THROW(cache.findOcsp(*leaf, *root, nullptr), plat::AssertionFail);
}

TEST(RevocationCache, AtMostTheLimitLeastRecentlyFoundOut) {
  gNow = plat::makeTime(2030, 1, 1, 0, 0, 0);
  ssl::RevocationCache cache(25, 43200000, 25, 300000, fakeNow);
  ssl::SslCertPtr inter = cert("inter");
  std::vector<std::string> sources;
  for (int i = 0; i < 26; i++)
    sources.push_back("http://crl/" + std::to_string(i));
  for (int i = 0; i < 25; i++)
    cache.addCrl(*inter, sources[i].c_str(),
                 plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + plat::kTimeHour)));
  // Finding the oldest makes the second oldest the one to go.
  EXPECT_TRUE(cache.findCrl(*inter, sources[0].c_str()));
  // The clock stands still in this test, so what goes is decided by the order of adding and
  // finding. Source 0 was just found, which leaves source 1 as the oldest.
  cache.addCrl(*inter, sources[25].c_str(),
               plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + plat::kTimeHour)));
  EXPECT_EQ(cache.crlCount(), 25);
  EXPECT_TRUE(cache.findCrl(*inter, sources[0].c_str()));
  EXPECT_FALSE(cache.findCrl(*inter, sources[1].c_str()));
  EXPECT_TRUE(cache.findCrl(*inter, sources[25].c_str()));
  // Adding again replaces.
  cache.addCrl(*inter, sources[25].c_str(),
               plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + plat::kTimeHour)));
  EXPECT_EQ(cache.crlCount(), 25);

  // A limit of 0 turns caching off; adding is accepted and keeps nothing.
  ssl::RevocationCache off(0, 43200000, 0, 300000, fakeNow);
  off.addCrl(*inter, nullptr,
             plat::SharedPtr<ssl::SslRevocationList>(new Crl(gNow + plat::kTimeHour)));
  EXPECT_EQ(off.crlCount(), 0);
}

}  // namespace
