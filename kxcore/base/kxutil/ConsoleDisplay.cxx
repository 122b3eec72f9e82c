#include "kxutil/ConsoleDisplay.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/SystemInfo.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "rdr/MemInStream.h"

namespace kxutil {

namespace {

plat::LogSrc vlog("ConsoleDisplay");

plat::BoolParameter matchTty("_MatchTty", "", true, true);
plat::StringParameter envFromDm("_EnvFromDm", "", "LANG,XDG_RUNTIME_DIR,XDG_CONFIG_DIRS", true);

// Compositors that serve X clients but are not the console's X server.
bool isSkippedServer(const std::string& binary) {
  std::string base = plat::pathBaseName(binary.c_str()).str();
  return base == "Xwayland" || base == "gnome-shell";
}

// The process that listens on the socket, as the kernel saw it listen; false
// when nobody answers at once (a server that does not accept is not waited
// for: the search runs on the event loop).
bool peerOf(const std::string& path, struct ucred& cred) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
  socklen_t len = sizeof(cred);
  if (ok) ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred);
  close(fd);
  return ok;
}

// An authorisation file named on the X server's command line is opened by
// processes that may run as root: it must be a plain file of the X server's
// owner, in folders only root or that owner could change, or a user could
// have them read any file (root's included) and send it to an X server of
// theirs.
bool trustedAuthFile(const std::string& path, uid_t owner) {
  if (path.empty() || path[0] != '/') return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) return false;
  const uid_t trusted[] = {0, owner};
  try {
    plat::fileCheckPath(path.c_str(), trusted);
  } catch (plat::Exception& e) {
    vlog.status("Ignoring authorisation file: %s", e.str());
    return false;
  }
  return true;
}

// LANG or LC_ALL of the server's own ~/.pam_environment.
std::string pamLang() {
  plat::DString path;
  plat::expandEnvVars(path, "$HOME/.pam_environment");
  int fd = open(path.str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  constexpr off_t kMaxBytes = 64 * 1024;
  struct stat st;
  std::string bytes;
  // Only a plain file of the server's own user (or root).
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes &&
      (st.st_uid == geteuid() || st.st_uid == 0)) {
    bytes.resize(size_t(st.st_size));
    ssize_t n = read(fd, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? size_t(n) : 0);
  }
  close(fd);
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  plat::DString line;
  try {
    for (;;) {
      const char* value = os::readConfigLine(in, line);
      if (!value || !*value) continue;
      if (strcmp(line.str(), "LANG") == 0 || strcmp(line.str(), "LC_ALL") == 0) return value;
    }
  } catch (rdr::EndOfStream&) {
  } catch (plat::Exception&) {
  }
  return {};
}

}  // namespace

ConsoleDisplay::Callback::~Callback() = default;

ConsoleDisplay::Paths ConsoleDisplay::Paths::system() {
  return Paths{os::systemPath("/tmp/.X11-unix").str(), os::systemPath("/proc").str(), "/dev"};
}

ConsoleDisplay::ConsoleDisplay(int pollMs, Callback* callback, Paths paths,
                               os::VtMonitor::Source vtSource)
    : callback_(callback),
      paths_(std::move(paths)),
      pollMs_(pollMs),
      timer_(this),
      vtMonitor_(this, pollMs, std::move(vtSource)) {}

ConsoleDisplay::~ConsoleDisplay() = default;

void ConsoleDisplay::start(bool on) {
  pid_ = -1;
  xServer_ = ProcessInfo();
  if (on) {
    force_ = true;
    timer_.start(0);
  } else {
    timer_.stop();
  }
}

bool ConsoleDisplay::handleTimeout(plat::Timer*) {
  pid_t before = pid_;
  bool found = search();
  if (pid_ != before || force_) {
    force_ = false;
    if (callback_) callback_->consoleDisplayChanged(found);
  }
  force_ = false;
  timer_.start(pollMs_);
  return false;
}

void ConsoleDisplay::activeVtChanged(int vt) {
  vlog.status("Active VT changed to %s", os::vtText(vt).c_str());
  if (timer_.isRunning()) timer_.start(0);
}

bool ConsoleDisplay::getXServerOwner(uid_t& uid, gid_t& gid) const {
  if (pid_ < 0 || !xServer_.valid()) return false;
  uid = uid_t(xServer_.euid);
  gid = gid_t(xServer_.egid);
  return true;
}

bool ConsoleDisplay::search() {
  display_.clear();
  authFile_.clear();
  pid_ = -1;
  xServer_ = ProcessInfo();
  const int vt = vtMonitor_.activeVt();
  const std::string vtName = os::vtText(vt);
  std::string binary;
  if (DIR* dir = opendir(paths_.x11Dir.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      // Anybody may make entries here; only X<number> names a display.
      const char* number = e->d_name + 1;
      if (e->d_name[0] != 'X' || !*number || strlen(number) > 9 ||
          strspn(number, "0123456789") != strlen(number))
        continue;
      std::string path = paths_.x11Dir + "/" + e->d_name;
      // Only a socket itself: a link could lead the search anywhere.
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      struct ucred cred;
      if (!peerOf(path, cred)) continue;
      ProcessInfo info = readProcessStatus(paths_.proc, cred.pid);
      // The kernel's ids must be the record's, or the pid is no longer
      // the listener's.
      if (!info.valid() || info.euid != long(cred.uid)) continue;
      readProcessCmdline(paths_.proc, info);
      if (info.cmdline.empty() || isSkippedServer(info.cmdline[0])) continue;
      std::string auth;
      if (!checkCandidate(info, vt, auth)) continue;
      pid_ = cred.pid;
      binary = info.cmdline[0];
      authFile_ = auth;
      xServer_ = std::move(info);
      display_ = std::string(":") + number;
    }
    closedir(dir);
    std::string status;
    if (pid_ >= 0) {
      status =
          "Found running X server (pid=" + std::to_string(long(pid_)) + ", binary=" + binary + ")";
    } else {
      status = "Cannot find a running X server";
      if (!vtName.empty()) status += " on " + vtName;
    }
    setStatus(status);
  }
  return pid_ >= 0;
}

