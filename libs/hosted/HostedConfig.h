#pragma once

// How this server talks to the maker's hosted services, shared by every
// client of them: who the server is towards the services, an optional client
// certificate and key, and the vendor configuration, all built from the
// bytes of a "CloudConfig.pkg" (installed, or the copy built in); and the
// bootstrap cache in the persistent store.
//
// Built once per loading of the package on the main thread; afterwards only
// the identity changes (on joining, leaving or renewing), on that thread too.
// Shared through plat::SharedPtr.

#include "hosted/BootstrapCache.h"
#include "hosted/VendorConfig.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace os {
class PersistentStore;
}

namespace hosted {

inline constexpr const char* kClientCertificateSection = "client.certificate";
inline constexpr const char* kClientKeySection = "client.key";

class HostedConfig {
 public:
  // Each text may be null; without businessId a new random identifier is
  // made. store: not owned; outlives this; may be null (nothing cached
  // across restarts). The bootstrap cache loads what the store holds; a bad
  // entry is erased, never a failure here. Raises HostedException: what the
  // vendor configuration raises, else service Configuration, "ConfigPkg".
  HostedConfig(const char* principalName, const void* package, int len, os::PersistentStore* store,
               const char* principalPassword, const char* principalToken, const char* businessId);
  // The same with the installation's test-feature switch given (see
  // VendorConfig).
  HostedConfig(const char* principalName, const void* package, int len, os::PersistentStore* store,
               const char* principalPassword, const char* principalToken, const char* businessId,
               bool testFeatures);
  HostedConfig(const HostedConfig&) = delete;
  HostedConfig& operator=(const HostedConfig&) = delete;

  const plat::String& principalName() const { return principalName_; }
  const plat::String& principalPassword() const { return principalPassword_; }
  const plat::String& principalToken() const { return principalToken_; }
  // Empty until the server has joined the directory.
  const plat::String& serverId() const { return serverId_; }
  // Each replaced only when different; null clears.
  void setPrincipalName(const char* name) { replace(principalName_, name); }
  void setPrincipalPassword(const char* password) { replace(principalPassword_, password); }
  void setPrincipalToken(const char* token) { replace(principalToken_, token); }
  void setServerId(const char* id) { replace(serverId_, id); }
  // 36 characters when generated.
  const plat::String& businessId() const { return businessId_; }
  os::PersistentStore* store() const { return store_; }
  // Both empty unless the package holds both sections. The key is marked
  // secret, so it is wiped when released.
  const plat::MBuf<unsigned char>& clientCertificate() const { return clientCertificate_; }
  const plat::MBuf<unsigned char>& clientKey() const { return clientKey_; }
  const plat::SharedPtr<VendorConfig>& vendorConfig() const { return vendorConfig_; }
  const plat::SharedPtr<BootstrapCache>& bootstrapCache() const { return bootstrapCache_; }

 private:
  static void replace(plat::String& field, const char* value);

  plat::String principalName_;
  plat::String principalPassword_;
  plat::String principalToken_;
  plat::String businessId_;
  plat::String serverId_;
  os::PersistentStore* store_;  // not owned; outlives this
  plat::MBuf<unsigned char> clientCertificate_;
  plat::MBuf<unsigned char> clientKey_;
  plat::SharedPtr<VendorConfig> vendorConfig_;
  plat::SharedPtr<BootstrapCache> bootstrapCache_;
};

}  // namespace hosted
