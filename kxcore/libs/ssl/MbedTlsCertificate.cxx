/*
 * Turns DER or PEM bytes into a certificate object: mbedtls parses them, and build copies or
 * points at the parts the rest of the program reads. The parsed structure keeps its own copy of
 * the DER, and the DerView fields point into that copy, so they are valid only while the
 * certificate object lives. Names, key usages, dates and key type are filled in once by build,
 * whereas public keys and the CRL and OCSP addresses are worked out on each call. Failures are
 * reported by exceptions, so an object that exists has been parsed completely.
 */
#include "ssl/MbedTlsCertificate.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstring>

#include "crypto/EcKey.h"
#include "crypto/MbedTlsException.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "ssl/SslException.h"
#include "ssl/impl/ecCurve.h"
#include "ssl/X509Readers.h"

namespace ssl {

namespace {

// Borrows the bytes without copying them; the parsed certificate remains the owner.
DerView view(const mbedtls_x509_buf& buf) {
  return DerView{int(buf.len), buf.p};
}

CertAttributes readAttributes(const mbedtls_x509_name* name) {
  CertAttributes list;
  for (const mbedtls_x509_name* n = name; n; n = n->next) {
    // The first node is embedded in the certificate structure, so it is visited even when the name
    // is empty; its null pointer marks that case.
    if (!n->oid.p) continue;
    plat::String oid = oidToText(n->oid);
    plat::String value = asn1StringText(n->val.tag, int(n->val.len), n->val.p);
    // An attribute whose type or value cannot be turned into text is left out and the rest are
    // kept.
    if (oid.isNull() || value.isNull()) continue;
    list.push_back({std::move(oid), std::move(value)});
  }
  // The last attribute of the DER (the most specific) comes first.
  std::reverse(list.begin(), list.end());
  return list;
}

// The subjectPublicKey bits of a SubjectPublicKeyInfo; the length, or a
// library code.
int rawPublicKey(const mbedtls_x509_buf& spki, unsigned char** key) {
  // Enters the outer SEQUENCE, skips the algorithm SEQUENCE by its length and steps into the BIT
  // STRING, which must have no unused bits. The key pointer is set only on success and points into
  // spki. Library codes are negative, so they cannot be mistaken for a length.
  unsigned char* p = spki.p;
  const unsigned char* end = spki.p + spki.len;
  size_t len = 0;
  int ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return ret;
  ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return ret;
  p += len;
  ret = mbedtls_asn1_get_bitstring_null(&p, end, &len);
  if (ret != 0) return ret;
  *key = p;
  return int(len);
}

// Mirrors the low eight bits: 0x01 becomes 0x80 and 0x06 becomes 0x60.
unsigned reverseBits(unsigned octet) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++)
    if (octet & (1u << i)) r |= 0x80u >> i;
  return r;
}

}  // namespace

int64_t systemTimeSeconds(int64_t systemTime) {
  int64_t s = systemTime / plat::kTimeSecond;
  // Division truncates toward zero, so a negative time with a remainder is taken one lower: half a
  // second before zero gives second -1, not 0.
  if (systemTime % plat::kTimeSecond < 0) s--;
  return s;
}

SslCertificate::~SslCertificate() = default;

SslCertPtr SslCertificate::fromDer(int length, const unsigned char* bytes) {
  return SslCertPtr(new MbedTlsCertificate(length, bytes));
}

SslCertPtr SslCertificate::fromPem(const char* text) {
  std::vector<unsigned char> der = readPemBlock(text);
  // The vector may go when this returns, because the parser copies the DER.
  return fromDer(int(der.size()), der.data());
}

void SslCertificate::checkValidity() const {
  checkValidityAt(plat::timeNow());
}

bool SslCertificate::hasExtendedKeyUsage(const char* oid) const {
  for (const auto& usage : extendedKeyUsages) {
    // A null oid matches only a null entry. An empty list gives false, whether the extension is
    // missing or had no readable entry; extendedKeyUsagePresent tells whether it was there.
    if (!oid ? usage.isNull() : (!usage.isNull() && strcmp(usage.get(), oid) == 0)) return true;
  }
  return false;
}

