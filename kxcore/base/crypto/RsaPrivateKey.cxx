#include "crypto/RsaPrivateKey.h"

#include <mbedtls/platform_util.h>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/impl/BigNum.h"
#include "crypto/impl/MessageDigest.h"
#include "crypto/impl/RsaKeyImpl.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "plat/ScopeExit.h"
#include "plat/Time.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

RsaPrivateKeyReady::~RsaPrivateKeyReady() = default;

namespace {

plat::LogSrc vlog("RsaPrivateKey");

plat::IntParameter rsaModulusBits(
    "RsaModulusBits", "Total number of bits to use when generating public and private keys", 2048,
    false, nullptr, 512, 8192);
plat::ParameterAlias rsaModulusBitsAlias("RSA_Modulus_Bits", rsaModulusBits);

constexpr int kPublicExponent = 65537;
// One generation slice: 10 ms in monotonic-clock units.
constexpr int64_t kSliceTime = 100000;
// mbedtls' invalid-padding error.
constexpr int kInvalidPadding = -0x4100;

void writeSignature(rdr::OutStream& out, const unsigned char* sig, int nb) {
  out.writeU16(uint16_t(nb));
  out.writeBytes(sig, nb);
}

// outBuf becomes length fresh random bytes.
void fillRandom(plat::MBuf<unsigned char>& outBuf, int length) {
  outBuf.assign(nullptr, length);
  if (length > 0 && randomCallback(nullptr, outBuf.data(), size_t(length)) != 0)
    throw MbedTlsException("MbedTls error", -0x3C);
}

}  // namespace

RsaPrivateKey::RsaPrivateKey() : timer(this) {}

RsaPrivateKey::~RsaPrivateKey() {
  timer.stop();
}

bool RsaPrivateKey::read(rdr::InStream& in) {
  if (!readBody(in, false)) return false;
  if (readBits < 0) {
    readBits = 0;
    return true;
  }
  const int nb = (readBits + 7) / 8;
  const int hb = ((readBits + 1) / 2 + 7) / 8;
  mbedtls_rsa_context& ctx = impl->ctx;
  unsigned char* scratch = impl->scratch;
  if (!bigNumReadF(in, ctx.D, nb, reader, scratch)) return false;
  mbedtls_mpi* const halves[] = {&ctx.P, &ctx.Q, &ctx.DP, &ctx.DQ, &ctx.QP};
  for (mbedtls_mpi* n : halves)
    if (!bigNumReadF(in, *n, hb, reader, scratch)) return false;
  readBits = 0;
  return true;
}

void RsaPrivateKey::write(rdr::OutStream& out) const {
  writeBody(out, false);
  const mbedtls_rsa_context& ctx = impl->ctx;
  if (mbedtls_mpi_cmp_int(&ctx.N, 0) == 0) return;
  const int bits = mBits();
  const int nb = (bits + 7) / 8;
  const int hb = ((bits + 1) / 2 + 7) / 8;
  bigNumWriteF(out, ctx.D, nb);
  const mbedtls_mpi* const halves[] = {&ctx.P, &ctx.Q, &ctx.DP, &ctx.DQ, &ctx.QP};
  for (const mbedtls_mpi* n : halves)
    bigNumWriteF(out, *n, hb);
}

void RsaPrivateKey::check() const {
  int ret = mbedtls_rsa_check_privkey(&impl->ctx);
  if (ret != 0) throw MbedTlsException("RSA key invalid", ret);
}

void RsaPrivateKey::signPss(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  mbedtls_rsa_context& ctx = impl->ctx;
  MessageDigest digest(shaLen, msgLen, msg, true);
  const mbedtls_md_type_t md = hashIdForShaLen(shaLen);
  unsigned char sig[RsaKeyImpl::kMaxBytes];
  mbedtls_rsa_set_padding(&ctx, MBEDTLS_RSA_PKCS_V21, md);
  // The longest salt up to the digest length that the modulus allows.
  int ret =
      mbedtls_rsa_rsassa_pss_sign_ext(&ctx, randomCallback, nullptr, md, unsigned(digest.length),
                                      digest.bytes, MBEDTLS_RSA_SALT_LEN_ANY, sig);
  if (ret != 0) throw MbedTlsException("RSA signature error", ret);
  writeSignature(out, sig, int(ctx.len));
}

