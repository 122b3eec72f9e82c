#include "TempDir.h"

#include <stdlib.h>

#include <vector>

#include "plat/FileOps.h"

namespace zeltest {

TempDir::TempDir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) plat::rmDirRecursive(path_.c_str(), true);
}

}  // namespace zeltest
