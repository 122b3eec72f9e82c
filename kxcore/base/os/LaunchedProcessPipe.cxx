#include "os/LaunchedProcessPipe.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "crypto/Sha.h"
#include "io/Io.h"
#include "io/SocketUtil.h"
#include "io/UnixIo.h"
#include "loc/Localize.h"
#include "os/LaunchProcess.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "rdr/InStream.h"

namespace os {

namespace {

const char kDebugLog[] = "/tmp/lppDebug.log";
const int kSecretLen = 32;

// The whole text is a decimal descriptor number.
bool isFdNumber(const char* text, int& fd) {
  const char* cursor = text;
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return false;
  return plat::parseInt(fd, cursor) && *cursor == '\0' && fd >= 0;
}

}  // namespace

int openDebugLog(const char* path) {
  // The log may be written as root in a world-writable directory: never
  // follow a planted link, never write into somebody else's file.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw plat::SystemExceptionFmt("open(%s)", errno, path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      (st.st_mode & 077) != 0) {
    close(fd);
    throw plat::Exception(plat::kFmt, "Refusing unsafe debug log %s", path);
  }
  return fd;
}

LaunchedProcessPipe::LaunchedProcessPipe() : debugLog_("/dev/null") {}

void LaunchedProcessPipe::redirectStderr() {
  if (strcmp(debugLog_.str(), "/dev/null") == 0) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw plat::SystemException("open(/dev/null)", errno);
    dup2(fd, 2);
    close(fd);
    return;
  }
  int fd = openDebugLog(debugLog_.str());
  dup2(fd, 2);
  close(fd);
}

bool LaunchedProcessPipe::consumeArg(char**& cursor) {
  const char* arg = *cursor;
  if (!arg) return false;
  if (strcmp(arg, "-lppDebug") == 0) {
    debugLog_.assign(kDebugLog);
    return true;
  }
  if (strcmp(arg, "-hash") == 0) {
    ++cursor;
    plat::MBuf<unsigned char> hash;
    if (!*cursor || !plat::hexToBin(*cursor, hash))
      throw plat::Exception("-hash argument bad or missing");
    hash_ = std::move(hash);
    haveHash_ = true;
    return true;
  }
  if (strcmp(arg, "-fork") == 0) {
    // The elevation program (a terminal, sudo) returns once we are detached.
    if (!daemonFork(-1)) _exit(0);
    return true;
  }
  return false;
}

void LaunchedProcessPipe::parseArgs(char**& cursor, int n) {
  while (consumeArg(cursor))
    ++cursor;
  const char* name = *cursor;
  if (!name || name[0] == '-')
    throw plat::Exception(plat::kFmt, "Bad command-line: got %s instead of pipe name",
                          name ? name : "<null>");
  pipeName_.assign(name);
  ++cursor;
  for (int i = 0; i < n; i++) {
    if (!cursor[i])
      throw plat::Exception(loc::translate("plat_this_program_not_directly", __FILE__, __LINE__));
  }
}

void LaunchedProcessPipe::checkHash(int length, const void* bytes) const {
  if (!haveHash_) return;
  unsigned char digest[32];
  crypto::Sha sha(256);
  sha.update(length, bytes);
  sha.final(digest, sizeof(digest));
  bool same = hash_.length() == int(sizeof(digest));
  unsigned char diff = 0;
  if (same)
    for (size_t i = 0; i < sizeof(digest); i++)
      diff |= digest[i] ^ hash_.data()[i];
  if (!same || diff != 0) throw plat::Exception("Bad hash");
}

io::IoPtr LaunchedProcessPipe::connect(char**& cursor, int n) {
  parseArgs(cursor, n);
  int fd = -1;
  if (isFdNumber(pipeName_.str(), fd)) return ioForFd(fd);

  try {
    redirectStderr();
    char when[64];
    time_t now = time(nullptr);
    struct tm tmUtc;
    gmtime_r(&now, &tmUtc);
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%SZ", &tmUtc);
    fprintf(stderr, "%s: connecting to '%s'\n", when, pipeName_.str());
    io::IoPtr io(new UnixIo(pipeName_.str(), -1, false));
    if (haveHash_) {
      unsigned char secret[kSecretLen];
      // Points into the stream's buffer when the bytes are all there.
      const void* got = io->getInStream().readBytes(secret, kSecretLen);
      checkHash(kSecretLen, got);
      memset(secret, 0, sizeof(secret));
    }
    return io;
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    throw;
  }
}

LaunchedProcessPipe& launchedProcessPipe() {
  static LaunchedProcessPipe pipe;
  return pipe;
}

io::IoPtr connectLaunchPipe(char**& cursor, int n) {
  if (*cursor && strcmp(*cursor, "-dummy") == 0) {
    ++cursor;
    return ioForFd(0);
  }
  return launchedProcessPipe().connect(cursor, n);
}

void parseLaunchPipeArgs(char**& cursor, int n) {
  launchedProcessPipe().parseArgs(cursor, n);
}

bool connectLaunchPipeArgs(char**& cursor) {
  return launchedProcessPipe().consumeArg(cursor);
}

void checkLaunchHash(int length, const void* bytes) {
  launchedProcessPipe().checkHash(length, bytes);
}

}  // namespace os
