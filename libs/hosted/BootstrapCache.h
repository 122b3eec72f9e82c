#pragma once

// The last signed bootstrap document a bootstrap server delivered, with the
// URL it came from, kept across restarts in the persistent store. A loaded
// entry is verified again against its source URL and tied to the
// configuration package by its checksum; no failure here reaches the
// caller: a bad entry empties the cache and is erased from the store.
//
// Two states: empty (no config, null URL, both times 0) and holding an
// entry, which may have expired; time alone never erases it.

#include <stdint.h>

#include <vector>

#include "hosted/BootstrapConfig.h"
#include "hosted/VendorConfig.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace os {
class PersistentStore;
}

namespace hosted {

// The store key of the entry.
inline constexpr const char* kBootstrapCacheKey = "BootstrapCache.pkg";

class BootstrapCache {
 public:
  // store (null: nothing is persisted) and trustManager (verifies loaded
  // entries) are not owned and outlive this. checksum: the configuration
  // package's. Loads the stored entry.
  BootstrapCache(os::PersistentStore* store, ssl::SslTrustManager* trustManager,
                 std::vector<unsigned char> checksum, SystemClock clock = nullptr);
  // The hosted configuration's cache: the vendor configuration's roots
  // verify the stored entry (only while this constructor runs) and its
  // checksum ties the entry to the package.
  BootstrapCache(os::PersistentStore* store, const VendorConfig& vendorConfig,
                 SystemClock clock = nullptr);

  // A configuration is held and has not expired.
  bool isValid() const;
  // Its URL is still the one to try first.
  bool isFresh() const;

  const plat::SharedPtr<BootstrapConfig>& config() const { return config_; }
  const char* sourceUrl() const { return sourceUrl_.get(); }
  int64_t expiryTime() const { return expiryTime_; }
  int64_t refreshTime() const { return refreshTime_; }

  // bytes: the document as received. An unsigned configuration is not
  // stored and changes nothing.
  void update(const plat::SharedPtr<BootstrapConfig>& config, const void* bytes, int len,
              const char* sourceUrl, int64_t expiryTime, int64_t refreshTime);
  // Forgets the entry and removes it from the store.
  void clear();

 private:
  void load();
  void save(const void* bytes, int len);
  void erase();
  int64_t now() const { return clock_(); }

  int64_t expiryTime_ = 0;
  int64_t refreshTime_ = 0;
  plat::SharedPtr<BootstrapConfig> config_;
  plat::String sourceUrl_;
  os::PersistentStore* store_;          // not owned; outlives this; may be null
  // Not owned; used only by load(), at construction.
  ssl::SslTrustManager* trustManager_;
  std::vector<unsigned char> checksum_;
  SystemClock clock_;
};

}  // namespace hosted
