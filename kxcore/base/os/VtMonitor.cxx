#include "os/VtMonitor.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/vt.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "io/FdManager.h"
#include "os/SystemRoot.h"
#include "plat/LogSrc.h"

namespace os {

namespace {

plat::LogSrc vlog("virtualTerminal");

}  // namespace

int getActiveVt() {
  static int consoleFd = -1;  // kept open until the process ends
  if (consoleFd < 0) {
    consoleFd = open("/dev/console", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (consoleFd < 0) {
      vlog.debug("Could not open /dev/console");
      return 0;
    }
  }
  struct vt_stat state;
  memset(&state, 0, sizeof(state));
  if (ioctl(consoleFd, VT_GETSTATE, &state) != 0) {
    // Every poll on a machine without virtual terminals ends here.
    vlog.debug("bad ioctl: %d", errno);
    return 0;
  }
  return state.v_active;
}

std::string vtText(int vt) {
  return vt > 0 ? "vt" + std::to_string(vt) : std::string();
}

VtMonitor::Callback::~Callback() = default;

VtMonitor::Source VtMonitor::Source::system() {
  return Source{systemPath("/sys/class/tty/tty0/active").str(), &getActiveVt};
}

VtMonitor::VtMonitor(Callback* callback, int pollMs, Source source)
    : io::FdHandler(-1, true),
      callback_(callback),
      source_(std::move(source)),
      timer_(this),
      pollMs_(pollMs) {
  activeVt_ = source_.readVt ? source_.readVt() : 0;
  const char* why = nullptr;
  fd_ = open(source_.activeFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  io::FdManager* mgr = io::FdManager::current();
  if (fd_ < 0) {
    why = strerror(errno);
  } else if (!mgr) {
    why = "no event loop";
  } else {
    mgr->registerHandler(this, true);
    fdMgr_ = mgr;
    // sysfs tells of a changed attribute as an exceptional condition only.
    if (!mgr->setInterest(this, false, false, true, false, false)) why = "cannot watch the file";
  }
  if (why) {
    vlog.status("Polling for virtual terminal. %s: %s", source_.activeFile.c_str(), why);
    if (fdMgr_) {
      fdMgr_->registerHandler(this, false);
      fdMgr_ = nullptr;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    timer_.start(pollMs_);
    return;
  }
  drain();
}

VtMonitor::~VtMonitor() {
  if (fdMgr_) fdMgr_->registerHandler(this, false);
  timer_.stop();
  // FdHandler's destructor closes the descriptor.
}

void VtMonitor::drain() {
  // sysfs signals again only after the attribute was read from the start.
  if (lseek(fd_, 0, SEEK_SET) < 0) return;
  char buf[100];
  while (read(fd_, buf, sizeof(buf)) > 0) {
  }
}

void VtMonitor::check() {
  int vt = source_.readVt ? source_.readVt() : 0;
  if (vt == activeVt_) return;
  activeVt_ = vt;
  if (callback_) callback_->activeVtChanged(vt);
}

void VtMonitor::readable() {
  drain();
  check();
}

bool VtMonitor::handleTimeout(plat::Timer*) {
  check();
  return true;
}

}  // namespace os
