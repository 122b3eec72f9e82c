/*
 * Carries out file, folder, permission and path operations directly through system calls.
 * Functions ending in NoThrow report failure by their result and leave errno set; their throwing
 * counterparts turn that errno into a SystemExceptionFmt naming the operation and the path, so
 * cleanup in between must preserve it. Path functions work on text: normalise() splits a path,
 * folds "." and ".." and joins the rest, and fileRealPath adds the resolving of links. The
 * ownership checks build on fileRealPath, and recursive removal and search list folders through
 * os::DirEnum.
 */
#include "plat/FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plat/DString.h"
#include "plat/DirEnum.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace plat {

namespace {

// Keeps a null path out of "%s" formats and std::string constructors, where it would be undefined
// behaviour.
const char* orEmpty(const char* s) {
  return s ? s : "";
}

// Components of a path, split at '/', empty ones dropped.
std::vector<std::string> splitPath(const char* path) {
  std::vector<std::string> parts;
  const char* p = orEmpty(path);
  while (*p) {
    while (*p == '/')
      ++p;
    const char* b = p;
    while (*p && *p != '/')
      ++p;
    if (p > b) parts.emplace_back(b, p - b);
  }
  return parts;
}

// The parts "a" and "b" give "/a/b" when absolute and "a/b" otherwise. No parts give "/" or ".",
// so the result is never empty.
std::string joinPath(bool absolute, const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (absolute || !out.empty()) out += '/';
    out += parts[i];
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

// Works on the text alone and never looks at the file system. "a/./b/../../../c" becomes "../c":
// the first two ".." remove b and a, the third has nothing left to remove and stays. An empty or
// null path gives ".".
std::string normalise(const char* path) {
  bool absolute = isAbsolutePath(path);
  std::vector<std::string> out;
  for (auto& c : splitPath(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        // Only a relative path keeps a leading ".."; in an absolute one it is dropped, so "/../x"
        // becomes "/x".
        out.push_back(c);
      }
      continue;
    }
    out.push_back(c);
  }
  return joinPath(absolute, out);
}

String toString(const std::string& s) {
  return String(s.c_str(), (int)s.size());
}

// True for the errors that mean nothing is there: a missing component, or a plain file where a
// folder is needed. Any other error, such as a denied permission, leaves the question open, so the
// callers raise it.
bool existsErrno(int err) {
  return err == ENOENT || err == ENOTDIR;
}

void removeEntries(const char* dir) {
  try {
    os::DirEnum entries(dir);
    while (entries.next()) {
      const char* path = entries.path();
      struct stat st;
      // lstat, not stat: a link to a folder is then unlinked itself, and the contents of the
      // folder it points to stay.
      if (lstat(path, &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        rmDirRecursive(path, true);
      } else {
        unlink(path);
      }
    }
  } catch (Exception&) {
    // Entries that cannot be listed or removed make the final rmdir fail.
  }
}

// Device and inode identify a folder whatever path leads to it.
typedef std::pair<dev_t, ino_t> DirId;

// Searches depth first: a folder is searched before its own name is compared, so looking for "x"
// in a tree holding x/x returns the inner one. stat follows links, so linked folders are searched
// as well. A null String means not found.
String findBelow(const char* dir, const char* name, std::set<DirId>& visited) {
  os::DirEnum entries(dir);
  while (const char* entry = entries.next()) {
    std::string path = entries.path();
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A link back up the tree would otherwise be searched forever.
      if (visited.insert(DirId(st.st_dev, st.st_ino)).second) {
        String found = findBelow(path.c_str(), name, visited);
        if (!found.isNull()) return found;
      }
    }
    // The second stat leaves out an entry that cannot be reached, such as a link whose target is
    // missing.
    if (strcmp(entry, name) == 0 && stat(path.c_str(), &st) == 0) return toString(path);
  }
  return String();
}

}  // namespace

