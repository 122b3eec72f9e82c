#include "plat/TransactedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace plat {

static LogSrc vlog("TransactedFile");

namespace {

// Makes the rename itself durable. The new contents are already on disk, so
// a failure here only loses the rename on a crash: it is logged, not raised.
void syncDirectoryOf(const char* path) {
  String dir = pathDirName(path);
  int fd = fileOpenFdNoThrow(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  if (fsync(fd) != 0 && errno != EINVAL) {
    SystemExceptionFmt e("fsync(%s)", errno, dir.str());
    vlog.error("%s", e.message());
  }
  ::close(fd);
}

}  // namespace

TransactedFile::TransactedFile(const char* target, int flags) : target_(target) {
  DString tmp(target);
  tmp.append(".tmp");
  tempPath_.assign(tmp.str());

  // The name is fixed, so whatever stands there (a file left by a crash, or a
  // link planted to redirect the write) is removed - unlink never follows a
  // link - and the file is created exclusively. If something appears again in
  // between, the open fails instead of writing through it.
  unlink(tempPath_);  // what cannot be removed makes the exclusive open fail
  int oflags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | ((flags & kAppend) ? O_APPEND : 0);
  FILE* f = fileOpenStdio(tempPath_, oflags, (flags & kAppend) ? "a" : "w",
                          (flags & kPrivate) ? 0600 : 0664);
  if (!f) {
    if (flags & kNoThrow) return;
    throw SystemExceptionFmt("Error opening \"%s\"", errno, tempPath_.str());
  }
  close(f, true);
  createdTemp_ = true;

  try {
    bool existed = fileCopyPerms(target, *this);
    if (existed && (flags & kPrivate)) fileMakePrivateFd(*this);
  } catch (Exception& e) {
    vlog.error("%s", e.message());
  }
}

TransactedFile::~TransactedFile() {
  try {
    close();
  } catch (Exception&) {
  }
  // Only what this object created: a failed open leaves what stood there.
  if (createdTemp_ && !tempPath_.isNull()) fileRemoveNoThrow(tempPath_);
}

void TransactedFile::commit() {
  if (!isOpen()) return;
  flush();
  // Without this a crash soon after the rename can leave an empty file
  // where the good one was.
  if (fsync(fd()) != 0) throw SystemException("fsync", errno);
  close();
  fileRename(tempPath_, target_);
  tempPath_.take(nullptr);
  syncDirectoryOf(target_);
}

}  // namespace plat
