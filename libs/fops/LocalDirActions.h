#pragma once

#include <string>

#include "fops/DirActions.h"
#include "fops/LocalFsRoot.h"

namespace fops {

// The directory requests on the local file system, inside the shared root.
// Every request is answered through the callback before it returns; only
// getRoot raises.
class LocalDirActions : public DirActions {
 public:
  // callback, root: not owned; both outlive this. rootName: the name sent
  // for the root's entry (the host name).
  LocalDirActions(DirActions::Callback* callback, const LocalFsRoot* root, const char* rootName,
                  bool sort);

  void getRoot() override;
  void dirScan(const char* path, bool includeDirs, bool includeFiles) override;
  void createFolder(const char* parentPath, const char* folderName) override;
  void deleteFileOrFolder(const char* path) override;
  void renameFileOrFolder(const char* fromPath, const char* toPath) override;

 private:
  DirActions::Callback* callback_;  // not owned
  const LocalFsRoot* root_;         // not owned
  std::string rootName_;
  bool sort_;
};

// A new folder in parentPath (relative to root; created with its missing
// parents) under the first free of name, name(1) ...; mode is reduced by the
// file-creation mask. Returns the folder's relative path.
std::string makeUniqueFolder(const LocalFsRoot& root, const char* parentPath, const char* name,
                             mode_t mode);

}  // namespace fops