// Unlike pathExists, which answers false for every failure, this raises when the system cannot
// tell. A link whose target is missing counts as absent, since stat follows it.
bool fileExists(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return true;
  if (existsErrno(errno)) return false;
  throw SystemExceptionFmt("fileExists(%s)", errno, orEmpty(path));
}

bool pathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileGetSize(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileGetSize(%s)", errno, orEmpty(path));
  return st.st_size;
}

int64_t fileGetTime(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throw SystemExceptionFmt("fileGetTime(%s)", errno, orEmpty(path));
  return timeFromUnix(st.st_mtime);
}

void fileSetTime(const char* path, int64_t modTime, int64_t accessTime) {
  // An access time of 0 stands for the modification time.
  if (accessTime == 0) accessTime = modTime;
  // utimes expects the access time first and the modification time second.
  struct timeval tv[2] = {timeToTimeval(accessTime), timeToTimeval(modTime)};
  if (utimes(path, tv) != 0) throw SystemExceptionFmt("fileSetTime(%s)", errno, orEmpty(path));
}

bool isTerminal(int fd) {
  return isatty(fd) == 1;
}

int fileOpenFdNoThrow(const char* path, int flags, int mode) {
  return open(path, flags | O_CLOEXEC, mode);
}

// RESOLVE_BENEATH makes the kernel refuse an absolute path, and any ".." or link that leads out of
// dirFd. An empty or null path opens the folder itself. Returns -1 with errno set on failure.
int fileOpenBeneath(int dirFd, const char* path, int flags) {
  struct open_how how;
  // Fields not set below must be zero: the kernel rejects a nonzero mode when the flags create
  // nothing.
  memset(&how, 0, sizeof how);
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* p = path && *path ? path : ".";
  // EAGAIN: a rename elsewhere raced a ".." in a link; the kernel asks for
  // another try.
  for (int tries = 0;; ++tries) {
    const int fd = int(syscall(SYS_openat2, dirFd, p, &how, sizeof how));
    // Counting starts at 0, so the caller gets EAGAIN after 17 attempts.
    if (fd >= 0 || errno != EAGAIN || tries == 16) return fd;
  }
}

int fileOpenFd(const char* path, int flags, int mode) {
  int fd = fileOpenFdNoThrow(path, flags, mode);
  if (fd < 0) throw SystemExceptionFmt("fileOpenFd(%s)", errno, orEmpty(path));
  return fd;
}

