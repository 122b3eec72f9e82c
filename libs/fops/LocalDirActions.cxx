/*
 * Carries out directory requests on the local file system and hands each outcome to the callback.
 * Paths are relative to the shared root; a step that changes something first opens the parent
 * directory through LocalFsRoot, then uses the *at calls on that descriptor with a single name.
 * Failures are caught within the request and answered as an ErrorPair, except in getRoot, which
 * lets them through. Nothing is kept from one request to the next.
 */
#include "fops/LocalDirActions.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fops/ErrorPair.h"
#include "fops/Metadata.h"
#include "fops/Path.h"
#include "loc/LocaleSetter.h"
#include "plat/LogSrc.h"

namespace fops {

namespace {

plat::LogSrc vlog("LocalDirActions");

// An empty or null dir stands for the root and adds no slash, so the result stays relative: "" and
// "a" give "a", "x/y" and "a" give "x/y/a".
std::string joined(const char* dir, const char* element) {
  if (!dir || !*dir) return element ? element : "";
  return std::string(dir) + "/" + (element ? element : "");
}

struct FullText {
  explicit FullText(const plat::Exception& e) { plat::Exception::formatFull(text, e); }
  char text[plat::Exception::kMessageSize];
};

// A directory scan's system failure, typed by what the viewer can show.
ErrorPair scanError(const plat::Exception& e) {
  const auto* sys = dynamic_cast<const plat::SystemException*>(&e);
  if (!sys) return ErrorPair(e.message(), e.type());
  switch (sys->errorNumber()) {
    case ENOENT:
    case ENOTDIR:
      return ErrorPair(e.message(), "NotFound");
    case EACCES:
      return ErrorPair(e.message(), "AccessDenied");
    case EAGAIN:
      return ErrorPair(e.message(), "NotReady");
    default:
      return ErrorPair(e.message(), e.type());
  }
}

// Empties and removes the directory name in dir, never following a link:
// links and other non-directories below are removed as names. What can't
// be removed makes the last step fail.
void removeTree(int dir, const char* name, const std::string& path) {
  // A link in place of the directory makes this open fail, and the removal at the end then fails
  // as well. A directory that can't be read also skips the loop, yet can still be removed if it is
  // empty.
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = fdopendir(fd)) {
      for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) break;
        const char* n = e->d_name;
        // Without this the walk would recurse into the directory itself and its parent. Names such
        // as ".a" or "..." are not skipped.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st;
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          try {
            removeTree(fd, n, path + "/" + n);
          } catch (plat::Exception&) {
            // Shows as the directory above not being empty.
          }
        } else {
          unlinkat(fd, n, 0);
        }
      }
      // fdopendir took over fd, so closedir closes it; a separate close is needed just where
      // fdopendir failed.
      closedir(d);
    } else {
      close(fd);
    }
  }
  if (unlinkat(dir, name, AT_REMOVEDIR) != 0)
    throw plat::SystemExceptionFmt("rmDir(%s)", errno, path.c_str());
}

}  // namespace

std::string makeUniqueFolder(const LocalFsRoot& root, const char* parentPath, const char* name,
                             mode_t mode) {
  // Checked before makeDirs, so a refused name leaves no new parents behind.
  checkPathElement(name);
  root.makeDirs(parentPath, mode);
  io::OwnedFd parent = root.open(parentPath, O_PATH | O_DIRECTORY, true, "mkDir");
  // createUnique offers one candidate after another: true takes it, false asks for the next, an
  // exception gives up. mkdirat itself finds out whether the name is free, so with "a" present the
  // folder becomes "a(1)".
  std::string made = createUnique(name, [&](const char* candidate) {
    if (mkdirat(parent.get(), candidate, mode) == 0) return true;
    if (errno == EEXIST) return false;
    throw plat::SystemExceptionFmt("mkDir(%s)", errno,
                                   root.absolute(joined(parentPath, candidate).c_str()).c_str());
  });
  return joined(parentPath, made.c_str());
}

LocalDirActions::LocalDirActions(DirActions::Callback* callback, const LocalFsRoot* root,
                                 const char* rootName, bool sort)
    : callback_(callback), root_(root), rootName_(rootName ? rootName : ""), sort_(sort) {}

void LocalDirActions::getRoot() {
  vlog.debug("Getting root %s name %s", root_->rootDir().c_str(), rootName_.c_str());
  callback_->GetRootResult(entryFor(*root_, "", rootName_.c_str()));
}

