#include "pubKey/PubkeysLdapService.h"

#include "plat/Exception.h"

// Placeholder until the store is built: no directory source.
namespace pubKey {

bool PubkeysLdapService::isAvailable() { return false; }
void PubkeysLdapService::setDirectoryDefaults() {}
PubkeysLdapService::PubkeysLdapService() { throw plat::Exception("LDAP key store not built"); }
PubkeysLdapService::~PubkeysLdapService() = default;
LdapKeys PubkeysLdapService::readKeys(const char*, long) {
  throw plat::Exception("LDAP key store not built");
}
plat::SharedPtr<http::NativeHttpClient> PubkeysLdapService::httpClient() { return {}; }
ssl::RevocationCache& PubkeysLdapService::revocationCache() {
  throw plat::Exception("LDAP key store not built");
}
int PubkeysLdapService::strictProfile() { return 0; }
const char* PubkeysLdapService::userStoreUrl() { return nullptr; }
LdapConnection& PubkeysLdapService::connection(const LdapUrl&) {
  throw plat::Exception("LDAP key store not built");
}
void PubkeysLdapService::connectionUsed(LdapConnection&) {}

}  // namespace pubKey
