/*
 * Parses a DER OCSP response, checks who signed it and reports what it says about one certificate.
 * The constructor copies the bytes into der_ and parse walks them once, leaving views into that
 * buffer, so these last only as long as the object. verify decides whether the answer can be
 * believed: nonce, signer, algorithm strength, signature and the signer's standing under the CA.
 * checkCertStatus looks only at the entry for the certificate and its times, so its result means
 * something only together with a successful verify. A response with an error status has no
 * entries, and the public queries raise that status first.
 */
#include "ssl/MbedTlsOcspResponse.h"

#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/platform.h>
#include <mbedtls/x509_crt.h>

#include <cstring>
#include <memory>

#include "crypto/Sha.h"
#include "plat/Exception.h"
#include "plat/ScopeExit.h"
#include "ssl/MbedTlsCertificate.h"
#include "ssl/MbedTlsOcspRequest.h"
#include "ssl/MbedTlsProfile.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslException.h"
#include "ssl/X509Readers.h"

namespace ssl {

namespace {

constexpr int kSeq = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
constexpr int kCtx = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED;

const unsigned char kBasicOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01};
const unsigned char kNonceOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02};
const char* const kOcspSigning = "1.3.6.1.5.5.7.3.9";

struct HashOid {
  int bits;
  const char* oid;
  size_t length;
};
const HashOid kHashOids[] = {
    {160, "\x2B\x0E\x03\x02\x1A", 5},
    {224, "\x60\x86\x48\x01\x65\x03\x04\x02\x04", 9},
    {256, "\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9},
    {384, "\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9},
    {512, "\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9},
};

[[noreturn]] void invalid(int code) {
  throw makeSslException(SslException::kInvalidOcsp, code);
}

// An ASN.1 reader's code under the given X.509 code; X.509 codes of the
// library's own readers pass unchanged.
void check(int ret, int base = MBEDTLS_ERR_X509_INVALID_FORMAT) {
  if (ret == 0) return;
  // Plain ASN.1 codes lie above -0x80 and are added to the base: -0x62 under -0x2180 becomes
  // -0x21E2. Lower values are complete X.509 codes already.
  invalid(ret > -0x80 ? base + ret : ret);
}

// The length is compared first, and memcmp is skipped for two empty views, whose pointers may be
// null.
bool equal(const DerView& a, const unsigned char* b, size_t length) {
  return size_t(a.length) == length && (length == 0 || memcmp(a.bytes, b, length) == 0);
}

bool equal(const DerView& a, const DerView& b) {
  return equal(a, b.bytes, size_t(b.length));
}

bool oidIs(const unsigned char* p, size_t len, const unsigned char* oid, size_t oidLen) {
  return len == oidLen && memcmp(p, oid, len) == 0;
}

// Moves *p past the time. A time that parses but cannot be converted is refused like a malformed
// one.
int64_t readTime(unsigned char** p, const unsigned char* end) {
  mbedtls_x509_time t;
  check(mbedtls_x509_get_time(p, end, &t));
  int64_t time = -1;
  if (!x509TimeToTime(t, &time))
    invalid(MBEDTLS_ERR_X509_INVALID_FORMAT + MBEDTLS_ERR_X509_INVALID_DATE);
  return time;
}

// Extensions, filling [p, end). With a nonce place, the nonce's extnValue
// content goes there; any other critical extension is refused.
void readExtensions(unsigned char* p, const unsigned char* end, DerView* nonce) {
  const int base = MBEDTLS_ERR_X509_INVALID_EXTENSIONS;
  size_t len = 0;
  check(mbedtls_asn1_get_tag(&p, end, &len, kSeq), base);
  // check with a constant error always throws, so the code after such a line can rely on the
  // condition. The sum is compared for equality to refuse trailing bytes as well.
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH, base);
  while (p < end) {
    check(mbedtls_asn1_get_tag(&p, end, &len, kSeq), base);
    const unsigned char* extEnd = p + len;
    check(mbedtls_asn1_get_tag(&p, extEnd, &len, MBEDTLS_ASN1_OID), base);
    const unsigned char* oid = p;
    const size_t oidLen = len;
    p += len;
    if (p >= extEnd) check(MBEDTLS_ERR_ASN1_OUT_OF_DATA, base);
    int critical = 0;
    int ret = mbedtls_asn1_get_bool(&p, extEnd, &critical);
    // The critical flag may be left out and then counts as false. An unexpected tag means just
    // that, and the reader has not moved p in this case; other errors are real.
    if (ret != 0 && ret != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) check(ret, base);
    check(mbedtls_asn1_get_tag(&p, extEnd, &len, MBEDTLS_ASN1_OCTET_STRING), base);
    if (p + len != extEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH, base);
    // The nonce is accepted whether critical or not. An unknown extension that is not critical is
    // stepped over.
    if (nonce && oidIs(oid, oidLen, kNonceOid, sizeof(kNonceOid)))
      *nonce = DerView{int(len), p};
    else if (critical)
      check(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG, base);
    p += len;
  }
}

// The signature check needs the parsed mbedtls key, which only this class offers; another
// implementation fails the assertion.
const MbedTlsCertificate& mbedTls(const SslCertificate& cert) {
  const auto* c = dynamic_cast<const MbedTlsCertificate*>(&cert);
  PLAT_ASSERT_RAISE(c);
  return *c;
}

const char* statusText(int status) {
  switch (status) {
    case 1:
      return "malformed OCSP request";
    case 2:
      return "OCSP responder internal error";
    case 3:
      return "try again later";
    case 5:
      return "OCSP request signature required";
    case 6:
      return "OCSP request unauthorized";
    // Codes without a text, 4 among them, are reported by number alone.
    default:
      return nullptr;
  }
}

}  // namespace

OcspResponse::~OcspResponse() = default;

OcspResponse* OcspResponse::create(int length, const unsigned char* bytes) {
  return new MbedTlsOcspResponse(length, bytes);
}

// Null bytes or a length below 1 give an empty buffer, on which parse fails at the first tag and
// raises kInvalidOcsp.
MbedTlsOcspResponse::MbedTlsOcspResponse(int length, const unsigned char* bytes)
    : der_(bytes && length > 0 ? bytes : nullptr, bytes && length > 0 ? bytes + length : nullptr) {
  // The destructor does not run when parsing fails.
  plat::ScopeExit freeOpts([this] {
    mbedtls_free(sigOpts_);
    sigOpts_ = nullptr;
  });
  parse();
  // From here on the destructor owns the release of sigOpts_.
  freeOpts.dismiss();
}

MbedTlsOcspResponse::~MbedTlsOcspResponse() {
  mbedtls_free(sigOpts_);
}

void MbedTlsOcspResponse::parse() {
  unsigned char* p = der_.data();
  const unsigned char* end = p + der_.size();
  size_t len = 0;
  check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);

  check(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_ENUMERATED));
  if (len != 1) check(MBEDTLS_ERR_ASN1_INVALID_LENGTH);
  responseStatus = *p++;
  // An unsuccessful response carries no answer, so parsing ends here without an error and the
  // remaining fields are left unset. checkResponseStatus raises the status later.
  if (responseStatus != 0) return;

  check(mbedtls_asn1_get_tag(&p, end, &len, kCtx | 0));
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
  check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
  check(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OID));
  if (!oidIs(p, len, kBasicOid, sizeof(kBasicOid)))
    throw SslException(SslException::kInvalidOcsp, "unsupported responseType");
  p += len;
  check(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING));
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
  parseBasic(p, end);
}

