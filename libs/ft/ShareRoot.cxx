#include "ft/ShareRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ft/FileMetadata.h"
#include "ft/FileProxyUnixFile.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace ft {

namespace {

plat::LogSrc vlog("ShareRoot");

class NotInShare : public plat::Exception {
 public:
  explicit NotInShare(const char* name) noexcept
      : plat::Exception(plat::kFmt, "Not inside the share: %s", name) {
    setType("NotInShare");
  }
};

// The text alone: relative, no empty, "." or ".." components, no NUL.
void checkName(const std::string& name) {
  if (name.find('\0') != std::string::npos) throw NotInShare("(name holds a NUL byte)");
  if (name == "/") return;
  FileMetadata probe;
  probe.name = name;
  try {
    probe.validate();
  } catch (plat::Exception&) {
    throw NotInShare(name.c_str());
  }
}

// Without openat2: each component opened on its own, links refused.
int openEachComponent(int rootFd, const std::string& name, int flags) {
  int dir = -1;  // owned once opened; -1 stands for the root
  std::string::size_type from = 0;
  for (;;) {
    const std::string::size_type slash = name.find('/', from);
    const std::string comp =
        name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    const bool last = slash == std::string::npos;
    const int f =
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int at = dir < 0 ? rootFd : dir;
    int fd = openat(at, comp.c_str(), f);
    int err = errno;
    if (fd < 0 && err != ELOOP) {
      // A link met with O_DIRECTORY reports ENOTDIR: call it what it is.
      struct stat st;
      if (fstatat(at, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
    }
    if (dir >= 0) close(dir);
    if (fd < 0) {
      errno = err;
      return -1;
    }
    if (last) return fd;
    dir = fd;
    from = slash + 1;
  }
}

}  // namespace

ShareRoot::ShareRoot(const char* path) : path_(path) {
  fd_ = plat::fileOpenFd(path, O_PATH | O_DIRECTORY);
}

ShareRoot::~ShareRoot() {
  close(fd_);
}

int ShareRoot::openBeneath(const char* name_, int flags) const {
  const std::string name(name_ ? name_ : "");
  checkName(name);
  const char* rel = name == "/" ? "." : name.c_str();
  int fd = plat::fileOpenBeneath(fd_, rel, flags);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Kernels before 5.6, or a filter that refuses the call.
    fd = name == "/" ? openat(fd_, ".", flags | O_CLOEXEC) : openEachComponent(fd_, name, flags);
    if (fd < 0 && errno == ELOOP) throw NotInShare(name.c_str());
  }
  if (fd < 0) {
    if (errno == EXDEV) throw NotInShare(name.c_str());
    throw plat::SystemExceptionFmt("open(%s)", errno, name.c_str());
  }
  return fd;
}

void ShareRoot::listTree(const plat::SharedPtr<ShareRoot>& root,
                         std::vector<std::unique_ptr<FileProxy>>& out) {
  // Directories still to read, by name relative to the root ("" = root).
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string dirName = pending.back();
    pending.pop_back();
    int fd;
    try {
      fd = root->openBeneath(dirName.empty() ? "/" : dirName.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
      continue;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
      vlog.error("fdopendir(%s): %s", dirName.c_str(), strerror(errno));
      close(fd);
      continue;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> subdirs;
    for (const auto& n : names) {
      std::string rel = dirName.empty() ? n : dirName + "/" + n;
      // A peer refuses longer names, and the connection with them.
      if (rel.size() > FileMetadata::kMaxNameLength) {
        vlog.error("Name too long to share: %s", rel.c_str());
        continue;
      }
      struct stat lst;
      if (fstatat(dirfd(d), n.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::unique_ptr<FileProxyUnixFile> entry;
      try {
        entry.reset(new FileProxyUnixFile(root, rel.c_str()));
      } catch (plat::Exception& e) {
        vlog.status("Not sharing %s: %s", rel.c_str(), e.str());
        continue;
      }
      // Links to directories are listed but not entered: a loop or a
      // second road into the same tree would list it again.
      if ((entry->flags & FileMetadata::kDirectory) && S_ISDIR(lst.st_mode)) subdirs.push_back(rel);
      out.push_back(std::move(entry));
    }
    closedir(d);
    // Depth first, in name order: every directory comes before its contents.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
      pending.push_back(*it);
  }
}

}  // namespace ft
