#pragma once

// File-system operations: existence, attributes, opening, removing, renaming,
// directories, private permissions, the trusted-path check and the path
// algebra. Paths are UTF-8 with '/' as the only separator. Failing system
// calls raise plat::SystemException(Fmt) named after the operation; the
// NoThrow forms report success instead.

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <span>

#include "plat/String.h"
#include "plat/StringList.h"

namespace plat {

// Existence and attributes.
// False for ENOENT and ENOTDIR; other stat errors raise "fileExists(%s)".
bool fileExists(const char* path);
// stat succeeds; never raises.
bool pathExists(const char* path);
bool isDirectory(const char* path);
int64_t fileGetSize(const char* path);
// Last modification as system time, to the second.
int64_t fileGetTime(const char* path);
// accessTime 0: the same as modTime.
void fileSetTime(const char* path, int64_t modTime, int64_t accessTime = 0);
bool isTerminal(int fd);

// Opening and removing. O_CLOEXEC is always added.
int fileOpenFd(const char* path, int flags, int mode = 0666);
int fileOpenFdNoThrow(const char* path, int flags, int mode = 0666);
// path (relative; "" is dirFd itself) opened with openat2 beneath dirFd:
// never outside it through "..", an absolute path or a link (EXDEV), nor
// through /proc's magic links. -1 with errno set; ENOSYS or EPERM when the
// kernel (before 5.6) or a filter does not take the call, so that the
// caller falls back to its own walk.
int fileOpenBeneath(int dirFd, const char* path, int flags);
// Null on failure, with errno set (that of fdopen when it was fdopen).
FILE* fileOpenStdio(const char* path, int flags, const char* stdioMode, int createMode);
void fileRemove(const char* path);
bool fileRemoveNoThrow(const char* path);
void fileRename(const char* from, const char* to);
bool fileRenameNoThrow(const char* from, const char* to);

// Directories. The results tell whether a directory was created.
bool mkDir(const char* path, bool priv, bool makeExistingPrivate = false);
bool mkDirs(const char* path, bool priv, bool makeExistingPrivate = false);
bool mkDirMatchParent(const char* path, bool ownerOnly);
// With recursive, empties the directory first (links removed, not followed).
bool rmDirRecursive(const char* path, bool recursive);
void rmDir(const char* path, bool recursive);
void chDir(const char* path);
bool chDirNoThrow(const char* path);
String getCwd();

// Permissions. Private: owned by the effective user, no group/other bits.
void fileMakePrivate(const char* path);
void fileMakePrivateFd(int fd);
// Gives fd's file the mode of from; false when from does not exist.
bool fileCopyPerms(const char* from, int fd);
// Sets the sticky bit of the file at path, which must not be a link
// (ELOOP); raises "fileMakeSticky/stat(%s)" or "fileMakeSticky/chmod(%s)".
void fileMakeSticky(const char* dir);
// The same for an open descriptor (an O_PATH one included); raises
// "fileMakeSticky/fstat" or "fileMakeSticky/fchmod".
void fileMakeStickyFd(int fd);
bool fileIsSameAsFd(int fd, const char* path);
// Every prefix of the absolute path must be owned by a trusted uid and not
// writable by group or others.
void fileCheckPath(const char* path, std::span<const uid_t> trustedUids);
// Resolves path and checks it against root; returns the resolved path. With
// a hint, a missing path raises "%s must be created and point to %s".
String fileCheckTrusted(const char* path, const char* hint);

// Paths.
bool isAbsolutePath(const char* path);
bool isNotRootPath(const char* path);
String normalisePath(const char* path);
String pathDirName(const char* path);
// suffix, when given, is removed case-insensitively from a longer name.
String pathBaseName(const char* path, const char* suffix = nullptr);
// Absolute path with every symbolic link resolved; raises "realpath(%s)".
String fileRealPath(const char* path);
// The first dir/name that stat accepts, or null.
String findInPath(const StringList& dirs, const char* name);
// Depth-first search below dir, following links to directories but never
// entering a directory twice; null when not found or on any error.
String fileFindRecursive(const char* dir, const char* name);
// '/', control characters and DEL become replacement.
String sanitiseFileName(const char* name, char replacement);
// Length of a leading reserved device name (CON, COM1, ...) followed by '.'
// or the end; else 0.
int reservedDeviceNameLength(const char* name);
// A path in dir that does not exist yet: name, then base + separator + i +
// suffix + extension for i = 1..maximum; "Too many files with same name".
String fileUniqueName(const char* dir, const char* name, const char* separator, const char* suffix,
                      int maximum);

}  // namespace plat