void MbedTlsOcspResponse::parseBasic(unsigned char* p, const unsigned char* end) {
  size_t len = 0;
  check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
  if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);

  unsigned char* tbsStart = p;
  check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
  const unsigned char* tbsEnd = p + len;
  // The view starts at the tag, not at the content, because the signature covers the header too.
  tbs_ = DerView{int(tbsEnd - tbsStart), tbsStart};
  if (p >= tbsEnd) check(MBEDTLS_ERR_ASN1_OUT_OF_DATA);
  if ((*p & kCtx) != kCtx) check(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG);
  // Version 1 is the default and is omitted in DER, so an explicit version field means some other
  // version.
  if (*p == (kCtx | 0))
    throw SslException(SslException::kInvalidOcsp, "unsupported basic response version");

  // responderID
  if (*p == (kCtx | 1)) {
    check(mbedtls_asn1_get_tag(&p, tbsEnd, &len, kCtx | 1));
    // The view holds what is inside the [1] wrapper, the complete Name with its own header, which
    // signedBy compares with a certificate's subject.
    responderName = DerView{int(len), p};
    p += len;
  } else if (*p == (kCtx | 2)) {
    check(mbedtls_asn1_get_tag(&p, tbsEnd, &len, kCtx | 2));
    const unsigned char* idEnd = p + len;
    check(mbedtls_asn1_get_tag(&p, idEnd, &len, MBEDTLS_ASN1_OCTET_STRING));
    // The key hash is always SHA-1, hence 20 bytes.
    if (len != 20 || p + len != idEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    responderKeyHash = DerView{20, p};
    p += len;
  } else {
    check(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG);
  }

  producedAt = readTime(&p, tbsEnd);

  check(mbedtls_asn1_get_tag(&p, tbsEnd, &len, kSeq));
  const unsigned char* responsesEnd = p + len;
  while (p < responsesEnd) {
    SingleResponse single;
    check(mbedtls_asn1_get_tag(&p, responsesEnd, &len, kSeq));
    const unsigned char* singleEnd = p + len;

    unsigned char* certIdStart = p;
    check(mbedtls_asn1_get_tag(&p, singleEnd, &len, kSeq));
    unsigned char* certIdEnd = p + len;
    // The complete encoding is kept, since find compares it byte for byte with a CertID written by
    // writeCertId.
    single.certId = DerView{int(certIdEnd - certIdStart), certIdStart};
    mbedtls_asn1_buf oid, params;
    check(mbedtls_asn1_get_alg(&p, certIdEnd, &oid, &params));
    // An entry with a hash outside the table is no parsing error. find passes over entries whose
    // hashBits is 0.
    for (const auto& h : kHashOids)
      if (oidIs(oid.p, oid.len, reinterpret_cast<const unsigned char*>(h.oid), h.length))
        single.hashBits = h.bits;
    // The name hash, key hash and serial are not read singly; the comparison in find covers them.
    p = certIdEnd;

    if (p >= singleEnd) check(MBEDTLS_ERR_ASN1_OUT_OF_DATA);
    const unsigned char statusTag = *p;
    // 0 is good, 1 revoked, 2 unknown. Only revoked is a constructed tag, because it has content
    // of its own; time and reason of the revocation are stepped over.
    if (statusTag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 0))
      single.status = 0;
    else if (statusTag == (kCtx | 1))
      single.status = 1;
    else if (statusTag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 2))
      single.status = 2;
    else
      check(MBEDTLS_ERR_ASN1_UNEXPECTED_TAG);
    check(mbedtls_asn1_get_tag(&p, singleEnd, &len, statusTag));
    p += len;

    single.thisUpdate = readTime(&p, singleEnd);
    // nextUpdate is optional. The two optional fields can come only in this order, so anything
    // else left in the entry fails the end check below.
    if (p < singleEnd && *p == (kCtx | 0)) {
      check(mbedtls_asn1_get_tag(&p, singleEnd, &len, kCtx | 0));
      const unsigned char* nextEnd = p + len;
      single.nextUpdate = readTime(&p, nextEnd);
      if (p != nextEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    }
    if (p < singleEnd && *p == (kCtx | 1)) {
      check(mbedtls_asn1_get_tag(&p, singleEnd, &len, kCtx | 1));
      if (p + len != singleEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
      // No nonce is expected in a single entry, so with null any critical extension here is
      // refused.
      readExtensions(p, singleEnd, nullptr);
      p += len;
    }
    if (p != singleEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    singleResponses.push_back(single);
  }

  if (p < tbsEnd) {
    check(mbedtls_asn1_get_tag(&p, tbsEnd, &len, kCtx | 1));
    if (p + len != tbsEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    readExtensions(p, tbsEnd, &nonce);
    p += len;
  }
  if (p != tbsEnd) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);

  // The algorithm and signature lie outside the signed part, so the limit is end again. For
  // RSASSA-PSS the second call allocates sigOpts_, which verify passes on to the signature check.
  check(mbedtls_x509_get_alg(&p, end, &sigOid_, &sigParams_));
  check(mbedtls_x509_get_sig_alg(&sigOid_, &sigParams_, &sigMd_, &sigPk_, &sigOpts_));
  check(mbedtls_x509_get_sig(&p, end, &signature_));

  // The certificates are optional. They are not covered by the signature and serve only as
  // candidates for the signer, which verify has to prove.
  if (p < end) {
    check(mbedtls_asn1_get_tag(&p, end, &len, kCtx | 0));
    if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
    if (p + len != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
    while (p < end) {
      unsigned char* certStart = p;
      check(mbedtls_asn1_get_tag(&p, end, &len, kSeq));
      p += len;
      // The length runs from the tag to the end of the content, as the parser wants a complete
      // certificate.
      certs.push_back(SslCertificate::fromDer(int(p - certStart), certStart));
    }
  }
  if (p != end) check(MBEDTLS_ERR_ASN1_LENGTH_MISMATCH);
}

void MbedTlsOcspResponse::checkResponseStatus() const {
  if (responseStatus == 0) return;
  char detail[96];
  const char* text = statusText(responseStatus);
  if (text)
    snprintf(detail, sizeof(detail), "OCSP status (%d), '%s'", responseStatus, text);
  else
    snprintf(detail, sizeof(detail), "OCSP status (%d)", responseStatus);
  throw SslException(SslException::kOcspNotFetched, detail);
}

// Returns the first entry whose CertID matches in full: hash algorithm, issuer name, issuer key
// and serial. The reference points into singleResponses and lives as long as the response.
const MbedTlsOcspResponse::SingleResponse& MbedTlsOcspResponse::find(
    const SslCertificate& cert, const SslCertificate& issuer) const {
  plat::MBuf<unsigned char> certId;
  int written = 0;
  for (const SingleResponse& single : singleResponses) {
    if (single.hashBits == 0) continue;
    // The CertID is written anew only when the hash size changes, so a run of entries with the
    // same hash costs one computation.
    if (single.hashBits != written) {
      writeCertId(single.hashBits, cert, issuer, certId);
      written = single.hashBits;
    }
    if (equal(single.certId, certId.data(), size_t(certId.length()))) return single;
  }
  throw SslException(SslException::kInvalidOcsp, "OCSP response does not match requested cert");
}

int64_t MbedTlsOcspResponse::nextUpdate(const SslCertificate& cert,
                                        const SslCertificate& issuer) const {
  checkResponseStatus();
  return find(cert, issuer).nextUpdate;
}

// When both sides have a nonce, the comparison alone decides. Otherwise the configured mode has to
// tolerate a missing nonce, and each entry needs a nextUpdate, so that something still limits how
// long the answer can be used.
void MbedTlsOcspResponse::checkNonce(const plat::MBuf<unsigned char>& expected) const {
  if (nonce.length > 0 && !expected.empty()) {
    const size_t n = size_t(expected.length());
    // Responders wrap the nonce in an OCTET STRING of its own (and echo
    // what was sent); a bare nonce is taken as well.
    bool same = equal(nonce, expected.data(), n);
    // For a 32-byte nonce the wrapped form has 34 bytes: tag, length 32, then the nonce. The
    // wrapper must span the whole value.
    if (!same && nonce.length >= 2 && nonce.bytes[0] == MBEDTLS_ASN1_OCTET_STRING) {
      unsigned char* p = const_cast<unsigned char*>(nonce.bytes);
      const unsigned char* end = p + nonce.length;
      size_t len = 0;
      if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING) == 0 && p + len == end)
        same = len == n && memcmp(p, expected.data(), n) == 0;
    }
    if (!same) throw SslException(SslException::kOcspNotTrusted, "nonce mismatch");
    return;
  }
  const int mode = ocspNonceMode();
  // Every mode except None and Request makes the nonce compulsory.
  if (mode != kOcspNonceNone && mode != kOcspNonceRequest)
    throw SslException(SslException::kOcspNotTrusted, "response nonce mandated");
  for (const SingleResponse& single : singleResponses)
    if (single.nextUpdate < 1)
      throw SslException(SslException::kOcspNotTrusted, "nextUpdate required if no nonce");
}