std::vector<plat::String> SslCertificate::attributeValues(const CertAttributes& attributes,
                                                          const char* oid) {
  std::vector<plat::String> values;
  // Keeps the list's order, and a null oid selects nothing.
  for (const auto& a : attributes)
    if (oid && strcmp(a.oid.str(), oid) == 0) values.emplace_back(a.value);
  return values;
}

bool SslCertificate::isSelfSigned() const {
  // Decided by the encoded names alone; no signature is checked here. Comparing the lengths first
  // keeps memcmp inside both buffers.
  return derSubjectName_.length == derIssuerName_.length &&
         memcmp(derSubjectName_.bytes, derIssuerName_.bytes, derSubjectName_.length) == 0;
}

bool SslCertificate::sameAs(const SslCertificate& other) const {
  return derCertificate_.length == other.derCertificate_.length &&
         memcmp(derCertificate_.bytes, other.derCertificate_.bytes, derCertificate_.length) == 0;
}

void MbedTlsCertificate::CrtDeleter::operator()(mbedtls_x509_crt* crt) const {
  // The library call frees what the structure holds but not the structure itself, which build
  // allocated with new.
  mbedtls_x509_crt_free(crt);
  delete crt;
}

MbedTlsCertificate::MbedTlsCertificate(int length, const unsigned char* bytes) {
  build(length, bytes);
}

MbedTlsCertificate::MbedTlsCertificate(const SslCertificate& other) {
  // Parses the other certificate's DER again instead of copying fields, since copied views would
  // point into memory the other object owns.
  build(other.derCertificate().length, other.derCertificate().bytes);
}

MbedTlsCertificate::~MbedTlsCertificate() = default;

