#include "os/ProgramPaths.h"

#include <errno.h>
#include <string.h>

#include <mutex>

#include "os/AppInfo.h"
#include "os/ProgramFiles.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace os {

plat::String joinPath(const char* dir, const char* name) {
  int len = plat::strLen(dir);
  bool slash = len > 0 && dir[len - 1] == '/';
  plat::DString path(plat::kFmt, slash ? "%s%s" : "%s/%s", dir ? dir : "", name ? name : "");
  return plat::String::adopt(path.release());
}

const char* getExePath() {
  static std::once_flag once;
  static plat::String* path = nullptr;  // released with the process
  std::call_once(once, [] { path = new plat::String(plat::fileRealPath("/proc/self/exe")); });
  return path->get();
}

plat::String getExeDir() {
  return plat::pathDirName(getExePath());
}

plat::String getExeSubDir() {
  plat::String dir = getExeDir();
  return joinPath(dir, getAppPathComponent(false));
}

plat::StringList getShareDirs() {
  plat::StringList dirs;
  if (sysConfDir()) dirs.add(sysConfDir());
  plat::String exeDir;
  try {
    exeDir = getExeDir();
  } catch (plat::Exception&) {
    return dirs;
  }
  if (exeDir.empty()) return dirs;
  const char* pathComp = getAppPathComponent(false);
  plat::DString share(plat::kFmt, "share/%s", pathComp);
  dirs.add(exeDir);
  dirs.push_back(joinPath(exeDir, pathComp));
  dirs.push_back(joinPath(exeDir, share.str()));
  if (strcmp(exeDir.str(), "/") != 0) {
    plat::String parent = plat::pathDirName(exeDir);
    dirs.push_back(joinPath(parent, share.str()));
    if (strcmp(parent.str(), "/") != 0) {
      plat::String grandParent = plat::pathDirName(parent);
      dirs.push_back(joinPath(grandParent, share.str()));
    }
  }
  return dirs;
}

plat::String findProgram(const char* name, bool mustExist, bool searchPath) {
  if (!name) return plat::String(getExePath());
  plat::String found;
  if (name[0] != '/') {
    plat::String beside = joinPath(getExeDir(), name);
    found = findExecutable(beside, false);
  }
  if (found.isNull()) found = findExecutable(name, searchPath);
  if (found.isNull() && mustExist) {
    throw plat::SystemExceptionFmt("%s does not exist or is not executable", ENOENT, name);
  }
  return found;
}

}  // namespace os
