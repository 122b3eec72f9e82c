#include "os/RuntimeFileName.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/DString.h"
#include "plat/DirEnum.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "plat/textUtils.h"

namespace os {

plat::String makeRuntimeFileName(const char* channel, const char* dirName, const char* app,
                                 int64_t pid, int n) {
  plat::String dir = getRuntimeDir(dirName);
  plat::DString name(plat::kFmt, "%s/%s.%s", dir.str(), app ? app : getAppName(false),
                     channel ? channel : "");
  if (pid == -1) pid = getpid();
  if (pid != 0 || n > 0) {
    name.appendf(".%lld", static_cast<long long>(pid));
    if (n >= 0) name.appendf(".%d", n);
  }
  return plat::String::adopt(name.release());
}

bool matchRuntimeFileName(const char* file, const char* channel, const char* app) {
  std::string name(file ? file : "");
  size_t first = name.find('.');
  std::string appPart = name.substr(0, first);
  if (app && appPart != app) return false;
  if (!channel) return true;
  if (first == std::string::npos) return false;
  size_t second = name.find('.', first + 1);
  std::string channelPart =
      name.substr(first + 1, second == std::string::npos ? second : second - first - 1);
  return channelPart == channel;
}

plat::String runtimeDirOwner(const char* entry) {
  plat::DString prefix(plat::kFmt, ".%s-", getAppPathComponent(false));
  if (!plat::strStartsWith(entry, prefix.str())) return plat::String();
  return plat::String(entry + prefix.length());
}

void removeStaleSockets(const char* dir, const char* channel, const char* app, uid_t owner) {
  if (owner == static_cast<uid_t>(-1)) owner = geteuid();
  // Everything through the one descriptor: a directory swapped for a link
  // after the check cannot redirect the unlinks.
  int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat st;
  if (fstat(dirFd, &st) != 0 || st.st_uid != owner) {
    close(dirFd);
    return;
  }
  DIR* entries = fdopendir(dirFd);
  if (!entries) {
    close(dirFd);
    return;
  }
  while (struct dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if (!matchRuntimeFileName(name, channel, app)) continue;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
    plat::DString path(plat::kFmt, "%s/%s", dir, name);
    try {
      if (isNamedPipeListening(path.str(), false)) continue;
    } catch (plat::Exception&) {
      continue;
    }
    unlinkat(dirFd, name, 0);
  }
  closedir(entries);
}

void cleanStaleSockets(const char* channel, const char* app) {
  try {
    if (geteuid() != 0) {
      plat::String dir = getRuntimeDir(nullptr);
      removeStaleSockets(dir, channel, app);
      return;
    }
    plat::String tmp = getTempDir();
    DirEnum entries(tmp);
    while (const char* entry = entries.next()) {
      plat::String owner = runtimeDirOwner(entry);
      if (owner.isNull()) continue;
      uid_t uid = 0;  // a service's fixed name: its directory is root's
      try {
        uid = parseUid(owner);
      } catch (plat::Exception&) {
      }
      removeStaleSockets(entries.path(), channel, app, uid);
    }
  } catch (plat::Exception&) {
    // An unreadable directory has nothing to clean.
  }
}

uid_t parseUid(const char* text) {
  if (!text) return geteuid();
  const char* cursor = text;
  if (text[0] == '-') {
    int value;
    if (!plat::parseInt(value, cursor, 10) || *cursor) throw plat::BadNum();
    return static_cast<uid_t>(value);
  }
  unsigned value;
  if (!plat::parseUInt(value, cursor, 10) || *cursor) throw plat::BadNum();
  return static_cast<uid_t>(value);
}

}  // namespace os
