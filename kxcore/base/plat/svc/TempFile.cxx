#include "plat/svc/TempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "crypto/RandomStream.h"
#include "os/AppInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace plat {

static LogSrc vlog("TempFile");

String tempDir() {
  const char* dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = getenv("TMP");
  if (!dir || !*dir) dir = "/tmp";
  return String(dir);
}

TempFile::TempFile(const char* prefix, bool removeOnClose) : removeOnClose_(removeOnClose) {
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (!prefix) prefix = os::getAppPathComponent(false);
  String dir = tempDir();
  int err = EEXIST;
  for (int attempt = 0; attempt < 10; ++attempt) {
    uint64_t v;
    {
      crypto::RandomStream random;
      v = random.readU64();
    }
    DString path(kFmt, "%s/%s", dir.str(), prefix);
    for (int i = 0; i < 8; ++i) {
      path += kChars[v % 62];
      v /= 62;
    }
    int fd = ::open(path.str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    FILE* f = fdopen(fd, "r+");
    if (!f) {
      int fdopenErr = errno;
      ::close(fd);
      unlink(path.str());
      throw SystemException("fdopen", fdopenErr);
    }
    path_.assign(path.str());
    close(f, true);
    return;
  }
  throw SystemException("mkstemp", err);
}

TempFile::~TempFile() {
  if (!removeOnClose_) return;
  try {
    close();
    fileRemove(path_);
  } catch (Exception& e) {
    vlog.error("%s", e.message());
  }
}

}  // namespace plat
