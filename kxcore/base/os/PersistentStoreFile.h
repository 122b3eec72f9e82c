#pragma once

// The store in files: each value in a file of its own, named by its key,
// under one directory. One object serves one thread.

#include <memory>

#include "os/PersistentStore.h"
#include "plat/DString.h"
#include "plat/String.h"

namespace os {

class PersistentStoreFile : public PersistentStore {
 public:
  // The per-user configuration directory, '/', then name (else the
  // application name), then ".d".
  static plat::String getDir(const char* name);

  // directory: used as given (no trailing '/').
  explicit PersistentStoreFile(const char* directory);
  // The store of getDir(name).
  static std::unique_ptr<PersistentStoreFile> forName(const char* name);

  // A value whose file, store directory or directory on the way another
  // account owns (directories may be root's) or whose group or others may
  // write reads as not found, as does a link in place of any of them.
  bool get(const char* key, plat::MBuf<unsigned char>& value) override;
  // Creates the missing directories (mode 0700) and writes a temporary file
  // (mode 0600) renamed over the key's file.
  void set(const char* key, const plat::MBuf<unsigned char>& value) override;
  // Also removes the key's parent directories that became empty.
  void remove(const char* key) override;
  // Removes the whole store directory with everything in it.
  void removeAll();

  const char* getDirectory() const { return directory_.get(); }

 private:
  const char* pathOf(const char* key);

  plat::String directory_;
  plat::DString path_;  // scratch: directory, '/', key
};

}  // namespace os
