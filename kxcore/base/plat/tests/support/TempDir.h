#pragma once

#include <string>

namespace zeltest {

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it
// at the end. path() is empty when it could not be made.
class TempDir {
 public:
  // prefix: the start of the directory's name.
  explicit TempDir(const char* prefix = "zel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry of the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string file(const std::string& name) const { return *this / name; }

 private:
  std::string path_;
};

}  // namespace zeltest
