#include "pubKey/KeyId.h"

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/Sha.h"
#include "rdr/MemOutStream.h"

namespace pubKey {

namespace {

plat::MBuf<unsigned char> digest(int bits, const void* data, int length) {
  // SHA-1 only for the identifier that certificates carry.
  crypto::Sha sha(bits, bits == 160);
  sha.update(size_t(length), data);
  plat::MBuf<unsigned char> out(sha.digestLen());
  out.setSecure(false);
  sha.final(out.data(), size_t(out.length()));
  return out;
}

plat::MBuf<unsigned char> digest(int bits, rdr::MemOutStream& os) {
  return digest(bits, os.data(), int(os.length()));
}

}  // namespace

plat::MBuf<unsigned char> sha256KeyId(const crypto::RsaPublicKey& key) {
  // The variable-exponent form, whatever form the key arrived in.
  rdr::MemOutStream os;
  key.write(os, true);
  return digest(256, os);
}

plat::MBuf<unsigned char> sha256KeyId(const crypto::EcKey& key) {
  rdr::MemOutStream os;
  key.writePublic(os);
  return digest(256, os);
}

plat::MBuf<unsigned char> spkiSha1KeyId(const crypto::RsaPublicKey& key) {
  plat::MBuf<unsigned char> der = key.writeDer();
  return digest(160, der.data(), der.length());
}

plat::MBuf<unsigned char> spkiSha1KeyId(const crypto::EcKey& key) {
  rdr::MemOutStream os;
  key.writePoint(os);
  return digest(160, os);
}

}  // namespace pubKey
