#include "pubKey/UserPublicKey.h"

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Exception.h"
#include "pubKey/KeyId.h"

namespace pubKey {

UserPublicKey::UserPublicKey() = default;
UserPublicKey::~UserPublicKey() = default;

UserKeyId UserPublicKey::keyId(int kind) const {
  PLAT_ASSERT(rsaKey.get() || ecKey.get());
  UserKeyId id;
  id.user = user;
  if (kind == kSha256KeyId)
    id.sha256Id = rsaKey.get() ? sha256KeyId(*rsaKey) : sha256KeyId(*ecKey);
  else
    id.spkiSha1Id = rsaKey.get() ? spkiSha1KeyId(*rsaKey) : spkiSha1KeyId(*ecKey);
  return id;
}

void UserPublicKey::appendKeyIds(std::vector<plat::SharedPtr<UserKeyId>>& ids,
                                 const char* userName) const {
  for (int kind : {kSha256KeyId, kSpkiSha1KeyId}) {
    plat::SharedPtr<UserKeyId> id(new UserKeyId(keyId(kind)));
    if (userName) id->user.assign(userName);
    ids.push_back(id);
  }
}

}  // namespace pubKey