void LocalDirActions::dirScan(const char* path, bool includeDirs, bool includeFiles) {
  vlog.debug("Listing directory %s, full path %s", path && *path ? path : "<root>",
             root_->absolute(path).c_str());
  DirEntries entries;
  try {
    entries = list(*root_, path, includeDirs, includeFiles);
  } catch (plat::Exception& e) {
    vlog.status("Error reading directory '%s': %s", path ? path : "", FullText(e).text);
    callback_->DirScanResult(DirEntries(), scanError(e));
    return;
  }
  if (sort_) {
    // The setter lives for this block alone: it is gone again before the callback runs.
    loc::LocaleSetter locale(nullptr);
    sortEntries(entries);
  }
  // Outside the try block, so an exception from the callback can't cause a second answer.
  callback_->DirScanResult(entries, ErrorPair());
}

void LocalDirActions::createFolder(const char* parentPath, const char* folderName) {
  // Reported if creation fails; on success the reply carries the path really made, which may have
  // a suffix such as "(1)".
  std::string path = joined(parentPath, folderName);
  try {
    std::string made = makeUniqueFolder(*root_, parentPath, folderName, 0700);
    vlog.status("Create new dir %s", root_->absolute(made.c_str()).c_str());
    callback_->CreateFolderResult(made.c_str(), ErrorPair());
  } catch (plat::Exception& e) {
    vlog.status("Failed to create new dir %s: %s", path.c_str(), FullText(e).text);
    callback_->CreateFolderResult(path.c_str(), e);
  }
}

void LocalDirActions::deleteFileOrFolder(const char* path) {
  vlog.status("Delete path %s", path);
  try {
    std::string element;
    // Splits path into the held parent directory and its last element; the check and the removal
    // below use the same pair.
    io::OwnedFd parent = root_->openParent(path, element, "fileRemove");
    std::string abs = root_->absolute(path);
    struct stat st;
    // A link is looked at itself, so a link to a directory goes to the plain unlink and its target
    // stays.
    if (fstatat(parent.get(), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw plat::SystemExceptionFmt("fileRemove(%s)", errno, abs.c_str());
    if (S_ISDIR(st.st_mode)) {
      removeTree(parent.get(), element.c_str(), abs);
    } else if (unlinkat(parent.get(), element.c_str(), 0) != 0) {
      throw plat::SystemExceptionFmt("fileRemove(%s)", errno, abs.c_str());
    }
  } catch (plat::Exception& e) {
    vlog.status("Failed to delete %s - %s", path, e.message());
    callback_->DeleteFileOrFolderResult(path, e);
    return;
  }
  callback_->DeleteFileOrFolderResult(path, ErrorPair());
}

void LocalDirActions::renameFileOrFolder(const char* fromPath, const char* toPath) {
  vlog.status("Renaming path from %s to %s", fromPath, toPath);
  try {
    std::string fromName, toName;
    io::OwnedFd from = root_->openParent(fromPath, fromName, "fileRename");
    io::OwnedFd to = root_->openParent(toPath, toName, "fileRename");
    // One step, and never over an existing name: the viewer has no way to
    // ask before something is replaced.
    if (renameat2(from.get(), fromName.c_str(), to.get(), toName.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      // Either error can mean that the file system or kernel lacks RENAME_NOREPLACE, so the target
      // is looked up and a plain rename tried. EINVAL also comes from moving a directory into
      // itself; the plain rename then fails too and its errno is reported.
      if (err == EINVAL || err == ENOSYS) {
        struct stat st;
        if (fstatat(to.get(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          err = EEXIST;
        else if (renameat(from.get(), fromName.c_str(), to.get(), toName.c_str()) == 0)
          err = 0;
        else
          err = errno;
      }
      if (err != 0)
        throw plat::SystemExceptionFmt("fileRename(%s,%s)", err, root_->absolute(fromPath).c_str(),
                                       root_->absolute(toPath).c_str());
    }
  } catch (plat::Exception& e) {
    vlog.status("Failed to rename %s: %s", fromPath, FullText(e).text);
    callback_->RenameFileOrFolderResult(fromPath, toPath, e);
    return;
  }
  callback_->RenameFileOrFolderResult(fromPath, toPath, ErrorPair());
}

}  // namespace fops
