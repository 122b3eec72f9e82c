/*
 * Decides whether a server's chain fits the dialled host and the role of a TLS server. The HTTPS
 * verifier checks the host name, then the usage, and the first failure throws. A numeric host is
 * compared only with IP alternative names; a DNS name is matched label by label against the DNS
 * ones, with the common name as fallback if there are none.
 */
#include "ssl/SslVerifier.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "io/IpInfo.h"
#include "plat/Exception.h"
#include "ssl/SslException.h"
#include "ssl/impl/endpointHost.h"

namespace ssl {

namespace {

constexpr const char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
constexpr const char kCommonName[] = "2.5.4.3";

// Empty labels are kept, so "a..b" gives "a", "" and "b", which lets the caller reject them. The
// views point into name, which must outlive them.
std::vector<std::string_view> labels(std::string_view name) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    out.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The numeric text of an address host (brackets allowed), or empty.
std::string numericHost(const char* host) {
  // The exception is the normal answer for a DNS name and tells it apart from an address.
  try {
    io::IpInfo address(host, 0);
    return address.getHostStr();
  } catch (plat::Exception&) {
    return std::string();
  }
}

}  // namespace

SslVerifier::~SslVerifier() = default;

bool hostNameMatches(const char* host, const char* pattern) {
  if (!host || !pattern) return false;
  std::vector<std::string_view> p = labels(pattern);
  // A wildcard directly under a top-level label, such as "*.com", would cover far too many hosts.
  if (p.size() == 2 && p[0] == "*") return false;
  if (p.size() == 1 && !equalNoCase(p[0], "localhost")) return false;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i].empty()) return false;
    if (p[i].find('*') != std::string_view::npos && (i != 0 || p[i] != "*")) return false;
  }
  std::vector<std::string_view> h = labels(host);
  if (h.size() != p.size()) return false;
  for (size_t i = 1; i < p.size(); i++)
    if (!equalNoCase(h[i], p[i])) return false;
  if (p[0] == "*") return !h[0].empty();
  return equalNoCase(h[0], p[0]);
}

bool SslHostnameVerifier::matchesHost(const char* host, const std::vector<AltName>& altNames,
                                      const char* commonName) {
  std::string address = numericHost(host);
  if (!address.empty()) {
    // This is a text comparison, so the alternative name must be written in the form getHostStr
    // produces.
    for (const AltName& n : altNames)
      if (n.kind == AltName::kIp && address == n.value.str()) return true;
    return false;
  }
  bool anyDns = false;
  for (const AltName& n : altNames) {
    if (n.kind != AltName::kDns) continue;
    anyDns = true;
    if (hostNameMatches(host, n.value)) return true;
  }
  // One DNS alternative name is enough to rule out the common name, even if that would have
  // matched.
  if (anyDns || !commonName) return false;
  return hostNameMatches(host, commonName);
}

void SslHostnameVerifier::verify(const SslCertList& chain, const char* endpoint) {
  PLAT_ASSERT_RAISE(chain.size() > 0);
  plat::String bare = endpointHost(endpoint);
  const SslCertificate& leaf = *chain[0];
  std::vector<plat::String> names =
      SslCertificate::attributeValues(leaf.subjectAttributes, kCommonName);
  // With several common names none is picked, and the match rests on the alternative names alone.
  const char* fallback = names.size() == 1 ? names[0].get() : nullptr;
  if (!matchesHost(bare.str(), leaf.altNames, fallback))
    throw SslException(SslException::kHostMismatch);
}

SslHostnameVerifier& SslHostnameVerifier::instance() {
  static SslHostnameVerifier verifier;
  return verifier;
}

void SslPublicUsageVerifier::verify(const SslCertList& chain, const char* /*endpoint*/) {
  PLAT_ASSERT_RAISE(chain.size() > 0);
  const SslCertificate& leaf = *chain[0];
  if (!leaf.extendedKeyUsagePresent || !leaf.hasExtendedKeyUsage(kServerAuth))
    throw SslException(SslException::kUsage, "missing serverAuth ext usage");
  // A leaf without the key usage extension passes; one that has it needs either of the two bits.
  if (leaf.keyUsagePresent &&
      !(leaf.keyUsage & (SslCertificate::kDigitalSignature | SslCertificate::kKeyEncipherment)))
    throw SslException(SslException::kUsage, "missing digitalSignature/keyEncipherment usage");
  // Covers only the certificates between the leaf and the last one: index 1 in a chain of three,
  // none in a chain of two. An intermediate without extended key usage is accepted as
  // unrestricted.
  for (size_t i = 1; i + 1 < chain.size(); i++) {
    const SslCertificate& c = *chain[i];
    if (c.extendedKeyUsagePresent && !c.hasExtendedKeyUsage(kServerAuth))
      throw SslException(SslException::kUsage, "missing intermediate serverAuth ext usage");
  }
}

SslPublicUsageVerifier& SslPublicUsageVerifier::instance() {
  static SslPublicUsageVerifier verifier;
  return verifier;
}

void SslPublicHttpsVerifier::verify(const SslCertList& chain, const char* endpoint) {
  SslHostnameVerifier::instance().verify(chain, endpoint);
  SslPublicUsageVerifier::instance().verify(chain, endpoint);
}

SslPublicHttpsVerifier& SslPublicHttpsVerifier::instance() {
  static SslPublicHttpsVerifier verifier;
  return verifier;
}

}  // namespace ssl