void RsaPrivateKey::signPkcs1(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const {
  PLAT_ASSERT(shaLen == 160 || shaLen == 256 || shaLen == 512);
  mbedtls_rsa_context& ctx = impl->ctx;
  MessageDigest digest(shaLen, msgLen, msg, true);
  const mbedtls_md_type_t md = hashIdForShaLen(shaLen);
  unsigned char sig[RsaKeyImpl::kMaxBytes];
  mbedtls_rsa_set_padding(&ctx, MBEDTLS_RSA_PKCS_V15, md);
  int ret = mbedtls_rsa_pkcs1_sign(&ctx, randomCallback, nullptr, MBEDTLS_RSA_PRIVATE, md,
                                   unsigned(digest.length), digest.bytes, sig);
  if (ret != 0) throw MbedTlsException("RSA signature error", ret);
  writeSignature(out, sig, int(ctx.len));
}

bool RsaPrivateKey::decryptOaep(rdr::InStream& in, plat::MBuf<unsigned char>& outBuf, int shaLen) {
  PLAT_ASSERT(shaLen == 256 || shaLen == 512);
  const int nb = impl->modulusBytes();
  const unsigned char* block = readBlock(in, nb);
  if (!block) return false;
  // The block's bytes are committed whether the key takes them or not.
  plat::ScopeExit finish([&] { finishBlock(in); });
  impl->decrypt({block, nb}, outBuf, MBEDTLS_RSA_PKCS_V21, hashIdForShaLen(shaLen));
  return true;
}

bool RsaPrivateKey::decryptLenient(rdr::InStream& in, plat::MBuf<unsigned char>& outBuf,
                                   int expectedLen) {
  const int nb = impl->modulusBytes();
  const unsigned char* block = readBlock(in, nb);
  if (!block) return false;
  // The block's bytes are committed whether the key takes them or not.
  plat::ScopeExit finish([&] { finishBlock(in); });
  try {
    impl->decrypt({block, nb}, outBuf, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    if (expectedLen >= 0 && outBuf.length() != expectedLen) {
      vlog.debug("Ignoring RSA decrypt length mismatch");
      fillRandom(outBuf, expectedLen);
    }
  } catch (MbedTlsException& e) {
    if (expectedLen < 0 || e.code() != kInvalidPadding) throw;
    vlog.debug("Ignoring RSA decrypt error (PKCS#1 v1.5 padding: %s)", e.message());
    fillRandom(outBuf, expectedLen);
  }
  return true;
}

void RsaPrivateKey::generate(RsaPrivateKeyReady* cb, bool async) {
  vlog.status("Generating RSA private key");
  PLAT_ASSERT(!generateCb && cb);
  generateCb = cb;
  clear();
  generateBits = rsaModulusBits.getValue();
  int ret = mbedtls_mpi_lset(&impl->ctx.E, kPublicExponent);
  if (ret != 0) throw MbedTlsException("MbedTls error", ret);
  if (async) {
    timer.start(0);
    return;
  }
  while (!generateStep()) {
  }
}

bool RsaPrivateKey::generateStep() {
  if (mBits() != generateBits &&
      !impl->generateUntil(generateBits, plat::monoTime() + kSliceTime, nullptr))
    return false;
  PLAT_ASSERT(mBits() == generateBits);
  RsaPrivateKeyReady* cb = generateCb;
  generateBits = 0;
  generateCb = nullptr;
  // The callback may destroy this key: nothing touches it afterwards.
  cb->keyReady(*this);
  return true;
}

bool RsaPrivateKey::handleTimeout(plat::Timer*) {
  return !generateStep();
}

}  // namespace crypto
