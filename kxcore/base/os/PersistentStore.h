#pragma once

// A small key/value store for state that must survive restarts. Values are
// byte strings; keys are relative path names ("CloudCredentials.bed",
// "VLMConfig"). A key that is empty or null, absolute, or has a ".."
// component is refused.

#include "plat/MBuf.h"

namespace os {

class PersistentStore {
 public:
  virtual ~PersistentStore();
  // Fills value (emptied first) and returns true when the key has one;
  // every failure, a refused key included, reads as not found.
  virtual bool get(const char* key, plat::MBuf<unsigned char>& value) = 0;
  // Replaces the value atomically. Raises on failure and for a refused key.
  virtual void set(const char* key, const plat::MBuf<unsigned char>& value) = 0;
  // Removes the value; failures are ignored, a refused key raises.
  virtual void remove(const char* key) = 0;

  // The process-wide store in files (os::PersistentStoreFile on its default
  // directory), made on first use; the application name must be set.
  static PersistentStore& instance();

  // Raises plat::Exception "Invalid persistent store key" for a key the
  // store refuses.
  static void checkKey(const char* key);
  static bool isValidKey(const char* key);
};

}  // namespace os
