#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Bytes in a file of this process's own: made exclusively, mode 0600, in
// the sticky /tmp, where no other account can change or replace it; for a
// library that takes only a path. Removed when this goes.
class PrivateTempFile {
 public:
  // prefix: the start of the file's name in /tmp ("zelppd" and so on).
  PrivateTempFile(const char* prefix, const void* data, size_t length);
  ~PrivateTempFile();
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace plat
