#include "os/SystemRoot.h"

#include "plat/DString.h"

namespace os {

namespace {

plat::String& root() {
  static plat::String* text = new plat::String("");  // released with the process
  return *text;
}

}  // namespace

void setSystemRoot(const char* dir) {
  root().assign(dir ? dir : "");
}

const char* getSystemRoot() {
  return root().str();
}

plat::String systemPath(const char* absPath) {
  plat::DString path(root().str());
  path += absPath;
  return plat::String::adopt(path.release());
}

}  // namespace os
