// The host-name and usage verifiers.

#include "ssl/SslVerifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "ssl/SslException.h"

namespace {

// An asterisk stands for one whole, non-empty label at the very left, and at least two labels must
// follow it: *.example.org takes srv.example.org but not a.b.example.org, and *.org is refused for
// a.org. A name without a dot isn't matched even by itself, as the intranet row shows; localhost
// is the exception.
TEST(SslVerifier, NamePatterns) {
  const struct {
    const char* host;
    const char* pattern;
    bool match;
  } kCases[] = {
      {"srv.example.org", "*.example.org", true},
      {"example.org", "*.example.org", false},
      {"a.b.example.org", "*.example.org", false},
      {"a.org", "*.org", false},
      {"localhost", "localhost", true},
      {"intranet", "intranet", false},
      {"srv.example.org", "s*.example.org", false},
      {"srv.example.org", "srv.*.org", false},
      {"example.org", "example.org", true},
      {"srv.example.org", "srv..example.org", false},
      {".example.org", "*.example.org", false},
      // Names compare without regard to case.
      {"SRV.example.org", "srv.example.org", true},
      {"srv.Example.ORG", "*.example.org", true},
      {"LOCALHOST", "localhost", true},
      {"srv.example.org", "srv.example.com", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.pattern);
    EXPECT_EQ(ssl::hostNameMatches(c.host, c.pattern), c.match);
  }
}

ssl::AltName dns(const char* v) {
  return {ssl::AltName::kDns, plat::String(v), {}};
}
// Version 6 addresses are written in brackets here, the form readSubjectAltNames gives them.
ssl::AltName ip(const char* v) {
  return {ssl::AltName::kIp, plat::String(v), {}};
}

// One DNS entry is enough to put the common name out of use, while an IP entry leaves it in use.
// An address is matched against IP entries alone, whatever the DNS entries or the common name say.
TEST(SslVerifier, HostsAgainstAlternativeNamesAndCommonName) {
  const struct {
    const char* name;
    const char* host;
    std::vector<ssl::AltName> alt;
    const char* cn;
    bool match;
  } kCases[] = {
      {"DNS entry wins over CN", "b.example.org", {dns("a.example.org")}, "b.example.org", false},
      {"second DNS entry",
       "b.example.org",
       {dns("a.example.org"), dns("b.example.org")},
       nullptr,
       true},
      {"CN when no DNS entry", "b.example.org", {}, "b.example.org", true},
      {"CN beside an IP entry", "b.example.org", {ip("192.0.2.7")}, "b.example.org", true},
      {"no CN", "b.example.org", {}, nullptr, false},
      {"address by IP entry", "192.0.2.7", {dns("192.0.2.7"), ip("192.0.2.7")}, nullptr, true},
      {"address never by DNS or CN", "192.0.2.7", {dns("192.0.2.7")}, "192.0.2.7", false},
      {"IPv6 address", "2001:db8::7", {ip("[2001:db8::7]")}, nullptr, true},
      {"bracketed IPv6 address", "[2001:db8::7]", {ip("[2001:db8::7]")}, nullptr, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ssl::SslHostnameVerifier::matchesHost(c.host, c.alt, c.cn), c.match);
  }
}

// A certificate with only the fields the verifiers read.
struct FakeCert : ssl::SslCertificate {
  // The key getters return null and the validity check accepts any time, so these certificates
  // serve the host and usage rules and nothing that needs a key.
  crypto::RsaPublicKey* rsaPublicKey() const override { return nullptr; }
  crypto::EcKey* ecdsaPublicKey() const override { return nullptr; }
  void checkValidityAt(int64_t) const override {}
  std::vector<plat::String> crlUrls() const override { return {}; }
  std::vector<plat::String> ocspUrls() const override { return {}; }
};

// Presence and content are set apart: an empty list leaves the extended key usage out, while a
// list with one empty string gives an extension without usages. Likewise a key usage of -1 leaves
// that extension out and 0 gives one with no bits set.
ssl::SslCertPtr fake(std::vector<const char*> eku, int keyUsage = -1,
                     std::vector<ssl::AltName> alt = {}, std::vector<const char*> cns = {}) {
  auto* c = new FakeCert;
  if (!eku.empty()) {
    c->extendedKeyUsagePresent = true;
    for (const char* e : eku)
      if (*e) c->extendedKeyUsages.emplace_back(e);
  }
  if (keyUsage >= 0) {
    c->keyUsagePresent = true;
    c->keyUsage = keyUsage;
  }
  c->altNames = std::move(alt);
  for (const char* cn : cns)
    c->subjectAttributes.push_back({plat::String("2.5.4.3"), plat::String(cn)});
  return ssl::SslCertPtr(c);
}

const char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
const char kClientAuth[] = "1.3.6.1.5.5.7.3.2";

// The leaf has to list serverAuth, and if it has a key usage, 0x1 or 0x4 in it will do while 0x20
// alone won't. In a longer chain the certificates between the leaf and the last are checked when
// they have the extension at all. The last one isn't: with two certificates, clientAuth in the
// second passes.
TEST(SslVerifier, UsageOfLeafAndIntermediates) {
  const struct {
    const char* name;
    ssl::SslCertList chain;
    const char* error;  // null: accepted
  } kCases[] = {
      {"server auth", {fake({kServerAuth}, 0x1)}, nullptr},
      {"no extension",
       {fake({})},
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage"},
      {"client auth only",
       {fake({kClientAuth})},
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage"},
      {"key usage without signing or encipherment",
       {fake({kServerAuth}, 0x20)},
       "X.509 Error: Certificate usage not correct: missing digitalSignature/keyEncipherment "
       "usage"},
      {"key encipherment", {fake({kServerAuth}, 0x4)}, nullptr},
      {"intermediate without server auth",
       {fake({kServerAuth}), fake({kClientAuth}), fake({kClientAuth})},
       "X.509 Error: Certificate usage not correct: missing intermediate serverAuth ext usage"},
      {"intermediate without the extension", {fake({kServerAuth}), fake({}), fake({})}, nullptr},
      {"two certificates: only the leaf", {fake({kServerAuth}), fake({kClientAuth})}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      ssl::SslPublicUsageVerifier::instance().verify(c.chain, "any::443");
      EXPECT_EQ(c.error, nullptr);
    } catch (ssl::SslException& e) {
      // Guards the comparison below and prints the unexpected message; being an ASSERT, it ends
      // the test with the remaining rows not run.
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_STREQ(e.message(), c.error);
      EXPECT_EQ(e.kind(), 6);
    }
  }
  // An empty chain breaks the precondition and asserts; it isn't reported as a certificate error.
  EXPECT_THROW(ssl::SslPublicUsageVerifier::instance().verify({}, "x"), plat::AssertionFail);
}

// The host-first row breaks both rules and must report the host, so the order of the two checks is
// visible to callers.
TEST(SslVerifier, HttpsChecksHostThenUsage) {
  const struct {
    const char* name;
    ssl::SslCertPtr leaf;
    // Host, two colons and the port, or the host alone. An IPv6 host holds two colons itself, as
    // in [::1]::8443, so cutting at the first pair would lose the address.
    const char* endpoint;
    const char* error;
  } kCases[] = {
      {"match", fake({kServerAuth}, -1, {dns("a.example.org")}), "a.example.org::443", nullptr},
      {"capitals in the URL", fake({kServerAuth}, -1, {dns("a.example.org")}), "A.Example.ORG::443",
       nullptr},
      {"host first", fake({}, -1, {dns("a.example.org")}), "b.example.org::443",
       "SSL Error: SSL certificate does not match intended host"},
      {"then usage", fake({}, -1, {dns("a.example.org")}), "a.example.org",
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage"},
      {"two common names", fake({kServerAuth}, -1, {}, {"a.example.org", "b.example.org"}),
       "a.example.org::443", "SSL Error: SSL certificate does not match intended host"},
      {"address endpoint", fake({kServerAuth}, -1, {ip("127.0.0.1")}), "127.0.0.1::8443", nullptr},
      {"IPv6 endpoint", fake({kServerAuth}, -1, {ip("[::1]")}), "[::1]::8443", nullptr},
  };
  // With two common names in the subject the host is refused, though the first one equals it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      ssl::SslPublicHttpsVerifier::instance().verify({c.leaf}, c.endpoint);
      EXPECT_EQ(c.error, nullptr);
    } catch (plat::Exception& e) {
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