void MbedTlsCertificate::build(int length, const unsigned char* bytes) {
  crt_.reset(new mbedtls_x509_crt);
  // Must come before parsing: if that fails, the exception destroys crt_ and its deleter frees the
  // structure, which has to be in a defined state by then.
  mbedtls_x509_crt_init(crt_.get());
  // A negative length would become a huge size_t; as 0 it makes the parser fail.
  if (length < 0) length = 0;
  int ret = mbedtls_x509_crt_parse_der(crt_.get(), bytes, size_t(length));
  if (ret != 0) throw makeSslException(SslException::kInvalidCertificate, ret);
  mbedtls_x509_crt* c = crt_.get();

  derCertificate_ = view(c->raw);
  subjectName = distinguishedNameText(&c->subject);
  issuerName = distinguishedNameText(&c->issuer);
  derIssuerName_ = view(c->issuer_raw);
  derSubjectName_ = view(c->subject_raw);
  derSerialNumber = view(c->serial);

  // The key as it stands inside the BIT STRING, found again in the DER so
  // that the view points into the certificate's own bytes.
  {
    // The certificate contains the key, so its own length is room enough. mbedtls writes from the
    // end of the buffer backwards, which is why p starts at the end and afterwards marks the first
    // byte written.
    std::vector<unsigned char> scratch(derCertificate_.length > 0 ? derCertificate_.length : 1);
    unsigned char* p = scratch.data() + scratch.size();
    const unsigned char* end = p;
    int written = mbedtls_pk_write_pubkey(&p, scratch.data(), &c->pk);
    if (written == MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE) {
      // 2.28 writes only RSA and plain EC keys; for the others (ECDH-only
      // among them) the BIT STRING of the parsed SubjectPublicKeyInfo is
      // the same bytes.
      written = rawPublicKey(c->pk_raw, &p);
      end = p + written;
    }
    if (written < 0) throw crypto::MbedTlsException("MbedTls error", written);
    const unsigned char* der = derCertificate_.bytes;
    const unsigned char* derEnd = der + derCertificate_.length;
    const unsigned char* at = std::search(der, derEnd, static_cast<const unsigned char*>(p), end);
    // An empty pattern is found at once at the start, so a length of 0 is tested separately. A key
    // whose re-encoding differs from the certificate's bytes is not found and is refused.
    if (written == 0 || at == derEnd)
      throw SslException(SslException::kInvalidCertificate, "key not substring");
    derPublicKey = DerView{written, at};
  }

  subjectAttributes = readAttributes(&c->subject);
  issuerAttributes = readAttributes(&c->issuer);

  // Either date failing to convert refuses the certificate, so the validity checks can rely on
  // both.
  if (!x509TimeToTime(c->valid_from, &notBefore) || !x509TimeToTime(c->valid_to, &notAfter))
    throw SslException(SslException::kInvalidCertificate);

  if (c->ext_types & MBEDTLS_X509_EXT_KEY_USAGE) {
    // mbedtls keeps the first octet of the BIT STRING in bits 0-7 and the
    // second in bits 8-15, each with its first named bit highest.
    keyUsagePresent = true;
    unsigned ku = c->key_usage;
    // Gives the first named bit the value 1: digitalSignature comes as 0x80 and becomes 0x01,
    // while decipherOnly comes as 0x8000 and becomes 0x100.
    keyUsage = int(reverseBits(ku & 0xFF) | (reverseBits((ku >> 8) & 0xFF) << 8));
  }
  if (c->ext_types & MBEDTLS_X509_EXT_EXTENDED_KEY_USAGE) {
    extendedKeyUsagePresent = true;
    for (const mbedtls_x509_sequence* s = &c->ext_key_usage; s; s = s->next) {
      if (!s->buf.p) continue;
      plat::String oid = oidToText(s->buf);
      if (!oid.isNull()) extendedKeyUsages.push_back(std::move(oid));
    }
  }
  // A malformed subjectAltName does not fail the certificate.
  readSubjectAltNames(c->v3_ext.p, int(c->v3_ext.len), altNames);

  // The two EC types accepted here are those ecdsaPublicKey accepts; a key meant only for ECDH
  // counts as kOtherKey.
  switch (mbedtls_pk_get_type(&c->pk)) {
    case MBEDTLS_PK_RSA:
      keyType = kRsa;
      break;
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECDSA:
      keyType = kEc;
      break;
    default:
      keyType = kOtherKey;
      break;
  }
}

// Passes the key to RsaPublicKey through a record in memory: the bit count, then N and E in equal
// widths. For 2048 bits that is 4 + 256 + 256 bytes, E being padded with leading zeros. The caller
// owns the returned key.
crypto::RsaPublicKey* MbedTlsCertificate::rsaPublicKey() const {
  if (mbedtls_pk_get_type(&crt_->pk) != MBEDTLS_PK_RSA)
    throw plat::Exception("Certificate public key is not an RSA key");
  mbedtls_rsa_context* rsa = mbedtls_pk_rsa(crt_->pk);
  mbedtls_mpi n, e;
  mbedtls_mpi_init(&n);
  mbedtls_mpi_init(&e);
  // Frees both numbers on every way out, including the exceptions below.
  struct Cleanup {
    mbedtls_mpi* a;
    mbedtls_mpi* b;
    ~Cleanup() {
      mbedtls_mpi_free(a);
      mbedtls_mpi_free(b);
    }
  } cleanup{&n, &e};
  int ret = mbedtls_rsa_export(rsa, &n, nullptr, nullptr, nullptr, &e);
  if (ret != 0) throw crypto::MbedTlsException("mbedtls_rsa_export", ret);
  const size_t bits = mbedtls_mpi_bitlen(&n);
  const size_t nb = (bits + 7) / 8;
  // Refuses a zero modulus and keeps the sizes within int for the casts below.
  if (bits == 0 || bits > 0x7FFFFFFF) throw crypto::MbedTlsException("mbedtls_mpi_bitlen", 0);
  // The record holds E in as many bytes as N: an exponent longer than the
  // modulus cannot be written and is refused.
  std::vector<unsigned char> buf(nb);
  rdr::MemOutStream record;
  record.writeU32(uint32_t(bits));
  ret = mbedtls_mpi_write_binary(&n, buf.data(), nb);
  if (ret != 0) throw crypto::MbedTlsException("mbedtls_mpi_write_binary", ret);
  record.writeBytes(buf.data(), int(nb));
  ret = mbedtls_mpi_write_binary(&e, buf.data(), nb);
  if (ret != 0) throw crypto::MbedTlsException("mbedtls_mpi_write_binary", ret);
  record.writeBytes(buf.data(), int(nb));
  rdr::MemInStream in(record.data(), record.length());
  std::unique_ptr<crypto::RsaPublicKey> key(new crypto::RsaPublicKey);
  if (!key->read(in, false)) throw crypto::MbedTlsException(plat::kFmt, "Invalid public key");
  // Ownership is given up only after the read succeeded; until then an exception deletes the key.
  return key.release();
}