// Opening the descriptor first allows flags and permission bits that fopen cannot express.
// stdioMode must agree with the access in flags, or fdopen fails.
FILE* fileOpenStdio(const char* path, int flags, const char* stdioMode, int createMode) {
  int fd = fileOpenFdNoThrow(path, flags, createMode);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, stdioMode);
  if (!f) {
    // close may overwrite errno, which File::open puts into its message.
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

// remove deletes an empty folder as well as a file.
bool fileRemoveNoThrow(const char* path) {
  return remove(path) == 0;
}

void fileRemove(const char* path) {
  if (!fileRemoveNoThrow(path)) throw SystemExceptionFmt("fileRemove(%s)", errno, orEmpty(path));
}

bool fileRenameNoThrow(const char* from, const char* to) {
  return rename(from, to) == 0;
}

void fileRename(const char* from, const char* to) {
  if (!fileRenameNoThrow(from, to))
    throw SystemExceptionFmt("fileRename(%s,%s)", errno, orEmpty(from), orEmpty(to));
}

// Tries mkdir before looking, so a folder that another process creates at the same moment counts
// as existing, not as an error. The result is true only when this call created it.
bool mkDir(const char* path, bool priv, bool makeExistingPrivate) {
  if (mkdir(path, priv ? 0700 : 0777) == 0) return true;
  // Saved because the stat inside isDirectory may change errno.
  int err = errno;
  if (isDirectory(path)) {
    if (priv && makeExistingPrivate) fileMakePrivate(path);
    return false;
  }
  throw SystemExceptionFmt("mkDir(%s)", err, orEmpty(path));
}

// Starts with the deepest folder and climbs only on ENOENT. With just /a present, "/a/b/c" fails
// first, then /a/b is created by the recursive call, then c. The result speaks of the last folder
// only.
bool mkDirs(const char* path, bool priv, bool makeExistingPrivate) {
  try {
    return mkDir(path, priv, makeExistingPrivate);
  } catch (SystemException& e) {
    if (e.errorNumber() != ENOENT || !isNotRootPath(path)) throw;
  }
  String parent = pathDirName(path);
  // New parents follow priv, but existing ones keep their mode: makeExistingPrivate applies to the
  // requested folder alone.
  mkDirs(parent, priv, false);
  return mkDir(path, priv, makeExistingPrivate);
}

bool mkDirMatchParent(const char* path, bool ownerOnly) {
  // Created with mode 0700, so no other account gets in before the owner and the final mode are
  // set.
  if (!mkDir(path, true, false)) return false;
  String parent = pathDirName(path);
  struct stat st;
  if (stat(parent, &st) != 0) throw SystemException("mkDirMatchParent/stat", errno);
  if (chown(path, st.st_uid, st.st_gid) != 0)
    throw SystemException("mkDirMatchParent/chown", errno);
  // Comes after chown, so that group bits never apply to the wrong group. The mask removes write
  // access for group and others: a parent with 0775 gives 0755, or 0700 with ownerOnly.
  if (chmod(path, st.st_mode & (ownerOnly ? 07700 : 07755)) != 0)
    throw SystemException("mkDirMatchParent/chmod", errno);
  return true;
}

// Failures while emptying are not reported there; whatever is left over makes rmdir fail, and its
// errno is what rmDir raises.
bool rmDirRecursive(const char* path, bool recursive) {
  if (recursive) removeEntries(path);
  return rmdir(path) == 0;
}

void rmDir(const char* path, bool recursive) {
  if (!rmDirRecursive(path, recursive)) throw SystemExceptionFmt("rmDir(%s)", errno, orEmpty(path));
}

bool chDirNoThrow(const char* path) {
  return chdir(path) == 0;
}

void chDir(const char* path) {
  if (!chDirNoThrow(path)) throw SystemExceptionFmt("chDir(%s)", errno, orEmpty(path));
}

// ERANGE means the buffer was too small, so the size doubles from 1024 until the path fits. On
// success the String takes over the buffer.
String getCwd() {
  for (int size = 1024;; size *= 2) {
    char* buf = new char[size];
    if (getcwd(buf, size)) return String::adopt(buf);
    int err = errno;
    delete[] buf;
    if (err != ERANGE) throw SystemException("getcwd", err);
  }
}

// Changes only what is needed: 0640 has group bits and becomes 0600, while 0700 is left alone. The
// mask 07700 keeps the set-id and sticky bits, and a group of -1 leaves the group unchanged.
void fileMakePrivate(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0)
    throw SystemExceptionFmt("fileMakePrivate/stat(%s)", errno, orEmpty(path));
  if (st.st_uid != geteuid() && chown(path, geteuid(), (gid_t)-1) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chown(%s)", errno, orEmpty(path));
  if ((st.st_mode & 077) && chmod(path, st.st_mode & 07700) != 0)
    throw SystemExceptionFmt("fileMakePrivate/chmod(%s)", errno, orEmpty(path));
}

void fileMakePrivateFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fileMakePrivate/fstat", errno);
  if (st.st_uid != geteuid() && fchown(fd, geteuid(), (gid_t)-1) != 0)
    throw SystemException("fileMakePrivate/fchown", errno);
  if ((st.st_mode & 077) && fchmod(fd, st.st_mode & 07700) != 0)
    throw SystemException("fileMakePrivate/fchmod", errno);
}

