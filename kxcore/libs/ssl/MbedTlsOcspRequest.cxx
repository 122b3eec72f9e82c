/*
 * Builds the DER of an OCSP request for one certificate and its issuer, and also a CertID alone,
 * which the response code uses to find its entry. The writers fill a buffer from its end towards
 * its start: the last field is written first, and a header follows once the length of its content
 * is known. They share the cursor p and return the number of bytes added or a negative mbedtls
 * code. The two callers at the end size the buffer, turn a negative code into an exception and
 * take the finished tail.
 */
#include "ssl/MbedTlsOcspRequest.h"

#include <mbedtls/asn1write.h>

#include <vector>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"
#include "crypto/Sha.h"
#include "plat/Exception.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertificate.h"

namespace ssl {

namespace {

constexpr int kNonceLength = 32;
const unsigned char kNonceOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02};

// The array has room for the longest identifier; length says how many bytes count, 5 of the 9 in
// the first entry.
struct HashOid {
  int bits;
  unsigned char oid[9];
  size_t length;
};
const HashOid kHashOids[] = {
    {160, {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5},
    {224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};

// A size outside the table is a caller's mistake. Refusing it here also bounds the digest buffer
// in writeCertIdBackwards: 512 bits, the largest, need exactly its 64 bytes.
const HashOid& hashOid(int bits) {
  for (const auto& h : kHashOids)
    if (h.bits == bits) return h;
  throw plat::AssertionFail("hashOid", __FILE__, __LINE__);
}

// Writes backwards, ending at *p; the length written or a library code.
int writeCertIdBackwards(unsigned char** p, unsigned char* start, int hashBits,
                         const SslCertificate& cert, const SslCertificate& issuer) {
  const HashOid& h = hashOid(hashBits);
  // MBEDTLS_ASN1_CHK_ADD assigns to a local named ret and returns from the function when it is
  // negative, so every function using the macro needs this variable.
  int ret;
  size_t len = 0;
  unsigned char digest[64];
  const size_t digestLen = size_t(hashBits / 8);

  // The serial's content bytes are copied as they stand. Encoding it anew as a number could change
  // them, for instance a leading zero, and the responder would not recognize the certificate.
  const DerView& serial = cert.derSerialNumber;
  MBEDTLS_ASN1_CHK_ADD(
      len, mbedtls_asn1_write_raw_buffer(p, start, serial.bytes, size_t(serial.length)));
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(p, start, size_t(serial.length)));
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_INTEGER));

  // The finished order is algorithm, name hash, key hash, serial, so the key hash has to be
  // written before the name hash.
  crypto::Sha keyHash(hashBits, true);
  keyHash.update(size_t(issuer.derPublicKey.length), issuer.derPublicKey.bytes);
  keyHash.final(digest, sizeof(digest));
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_octet_string(p, start, digest, digestLen));

  const DerView& name = issuer.derSubjectName();
  crypto::Sha nameHash(hashBits, true);
  nameHash.update(size_t(name.length), name.bytes);
  nameHash.final(digest, sizeof(digest));
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_octet_string(p, start, digest, digestLen));

  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_algorithm_identifier(
                                p, start, reinterpret_cast<const char*>(h.oid), h.length, 0));
  // At this point len covers the content alone. With 160 bits and a serial of 8 bytes that is 10 +
  // 22 + 22 + 11 = 65, and the header makes it 67.
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(p, start, len));
  MBEDTLS_ASN1_CHK_ADD(
      len, mbedtls_asn1_write_tag(p, start, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
  return int(len);
}

// Puts a header in front of contentLen bytes already written at *p and returns the size of the
// header alone, which the caller adds to its total. The tag is free, so it also serves for the
// OCTET STRING and the [2] wrapper.
int writeSequence(unsigned char** p, unsigned char* start, size_t contentLen, int tag) {
  int ret;
  size_t len = 0;
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(p, start, contentLen));
  MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_tag(p, start, (unsigned char)tag));
  return int(len);
}

constexpr int kSeq = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;

