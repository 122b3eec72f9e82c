#pragma once

#include <string>

#include "ft/FileProxy.h"
#include "ft/ShareRoot.h"
#include "ft/SpecialFileException.h"

namespace ft {

// A share entry that is a local file or directory. Nothing in the servers
// makes one yet: the shares they offer viewers come from the desktop user's
// file window through the local proxy (ft::ProxyFileProxy), and the one
// offer of the server's own files, the print jobs of remote printing
// (print::PrintProxyUnixFile, which derives from this class), is not built.
// Being unreferenced, it and ft::ShareRoot stay out of the programs.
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
