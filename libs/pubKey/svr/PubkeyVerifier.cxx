#include "pubKey/svr/PubkeyVerifier.h"

namespace pubKey {

PubkeyVerifier::~PubkeyVerifier() = default;

std::unique_ptr<PubkeyVerifier::QueryRequest> PubkeyVerifier::beginQueryKeys(
    const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache,
    QueryDone done) {
  done(queryKeys(offered, user, keyCache));
  return nullptr;
}

std::unique_ptr<PubkeyVerifier::QueryRequest> PubkeyVerifier::beginFindKeys(
    const char*, KeyCache&, std::function<void()> done) {
  done();
  return nullptr;
}

}  // namespace pubKey