crypto::EcKey* MbedTlsCertificate::ecdsaPublicKey() const {
  mbedtls_pk_type_t type = mbedtls_pk_get_type(&crt_->pk);
  if (type != MBEDTLS_PK_ECKEY && type != MBEDTLS_PK_ECDSA)
    throw plat::Exception("Certificate public key is not an ECDSA key");
  const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(crt_->pk);
  const crypto::EcKey::Curve curve = impl::ecCurve(ec->grp.id);
  // Room for an uncompressed point on a 521-bit curve: a format byte and two coordinates of 66
  // bytes, 133 in all.
  unsigned char point[2 * 66 + 1];
  size_t len = 0;
  int ret = mbedtls_ecp_point_write_binary(&ec->grp, &ec->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &len,
                                           point, sizeof(point));
  if (ret != 0) throw crypto::MbedTlsException("mbedtls_ecp_point_write_binary", ret);
  if (len >= 256) throw crypto::MbedTlsException(plat::kFmt, "Invalid public key");
  rdr::MemOutStream record;
  const unsigned char marker[4] = {0xFF, 0xFE, 0xCD, 0x5A};
  // The record readPublic expects is the marker, one length byte and the point, 4 + 1 + 65 bytes
  // for a 256-bit curve. The single length byte is why len must stay below 256. The caller owns
  // the returned key.
  record.writeBytes(marker, 4);
  record.writeU8(uint8_t(len));
  record.writeBytes(point, int(len));
  rdr::MemInStream in(record.data(), record.length());
  std::unique_ptr<crypto::EcKey> key(new crypto::EcKey(curve));
  if (!key->readPublic(in)) throw crypto::MbedTlsException(plat::kFmt, "Invalid public key");
  return key.release();
}

void MbedTlsCertificate::checkValidityAt(int64_t systemTime) const {
  const int64_t now = systemTimeSeconds(systemTime);
  // Whole seconds are compared and both ends are included: with an end at second 100, a time of
  // 100.9 still passes and 101 is expired. Expiry is tested first and so wins if the dates are
  // reversed.
  if (now > systemTimeSeconds(notAfter)) throw SslException(SslException::kExpired);
  if (systemTimeSeconds(notBefore) > now) throw SslException(SslException::kNotYetValid);
}

std::vector<plat::String> MbedTlsCertificate::crlUrls() const {
  std::vector<plat::String> urls;
  int ret = readCrlUrls(crt_->v3_ext.p, int(crt_->v3_ext.len), urls);
  // Unlike the alternative names in build, a malformed extension is an error here, so an empty
  // list means that no address was found.
  if (ret != 0) throw makeSslException(SslException::kInvalidCertificate, ret);
  return urls;
}

std::vector<plat::String> MbedTlsCertificate::ocspUrls() const {
  std::vector<plat::String> urls;
  int ret = readOcspUrls(crt_->v3_ext.p, int(crt_->v3_ext.len), urls);
  if (ret != 0) throw makeSslException(SslException::kInvalidCertificate, ret);
  return urls;
}

}  // namespace ssl
