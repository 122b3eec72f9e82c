#pragma once

#include "plat/MBuf.h"

namespace rdr {
class InStream;
}  // namespace rdr

namespace pubKey {

struct UserPublicKey;

// The wire numbering of the signature schemes. The P-384 and P-521 ECDSA
// schemes hash with SHA-256, not with the curve's own size.
enum SignatureAlgorithm {
  kRsaPssSha256 = 1,        // salt exactly 32 bytes, MGF1 with SHA-256
  kRsaPkcs1v15Sha256 = 2,
  kRsaPkcs1v15Sha1 = 3,
  kEcdsaP256Sha256 = 4,
  kEcdsaP384Sha256 = 5,
  kEcdsaP521Sha256 = 6,
};

// "RSA-PSS-SHA256" and so on; null for a value that names no algorithm.
const char* signatureAlgorithmName(int algorithm);

// Reads a signature in the algorithm's wire encoding (RSA: exactly the
// modulus length in bytes, no length prefix; ECDSA: U16 length, r, s) and
// verifies it over data with the algorithm's scheme, committing the
// stream's checkpoint once the signature is read. While it is incomplete
// the stream's would-block exception passes to the caller. Throws when the
// signature does not hold, and Exception "Key does not fit the signature
// algorithm" for an unknown value or a key of another type or curve.
void readVerifySignature(int algorithm, const UserPublicKey& key, rdr::InStream& in,
                         const plat::MBuf<unsigned char>& data);

}  // namespace pubKey
