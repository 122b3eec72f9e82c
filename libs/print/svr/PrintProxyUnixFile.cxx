#include "print/svr/PrintProxyUnixFile.h"

#include <unistd.h>

#include "plat/LogSrc.h"

namespace print {

namespace {
plat::LogSrc vlog("PrintProxyUnixFile");
}

PrintProxyUnixFile::PrintProxyUnixFile(const char* path, const char* shareName)
    : ft::FileProxyUnixFile(path, shareName) {}

PrintProxyUnixFile::~PrintProxyUnixFile() {
  vlog.debug("Deleting temp file %s", path().c_str());
  // unlink removes a link itself, never what it points to.
  ::unlink(path().c_str());
}

}  // namespace print
