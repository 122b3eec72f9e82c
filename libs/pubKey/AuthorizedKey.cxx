#include "pubKey/AuthorizedKey.h"

#include "pubKey/PubkeyRevocationChecker.h"

namespace pubKey {

namespace {

// Identifiers are public; a copy need not be wiped.
plat::MBuf<unsigned char> plainCopy(const plat::MBuf<unsigned char>& from) {
  return plat::MBuf<unsigned char>(from.data(), from.length(), false);
}

}  // namespace

AuthorizedKey::AuthorizedKey() = default;

AuthorizedKey::AuthorizedKey(const AuthorizedKey& other)
    : sha256Id(plainCopy(other.sha256Id)),
      spkiSha1Id(plainCopy(other.spkiSha1Id)),
      name(other.name),
      advertize(other.advertize),
      revocationChecker(other.revocationChecker) {}

AuthorizedKey& AuthorizedKey::operator=(const AuthorizedKey& other) {
  if (this != &other) {
    sha256Id = plainCopy(other.sha256Id);
    spkiSha1Id = plainCopy(other.spkiSha1Id);
    name = other.name;
    advertize = other.advertize;
    revocationChecker = other.revocationChecker;
  }
  return *this;
}

AuthorizedKey::AuthorizedKey(AuthorizedKey&& other) noexcept = default;
AuthorizedKey& AuthorizedKey::operator=(AuthorizedKey&& other) noexcept = default;
AuthorizedKey::~AuthorizedKey() = default;

}  // namespace pubKey
