#pragma once

#include <dirent.h>

#include "plat/DString.h"
#include "plat/NonCopyable.h"

namespace os {

// Walks the entries of one directory, "." and ".." left out.
class DirEnum : plat::NonCopyable {
 public:
  // Raises StdlibException "opendir(%s)"; an empty path raises AssertionFail.
  explicit DirEnum(const char* dirPath);
  ~DirEnum();

  // Name of the next entry, or null at the end; afterwards path() is the
  // entry's full path. Raises SystemException "readdir".
  const char* next();
  // The directory path with '/' and, after next(), the current entry's name.
  const char* path() const { return path_.str(); }

 private:
  DIR* dir_;                        // owned
  struct dirent* entry_ = nullptr;  // owned by dir_
  plat::DString path_;
  int prefixLen_;
};

}  // namespace os
