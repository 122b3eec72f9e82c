#pragma once

// The configuration package that tells the server where and how to reach
// the hosted services, and the persistent store of the cloud credentials.
// The package carries the cloud's trust roots: an installed one counts only
// where nobody but root and the process's own user can change it.

#include "plat/SharedPtr.h"
#include "plat/StringList.h"

namespace os {
class PersistentStore;
class PersistentStoreFile;
}  // namespace os

namespace hosted {
class HostedConfig;
}

namespace hostedremoteaccess {

inline constexpr const char* kCloudConfigFile = "CloudConfig.pkg";
// Bytes an installed package may hold at most.
inline constexpr int kMaxCloudConfigSize = 1048576;

// From the first data directory holding "CloudConfig.pkg" when its whole
// path passes the trust check and its size is 1 to 1048576 bytes, else from
// the built-in resource. store: not owned; outlives the configuration.
// Raises "%s not available" without a built-in package, and what the
// hosted configuration raises for a package it refuses.
plat::SharedPtr<hosted::HostedConfig> loadCloudConfig(os::PersistentStore* store);
// The same with the directories given.
plat::SharedPtr<hosted::HostedConfig> loadCloudConfig(os::PersistentStore* store,
                                                      const plat::StringList& dirs);

// The process's one store, pointed at the directory of appName (null: the
// process's own name) on every call; the object stays the same.
os::PersistentStoreFile& getCredentialsStore(const char* appName);

}  // namespace hostedremoteaccess
