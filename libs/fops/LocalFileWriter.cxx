/*
 * Stores an upload under a temporary name and moves it to its final name on commit. The
 * constructor opens the destination directory and creates the file, outStream takes the data, and
 * commit sets the mode, closes the stream and renames. A non-empty tempName_ means that the file
 * is still temporary, and the destructor goes by it to remove what was not committed.
 */
#include "fops/LocalFileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace fops {

namespace {

plat::LogSrc vlog("LocalFileWriter");

plat::BoolParameter preserveTimestampsParam("_FopsPreserveTimestamps",
                                            "Give uploaded files the times they had on the viewer",
                                            false);

struct timespec toTimespec(uint64_t time) {
  struct timeval tv = plat::timeToTimeval(int64_t(time));
  struct timespec ts;
  ts.tv_sec = tv.tv_sec;
  // From microseconds to nanoseconds: 250000 becomes 250000000.
  ts.tv_nsec = long(tv.tv_usec) * 1000;
  return ts;
}

// Moves from to the free name to in dir without replacing what is there.
bool renameNoReplace(int dir, const char* from, const char* to) {
  if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Other errors go back to the caller in errno, where EEXIST alone means that the next name is to
  // be tried.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name.
  if (linkat(dir, from, dir, to, 0) == 0) {
    unlinkat(dir, from, 0);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st;
  if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // The lookup succeeded and so set no errno; the caller needs EEXIST to go on to the next name.
    errno = EEXIST;
    return false;
  }
  return renameat(dir, from, dir, to) == 0;
}

}  // namespace

LocalFileWriter::LocalFileWriter(const DirEntry& entry, const LocalFsRoot& root,
                                 const char* destDir)
    : FileWriter(entry) {
  dir_ = root.open(destDir, O_PATH | O_DIRECTORY, true, "fileOpenFd");
  dirPath_ = root.absolute(destDir);
  finalPath_ = pathOf(entry.name.str());
  std::string tempName = std::string(entry.name.str()) + ".tmp";
  int fd = -1;
  tempName_ = createUnique(tempName.c_str(), [&](const char* candidate) {
    // Exclusive and without following links: a name planted meanwhile,
    // link or file, is never written through.
    fd = openat(dir_.get(), candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    if (errno == EEXIST) return false;
    throw plat::SystemExceptionFmt("fileOpenFd(%s)", errno, pathOf(candidate).c_str());
  });
  tempPath_ = pathOf(tempName_);
  out_.reset(new os::FileFdOutStream(fd, true));
  vlog.debug("Writing to %s", tempPath_.c_str());
}

LocalFileWriter::~LocalFileWriter() {
  out_.reset();
  // commit clears the name after the rename, so a commit that failed part way still has its file
  // removed here.
  if (tempName_.empty()) return;
  vlog.debug("Removing %s", tempPath_.c_str());
  unlinkat(dir_.get(), tempName_.c_str(), 0);
}

std::string LocalFileWriter::pathOf(const std::string& element) const {
  // With a directory of "/" this gives "/a" rather than "//a".
  if (!dirPath_.empty() && dirPath_.back() == '/') return dirPath_ + element;
  return dirPath_ + "/" + element;
}

rdr::OutStream& LocalFileWriter::outStream() {
  if (!out_) throw plat::Exception("Upload already stored");
  return *out_;
}

void LocalFileWriter::commit() {
  if (!out_) throw plat::Exception("Upload already stored");
  out_->flush();
  // Made 0600 so that it is private while incomplete; now the entry's
  // permissions, without set-id or sticky bits from the remote side.
  mode_t mode = mode_t(entry_.permissionWord()) & 0777 & ~fileCreationMask();
  // fchmod ignores the file-creation mask, so it was applied by hand: 04777 with mask 022 gives
  // 0755.
  if (fchmod(out_->getFd(), mode) != 0)
    throw plat::SystemExceptionFmt("fileSetMode(%s)", errno, tempPath_.c_str());
  if (preserveTimestampsParam.getTypedValue()) {
    // An access time of 0 counts as not given and takes the modification time.
    uint64_t access = entry_.accessTime ? entry_.accessTime : entry_.modifyTime;
    struct timespec times[2] = {toTimespec(access), toTimespec(entry_.modifyTime)};
    // Wrong times don't spoil the upload, so a failure is logged and commit goes on.
    if (futimens(out_->getFd(), times) != 0) {
      plat::SystemExceptionFmt e("fileSetTime(%s)", errno, tempPath_.c_str());
      vlog.debug("Failed to set timestamps: %s", e.str());
    }
  }
  // Closed before the rename, so that a failing close raises while the file still has its
  // temporary name.
  out_->close();
  out_.reset();
  std::string finalName = createUnique(entry_.name.str(), [&](const char* candidate) {
    vlog.debug("Renaming as %s from %s", pathOf(candidate).c_str(), tempPath_.c_str());
    if (renameNoReplace(dir_.get(), tempName_.c_str(), candidate)) return true;
    if (errno == EEXIST) return false;
    throw plat::SystemExceptionFmt("fileRename(%s,%s)", errno, tempPath_.c_str(),
                                   pathOf(candidate).c_str());
  });
  finalPath_ = pathOf(finalName);
  tempName_.clear();
  tempPath_.clear();
}

}  // namespace fops