// OCSPRequest { tbsRequest { requestList { Request { CertID } },
// [2] requestExtensions { nonce } } }, backwards.
int writeRequestBackwards(unsigned char** p, unsigned char* start, const SslCertificate& cert,
                          const SslCertificate& issuer, const plat::MBuf<unsigned char>& nonce) {
  int ret;
  size_t len = 0;
  if (!nonce.empty()) {
    // extnValue holds the nonce as an OCTET STRING of its own, as
    // responders expect and echo.
    size_t ext = 0;
    MBEDTLS_ASN1_CHK_ADD(
        ext, mbedtls_asn1_write_octet_string(p, start, nonce.data(), size_t(nonce.length())));
    MBEDTLS_ASN1_CHK_ADD(ext, writeSequence(p, start, ext, MBEDTLS_ASN1_OCTET_STRING));
    MBEDTLS_ASN1_CHK_ADD(ext,
                         mbedtls_asn1_write_oid(p, start, reinterpret_cast<const char*>(kNonceOid),
                                                sizeof(kNonceOid)));
    MBEDTLS_ASN1_CHK_ADD(ext, writeSequence(p, start, ext, kSeq));  // Extension
    MBEDTLS_ASN1_CHK_ADD(ext, writeSequence(p, start, ext, kSeq));  // Extensions
    MBEDTLS_ASN1_CHK_ADD(
        ext,
        writeSequence(p, start, ext, MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 2));
    len += ext;
  }
  // Counted apart from len, which may already hold the extensions: the two headers below must
  // cover the CertID only.
  size_t list = 0;
  MBEDTLS_ASN1_CHK_ADD(list, writeCertIdBackwards(p, start, 160, cert, issuer));
  MBEDTLS_ASN1_CHK_ADD(list, writeSequence(p, start, list, kSeq));  // Request
  MBEDTLS_ASN1_CHK_ADD(list, writeSequence(p, start, list, kSeq));  // requestList
  len += list;
  MBEDTLS_ASN1_CHK_ADD(len, writeSequence(p, start, len, kSeq));  // tbsRequest
  // With a 32-byte nonce and an 8-byte serial, 53 bytes of extensions and 71 of request list make
  // 124; the two outer headers bring the request to 128.
  MBEDTLS_ASN1_CHK_ADD(len, writeSequence(p, start, len, kSeq));  // OCSPRequest
  return int(len);
}

}  // namespace

OcspRequest::~OcspRequest() = default;

OcspRequest* OcspRequest::create(const SslCertificate& cert, const SslCertificate& issuer) {
  return new MbedTlsOcspRequest(cert, issuer);
}

void writeCertId(int hashBits, const SslCertificate& cert, const SslCertificate& issuer,
                 plat::MBuf<unsigned char>& out) {
  // Room for SHA-512 digests and the serial, whatever its length.
  std::vector<unsigned char> buf(192 + size_t(cert.derSerialNumber.length));
  unsigned char* p = buf.data() + buf.size();
  int ret = writeCertIdBackwards(&p, buf.data(), hashBits, cert, issuer);
  if (ret < 0) throw crypto::MbedTlsException("writeCertId", ret);
  // p has moved down to the first byte written, so the result is the last ret bytes of buf.
  out.assign(p, ret);
}

MbedTlsOcspRequest::MbedTlsOcspRequest(const SslCertificate& cert, const SslCertificate& issuer) {
  // In mode None the nonce stays empty, and writeRequestBackwards leaves the extensions out
  // altogether.
  if (ocspNonceMode() != kOcspNonceNone) {
    nonce.assign(nullptr, kNonceLength);
    crypto::RandomStream random;
    random.readBytes(nonce.data(), kNonceLength);
  }
  // Everything except the serial's content takes 120 bytes when all lengths fit one byte, so 320
  // leaves ample room for the longer length fields of a long serial.
  std::vector<unsigned char> buf(320 + size_t(cert.derSerialNumber.length));
  unsigned char* p = buf.data() + buf.size();
  int ret = writeRequestBackwards(&p, buf.data(), cert, issuer, nonce);
  if (ret < 0) throw crypto::MbedTlsException("writeOcscpRequestDer", ret);
  der.assign(p, ret);
}

}  // namespace ssl