// Tells whether the responder ID names this certificate, by subject or by the SHA-1 of its public
// key. That is a claim only; the signature check in verify has to confirm it.
bool MbedTlsOcspResponse::signedBy(const SslCertificate& cert) const {
  if (responderName.bytes) return equal(responderName, cert.derSubjectName());
  if (!responderKeyHash.bytes) return false;
  unsigned char digest[20];
  crypto::Sha sha(160, true);
  sha.update(size_t(cert.derPublicKey.length), cert.derPublicKey.bytes);
  sha.final(digest, sizeof(digest));
  return equal(responderKeyHash, digest, sizeof(digest));
}

// Throws on the first failed check and returns normally only when all have passed. The signature
// is checked before the signer's chain, so a certificate that merely bears the right name gets no
// further.
void MbedTlsOcspResponse::verify(const SslCertificate& ca,
                                 const plat::MBuf<unsigned char>& expectedNonce,
                                 int64_t now) const {
  checkResponseStatus();
  checkNonce(expectedNonce);

  SslCertPtr signer;
  const bool signedByCa = signedBy(ca);
  if (!signedByCa) {
    // The CA comes first, so the enclosed certificates are searched only when it is not the
    // responder. The first match is the one used.
    for (const SslCertPtr& c : certs) {
      if (signedBy(*c)) {
        signer = c;
        break;
      }
    }
    if (!signer) throw SslException(SslException::kOcspNotTrusted, "signing cert not found");
  }
  const MbedTlsCertificate& key = mbedTls(signedByCa ? ca : *signer);

  // Strength is checked before the signature, so a response signed with a refused digest, scheme
  // or key is reported as weak even if its signature is correct.
  const mbedtls_x509_crt_profile& profile = strictProfile ? kStrictProfile : kLegacyProfile;
  if (profileRejectsMd(profile, sigMd_))
    throw SslException(SslException::kWeakSignature, "weak digest");
  if (profileRejectsPk(profile, sigPk_))
    throw SslException(SslException::kWeakSignature, "weak signing scheme");
  if (profileRejectsSigner(profile, sigPk_, key.crt()->pk))
    throw SslException(SslException::kWeakSignature, "weak key");

  const mbedtls_md_info_t* mdInfo = mbedtls_md_info_from_type(sigMd_);
  if (!mdInfo) throw SslException(SslException::kOcspNotTrusted, "!md_info");
  unsigned char hash[MBEDTLS_MD_MAX_SIZE];
  // The digest covers the exact bytes received, header included; nothing is encoded again.
  if (mbedtls_md(mdInfo, tbs_.bytes, size_t(tbs_.length), hash) != 0 ||
      mbedtls_pk_verify_ext(sigPk_, sigOpts_, &key.crt()->pk, sigMd_, hash,
                            mbedtls_md_get_size(mdInfo), signature_.p, signature_.len) != 0)
    throw SslException(SslException::kOcspNotTrusted, "bad signature");

  // The CA answering for its own certificates is trusted as it stands;
  // only its validity is checked (a CA below a root has no chain to a
  // store that holds it alone).
  if (signedByCa) {
    ca.checkValidityAt(now);
    return;
  }
  // The CA is the only certificate in this lookup, so the chain has to end there and not at some
  // other root. ca is merely a reference, hence the separate object for the lookup to hold.
  auto* lookup = new SslCertLookupCustom;
  lookup->addCertificate(SslCertPtr(new MbedTlsCertificate(ca)));
  MbedTlsTrustManager trust(lookup);
  trust.strict = strictProfile;
  SslCertList chain = trust.verifyChain(signer, &certs, now);
  PLAT_ASSERT_RAISE(!chain.empty() && chain.back()->sameAs(ca));
  // The CA must have issued the signer directly: a chain of 2 is signer and CA, and 3 would mean
  // an intermediate.
  if (chain.size() > 2) throw SslException(SslException::kUsage, "chain too long");
  // Being issued by the CA is not enough. Without this usage any certificate of that CA could sign
  // answers about the others.
  if (chain.size() == 2 && !chain.front()->hasExtendedKeyUsage(kOcspSigning))
    throw SslException(SslException::kUsage, "OCSP extension missing");
}

void MbedTlsOcspResponse::checkCertStatus(const SslCertificate& cert, const SslCertificate& issuer,
                                          int64_t now) const {
  checkResponseStatus();
  const SingleResponse& single = find(cert, issuer);
  // Whole seconds, as the certificate checks compare.
  const int64_t nowSeconds = systemTimeSeconds(now);
  if (systemTimeSeconds(single.thisUpdate) > nowSeconds)
    throw SslException(SslException::kOcspNotYetValid);
  // -1 stands for an absent nextUpdate, and such an answer does not expire here; checkNonce
  // accepts it only when a nonce matched.
  if (single.nextUpdate != -1 && systemTimeSeconds(single.nextUpdate) < nowSeconds)
    throw SslException(SslException::kOcspExpired);
  if (single.status == 0) return;
  if (single.status == 1) throw SslException(SslException::kRevoked);
  // The responder does not know the certificate, which is treated as a failure and not as good.
  throw SslException(SslException::kOcspWrongResponder);
}

}  // namespace ssl
