#pragma once

// One key of a persistent store holding one BED value.

#include <memory>

#include "hosted/Bed.h"
#include "plat/String.h"

namespace os {
class PersistentStore;
}

namespace hostedremoteaccess {

inline constexpr const char* kCredentialsKey = "CloudCredentials.bed";

class PersistedBed {
 public:
  // store: owned when owns is set, else outlives this. key: null for
  // "CloudCredentials.bed".
  PersistedBed(os::PersistentStore* store, bool owns, const char* key);
  // A store of its own on the path's directory; the last component is the key.
  explicit PersistedBed(const char* path);
  ~PersistedBed();
  PersistedBed(const PersistedBed&) = delete;
  PersistedBed& operator=(const PersistedBed&) = delete;

  // Null when the key is absent or cannot be read or decoded; nothing is
  // logged.
  hosted::BedPtr read();
  // Raises when the store cannot keep the value.
  void write(const hosted::BedValue& value);
  void remove();

  const char* key() const { return key_.str(); }
  os::PersistentStore& store() const { return *store_; }

 private:
  os::PersistentStore* store_;
  std::unique_ptr<os::PersistentStore> owned_;
  plat::String key_;
};

}  // namespace hostedremoteaccess