// Copies the mode bits but not the owner. When from does not exist the result is false and the
// descriptor's mode stays as it was.
bool fileCopyPerms(const char* from, int fd) {
  struct stat st;
  if (stat(from, &st) != 0) {
    if (existsErrno(errno)) return false;
    throw SystemExceptionFmt("fileCopyPerms/stat(%s)", errno, orEmpty(from));
  }
  if (fchmod(fd, st.st_mode & 07777) != 0) throw SystemException("fileCopyPerms/fchmod", errno);
  return true;
}

void fileMakeStickyFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fileMakeSticky/fstat", errno);
  // Returning early means that a folder which already has the bit needs no right to change its
  // mode.
  if (st.st_mode & S_ISVTX) return;
  // The descriptor may be an O_PATH one, which fchmod refuses: its /proc
  // entry names the very inode, whatever happens to the path meanwhile.
  char byFd[40];
  snprintf(byFd, sizeof(byFd), "/proc/self/fd/%d", fd);
  if (chmod(byFd, (st.st_mode & 07777) | S_ISVTX) != 0)
    throw SystemException("fileMakeSticky/fchmod", errno);
}

void fileMakeSticky(const char* dir) {
  // Never through a link: whoever may change the folder could otherwise
  // point the mode change at any file.
  int fd = open(orEmpty(dir), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw SystemExceptionFmt("fileMakeSticky/stat(%s)", errno, orEmpty(dir));
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISLNK(st.st_mode)) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so it has to be detected
    // here. ELOOP is what an ordinary open with O_NOFOLLOW reports.
    err = ELOOP;
  }
  if (err != 0) {
    close(fd);
    throw SystemExceptionFmt("fileMakeSticky/stat(%s)", err, orEmpty(dir));
  }
  try {
    fileMakeStickyFd(fd);
  } catch (SystemException& e) {
    close(fd);
    // Raised anew because the inner exception knows only the descriptor, not the path; the error
    // number is carried over.
    throw SystemExceptionFmt("fileMakeSticky/chmod(%s)", e.errorNumber(), orEmpty(dir));
  }
  close(fd);
}

// Compares device and inode, so a hard link to the open file matches, while a new file put in its
// place under the same path does not.
bool fileIsSameAsFd(int fd, const char* path) {
  struct stat fst, pst;
  if (fstat(fd, &fst) != 0) throw SystemException("fileIsSameAsFd/fstat", errno);
  if (stat(path, &pst) != 0) {
    if (existsErrno(errno)) return false;
    throw SystemExceptionFmt("fileIsSameAsFd/stat(%s)", errno, orEmpty(path));
  }
  return fst.st_dev == pst.st_dev && fst.st_ino == pst.st_ino;
}

