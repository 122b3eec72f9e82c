#pragma once

// A print job's file offered to the viewer: a local file that is deleted
// when the share that holds it is dropped, so job files do not outlive
// their transfer.

#include "ft/FileProxyUnixFile.h"

namespace print {

class PrintProxyUnixFile : public ft::FileProxyUnixFile {
 public:
  PrintProxyUnixFile(const char* path, const char* shareName);
  ~PrintProxyUnixFile() override;
};

}  // namespace print
