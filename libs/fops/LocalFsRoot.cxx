#include "fops/LocalFsRoot.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "fops/Path.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/String.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"

namespace fops {

namespace {

plat::BoolParameter caseSensitiveParam("_FopsCaseSensitive",
                                       "Compare paths with the shared directory case-sensitively",
                                       true);

const char kNotWithinRoot[] = "Path is not absolute or not within root dir";

std::atomic<bool> gComponentWalk{false};

std::vector<std::string> elements(const char* path) {
  std::vector<std::string> out;
  const char* p = path;
  while (*p) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? size_t(slash - p) : strlen(p);
    if (len > 0) out.emplace_back(p, len);
    p += len;
    if (*p == '/') ++p;
  }
  return out;
}

// The request forms are checked by the protocol already; this is the last
// line before the file system.
void checkRelative(const char* path) {
  if (path[0] == '/') throw BadPath("Invalid path: starts with /");
  for (const std::string& e : elements(path)) {
    if (e == "." || e == "..") throw BadPath("Invalid path: . or ..");
  }
}

bool isLink(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One element at a time, never following a link: a link met on the way
// reports EXDEV (to be resolved), or ELOOP for a final link not followed.
int walkBeneath(int rootFd, const char* path, int flags, bool followLast) {
  std::vector<std::string> parts = elements(path);
  if (parts.empty()) return openat(rootFd, ".", flags);
  io::OwnedFd dir;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int at = dir.valid() ? dir.get() : rootFd;
    const char* name = parts[i].c_str();
    const int f = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(at, name, f);
    if (fd < 0) {
      int err = errno;
      if ((err == ELOOP || err == ENOTDIR) && isLink(at, name))
        err = (!last || followLast) ? EXDEV : ELOOP;
      errno = err;
      return -1;
    }
    if (last) {
      struct stat st;
      if (followLast && (flags & O_PATH) && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        close(fd);
        errno = EXDEV;
        return -1;
      }
      return fd;
    }
    dir.reset(fd);
  }
  return -1;  // not reached
}

}  // namespace

std::string createUnique(const char* name, const std::function<bool(const char*)>& create) {
  std::string clean = plat::sanitiseFileName(name, '-').str();
  std::string stem = clean, ext;
  size_t dot = clean.rfind('.');
  if (dot != std::string::npos) {
    stem = clean.substr(0, dot);
    ext = clean.substr(dot);
  }
  if (create(clean.c_str())) return clean;
  for (int i = 1; i <= 99; ++i) {
    std::string candidate = stem + "(" + std::to_string(i) + ")" + ext;
    if (create(candidate.c_str())) return candidate;
  }
  throw plat::Exception("Too many files with same name");
}

mode_t fileCreationMask() {
  // umask can only be read by setting it; the program has one thread.
  mode_t mask = umask(077);
  umask(mask);
  return mask;
}

void LocalFsRoot::setComponentWalk(bool on) {
  gComponentWalk = on;
}

LocalFsRoot::LocalFsRoot(const char* rootDir) {
  using plat::isAbsolutePath;
  PLAT_ASSERT_RAISE(isAbsolutePath(rootDir));
  rootDir_ = rootDir;
  prefix_ = rootDir_;
  if (prefix_.back() != '/') prefix_ += '/';
  caseSensitive_ = caseSensitiveParam.getTypedValue();
  plat::String upper(prefix_.c_str());
  if (!caseSensitive_) plat::strToUpper(upper.buf());
  comparePrefix_ = upper.str();
  try {
    rootFd(nullptr, nullptr);
  } catch (plat::Exception&) {
    // Reported by the first operation that needs it.
  }
}

std::string LocalFsRoot::absolute(const char* relativePath) const {
  if (!relativePath || !*relativePath) return rootDir_;
  return prefix_ + relativePath;
}

std::string LocalFsRoot::relative(const char* absolutePath, bool strict) const {
  const char* p = absolutePath ? absolutePath : "";
  bool inside = p[0] == '/';
  if (inside) {
    plat::String compared(p);
    if (!caseSensitive_) plat::strToUpper(compared.buf());
    inside = strncmp(compared.str(), comparePrefix_.c_str(), comparePrefix_.size()) == 0;
  }
  if (!inside) {
    if (strict) throw BadPath(kNotWithinRoot);
    return std::string();
  }
  std::string rest = p + prefix_.size();
  if (!rest.empty() && rest[0] == '/') throw BadPath("Invalid path: starts with /");
  for (const std::string& e : elements(rest.c_str())) {
    if (!plat::isValidUtf8(e.c_str())) throw BadPath("Invalid path: bad UTF-8");
    if (e == "." || e == "..") throw BadPath("Invalid path: . or ..");
  }
  return rest;
}

int LocalFsRoot::rootFd(const char* op, const char* relativePath) const {
  if (rootFd_.valid()) return rootFd_.get();
  int fd = ::open(rootDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw plat::SystemExceptionFmt("%s(%s)", err, op ? op : "open", absolute(relativePath).c_str());
  }
  rootFd_.reset(fd);
  try {
    realRoot_ = plat::fileRealPath(rootDir_.c_str()).str();
  } catch (plat::Exception&) {
    realRoot_ = plat::normalisePath(rootDir_.c_str()).str();
  }
  return fd;
}

