#pragma once

#include "plat/MBuf.h"

namespace crypto {
class EcKey;
class RsaPublicKey;
}  // namespace crypto

namespace pubKey {

// The kind byte of a key identifier on the wire.
enum KeyIdKind { kSha256KeyId = 1, kSpkiSha1KeyId = 2 };

// SHA-256 of the key's own wire form: for RSA the public record with the
// exponent in its minimal length, for EC FF FE CD 5A, the point's length and
// the uncompressed point. 32 bytes.
plat::MBuf<unsigned char> sha256KeyId(const crypto::RsaPublicKey& key);
plat::MBuf<unsigned char> sha256KeyId(const crypto::EcKey& key);

// SHA-1 of the subjectPublicKey content (DER RSAPublicKey, or the
// uncompressed point): the subject key identifier that certificate tools
// compute, so identifiers from certificates and from keys agree. 20 bytes.
plat::MBuf<unsigned char> spkiSha1KeyId(const crypto::RsaPublicKey& key);
plat::MBuf<unsigned char> spkiSha1KeyId(const crypto::EcKey& key);

}  // namespace pubKey
