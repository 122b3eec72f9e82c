#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/SharedPtr.h"

namespace ft {

class FileProxy;

// The directory a share is rooted at, held open so that names are resolved
// against it and never outside it: no absolute names, no "..", no empty
// components, and symbolic links only where they resolve inside the root.
// Only the entries beneath it, ft::FileProxyUnixFile, use it; why the servers
// make none yet is said there.
class ShareRoot {
 public:
  // Opens the directory; plat::SystemException when it can't.
  explicit ShareRoot(const char* path);
  ~ShareRoot();
  ShareRoot(const ShareRoot&) = delete;
  ShareRoot& operator=(const ShareRoot&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Opens name (relative to the root) with flags (O_RDONLY and friends);
  // plat::Exception "Not inside the share: %s" for a name that leaves the
  // root, plat::SystemException for other failures. Returns an owned fd.
  int openBeneath(const char* name, int flags) const;

  // Appends an entry (ft::FileProxyUnixFile) for every file and directory
  // beneath root, each directory before what it holds. Special files and
  // links that lead outside are left out; links are not followed into
  // directories.
  static void listTree(const plat::SharedPtr<ShareRoot>& root,
                       std::vector<std::unique_ptr<FileProxy>>& out);

 private:
  std::string path_;
  int fd_;  // owned
};

}  // namespace ft
