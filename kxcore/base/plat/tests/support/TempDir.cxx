/*
 * Makes a uniquely named directory and deletes its whole tree on destruction, with path_ recording
 * whether there is one to delete.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <vector>

#include "plat/FileOps.h"

namespace zeltest {

TempDir::TempDir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  make(base && *base ? base : "/tmp", prefix);
}

TempDir::~TempDir() {
  remove();
}

bool TempDir::make(const std::string& base, const char* prefix) {
  std::string tmpl = base + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return false;
  path_ = buf.data();
  return true;
}

void TempDir::remove() {
  if (!path_.empty()) plat::rmDirRecursive(path_.c_str(), true);
  // An empty path makes a second call, such as the destructor's, do nothing.
  path_.clear();
}

}  // namespace zeltest