void ConsoleDisplay::setStatus(const std::string& status) {
  std::string cut = status.substr(0, 255);
  if (cut == lastStatus_) return;
  lastStatus_ = cut;
  vlog.info("%s", cut.c_str());
}

bool ConsoleDisplay::checkCandidate(ProcessInfo& info, int vt, std::string& auth) {
  auth.clear();
  if (info.euid != 0) {
    // A user's X server only when that user has the console's terminal.
    struct stat st;
    std::string tty = paths_.dev + "/tty" + std::to_string(vt);
    if (stat(tty.c_str(), &st) != 0 || long(st.st_uid) != info.euid) return false;
  }
  if (!matchTty.getTypedValue()) return true;
  const std::string vtName = os::vtText(vt);
  bool onVt = false;
  std::string found;
  for (size_t i = 0; i < info.cmdline.size(); i++) {
    const std::string& arg = info.cmdline[i];
    if (arg == "-auth" && i + 1 < info.cmdline.size()) {
      found = info.cmdline[++i];
    } else if (!vtName.empty() && arg == vtName) {
      onVt = true;
    }
  }
  bool accept = onVt || vtName.empty() || (vt > 0 && readProcessTty(paths_.proc, info.pid) == vt);
  if (!accept) return false;
  if (!found.empty()) {
    if (trustedAuthFile(found, uid_t(info.euid)))
      auth = found;
    else
      vlog.status("Not using the X server's authorisation file %s", found.c_str());
  }
  return true;
}

bool readAuthFileAs(const std::string& path, uid_t uid, gid_t gid, std::string& bytes) {
  bytes.clear();
  constexpr off_t kMaxBytes = 64 * 1024;
  // Opened as its owner would open it (this thread's file-system ids
  // only), never through a link, and checked on the descriptor: the owner
  // may swap the name for anything between a check by path and the open.
  const uid_t oldUid = uid_t(setfsuid(uid));
  const gid_t oldGid = gid_t(setfsgid(gid));
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int err = errno;
  setfsgid(oldGid);
  setfsuid(oldUid);
  if (fd < 0) {
    vlog.status("Cannot open the authorisation file %s: %s", path.c_str(), strerror(err));
    return false;
  }
  struct stat st;
  bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_size <= kMaxBytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    bytes.resize(got);
  } else {
    vlog.status("Not using the authorisation file %s: not a plain file of its user", path.c_str());
  }
  close(fd);
  return ok;
}

int ConsoleDisplay::authFileCopy() const {
  if (authFile_.empty() || !xServer_.valid()) return -1;
  std::string bytes;
  if (!readAuthFileAs(authFile_, uid_t(xServer_.euid), gid_t(xServer_.egid), bytes)) return -1;
  int fd = memfd_create("xauthority", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    put += size_t(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

void ConsoleDisplay::sessionEnv(std::map<std::string, std::string>& env, bool withDm) {
  env["DISPLAY"] = display_;
  if (!authFile_.empty()) env["XAUTHORITY"] = authFile_;
  if (!withDm) return;
  addDmVars(env);
  if (!env.count("LANG")) {
    std::string lang = pamLang();
    if (!lang.empty()) env["LANG"] = lang;
  }
}

void ConsoleDisplay::addDmVars(std::map<std::string, std::string>& env) {
  const int number = parseDisplayNumber(display_);
  if (number < 0 || pid_ < 0) return;
  ProcessInfo server = readProcessStatus(paths_.proc, pid_);
  if (!server.valid()) return;
  ProcessInfo dm = readProcessStatus(paths_.proc, server.ppid);
  if (!dm.valid()) return;
  std::vector<std::string> names;
  {
    std::string list = envFromDm.getValueStr().str();
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      if (comma > start) names.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  for (long pid : listProcesses(paths_.proc)) {
    if (pid == long(pid_)) continue;
    ProcessInfo p = readProcessStatus(paths_.proc, pid);
    if (!p.valid()) continue;
    bool qualifies = p.ppid == dm.pid;
    if (!qualifies) {
      ProcessInfo parent = readProcessStatus(paths_.proc, p.ppid);
      qualifies = parent.valid() && parent.ppid == dm.pid;
    }
    if (!qualifies) continue;
    readProcessEnv(paths_.proc, p);
    auto display = p.env.find("DISPLAY");
    if (display == p.env.end() || parseDisplayNumber(display->second) != number) continue;
    for (const std::string& name : names) {
      auto it = p.env.find(name);
      if (it != p.env.end()) env[name] = it->second;
    }
    if (!env.count("LANG")) {
      auto it = p.env.find("LC_MESSAGES");
      if (it != p.env.end()) env["LANG"] = it->second;
    }
    if (env.count("LANG") && env.count("XDG_RUNTIME_DIR")) break;
  }
}

int parseDisplayNumber(const std::string& name) {
  size_t colon = name.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string rest = name.substr(colon + 1);
  size_t dot = rest.find('.');
  std::string number = rest.substr(0, dot);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  if (dot != std::string::npos) {
    std::string screen = rest.substr(dot + 1);
    if (screen.empty() || screen.find_first_not_of("0123456789") != std::string::npos) return -1;
  }
  return atoi(number.c_str());
}

}  // namespace kxutil
