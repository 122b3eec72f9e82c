/*
 * Maps signature scheme numbers to display names, and checks a signature read from a stream
 * against a user's key. The key's type, and for ECDSA its curve, is compared with the scheme
 * before any byte is consumed. RSA signatures are copied out here and handed to the key, while the
 * EC key parses its own from the stream.
 */
#include "pubKey/SignatureAlgorithm.h"

#include <cstring>
#include <vector>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Exception.h"
#include "pubKey/UserPublicKey.h"
#include "rdr/InStream.h"

namespace pubKey {

const char* signatureAlgorithmName(int algorithm) {
  switch (algorithm) {
    case kRsaPssSha256: return "RSA-PSS-SHA256";
    case kRsaPkcs1v15Sha256: return "RSA-PKCS1-v1.5-SHA256";
    case kRsaPkcs1v15Sha1: return "RSA-PKCS1-v1.5-SHA1";
    case kEcdsaP256Sha256: return "ECDSA-P256-SHA256";
    case kEcdsaP384Sha256: return "ECDSA-P384-SHA256";
    case kEcdsaP521Sha256: return "ECDSA-P521-SHA256";
    default: return nullptr;
  }
}

void readVerifySignature(int algorithm, const UserPublicKey& key, rdr::InStream& in,
                         const plat::MBuf<unsigned char>& data) {
  crypto::EcKey::Curve curve;
  switch (algorithm) {
    case kRsaPssSha256:
    case kRsaPkcs1v15Sha256:
    case kRsaPkcs1v15Sha1:
    {
      // A modulus of zero bits counts as no RSA key. This break leaves the switch for the throw at
      // the end, with the stream untouched.
      if (!key.rsaKey.get() || key.rsaKey->mBits() == 0) break;
      // The key's own block reader expects a length prefix, which this
      // encoding does not have.
      const int length = (key.rsaKey->mBits() + 7) / 8;
      std::vector<unsigned char> sig(static_cast<size_t>(length));
      memcpy(sig.data(), in.readBytes(sig.data(), length), size_t(length));
      // Incomplete input throws before this point, so a retry starts again at the signature's
      // first byte. The checkpoint moves even if verification then fails.
      in.setCheckpoint();
      if (algorithm == kRsaPssSha256)
        key.rsaKey->verifyPss(length, sig.data(), data.length(), data.data(), 256, false);
      else
        key.rsaKey->verifyPkcs1(length, sig.data(), data.length(), data.data(),
                                algorithm == kRsaPkcs1v15Sha1 ? 160 : 256);
      return;
    }
    case kEcdsaP256Sha256:
    case kEcdsaP384Sha256:
    case kEcdsaP521Sha256:
      curve = algorithm == kEcdsaP256Sha256   ? crypto::EcKey::P256
              : algorithm == kEcdsaP384Sha256 ? crypto::EcKey::P384
                                              : crypto::EcKey::P521;
      // A P-384 key offered with kEcdsaP256Sha256 is refused here.
      if (!key.ecKey.get() || key.ecKey->curve() != curve) break;
      // SHA-256 on every curve.
      key.ecKey->readVerify(in, data.length(), data.data(), 256);
      return;
    default:
      break;
  }
  throw plat::Exception("Key does not fit the signature algorithm");
}

}  // namespace pubKey
