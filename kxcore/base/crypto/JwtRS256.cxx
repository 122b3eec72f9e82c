/*
 * Verifies an RS256 token by checking the decoded signature against the encoded header and
 * payload, joined again with a dot.
 */
#include "crypto/JwtRS256.h"

#include "crypto/RsaPublicKey.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"

namespace crypto {

bool JwtRS256::verify(const RsaPublicKey& key) const {
  if (header.isNull() || payload.isNull() || signature.isNull()) return false;
  try {
    plat::String input = plat::String::adopt(plat::strFormat("%s.%s", header.get(), payload.get()));
    plat::MBuf<unsigned char> sig;
    if (!plat::base64Decode(signature, sig)) return false;
    // Getting past this call counts as success; a plat::Exception from it becomes false.
    key.verifyPkcs1(sig.length(), sig.data(), input.length(), input.get(), 256);
    return true;
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace crypto
