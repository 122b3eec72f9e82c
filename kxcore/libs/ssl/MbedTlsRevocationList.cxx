/*
 * Parses a DER revocation list, checks that a given issuer signed it and looks certificates up in
 * it. The constructor reads the issuer name and the dates once and keeps the parsed list for later
 * calls. verify() covers the issuer's right to sign and the signature, checkCertificate() the
 * dates and the entries; neither records its outcome, so a full check needs both. Failures are
 * reported as SslException kinds.
 */
#include "ssl/MbedTlsRevocationList.h"

#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <limits>

#include "plat/Exception.h"
#include "plat/Time.h"
#include "ssl/MbedTlsCertificate.h"
#include "ssl/MbedTlsProfile.h"
#include "ssl/SslException.h"
#include "ssl/X509Readers.h"

namespace ssl {

namespace {

// The length test keeps memcmp away from the pointers of two empty values.
bool sameBytes(const plat::MBuf<unsigned char>& a, const DerView& b) {
  return a.length() == b.length &&
         (b.length == 0 || memcmp(a.data(), b.bytes, size_t(b.length)) == 0);
}

const MbedTlsCertificate& mbedTls(const SslCertificate& cert) {
  const auto* c = dynamic_cast<const MbedTlsCertificate*>(&cert);
  PLAT_ASSERT_RAISE(c);
  return *c;
}

// An absent optional time stays all zero in the parsed structure, and no real date has month 0.
bool isZero(const mbedtls_x509_time& t) {
  return t.year == 0 && t.mon == 0 && t.day == 0 && t.hour == 0 && t.min == 0 && t.sec == 0;
}

}  // namespace

SslRevocationList::~SslRevocationList() = default;

SslRevocationList* SslRevocationList::create(int length, const unsigned char* bytes) {
  return new MbedTlsRevocationList(length, bytes);
}

// The library frees what the list points to and any chained lists, but not the head, which came
// from new.
void MbedTlsRevocationList::CrlDeleter::operator()(mbedtls_x509_crl* crl) const {
  mbedtls_x509_crl_free(crl);
  delete crl;
}

MbedTlsRevocationList::MbedTlsRevocationList(int length, const unsigned char* bytes)
    : crl_(new mbedtls_x509_crl) {
  // Must precede the parse: new leaves the fields unset, and a throw further down destroys crl_,
  // whose deleter walks them.
  mbedtls_x509_crl_init(crl_.get());
  // A negative length becomes 0 and fails to parse; cast directly, -1 would turn into a huge size.
  int ret = mbedtls_x509_crl_parse_der(crl_.get(), bytes, size_t(length > 0 ? length : 0));
  if (ret != 0) throw makeSslException(SslException::kInvalidCrl, ret);
  const mbedtls_x509_crl* c = crl_.get();
  try {
    issuerName = distinguishedNameText(&c->issuer);
  } catch (SslException&) {
    throw;
  } catch (plat::Exception& e) {
    throw SslException(SslException::kInvalidCrl, e.message());
  }
  derIssuerName.assign(c->issuer_raw.p, int(c->issuer_raw.len));
  if (!x509TimeToTime(c->this_update, &thisUpdate)) throw SslException(SslException::kInvalidCrl);
  // nextUpdate is optional in a CRL. Its absence is shown to callers as the largest time, while
  // checkCertificate() looks at the raw field.
  if (isZero(c->next_update))
    nextUpdate = std::numeric_limits<int64_t>::max();
  else if (!x509TimeToTime(c->next_update, &nextUpdate))
    throw SslException(SslException::kInvalidCrl);
}

MbedTlsRevocationList::~MbedTlsRevocationList() = default;

void MbedTlsRevocationList::verify(const SslCertificate& issuer) const {
  const mbedtls_x509_crl* c = crl_.get();
  if (!sameBytes(derIssuerName, issuer.derSubjectName()))
    throw SslException(SslException::kCrlNotTrusted, "mismatched issuer");
  mbedtls_x509_crt* ca = mbedTls(issuer).crt();
  // The library also returns 0 for a certificate without a key usage extension, so only an
  // extension that lacks the CRL bit is refused.
  if (mbedtls_x509_crt_check_key_usage(ca, MBEDTLS_X509_KU_CRL_SIGN) != 0)
    throw SslException(SslException::kCrlNotTrusted, "missing CRL sign usage");

  const mbedtls_x509_crt_profile& profile = strictProfile ? kStrictProfile : kLegacyProfile;
  if (profileRejectsMd(profile, c->sig_md))
    throw SslException(SslException::kWeakSignature, "weak digest");
  if (profileRejectsPk(profile, c->sig_pk))
    throw SslException(SslException::kWeakSignature, "weak signing scheme");
  if (profileRejectsSigner(profile, c->sig_pk, ca->pk))
    throw SslException(SslException::kWeakSignature, "weak key");

  const mbedtls_md_info_t* mdInfo = mbedtls_md_info_from_type(c->sig_md);
  if (!mdInfo) throw SslException(SslException::kCrlNotTrusted, "!md_info");
  unsigned char hash[MBEDTLS_MD_MAX_SIZE];
  // The digest covers only the signed part of the list. sig_opts carries the RSASSA-PSS parameters
  // and is null for other schemes.
  if (mbedtls_md(mdInfo, c->tbs.p, c->tbs.len, hash) != 0 ||
      mbedtls_pk_verify_ext(c->sig_pk, c->sig_opts, &ca->pk, c->sig_md, hash,
                            mbedtls_md_get_size(mdInfo), c->sig.p, c->sig.len) != 0)
    throw SslException(SslException::kCrlNotTrusted, "bad signature");
}

// The issuer must match before the lookup, because entries are found by serial number and serials
// are unique only within one issuer. Date errors take precedence over kRevoked.
void MbedTlsRevocationList::checkCertificate(const SslCertificate& cert) const {
  mbedtls_x509_crt* crt = mbedTls(cert).crt();
  if (!sameBytes(derIssuerName, cert.derIssuerName()))
    throw SslException(SslException::kInvalidCrl, "CRL does not match certificate");
  // The times this object holds against the clock, at one-second
  // resolution; the library's own clock is not consulted.
  const int64_t now = systemTimeSeconds(plat::timeNow());
  if (systemTimeSeconds(thisUpdate) > now) throw SslException(SslException::kCrlNotYetValid);
  // A list without nextUpdate reads as expired here.
  const int64_t next = isZero(crl_->next_update) ? 0 : systemTimeSeconds(nextUpdate);
  // The last second still counts: with next at 1000, a clock of 1000 passes and 1001 raises
  // kCrlExpired.
  if (next < now) throw SslException(SslException::kCrlExpired);
  if (mbedtls_x509_crt_is_revoked(crt, crl_.get())) throw SslException(SslException::kRevoked);
}

}  // namespace ssl
