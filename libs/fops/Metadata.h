#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "fops/DirEntry.h"
#include "fops/LocalFsRoot.h"
#include "plat/Exception.h"

namespace fops {

// Anything but a regular file or a directory: "%s is a special file".
class SpecialFileException : public plat::Exception {
 public:
  explicit SpecialFileException(const char* path) noexcept;
};

// Whole seconds since 1970 as 100 ns units since 1601, saturated.
uint64_t entryTime(int64_t unixSeconds);

// The entry of a stat result: type, hidden (name begins with '.'),
// read-only (no owner write), size, times and the "UNIX" mode attribute.
// The subdirectory bits are left to the caller.
DirEntry entryFromStat(const struct stat& st, const char* name);

// The entry of an existing path beneath the root, links followed where they
// stay inside. name, when null, is the path's last element and must pass
// the element check. Raises "stat(%s)" and SpecialFileException; for a
// directory sets kHasSubdirs or, when it cannot be read, kUnreadable.
DirEntry entryFor(const LocalFsRoot& root, const char* relativePath, const char* name);
// The same for any absolute path (invariant "filePath[0] == '/'").
DirEntry entryFor(const char* filePath, const char* name);

// The entries of a directory beneath the root in the order the system
// gives them; special files are left out silently, entries that fail
// (a name that is not UTF-8, a broken link or one leading outside the root)
// are logged and left out. Opening or reading the directory itself raises
// "opendir(%s)" or "readdir".
DirEntries list(const LocalFsRoot& root, const char* relativeDir, bool includeDirs,
                bool includeFiles);

// Bytes in all non-directories below the directory, links followed where
// they stay inside; each directory is counted once, so a link loop ends.
// Failures below the top are logged and count 0.
uint64_t totalSize(const LocalFsRoot& root, const char* relativeDir);

// The listing order: directories first, then by loc::naturalCompare of the
// names in the calling thread's locale.
bool entryBefore(const DirEntry& a, const DirEntry& b);
void sortEntries(DirEntries& entries);

}  // namespace fops