// Requires an absolute path and stops the process otherwise. Every folder from the root down must
// belong to a listed account and be closed to writing by group and others; the sticky bit makes no
// exception, so a folder with mode 1777 fails.
void fileCheckPath(const char* path, std::span<const uid_t> trustedUids) {
  path = orEmpty(path);
  PLAT_ASSERT(path[0] == '/');
  auto trusted = [&](uid_t uid) {
    return std::find(trustedUids.begin(), trustedUids.end(), uid) != trustedUids.end();
  };
  auto checkPrefixes = [&](const std::string& whole) {
    // "/a/b" gives "/", "/a" and "/a/b", checked in that order.
    std::vector<std::string> prefixes{"/"};
    for (size_t i = 1; i < whole.size(); ++i) {
      if (whole[i] == '/') prefixes.push_back(whole.substr(0, i));
    }
    if (whole != "/") prefixes.push_back(whole);
    for (auto& prefix : prefixes) {
      struct stat st, lst;
      // stat describes what a link reaches and lstat the link itself, and both owners are checked.
      // The write bits come from stat, since a link's own mode bits mean nothing on Linux.
      if (stat(prefix.c_str(), &st) != 0)
        throw SystemExceptionFmt("stat(%s)", errno, prefix.c_str());
      if (lstat(prefix.c_str(), &lst) != 0)
        throw SystemExceptionFmt("lstat(%s)", errno, prefix.c_str());
      if (!trusted(st.st_uid) || !trusted(lst.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        throw Exception(kFmt, "%s: permissions are not restrictive enough", prefix.c_str());
    }
  };
  checkPrefixes(path);
  // A link leads elsewhere, whose own folders must be as safe: an account
  // owning one of them could rename what the link reaches and put its own
  // files in its place.
  String real = fileRealPath(path);
  if (strcmp(real.str(), path) != 0) checkPrefixes(real.str());
}

// Returns the resolved path, the one that was checked, so a caller using it does not go through
// the links again. Only user 0 is accepted as owner.
String fileCheckTrusted(const char* path, const char* hint) {
  if (hint && !pathExists(path))
    throw Exception(kFmt, "%s must be created and point to %s", orEmpty(path), hint);
  String real = fileRealPath(path);
  static const uid_t kRootOnly[] = {0};
  fileCheckPath(real, kRootOnly);
  return real;
}

bool isAbsolutePath(const char* path) {
  return path && path[0] == '/';
}

// Compares the text as given: null and "//" do not count as the root.
bool isNotRootPath(const char* path) {
  return !(path && path[0] == '/' && path[1] == 0);
}

String normalisePath(const char* path) {
  return toString(normalise(path));
}

// "a/b" gives "a", "a" gives ".", and "/" stays "/". Where no name is left to remove, going up
// adds a step: "." gives ".." and ".." gives "../..".
String pathDirName(const char* path) {
  std::string norm = normalise(path);
  if (norm == "/") return String("/");
  if (norm == ".") return String("..");
  bool absolute = norm[0] == '/';
  std::vector<std::string> parts = splitPath(norm.c_str());
  if (parts.back() == "..") return toString(norm + "/..");
  parts.pop_back();
  return toString(joinPath(absolute, parts));
}

String pathBaseName(const char* path, const char* suffix) {
  std::string norm = normalise(path);
  if (norm == "/") return String("/");
  std::string name = splitPath(norm.c_str()).back();
  if (name == "..") return String(".");
  size_t slen = suffix ? strlen(suffix) : 0;
  // The suffix is compared without regard to case, so "Report.TXT" with ".txt" gives "Report". A
  // name that consists of the suffix alone is kept, so the result never becomes empty.
  if (slen > 0 && name.size() > slen && strcasecmp(name.c_str() + name.size() - slen, suffix) == 0)
    name.resize(name.size() - slen);
  return toString(name);
}

// Walks the path from the root with lstat; at the first link it puts the target in place of the
// walked part and starts over. If /a/l links to "b", "/a/l/c" becomes "/a/b/c". Every component
// must exist, otherwise the lstat error is raised.
String fileRealPath(const char* path) {
  const char* given = orEmpty(path);
  std::string current;
  if (isAbsolutePath(given)) {
    current = normalise(given);
  } else {
    String cwd = getCwd();
    current = normalise((std::string(cwd.str()) + "/" + given).c_str());
  }
  // Each round resolves one link and starts the walk again.
  for (int round = 0; round < 21; ++round) {
    std::vector<std::string> parts = splitPath(current.c_str());
    std::string walked;
    bool resolved = false;
    for (size_t i = 0; i < parts.size() && !resolved; ++i) {
      // The folder holding the current component, taken before it is appended, because a relative
      // link target starts from there.
      std::string dir = walked.empty() ? "/" : walked;
      walked += "/" + parts[i];
      struct stat st;
      if (lstat(walked.c_str(), &st) != 0) throw SystemExceptionFmt("realpath(%s)", errno, given);
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(walked.c_str(), target, sizeof(target));
        if (n < 0) throw SystemExceptionFmt("realpath(%s)", errno, given);
        // readlink cuts a long target without notice, so a completely filled buffer may hold only
        // part of it.
        if (n >= (ssize_t)sizeof(target)) throw SystemExceptionFmt("realpath(%s)", EIO, given);
        std::string next(target, n);
        if (next.empty() || next[0] != '/') next = dir + "/" + next;
        for (size_t j = i + 1; j < parts.size(); ++j)
          next += "/" + parts[j];
        current = normalise(next.c_str());
        resolved = true;
      } else if (!S_ISDIR(st.st_mode) && i + 1 < parts.size()) {
        throw SystemExceptionFmt("realpath(%s)", ENOTDIR, given);
      }
    }
    if (!resolved) return toString(current);
  }
  throw SystemExceptionFmt("realpath(%s)", ELOOP, given);
}

// The first folder in list order that holds name wins; null entries are skipped, and a null String
// means none has it. An entry may end in "/" or not.
String findInPath(const StringList& dirs, const char* name) {
  for (const String& dir : dirs) {
    if (dir.isNull()) continue;
    std::string path = dir.get();
    if (path.empty() || path.back() != '/') path += '/';
    path += orEmpty(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return toString(path);
  }
  return String();
}

String fileFindRecursive(const char* dir, const char* name) {
  try {
    std::set<DirId> visited;
    struct stat st;
    // The starting folder is marked as visited too, so a link back to it is not searched again.
    if (stat(dir, &st) == 0) visited.insert(DirId(st.st_dev, st.st_ino));
    return findBelow(dir, orEmpty(name), visited);
  } catch (Exception&) {
    return String();
  }
}

String sanitiseFileName(const char* name, char replacement) {
  String out(orEmpty(name));
  for (char* p = out.buf(); *p; ++p) {
    // Unsigned, so that the bytes of UTF-8 characters from 0x80 up are not negative and taken for
    // control characters.
    unsigned char c = (unsigned char)*p;
    if (c == '/' || c < 0x20 || c == 0x7F) *p = replacement;
  }
  return out;
}

// Ignores case, and the reserved word must be the whole name or be followed by a dot: "com1.txt"
// gives 4, while "COM10" and "console" give 0.
int reservedDeviceNameLength(const char* name) {
  static const char* const kNames[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (!name) return 0;
  for (const char* reserved : kNames) {
    size_t len = strlen(reserved);
    if (strncasecmp(name, reserved, len) == 0 && (name[len] == '.' || name[len] == 0))
      return (int)len;
  }
  return 0;
}

// Tries the plain name, then numbers from 1 to maximum before the extension: "a.tar.gz" with
// separator " (" and suffix ")" becomes "a.tar (1).gz". A maximum of 0 allows only the plain name.
// Nothing is created, so the name is free only at the time of the check.
String fileUniqueName(const char* dir, const char* name, const char* separator, const char* suffix,
                      int maximum) {
  if (maximum < 0) throw Exception("Too many files with same name");
  // Turns "/" into "-", so name adds no folder levels below dir.
  String clean = sanitiseFileName(name, '-');
  std::string base = clean.str();
  std::string ext;
  size_t dot = base.rfind('.');
  // Kept apart from ext being empty, so that a name ending in a dot keeps that dot.
  bool hasExt = dot != std::string::npos;
  if (hasExt) {
    ext = base.substr(dot + 1);
    base.resize(dot);
  }
  std::string stem = std::string(orEmpty(dir)) + "/" + base;
  auto isFree = [](const std::string& candidate) {
    struct stat st;
    // A failed stat alone does not prove that the name is free. fileExists asks again and raises
    // for errors other than absence, so a folder that cannot be searched does not appear empty.
    return stat(candidate.c_str(), &st) != 0 && !fileExists(candidate.c_str());
  };
  std::string candidate = stem + (hasExt ? "." + ext : "");
  if (isFree(candidate)) return toString(candidate);
  for (int i = 1; i <= maximum; ++i) {
    candidate =
        stem + orEmpty(separator) + std::to_string(i) + orEmpty(suffix) + (hasExt ? "." + ext : "");
    if (isFree(candidate)) return toString(candidate);
  }
  throw Exception("Too many files with same name");
}

}  // namespace plat
