#include "crypto/RsaKeyHash.h"

#include "crypto/RsaPublicKey.h"
#include "crypto/Sha.h"
#include "plat/BinToHex.h"
#include "plat/DString.h"
#include "rdr/MemOutStream.h"

namespace crypto {

namespace {

constexpr int kDigestLength = 20;
constexpr int kTextBytes = 8;

}  // namespace

RsaKeyHash::RsaKeyHash(int length, const void* bytes) {
  hash(length, bytes);
}

RsaKeyHash::RsaKeyHash(const RsaPublicKey& publicKey) {
  rdr::MemOutStream form;
  publicKey.writeBody(form, false);
  hash(form.length(), form.data());
}

void RsaKeyHash::hash(int length, const void* bytes) {
  Sha sha(160, true);
  sha.update(size_t(length > 0 ? length : 0), bytes);
  digest_ = plat::MBuf<unsigned char>(kDigestLength);
  sha.final(digest_.data(), size_t(digest_.length()));
  plat::String hex = plat::String::adopt(plat::binToHex(kTextBytes, digest_.data()));
  plat::DString text(hex.str());
  text.insertEvery('-', 2);
  text_.assign(text.str());
}

}  // namespace crypto
