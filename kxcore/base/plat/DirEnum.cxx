#include "plat/DirEnum.h"

#include <cerrno>

#include "plat/Exception.h"
#include "plat/String.h"

namespace os {

DirEnum::DirEnum(const char* dirPath) {
  int dirLen = plat::strLen(dirPath);
  PLAT_ASSERT_RAISE(dirLen > 0);
  dir_ = opendir(dirPath);
  if (!dir_) throw plat::StdlibException("opendir(%s)", dirPath);
  path_.append(dirPath);
  if (dirPath[dirLen - 1] != '/') path_ += '/';
  prefixLen_ = path_.length();
}

DirEnum::~DirEnum() {
  closedir(dir_);
}

const char* DirEnum::next() {
  for (;;) {
    errno = 0;
    entry_ = readdir(dir_);
    if (!entry_) {
      if (errno != 0) throw plat::SystemException("readdir", errno);
      return nullptr;
    }
    const char* name = entry_->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    path_.truncate(prefixLen_);
    path_ += name;
    return name;
  }
}

}  // namespace os
