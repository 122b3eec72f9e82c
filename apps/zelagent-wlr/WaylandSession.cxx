#include "WaylandSession.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "kxutil/ProcessInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace wlr {

namespace {

plat::LogSrc vlog("zelagent-wlr");

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The process at the other end of the X socket at path; -1 when none
// answers.
long peerPid(const std::string& path) {
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof(a.sun_path)) return -1;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  Fd s{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0 || connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  ucred cred = {};
  socklen_t len = sizeof(cred);
  if (getsockopt(s.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return -1;
  return long(cred.pid);
}

}  // namespace

WaylandSession findWaylandSession(const std::string& x11Dir, const std::string& procDir) {
  DIR* dir = opendir(x11Dir.c_str());
  struct Closer {
    DIR* d;
    ~Closer() {
      if (d) closedir(d);
    }
  } closer{dir};
  while (dir) {
    dirent* e = readdir(dir);
    if (!e) break;
    if (e->d_name[0] != 'X') continue;
    const long pid = peerPid(x11Dir + "/" + e->d_name);
    if (pid < 0) continue;
    kxutil::ProcessInfo info = kxutil::readProcessStatus(procDir, pid);
    kxutil::readProcessEnv(procDir, info);
    auto found = info.env.find("XDG_RUNTIME_DIR");
    if (found == info.env.end() || found->second.empty()) continue;
    for (int n = 0; n <= 8; n++) {
      const std::string display = "wayland-" + std::to_string(n);
      struct stat st;
      if (stat((found->second + "/" + display).c_str(), &st) == 0) {
        vlog.status("Wayland session of X server pid %ld: %s/%s", pid, found->second.c_str(),
                    display.c_str());
        return {found->second, display};
      }
    }
  }
  throw plat::Exception("WAYLAND_DISPLAY not set");
}

}  // namespace wlr
