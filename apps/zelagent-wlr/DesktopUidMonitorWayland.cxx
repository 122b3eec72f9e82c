/*
 * Polls the session's environment on a timer and reports the desktop user through the callback,
 * only when the answer differs from the last one.
 */
#include "DesktopUidMonitorWayland.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <string>

#include "plat/LogSrc.h"

namespace wlr {

namespace {

plat::LogSrc vlog("DesktopUidMonitorWayland");

// The decimal number that makes up all of text; -1 for anything else.
int wholeNumber(const std::string& text) {
  // Ten digits hold INT_MAX, 2147483647, and cannot overflow v; 9999999999 passes here and becomes
  // -1 at the end.
  if (text.empty() || text.size() > 10) return -1;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > INT_MAX ? -1 : int(v);
}

}  // namespace

DesktopUidMonitorWayland::DesktopUidMonitorWayland(Callback* callback)
    : callback_(callback), timer_(this) {
  timer_.start(kIntervalMs);
}

DesktopUidMonitorWayland::~DesktopUidMonitorWayland() {
  timer_.stop();
}

int DesktopUidMonitorWayland::findUid() {
  const char* dir = getenv("XDG_RUNTIME_DIR");
  const char* display = getenv("WAYLAND_DISPLAY");
  if (!dir || !display) return -1;
  std::string path = dir;
  // "/run/user/1000/" loses its last slash, so that the part after the remaining last one is
  // "1000" and not empty.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const size_t slash = path.rfind('/');
  const int uid = wholeNumber(slash == std::string::npos ? path : path.substr(slash + 1));
  if (uid < 0) return -1;
  struct stat st;
  if (stat((std::string(dir) + "/" + display).c_str(), &st) != 0) return -1;
  if (st.st_uid != uid_t(uid)) return -1;
  return uid;
}

void DesktopUidMonitorWayland::check() {
  const bool haveVars = getenv("XDG_RUNTIME_DIR") && getenv("WAYLAND_DISPLAY");
  // Once a user has been reported, missing variables no longer return here: findUid() gives -1,
  // and that change is reported.
  if (!haveVars && lastUid_ == -1) return;
  const int uid = findUid();
  if (uid == lastUid_) return;
  vlog.status("Desktop user is %d", uid);
  // Stored before the callback, so a check() made from inside it does not report the same change
  // again.
  lastUid_ = uid;
  if (callback_) callback_->desktopUidChanged(uid);
}

bool DesktopUidMonitorWayland::handleTimeout(plat::Timer*) {
  check();
  return true;
}

}  // namespace wlr
