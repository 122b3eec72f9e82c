#include "RootCoprocess.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <new>

#include "intText/svr/unix/RootCoprocessItcPam.h"
#include "io/FdHandler.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/Env.h"
#include "os/LogDestSyslog.h"
#include "os/ProgramPaths.h"
#include "os/SetuidHelper.h"
#include "os/UserInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/StringList.h"
#include "print/RootCoprocessPrinting.h"
#include "product/init.h"
#include "rdr/Exception.h"
#include "sso/RootCoprocessGss.h"
#include "sysauth/unix/RootCoprocessUacPam.h"
#include "sysauth/unix/RootCoprocessUpcPam.h"
#include "vorSvr/RootCoprocessSecurity.h"

namespace launcher {

namespace {

constexpr const char kAppName[] = "Xzel-root";

// Letters, digits, '_' and '-' only: nothing that glibc could take for a
// path of a locale file.
bool plainName(const std::string& text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (unsigned char c : text)
    if (!isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

// The first name of a list, with the codeset of the value's first element
// kept when it is a plain name.
std::string oneLocale(const char* value) {
  plat::StringList names;
  loc::normaliseLocaleList(value, names);
  if (names.empty() || !plainName(names[0].str(), 64)) return {};
  std::string name = names[0].str();
  std::string first(value, strcspn(value, ":"));
  const size_t dot = first.find('.');
  if (dot != std::string::npos) {
    std::string codeset = first.substr(dot + 1, first.find('@', dot) - dot - 1);
    if (plainName(codeset, 32)) name += "." + codeset;
  }
  return name;
}

std::string localeList(const char* value) {
  plat::StringList names;
  loc::normaliseLocaleList(value, names);
  std::string list;
  int kept = 0;
  for (const plat::String& n : names) {
    if (kept == 8) break;
    if (!plainName(n.str(), 64)) continue;
    if (!list.empty()) list += ":";
    list += n.str();
    kept++;
  }
  return list;
}

// A whole decimal number from 1 up to max; 0 for anything else.
unsigned long parsePositive(const char* text, unsigned long max) {
  if (!text || !*text || strlen(text) > 10) return 0;
  unsigned long value = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (unsigned long)(*p - '0');
  }
  return value <= max ? value : 0;
}

// The per-user folders of the session user, from the user database: the
// caller's HOME is not trusted in a root process. Nothing is created here;
// the services that keep files there make them with the user's identity.
void setUserDirs(uid_t uid) {
  os::UserInfo user;
  user.lookup(false, nullptr, uid);
  plat::DString base(plat::kFmt, "%s/.zel", user.homeDir());
  product::baseDir.assign(base.str());
  product::profileDir = product::baseDir;
  product::configProfileDir = product::baseDir;
  plat::DString configDir(plat::kFmt, "%s/config.d", base.str());
  product::userConfigDir.assign(configDir.str());
  plat::DString configFile(plat::kFmt, "%s/%s", configDir.str(), kAppName);
  product::userConfigFile.assign(configFile.str());
  plat::DString subPath(plat::kFmt, "/%s", kAppName);
  os::setUserBaseDir(base.str());
  os::setProfileDir(base.str());
  os::setConfigProfileDir(base.str());
  os::setUserConfigDir(configDir.str());
  os::setAppSubPath(subPath.str());
  os::setEnv("HOME", user.homeDir());
  os::setEnv("ZEL_PROFILE_DIR", base.str());
}

// The state the user handed down stops here: a process that holds PAM
// answers and the server's private key must not be dumped or traced by
// the user, must not keep the user's folder busy, and must not run under
// limits the user chose (a small address space or file size would make it
// fail where the user wants it to), at the user's nice value, or with
// signals the user ignored or blocked.
void takeOwnProcessState() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    throw plat::SystemException("prctl(PR_SET_DUMPABLE)", errno);
  if (chdir("/") != 0) throw plat::SystemException("chdir(/)", errno);
  // Only a nice value the user raised: root's own lower one (set by an
  // administrator) stays. Lowering it needs CAP_SYS_NICE, which root has
  // unless a container took it away: then the value stays as it came.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice > 0 && setpriority(PRIO_PROCESS, 0, 0) != 0 && errno != EPERM &&
      errno != EACCES)
    throw plat::SystemException("setpriority", errno);
  // Ignored dispositions and the blocked mask survive exec; handlers do not.
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction now;
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0) continue;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
    throw plat::SystemException("sigprocmask", errno);
  struct Limit {
    int resource;
    const char* name;
    rlim_t soft, hard;
  };
  const Limit limits[] = {
      {RLIMIT_CORE, "RLIMIT_CORE", 0, 0},
      {RLIMIT_CPU, "RLIMIT_CPU", RLIM_INFINITY, RLIM_INFINITY},
      {RLIMIT_FSIZE, "RLIMIT_FSIZE", RLIM_INFINITY, RLIM_INFINITY},
      {RLIMIT_DATA, "RLIMIT_DATA", RLIM_INFINITY, RLIM_INFINITY},
      {RLIMIT_AS, "RLIMIT_AS", RLIM_INFINITY, RLIM_INFINITY},
      // The loop waits with select(): no descriptor above its 1024.
      {RLIMIT_NOFILE, "RLIMIT_NOFILE", 1024, 1024},
  };
  for (const Limit& l : limits) {
    struct rlimit value = {l.soft, l.hard};
    if (setrlimit(l.resource, &value) == 0) continue;
    // Without CAP_SYS_RESOURCE (in a container) a hard limit cannot rise:
    // as far as it goes.
    struct rlimit now;
    if (errno != EPERM || getrlimit(l.resource, &now) != 0)
      throw plat::SystemExceptionFmt("setrlimit(%s)", errno, l.name);
    value = {std::min(l.soft, now.rlim_max), std::min(l.hard, now.rlim_max)};
    if (setrlimit(l.resource, &value) != 0)
      throw plat::SystemExceptionFmt("setrlimit(%s)", errno, l.name);
  }
}

