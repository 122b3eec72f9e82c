#include "sysauth/RootCoprocess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "plat/LogSrc.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("RootHelperIpc");

const int kFdAtStart = takeRootCoprocessFd();

int parseFd(const char* text) {
  if (!text || !*text) return -1;
  long value = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > 1 << 20) return -1;
  }
  return int(value);
}

}  // namespace

int takeRootCoprocessFd() {
  const char* text = getenv("ROOT_COPROCESS_FD");
  if (!text) return -1;
  int fd = parseFd(text);
  unsetenv("ROOT_COPROCESS_FD");
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

int rootCoprocessFd() {
  return kFdAtStart;
}

io::MsgIpc* getRootCoprocessIpc() {
  static io::MsgIpc* channel = []() -> io::MsgIpc* {
    if (geteuid() == 0) return nullptr;
    if (kFdAtStart < 0) {
      vlog.status("No coprocess");
      return nullptr;
    }
    // Lives as long as the process: every client of the coprocess shares it.
    static io::MsgIpc ipc(nullptr, "root");
    ipc.ioAccept(io::IoPtr(new io::FdIo(kFdAtStart)));
    vlog.status("Coprocess on fd %d", kFdAtStart);
    return &ipc;
  }();
  return channel;
}

}  // namespace sysauth