int LocalFsRoot::openRaw(const char* relativePath, int flags, bool followLast) const {
  const int root = rootFd_.get();
  flags |= O_CLOEXEC;
  if (!followLast) flags |= O_NOFOLLOW;
  if (!gComponentWalk) {
    const int fd = plat::fileOpenBeneath(root, relativePath, flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // Before Linux 5.6, or under a filter that refuses the call.
    gComponentWalk = true;
  }
  return walkBeneath(root, relativePath, flags, followLast);
}

bool LocalFsRoot::inside(const std::string& real, std::string* within) const {
  std::string rest;
  if (realRoot_ == "/") {
    rest = real.substr(1);
  } else if (real == realRoot_) {
    rest = "";
  } else if (real.compare(0, realRoot_.size() + 1, realRoot_ + "/") == 0) {
    rest = real.substr(realRoot_.size() + 1);
  } else {
    return false;
  }
  if (within) *within = rest;
  return true;
}

io::OwnedFd LocalFsRoot::open(const char* relativePath, int flags, bool followLast,
                              const char* op) const {
  const char* rel = relativePath ? relativePath : "";
  checkRelative(rel);
  rootFd(op, rel);
  int fd = openRaw(rel, flags, followLast);
  if (fd < 0 && errno == EXDEV) {
    // A link that beneath-resolution will not take as it stands (an absolute
    // target, or one the walk does not follow): follow it by its resolved
    // path when that stays inside, then open that path, links refused.
    std::string abs = absolute(rel);
    std::string real;
    try {
      if (followLast) {
        real = plat::fileRealPath(abs.c_str()).str();
      } else {
        std::string dir = plat::fileRealPath(plat::pathDirName(abs.c_str())).str();
        real = dir + (dir == "/" ? "" : "/") + plat::pathBaseName(abs.c_str()).str();
      }
    } catch (plat::SystemException& e) {
      // Missing: but whether outside the root is nobody's business, so the
      // part that does exist decides which failure is told.
      std::string existing = abs;
      for (;;) {
        existing = plat::pathDirName(existing.c_str()).str();
        try {
          if (!inside(plat::fileRealPath(existing.c_str()).str(), nullptr))
            throw BadPath(kNotWithinRoot);
          break;
        } catch (plat::SystemException&) {
          if (existing == "/") break;
        }
      }
      throw plat::SystemExceptionFmt("%s(%s)", e.errorNumber(), op, abs.c_str());
    }
    std::string within;
    if (!inside(real, &within)) throw BadPath(kNotWithinRoot);
    fd = openRaw(within.c_str(), flags, followLast);
    if (fd < 0 && errno == EXDEV) throw BadPath(kNotWithinRoot);  // changed meanwhile
  }
  if (fd < 0) {
    int err = errno;
    throw plat::SystemExceptionFmt("%s(%s)", err, op, absolute(rel).c_str());
  }
  return io::OwnedFd(fd);
}

io::OwnedFd LocalFsRoot::openParent(const char* relativePath, std::string& element,
                                    const char* op) const {
  std::string rel = relativePath ? relativePath : "";
  size_t slash = rel.rfind('/');
  element = slash == std::string::npos ? rel : rel.substr(slash + 1);
  checkPathElement(element.c_str());
  std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  return open(parent.c_str(), O_PATH | O_DIRECTORY, true, op);
}

void LocalFsRoot::stat(const char* relativePath, struct stat& st, bool followLast,
                       const char* op) const {
  io::OwnedFd fd = open(relativePath, O_PATH, followLast, op);
  if (fstat(fd.get(), &st) != 0) {
    int err = errno;
    throw plat::SystemExceptionFmt("%s(%s)", err, op, absolute(relativePath).c_str());
  }
}

void LocalFsRoot::makeDirs(const char* relativePath, mode_t mode) const {
  const char* rel = relativePath ? relativePath : "";
  try {
    open(rel, O_PATH | O_DIRECTORY, true, "mkDir");
    return;
  } catch (plat::SystemException& e) {
    if (e.errorNumber() != ENOENT) throw;
  }
  std::string element;
  io::OwnedFd parent;
  try {
    parent = openParent(rel, element, "mkDir");
  } catch (plat::SystemException& e) {
    std::string r = rel;
    size_t slash = r.rfind('/');
    if (e.errorNumber() != ENOENT || slash == std::string::npos) throw;
    makeDirs(r.substr(0, slash).c_str(), mode);
    parent = openParent(rel, element, "mkDir");
  }
  if (mkdirat(parent.get(), element.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST) {
      // Made meanwhile, or a link: accepted only as a directory beneath.
      open(rel, O_PATH | O_DIRECTORY, true, "mkDir");
      return;
    }
    throw plat::SystemExceptionFmt("mkDir(%s)", err, absolute(rel).c_str());
  }
}

}  // namespace fops
