#include "fops/Metadata.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "fops/Path.h"
#include "loc/Compare.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace fops {

namespace {

plat::LogSrc vlog("getDirEntry");

std::string childOf(const char* dir, const char* name) {
  if (!dir || !*dir) return name;
  return std::string(dir) + "/" + name;
}

const char* lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// An open directory read entry by entry, "." and ".." left out.
class DirReader {
 public:
  DirReader(io::OwnedFd fd, const std::string& path) : path_(path) {
    dir_ = fdopendir(fd.get());
    if (!dir_) throw plat::SystemExceptionFmt("opendir(%s)", errno, path.c_str());
    fd.release();  // now the stream's
  }
  ~DirReader() { closedir(dir_); }
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Null at the end; raises "readdir".
  const char* next() {
    for (;;) {
      errno = 0;
      struct dirent* e = readdir(dir_);
      if (!e) {
        if (errno != 0) throw plat::SystemException("readdir", errno);
        return nullptr;
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return n;
    }
  }
  int fd() const { return dirfd(dir_); }

 private:
  DIR* dir_;  // owned
  std::string path_;
};

// stat(2) of one entry of an open directory: the entry itself unless it is
// a link, which is then resolved beneath the root.
void statChild(const LocalFsRoot& root, int dirFd, const char* name, const std::string& rel,
               struct stat& st) {
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw plat::SystemExceptionFmt("stat(%s)", errno, root.absolute(rel.c_str()).c_str());
  if (S_ISLNK(st.st_mode)) root.stat(rel.c_str(), st, true, "stat");
}

// Opens a directory entry for reading; a real directory without following
// anything, a link beneath the root.
io::OwnedFd openChildDir(const LocalFsRoot& root, int dirFd, const char* name,
                         const std::string& rel, const char* op) {
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return io::OwnedFd(fd);
  int err = errno;
  if (err == ELOOP || err == ENOTDIR)
    return root.open(rel.c_str(), O_RDONLY | O_DIRECTORY, true, op);
  throw plat::SystemExceptionFmt("%s(%s)", err, op, root.absolute(rel.c_str()).c_str());
}

// Stops at the first subdirectory; raises when the directory can't be read.
bool holdsSubdir(const LocalFsRoot& root, io::OwnedFd dirFd, const std::string& rel) {
  DirReader dir(std::move(dirFd), root.absolute(rel.c_str()));
  while (const char* name = dir.next()) {
    std::string crel = childOf(rel.c_str(), name);
    struct stat st;
    try {
      statChild(root, dir.fd(), name, crel, st);
    } catch (plat::Exception&) {
      continue;  // a broken link is no directory
    }
    if (S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

// The entry of rel, whose stat is st; openDir opens it when it is a directory.
DirEntry completeEntry(const LocalFsRoot& root, const std::string& rel, const struct stat& st,
                       const char* name, const std::function<io::OwnedFd()>& openDir) {
  std::string abs = root.absolute(rel.c_str());
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw SpecialFileException(abs.c_str());
  DirEntry e = entryFromStat(st, name);
  // Hidden by the path's own last element, not by the name sent with it.
  if (lastElement(abs)[0] == '.')
    e.flags |= DirEntry::kHidden;
  else
    e.flags &= ~uint32_t(DirEntry::kHidden);
  if (S_ISDIR(st.st_mode)) {
    try {
      if (holdsSubdir(root, openDir(), rel)) e.flags |= DirEntry::kHasSubdirs;
    } catch (plat::Exception&) {
      e.flags |= DirEntry::kUnreadable;
    }
  }
  return e;
}

void logFailure(const char* format, const std::string& path, const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  vlog.debug(format, path.c_str(), text);
}

uint64_t sizeBelow(const LocalFsRoot& root, io::OwnedFd dirFd, const std::string& rel,
                   std::set<std::pair<dev_t, ino_t>>& visited) {
  DirReader dir(std::move(dirFd), root.absolute(rel.c_str()));
  uint64_t total = 0;
  for (;;) {
    const char* name;
    try {
      name = dir.next();
    } catch (plat::Exception& e) {
      logFailure("Error getting size of %s: %s", root.absolute(rel.c_str()), e);
      break;
    }
    if (!name) break;
    std::string crel = childOf(rel.c_str(), name);
    try {
      struct stat st;
      statChild(root, dir.fd(), name, crel, st);
      if (!S_ISDIR(st.st_mode)) {
        total += uint64_t(st.st_size);
        continue;
      }
      // Each directory once: links into a tree already counted, or back up
      // it, would count it again (or forever).
      if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
      total += sizeBelow(root, openChildDir(root, dir.fd(), name, crel, "opendir"), crel, visited);
    } catch (plat::Exception& e) {
      logFailure("Error getting size of %s: %s", root.absolute(crel.c_str()), e);
    }
  }
  return total;
}

}  // namespace

SpecialFileException::SpecialFileException(const char* path) noexcept
    : plat::Exception(plat::kFmt, "%s is a special file", path) {}

uint64_t entryTime(int64_t unixSeconds) {
  return uint64_t(plat::timeFromUnix(unixSeconds));
}

DirEntry entryFromStat(const struct stat& st, const char* name) {
  DirEntry e;
  e.name = plat::String(name);
  if (S_ISDIR(st.st_mode)) e.flags |= DirEntry::kDirectory;
  if (name && name[0] == '.') e.flags |= DirEntry::kHidden;
  if (!(st.st_mode & S_IWUSR)) e.flags |= DirEntry::kReadOnly;
  e.size = uint64_t(st.st_size);
  e.changeTime = entryTime(st.st_ctime);
  e.accessTime = entryTime(st.st_atime);
  e.modifyTime = entryTime(st.st_mtime);
  e.setUnixMode(st.st_mode);
  return e;
}

DirEntry entryFor(const LocalFsRoot& root, const char* relativePath, const char* name) {
  std::string rel = relativePath ? relativePath : "";
  std::string abs = root.absolute(rel.c_str());
  std::string given = name ? name : lastElement(abs);
  checkPathElement(given.c_str());
  struct stat st;
  root.stat(rel.c_str(), st, true, "stat");
  return completeEntry(root, rel, st, given.c_str(), [&] {
    return root.open(rel.c_str(), O_RDONLY | O_DIRECTORY, true, "opendir");
  });
}

DirEntry entryFor(const char* filePath, const char* name) {
  PLAT_ASSERT_RAISE(filePath && filePath[0] == '/');
  LocalFsRoot everything("/");
  return entryFor(everything, filePath + 1, name);
}

DirEntries list(const LocalFsRoot& root, const char* relativeDir, bool includeDirs,
                bool includeFiles) {
  std::string rel = relativeDir ? relativeDir : "";
  DirReader dir(root.open(rel.c_str(), O_RDONLY | O_DIRECTORY, true, "opendir"),
                root.absolute(rel.c_str()));
  DirEntries out;
  while (const char* name = dir.next()) {
    std::string crel = childOf(rel.c_str(), name);
    try {
      struct stat st;
      try {
        statChild(root, dir.fd(), name, crel, st);
      } catch (plat::Exception&) {
        // A broken link lists as a file, and fails as one below.
        if (!includeFiles) continue;
        throw;
      }
      if (!(S_ISDIR(st.st_mode) ? includeDirs : includeFiles)) continue;
      checkPathElement(name);
      out.push_back(completeEntry(root, crel, st, name, [&] {
        return openChildDir(root, dir.fd(), name, crel, "opendir");
      }));
    } catch (SpecialFileException&) {
      // FIFOs, sockets and devices are not offered, and not worth a line.
    } catch (plat::Exception& e) {
      logFailure("Error for '%s': %s", root.absolute(crel.c_str()), e);
    }
  }
  return out;
}

uint64_t totalSize(const LocalFsRoot& root, const char* relativeDir) {
  std::string rel = relativeDir ? relativeDir : "";
  io::OwnedFd top = root.open(rel.c_str(), O_RDONLY | O_DIRECTORY, true, "opendir");
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat st;
  if (fstat(top.get(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  return sizeBelow(root, std::move(top), rel, visited);
}

bool entryBefore(const DirEntry& a, const DirEntry& b) {
  if (a.isDirectory() != b.isDirectory()) return a.isDirectory();
  return loc::naturalCompare(a.name.get(), b.name.get()) < 0;
}

void sortEntries(DirEntries& entries) {
  // Merge sort stays in bounds even if a collation is not a strict order.
  std::stable_sort(entries.begin(), entries.end(), entryBefore);
}

}  // namespace fops