// The channel's descriptor on the loop. Between messages the loop serves
// its timers and the checks that answer later (PAM on a worker thread);
// a message is then read with blocking calls, as the handlers expect.
class ChannelReady : public io::FdHandler {
 public:
  ChannelReady(io::FdManager& loop, int fd) : FdHandler(fd, false), loop_(loop) {
    loop_.registerHandler(this, true);
    loop_.setInterest(this, true, false, false, false, false);
  }
  ~ChannelReady() override { loop_.registerHandler(this, false); }
  void readable() override { ready = true; }
  bool ready = false;

 private:
  io::FdManager& loop_;  // not owned; outlives this
};

bool buffered(io::MsgIpc& channel) {
  rdr::InStream* under = channel.getInStream().getUnderlying();
  return channel.getInStream().nUnread() > 0 || (under && under->nUnread() > 0);
}

int serveChannel(const char* exe, uid_t uid, int fd) {
  takeOwnProcessState();
  os::setInheritable(fd, false);
  product::versionText.assign(ZEL_VERSION);
  product::buildVersion.assign(ZEL_BUILD_VERSION);
  // Opened once, with the session user's name; start-up makes the
  // destination.
  os::openSyslog(kAppName, uid);
  product::initIdentity(exe, kAppName, nullptr);
  setUserDirs(uid);
  // Translations only from folders root owns: never parse the user's files.
  plat::StringList translationDirs;
  translationDirs.add(product::systemConfigDir);
  translationDirs.add(os::getExeSubDir());
  loc::Localize::setSearchDirs(translationDirs);
  product::initVersionInfo(nullptr);
  product::initDefaults("*:stderr:0", nullptr, nullptr, false);
  os::clearEnv();
  // A client gone mid-reply is a failed write, not a silent death.
  signal(SIGPIPE, SIG_IGN);

  // The thread's loop, for the parts of the handlers that start programs,
  // set timers or wait for a check's answer; the channel itself is read
  // with blocking calls.
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  io::MsgIpc channel(nullptr, "RootCoprocess", true);
  channel.setReplyBadMsg(true);
  channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
  const long sessionUid = long(uid);
  sysauth::RootCoprocessUpcPam upcPam(&channel, sessionUid);
  intText::RootCoprocessItcPam itcPam(&channel, sessionUid);
  print::RootCoprocessPrinting printing(&channel, sessionUid);
  sso::RootCoprocessGss gss(&channel);
  sysauth::RootCoprocessUacPam uacPam(&channel);
  vorSvr::RootCoprocessSecurity security(&channel, sessionUid);
  ChannelReady watch(loop, fd);
  try {
    for (;;) {
      while (!watch.ready && !buffered(channel))
        loop.processEvents(-1);
      watch.ready = false;
      channel.readMessage(nullptr);
    }
  } catch (rdr::EndOfStream&) {
  }
  return 0;
}

int serve(const char* exe, uid_t uid, int fd) {
  try {
    return serveChannel(exe, uid, fd);
  } catch (plat::Exception& e) {
    fprintf(stderr, "RootCoprocess: %s\n", e.message());
    return 1;
  } catch (std::bad_alloc&) {
    // Never the runtime's abort: a clean end the client sees at the channel.
    fputs("RootCoprocess: out of memory\n", stderr);
    return 1;
  } catch (std::exception& e) {
    fprintf(stderr, "RootCoprocess: %s\n", e.what());
    return 1;
  }
}

}  // namespace

void RootCoprocess::inChild(os::LaunchProcess&, int) {
  prepareChild();
}

void RootCoprocess::prepareChild() {
  if (setuid(0) != 0 || setgid(0) != 0) abort();
  os::checkIds(0, 0);
  umask(022);
}

std::map<std::string, std::string> coprocessEnvironment(char** env) {
  static const char* const kSingle[] = {"LANG",        "LC_ALL",      "LC_COLLATE", "LC_CTYPE",
                                        "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC"};
  std::map<std::string, std::string> out;
  for (char** e = env; e && *e; e++) {
    const char* eq = strchr(*e, '=');
    if (!eq) continue;
    const std::string name(*e, size_t(eq - *e));
    std::string value;
    if (name == "LANGUAGE") {
      value = localeList(eq + 1);
    } else {
      for (const char* single : kSingle)
        if (name == single) value = oneLocale(eq + 1);
    }
    if (!value.empty()) out[name] = value;
  }
  return out;
}

int runRootCoprocess(int argc, char** argv) {
  if (getuid() != 0 || geteuid() != 0) throw plat::Exception("Must be fully root in rootHelper");
  // uid_t's -1 means "unchanged" to the id calls: never a session uid.
  const unsigned long uid = argc == 4 ? parsePositive(argv[2], 0xfffffffeUL) : 0;
  const unsigned long fd = argc == 4 ? parsePositive(argv[3], 1 << 20) : 0;
  if (!uid || !fd) throw plat::Exception("Bad args to rootHelper");
  return serve(argv[0], uid_t(uid), int(fd));
}

}  // namespace launcher
