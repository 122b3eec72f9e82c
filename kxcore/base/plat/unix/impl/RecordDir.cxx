/*
 * Names, makes and checks the two nested folders for record files, "shm" in the runtime directory
 * and one per kind below it. Creation works from the outer folder inwards, so nothing is made
 * below a folder that failed its check; isTrustedRecordDir runs the same checks and turns their
 * exceptions into false.
 */
#include "plat/unix/impl/RecordDir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/RuntimeDir.h"
#include "plat/Exception.h"

namespace plat::impl {

namespace {

// The runtime directory itself is checked by os::getRuntimeDir; below it
// only the folders we make are ours to check.
void checkOwnDir(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link fails S_ISDIR below even when it leads to a
  // directory that would pass.
  if (lstat(path.c_str(), &st) != 0) throw SystemExceptionFmt("lstat(%s)", errno, path.c_str());
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
    throw Exception(kFmt, "%s: permissions are not restrictive enough", path.c_str());
}

void makeOwnDir(const std::string& path) {
  // EEXIST says nothing about what is there, so the check afterwards decides.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw SystemExceptionFmt("mkDir(%s)", errno, path.c_str());
  checkOwnDir(path);
}

}  // namespace

std::string recordDirPath(const char* kind) {
  return std::string(os::getRuntimeDir(nullptr).str()) + "/shm/" + kind;
}

std::string makeRecordDir(const char* kind) {
  std::string shm = std::string(os::getRuntimeDir(nullptr).str()) + "/shm";
  makeOwnDir(shm);
  std::string dir = shm + "/" + kind;
  makeOwnDir(dir);
  return dir;
}

bool isTrustedRecordDir(const std::string& path) {
  try {
    checkOwnDir(path.substr(0, path.rfind('/')));
    checkOwnDir(path);
    return true;
  } catch (Exception&) {
    return false;
  }
}

}  // namespace plat::impl
