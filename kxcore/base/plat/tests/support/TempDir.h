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

 protected:
  // For a derived class that chooses where the directory goes: none yet.
  enum NotMade { kNotMade };
  explicit TempDir(NotMade) {}
  // Makes base/prefix-XXXXXX (mode 0700); false, with errno, when it fails.
  bool make(const std::string& base, const char* prefix);
  // Removes the directory with everything in it; path() is empty then.
  void remove();

 private:
  std::string path_;
};

}  // namespace zeltest
