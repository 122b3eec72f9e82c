#include "crypto/RsaPublicKey.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/RsaPublicKeyReady.h"
#include "crypto/impl/MessageDigest.h"
#include "crypto/impl/RsaKeyImpl.h"
#include "plat/ScopeExit.h"
#include "rdr/OutStream.h"

namespace crypto {

RsaPublicKeyReady::~RsaPublicKeyReady() = default;

namespace {

void writeBlock(rdr::OutStream& out, const plat::MBuf<unsigned char>& block) {
  out.writeU16(uint16_t(block.length()));
  out.writeBytes(block.data(), block.length());
}

void checkSigLen(int sigLen, int nb) {
  if (sigLen != nb)
    throw MbedTlsException(plat::kFmt, "RSA verify error: bad length %d (should be %d)", sigLen,
                           nb);
}

}  // namespace

bool RsaPublicKey::read(rdr::InStream& in, bool variableE) {
  if (!readBody(in, variableE)) return false;
  readBits = 0;
  return true;
}

void RsaPublicKey::readPem(const char* text) {
  clear();
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  // PEM parsing wants the terminator counted.
  int ret = mbedtls_pk_parse_public_key(&pk, reinterpret_cast<const unsigned char*>(text),
                                        strlen(text) + 1);
  if (ret != 0) {
    mbedtls_pk_free(&pk);
    throw MbedTlsException("mbedtls_pk_parse_public_key", ret);
  }
  if (mbedtls_pk_get_type(&pk) != MBEDTLS_PK_RSA) {
    mbedtls_pk_free(&pk);
    throw plat::Exception("Invalid key type, expected an RSA public key");
  }
  const mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
  mbedtls_rsa_context& ctx = impl->ctx;
  ret = mbedtls_mpi_copy(&ctx.N, &rsa->N);
  if (ret == 0) ret = mbedtls_mpi_copy(&ctx.E, &rsa->E);
  ctx.len = rsa->len;
  mbedtls_pk_free(&pk);
  if (ret != 0) {
    clear();
    throw MbedTlsException("MbedTls error", ret);
  }
}

plat::MBuf<unsigned char> RsaPublicKey::writeDer() const {
  const mbedtls_rsa_context& ctx = impl->ctx;
  const int nb = (mBits() + 7) / 8;
  plat::MBuf<unsigned char> der(2 * (nb + 10));
  der.setSecure(false);
  // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER },
  // written backwards from the end of the buffer.
  unsigned char* start = der.data();
  unsigned char* p = start + der.length();
  int len = 0;
  int ret = mbedtls_asn1_write_mpi(&p, start, &ctx.E);
  if (ret >= 0) {
    len += ret;
    ret = mbedtls_asn1_write_mpi(&p, start, &ctx.N);
  }
  if (ret >= 0) {
    len += ret;
    ret = mbedtls_asn1_write_len(&p, start, size_t(len));
  }
  if (ret >= 0) {
    len += ret;
    ret = mbedtls_asn1_write_tag(&p, start, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  }
  if (ret < 0) throw MbedTlsException("MbedTls error", ret);
  len += ret;
  return plat::MBuf<unsigned char>(p, len);
}

void RsaPublicKey::encrypt(rdr::OutStream& out, int length, const void* data) const {
  plat::MBuf<unsigned char> block;
  impl->encrypt(length, static_cast<const unsigned char*>(data), block, MBEDTLS_RSA_PKCS_V15,
                MBEDTLS_MD_NONE);
  writeBlock(out, block);
}

void RsaPublicKey::encryptOaep(rdr::OutStream& out, int length, const void* data,
                               int shaLen) const {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  plat::MBuf<unsigned char> block;
  impl->encrypt(length, static_cast<const unsigned char*>(data), block, MBEDTLS_RSA_PKCS_V21,
                hashIdForShaLen(shaLen));
  writeBlock(out, block);
}

void RsaPublicKey::verifyPkcs1(int sigLen, const void* sig, int msgLen, const void* msg,
                               int shaLen) const {
  PLAT_ASSERT(shaLen == 160 || shaLen == 256 || shaLen == 512);
  mbedtls_rsa_context& ctx = impl->ctx;
  checkSigLen(sigLen, impl->modulusBytes());
  MessageDigest digest(shaLen, msgLen, msg, true);
  const mbedtls_md_type_t md = hashIdForShaLen(shaLen);
  mbedtls_rsa_set_padding(&ctx, MBEDTLS_RSA_PKCS_V15, md);
  int ret = mbedtls_rsa_pkcs1_verify(&ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md,
                                     unsigned(digest.length), digest.bytes,
                                     static_cast<const unsigned char*>(sig));
  if (ret != 0) throw MbedTlsException("RSA verify error", ret);
}

void RsaPublicKey::verifyPss(int sigLen, const void* sig, int msgLen, const void* msg, int shaLen,
                             bool anySalt) const {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  mbedtls_rsa_context& ctx = impl->ctx;
  checkSigLen(sigLen, impl->modulusBytes());
  MessageDigest digest(shaLen, msgLen, msg, true);
  const mbedtls_md_type_t md = hashIdForShaLen(shaLen);
  mbedtls_rsa_set_padding(&ctx, MBEDTLS_RSA_PKCS_V21, md);
  int ret = mbedtls_rsa_rsassa_pss_verify_ext(
      &ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md, unsigned(digest.length), digest.bytes, md,
      anySalt ? MBEDTLS_RSA_SALT_LEN_ANY : digest.length, static_cast<const unsigned char*>(sig));
  if (ret != 0) throw MbedTlsException("RSA verify error", ret);
}

bool RsaPublicKey::readVerifyPkcs1(rdr::InStream& in, int msgLen, const void* msg, int shaLen) {
  const int nb = impl->modulusBytes();
  const unsigned char* sig = readBlock(in, nb);
  if (!sig) return false;
  // The block's bytes are committed whether the key takes them or not.
  plat::ScopeExit finish([&] { finishBlock(in); });
  verifyPkcs1(nb, sig, msgLen, msg, shaLen);
  return true;
}

bool RsaPublicKey::readVerifyPss(rdr::InStream& in, int msgLen, const void* msg, int shaLen,
                                 bool anySalt) {
  const int nb = impl->modulusBytes();
  const unsigned char* sig = readBlock(in, nb);
  if (!sig) return false;
  // The block's bytes are committed whether the key takes them or not.
  plat::ScopeExit finish([&] { finishBlock(in); });
  verifyPss(nb, sig, msgLen, msg, shaLen, anySalt);
  return true;
}

bool RsaPublicKey::operator==(const RsaPublicKey& other) const {
  const mbedtls_rsa_context& a = impl->ctx;
  const mbedtls_rsa_context& b = other.impl->ctx;
  return mbedtls_mpi_cmp_mpi(&a.N, &b.N) == 0 && mbedtls_mpi_cmp_mpi(&a.E, &b.E) == 0;
}

plat::String RsaPublicKey::describe() const {
  return plat::String::adopt(plat::strFormat("RSA key with %d bits", mBits()));
}

}  // namespace crypto
