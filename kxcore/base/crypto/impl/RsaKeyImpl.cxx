/*
 * Wraps an mbedtls RSA context for encryption with the public key, decryption with the private key
 * and key generation in time slices. generateUntil() gets P and Q from findPrime(); when the
 * deadline passes it returns false, and a P already found stays in the context for the next call.
 * The public exponent E must be in the context before generation starts. Failing library calls
 * whose result is tested surface as MbedTlsException.
 */
#include "crypto/impl/RsaKeyImpl.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/RandomStream.h"
#include "plat/Time.h"

namespace crypto {

namespace {

constexpr int kPrimeTestRounds = 40;
// The deadline is read only after every fifth rejected candidate.
constexpr int kCandidatesPerClockRead = 5;

void check(int ret) {
  if (ret != 0) throw MbedTlsException("MbedTls error", ret);
}

// A library number that is wiped and freed however the scope is left.
struct Mpi {
  mbedtls_mpi n;
  Mpi() { mbedtls_mpi_init(&n); }
  ~Mpi() { mbedtls_mpi_free(&n); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

}  // namespace

// Any length other than 160 and 256 ends up as SHA-512, so shaLen has to be checked beforehand.
mbedtls_md_type_t hashIdForShaLen(int shaLen) {
  switch (shaLen) {
    case 160:
      return MBEDTLS_MD_SHA1;
    case 256:
      return MBEDTLS_MD_SHA256;
    default:
      return MBEDTLS_MD_SHA512;
  }
}

RsaKeyImpl::RsaKeyImpl() {
  mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  memset(scratch, 0, sizeof(scratch));
}

RsaKeyImpl::~RsaKeyImpl() {
  mbedtls_rsa_free(&ctx);
  mbedtls_platform_zeroize(scratch, sizeof(scratch));
}

void RsaKeyImpl::reset() {
  mbedtls_rsa_free(&ctx);
  // Freeing drops all key numbers, E included, so a later generateUntil() needs E set again and
  // starts without a P.
  mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  mbedtls_platform_zeroize(scratch, sizeof(scratch));
  pendingLength = 0;
}

void RsaKeyImpl::encrypt(int length, const unsigned char* data, plat::MBuf<unsigned char>& outBuf,
                         int padding, mbedtls_md_type_t hashId) {
  // An RSA ciphertext is as long as the modulus, whatever the length of the input.
  outBuf.assign(nullptr, int(ctx.len));
  mbedtls_rsa_set_padding(&ctx, padding, hashId);
  int ret = mbedtls_rsa_pkcs1_encrypt(&ctx, randomCallback, nullptr, MBEDTLS_RSA_PUBLIC,
                                      size_t(length > 0 ? length : 0), data, outBuf.data());
  if (ret != 0) throw MbedTlsException("RSA encrypt error", ret);
}

void RsaKeyImpl::decrypt(const Block& data, plat::MBuf<unsigned char>& outBuf, int padding,
                         mbedtls_md_type_t hashId) {
  const size_t len = ctx.len;
  // The library reads ctx.len bytes from the block without knowing its length.
  PLAT_ASSERT(data.length() >= (int)len);
  mbedtls_rsa_set_padding(&ctx, padding, hashId);
  // The plaintext lands in our wiped scratch first, then in the caller's
  // buffer at its exact length.
  unsigned char plain[kMaxBytes];
  size_t plainLen = 0;
  int ret = mbedtls_rsa_pkcs1_decrypt(&ctx, randomCallback, nullptr, MBEDTLS_RSA_PRIVATE, &plainLen,
                                      data.bytes, plain, sizeof(plain));
  if (ret == 0) outBuf.assign(plain, int(plainLen));
  // Wiped before ret is tested, so the failing path clears the stack copy too.
  mbedtls_platform_zeroize(plain, sizeof(plain));
  if (ret != 0) throw MbedTlsException("RSA decrypt error", ret);
}

bool RsaKeyImpl::findPrime(mbedtls_mpi& x, int bits, int64_t deadline, void* source) {
  check(mbedtls_mpi_fill_random(&x, size_t(bits + 7) / 8, randomCallback, source));
  const int have = int(mbedtls_mpi_bitlen(&x));
  // For bits 1025, the 129 random bytes may give a 1030-bit number; the shift by 6 leaves 1024
  // bits, and setting bit 1024 then makes it exactly 1025.
  if (have > bits) check(mbedtls_mpi_shift_r(&x, size_t(have - bits + 1)));
  check(mbedtls_mpi_set_bit(&x, size_t(bits - 1), 1));
  // An odd start and steps of 2 confine the search to odd candidates.
  check(mbedtls_mpi_set_bit(&x, 0, 1));
  for (int k = 1;; k++) {
    int ret = mbedtls_mpi_is_prime_ext(&x, kPrimeTestRounds, randomCallback, source);
    if (ret == 0) return true;
    if (ret != MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) throw MbedTlsException("MbedTls error", ret);
    // Up to five candidates are tested even if the deadline has already passed. x goes back to 0
    // because a non-zero P counts as a finished prime in generateUntil().
    if (k % kCandidatesPerClockRead == 0 && plat::monoTime() >= deadline) {
      check(mbedtls_mpi_lset(&x, 0));
      return false;
    }
    check(mbedtls_mpi_add_int(&x, &x, 2));
  }
}

bool RsaKeyImpl::generateUntil(int n, int64_t deadline, void* source) {
  mbedtls_mpi& p = ctx.P;
  mbedtls_mpi& q = ctx.Q;
  if (mbedtls_mpi_cmp_int(&p, 0) == 0 && !findPrime(p, (n + 1) / 2, deadline, source)) return false;
  Mpi modulus, p1, q1, h, g;
  for (;;) {
    if (!findPrime(q, n / 2, deadline, source)) return false;
    if (mbedtls_mpi_cmp_mpi(&p, &q) == 0) continue;
    // Keeps P the larger prime; QP below is the inverse of Q modulo P, so the swap must come
    // before it.
    if (mbedtls_mpi_cmp_mpi(&p, &q) < 0) mbedtls_mpi_swap(&p, &q);
    // N stays 0 until the key is complete: a modulus of the right size left
    // by a rejected Q would otherwise pass for a finished key in the next
    // slice.
    check(mbedtls_mpi_mul_mpi(&modulus.n, &p, &q));
    // Two 1024-bit primes can multiply to just 2047 bits; P is then kept and a new Q drawn.
    if (int(mbedtls_mpi_bitlen(&modulus.n)) != n) continue;
    check(mbedtls_mpi_sub_int(&p1.n, &p, 1));
    check(mbedtls_mpi_sub_int(&q1.n, &q, 1));
    check(mbedtls_mpi_mul_mpi(&h.n, &p1.n, &q1.n));
    check(mbedtls_mpi_gcd(&g.n, &ctx.E, &h.n));
    // D, the inverse of E, exists only if E shares no factor with (P-1)(Q-1).
    if (mbedtls_mpi_cmp_int(&g.n, 1) != 0) continue;
    check(mbedtls_mpi_inv_mod(&ctx.D, &ctx.E, &h.n));
    check(mbedtls_mpi_mod_mpi(&ctx.DP, &ctx.D, &p1.n));
    check(mbedtls_mpi_mod_mpi(&ctx.DQ, &ctx.D, &q1.n));
    check(mbedtls_mpi_inv_mod(&ctx.QP, &q, &p));
    check(mbedtls_mpi_copy(&ctx.N, &modulus.n));
    // Rounded up to whole bytes: 2048 bits give 256, 2049 give 257.
    ctx.len = size_t(n + 7) / 8;
    return true;
  }
}

}  // namespace crypto
