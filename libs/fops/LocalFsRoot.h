#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "io/OwnedFd.h"
#include "plat/NonCopyable.h"

namespace fops {

// The directory that file operations are confined to, and the mapping of
// request paths (relative to it) onto the file system.
//
// The text mapping (absolute, relative) is for names in messages and logs.
// Everything that touches the file system goes through open and openParent,
// which resolve the path from a descriptor of the root with the kernel's
// beneath-resolution, so that "..", absolute names and symbolic links that
// lead outside the root are refused however the tree changes meanwhile;
// links that stay inside are followed.
// The unique-name rule with the check and the creation in one step: tries
// name, then stem(1).ext to stem(99).ext ('/' and control characters made
// '-'), calling create for each until it returns true; false means the name
// is taken. Returns the name used; "Too many files with same name".
std::string createUnique(const char* name, const std::function<bool(const char*)>& create);

// The file-creation mask of the process.
mode_t fileCreationMask();

class LocalFsRoot : plat::NonCopyable {
 public:
  // rootDir must be absolute (assertion "isAbsolutePath(rootDir)"). A root
  // that cannot be opened yet is opened again by each operation.
  explicit LocalFsRoot(const char* rootDir);

  const std::string& rootDir() const { return rootDir_; }
  // The configured text is exactly "/".
  bool isFsRoot() const { return rootDir_ == "/"; }

  // The empty path is the root itself; otherwise root, '/' (unless the root
  // ends with one) and the path as given.
  std::string absolute(const char* relativePath) const;
  // absolutePath without the root prefix (compared upper-cased when
  // _FopsCaseSensitive is false), checked element by element. Outside the
  // root: BadPath "Path is not absolute or not within root dir" when strict,
  // else the empty text.
  std::string relative(const char* absolutePath, bool strict) const;

  // Opens relativePath beneath the root with open(2) flags; followLast
  // false opens a final symbolic link itself (with O_PATH) or fails on it.
  // Leaving the root raises BadPath; other failures
  // SystemExceptionFmt("<op>(%s)", errno, absolute path).
  io::OwnedFd open(const char* relativePath, int flags, bool followLast, const char* op) const;
  // The directory holding the path's last element (an O_PATH descriptor,
  // good for the *at calls) and that element. The root itself has none:
  // BadPath.
  io::OwnedFd openParent(const char* relativePath, std::string& element, const char* op) const;
  // stat(2) beneath the root; raises as open does.
  void stat(const char* relativePath, struct stat& st, bool followLast, const char* op) const;
  // Creates the directory with its missing parents (mode reduced by the
  // file-creation mask); an existing directory is accepted. Raises
  // "mkDir(%s)".
  void makeDirs(const char* relativePath, mode_t mode) const;

  // Kernels without openat2 (and tests) walk the path one element at a
  // time with O_NOFOLLOW instead.
  static void setComponentWalk(bool on);

 private:
  // Whether a resolved path lies in the resolved root; within gets the rest.
  bool inside(const std::string& real, std::string* within) const;
  int rootFd(const char* op, const char* relativePath) const;
  // fd, or -1 with errno; EXDEV for a link that may not be followed as is.
  int openRaw(const char* relativePath, int flags, bool followLast) const;

  std::string rootDir_;
  std::string prefix_;         // rootDir_ with one '/' at its end
  std::string comparePrefix_;  // prefix_, upper-cased unless case-sensitive
  bool caseSensitive_;
  mutable io::OwnedFd rootFd_;
  mutable std::string realRoot_;  // rootDir_ with its links resolved
};

}  // namespace fops
