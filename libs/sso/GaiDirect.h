#pragma once

// The GSSAPI work in this process (as root in the root coprocess).

#include <map>
#include <memory>

#include "sso/GssAcceptorImpl.h"
#include "sso/GssContext.h"

namespace sso {

class GaiDirect : public GssAcceptorImpl {
 public:
  uint32_t newContext() override;
  void deleteContext(uint32_t id) override;
  void accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result) override;
  // The cache is KerberosCacheName with $UID the user's uid. A FILE cache
  // is made under the user's file-system identity, and one that already
  // exists must be a regular file of the user, so that root never writes
  // or hands over a file someone else chose. Raises "saveDelegCreds: no
  // user", the account lookup's error, the library's errors, "Credential
  // cache %s is not the user's own file" or "chown(%s)".
  plat::String saveDelegCreds(uint32_t id) override;

 private:
  std::map<uint32_t, std::unique_ptr<GssContext>> contexts;
  uint32_t nextId = 1;
};

}  // namespace sso
