#pragma once

#include <mbedtls/rsa.h>

#include <cstdint>

#include "plat/MBuf.h"

namespace crypto {

// mbedtls digest id for a SHA size the caller has already checked: 160,
// 256 or 512.
mbedtls_md_type_t hashIdForShaLen(int shaLen);

// The RSA engine behind RsaKey: one library context. The padding mode and
// digest are set immediately before every operation.
class RsaKeyImpl {
 public:
  // A ciphertext or signature of exactly the modulus length.
  struct Block {
    const unsigned char* bytes;
    int size;
    int length() const { return size; }
  };

  // Largest modulus in bytes (8192 bits).
  static constexpr int kMaxBytes = 1024;

  RsaKeyImpl();
  ~RsaKeyImpl();
  RsaKeyImpl(const RsaKeyImpl&) = delete;
  RsaKeyImpl& operator=(const RsaKeyImpl&) = delete;

  // Frees and re-initialises the context (every number 0) and wipes the
  // scratch area.
  void reset();
  // Modulus length in bytes as the context holds it.
  int modulusBytes() const { return int(ctx.len); }

  // outBuf becomes the modulus length; random input from randomCallback.
  void encrypt(int length, const unsigned char* data, plat::MBuf<unsigned char>& outBuf,
               int padding, mbedtls_md_type_t hashId);
  // outBuf receives the plaintext; it keeps its secure mark.
  void decrypt(const Block& data, plat::MBuf<unsigned char>& outBuf, int padding,
               mbedtls_md_type_t hashId);

  // Advances the search for a key of n bits (E already set); true when N,
  // D, DP, DQ, QP and the length are set. A P found in an earlier call
  // stays. deadline: monotonic time. source: optional rdr::InStream handed
  // to randomCallback.
  bool generateUntil(int n, int64_t deadline, void* source);
  // A probable prime of exactly bits bits, or false (x = 0) once the
  // deadline has passed.
  static bool findPrime(mbedtls_mpi& x, int bits, int64_t deadline, void* source);

  mbedtls_rsa_context ctx;
  // Receives key numbers and blocks that arrive in pieces; wiped on reset
  // and destruction.
  unsigned char scratch[kMaxBytes];
  // Length of a variable-length number still arriving.
  int pendingLength = 0;
};

}  // namespace crypto
