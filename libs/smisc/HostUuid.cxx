#include "smisc/HostUuid.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "os/SystemRoot.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/TransactedFile.h"
#include "plat/svc/Uuid.h"

namespace smisc {

namespace {

plat::LogSrc vlog("HostUuid");

const char kHostUuidPath[] = "/etc/zel/updateid";
constexpr int kLineSize = 256;
constexpr int kUuidLength = 36;

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void trimInPlace(char* text) {
  size_t len = strlen(text);
  while (len > 0 && isTrimmed(text[len - 1]))
    text[--len] = '\0';
  size_t start = 0;
  while (start < len && isTrimmed(text[start]))
    start++;
  if (start > 0) memmove(text, text + start, len - start + 1);
}

// The first line of the file, trimmed; empty when nothing usable was read.
plat::String readHostUuid() {
  plat::String path = os::systemPath(kHostUuidPath);
  FILE* f = fopen(path.str(), "re");
  if (!f) {
    int err = errno;
    if (err != ENOENT && err != ENOTDIR)
      vlog.error("%s", plat::SystemException("fopen", err).message());
    return plat::String("");
  }
  char* buf = new char[kLineSize];
  buf[0] = '\0';
  plat::String out = plat::String::adopt(buf);
  errno = 0;
  if (!fgets(buf, kLineSize, f)) {
    int err = ferror(f) ? errno : 0;
    buf[0] = '\0';
    vlog.error("%s", plat::SystemException("fgets", err).message());
  } else {
    trimInPlace(buf);
  }
  fclose(f);
  return out;
}

}  // namespace

void getHostUuid(plat::String& out, bool noSave) {
  out = plat::String();
  try {
    out = readHostUuid();
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
  if (out.length() == kUuidLength) {
    vlog.debug("Using value '%s'", out.str());
    return;
  }
  try {
    out = plat::String::adopt(plat::Uuid::generate().toString(true));
  } catch (plat::Exception& e) {
    // The random generator failing leaves no way to make an identifier.
    vlog.error("%s", e.message());
    return;
  }
  vlog.debug("Generating new value '%s'", out.str());
  if (!noSave) saveHostUuid(out.str());
}

void saveHostUuid(const char* text) {
  mode_t previous = umask(022);
  try {
    plat::String path = os::systemPath(kHostUuidPath);
    const char* slash = strrchr(path.str(), '/');
    if (slash && slash != path.str()) {
      plat::String dir(path.str(), int(slash - path.str()));
      plat::mkDirs(dir.str(), false);
    }
    plat::TransactedFile file(path.str(), 0);
    size_t len = strlen(text);
    if (len > 0 && fwrite(text, 1, len, file.get()) != len)
      throw plat::SystemException("fwrite", errno);
    file.commit();
  } catch (plat::Exception& e) {
    vlog.error("Cannot save value: %s", e.message());
  }
  umask(previous);
}

}  // namespace smisc
