#pragma once

#include "fops/DirEntry.h"
#include "plat/Exception.h"

namespace fops {

// The directory requests. Each answers before it returns, through the
// matching result of its callback.
class DirActions {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void GetRootResult(const DirEntry& entry) = 0;
    virtual void DirScanResult(const DirEntries& entries, const plat::Exception& error) = 0;
    // The paths are for logs only; they are not sent.
    virtual void CreateFolderResult(const char* path, const plat::Exception& error) = 0;
    virtual void DeleteFileOrFolderResult(const char* path, const plat::Exception& error) = 0;
    virtual void RenameFileOrFolderResult(const char* fromPath, const char* toPath,
                                          const plat::Exception& error) = 0;
  };

  virtual ~DirActions() = default;
  // May raise: a root that cannot be examined ends the session.
  virtual void getRoot() = 0;
  virtual void dirScan(const char* path, bool includeDirs, bool includeFiles) = 0;
  virtual void createFolder(const char* parentPath, const char* folderName) = 0;
  virtual void deleteFileOrFolder(const char* path) = 0;
  virtual void renameFileOrFolder(const char* fromPath, const char* toPath) = 0;
};

}  // namespace fops
