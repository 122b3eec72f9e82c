#pragma once

#include <string>

#include "ft/FileProxy.h"
#include "ft/ShareRoot.h"
#include "plat/Exception.h"

namespace ft {

// A path that is neither a regular file nor a directory.
class SpecialFileException : public plat::ExceptionFmt {
 public:
  explicit SpecialFileException(const char* name);
};

// A share entry that is a local file or directory.
class FileProxyUnixFile : public FileProxy {
 public:
  // An entry for the local path; raises what fillFromFile raises.
  FileProxyUnixFile(const char* path, const char* name);
  // An entry for name beneath root (shared, kept alive by the entry):
  // filled from and opened through the root's descriptor, so the entry
  // cannot reach outside the share, also when the tree changes later.
  FileProxyUnixFile(plat::SharedPtr<ShareRoot> root, const char* name);
  ~FileProxyUnixFile() override;

  std::unique_ptr<rdr::InStream> open(uint64_t offset, rfb::Connection* connection,
                                      UploadManager* uploadManager) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  plat::SharedPtr<ShareRoot> root_;  // null for a plain path
};

}  // namespace ft
