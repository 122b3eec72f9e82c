// The child program of the process tests: launched, watched, signalled and
// run as another user by them. Each mode prints what the tests check.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/AppLoop.h"
#include "os/ProgramPaths.h"
#include "os/SetuidHelper.h"
#include "os/SignalHandler.h"
#include "os/SignalHandlerApp.h"
#include "plat/Exception.h"
#include "plat/LogDestStderr.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"

extern char** environ;

namespace {

plat::LogSrc vlog("TestChild");

// uid, cwd, arguments, environment and open descriptors, one per line,
// written to the file at path (opened after they were collected).
int report(int argc, char** argv, const char* path) {
  std::string text;
  char line[PATH_MAX + 64];
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof(cwd))) strcpy(cwd, "?");
  snprintf(line, sizeof(line), "uid %u\neuid %u\ngid %u\ncwd %s\n", unsigned(getuid()),
           unsigned(geteuid()), unsigned(getgid()), cwd);
  text += line;
  for (int i = 0; i < argc; i++)
    text += std::string("arg ") + std::to_string(i) + " " + argv[i] + "\n";
  for (char** e = environ; e && *e; e++)
    text += std::string("env ") + *e + "\n";
  for (int fd = 0; fd < 64; fd++) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n < 0) continue;
    target[n] = '\0';
    int flags = fcntl(fd, F_GETFD);
    text += "fd " + std::to_string(fd) + " " + target +
            ((flags >= 0 && (flags & FD_CLOEXEC)) ? " cloexec" : "") + "\n";
  }
  FILE* out = fopen(path, "w");
  if (!out) return 3;
  fputs(text.c_str(), out);
  fclose(out);
  return 0;
}

// The identity the process runs under, to standard output: uids, gids,
// working directory, audit login uid and the account's environment.
int ids() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof(cwd))) strcpy(cwd, "?");
  printf("uid %u\neuid %u\nsuid %u\ngid %u\negid %u\ncwd %s\n", unsigned(ruid), unsigned(euid),
         unsigned(suid), unsigned(rgid), unsigned(egid), cwd);
  if (FILE* f = fopen("/proc/self/loginuid", "r")) {
    char line[32] = "";
    if (fgets(line, sizeof(line), f)) printf("loginuid %s\n", line);
    fclose(f);
  }
  for (const char* name : {"USER", "LOGNAME", "LOGIN", "HOME", "SHELL"}) {
    const char* value = getenv(name);
    printf("%s %s\n", name, value ? value : "(unset)");
  }
  return 0;
}

// From a soft limit of 1024: the descriptor limit after the socket set-up,
// then after prepareExec.
int rlimits() {
  struct rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 1024;
  setrlimit(RLIMIT_NOFILE, &lim);
  os::initSockets();
  getrlimit(RLIMIT_NOFILE, &lim);
  printf("%llu\n", (unsigned long long)lim.rlim_cur);
  os::prepareExec(true);
  getrlimit(RLIMIT_NOFILE, &lim);
  printf("%llu\n", (unsigned long long)lim.rlim_cur);
  return 0;
}

struct ReadyTimer : plat::Timer::Callback {
  plat::Timer timer{this};
  bool handleTimeout(plat::Timer*) override {
    printf("ready\n");
    fflush(stdout);
    return false;
  }
};

// Ends with the loop's exit code on SIGINT or SIGTERM.
int appLoop() {
  os::setAppInfo("zel_os_testchild", "Kovalt", "zel", nullptr, nullptr);
  plat::LogDestStderr::instance("zel_os_testchild");
  plat::setLogParam("*:stderr:30");
  os::AppLoop loop;
  os::SignalHandlerApp app(&vlog);
  os::SignalHandler::instance().addCallback(SIGINT, &app, true);
  os::SignalHandler::instance().addCallback(SIGTERM, &app, true);
  ReadyTimer ready;
  ready.timer.start(0);
  return loop.run();
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  try {
    if (strcmp(mode, "-setuidhelper") == 0) {
      os::setuidHelperMain(argc, argv);
      return 1;
    }
    if (strcmp(mode, "report") == 0 && argc > 2) return report(argc, argv, argv[2]);
    if (strcmp(mode, "rlimit") == 0) return rlimits();
    if (strcmp(mode, "ids") == 0) return ids();
    if (strcmp(mode, "exepath") == 0) {
      fputs(os::getExePath(), stdout);
      return 0;
    }
    if (strcmp(mode, "exit") == 0) return argc > 2 ? atoi(argv[2]) : 0;
    if (strcmp(mode, "sleep") == 0) {
      for (;;)
        pause();
    }
    if (strcmp(mode, "apploop") == 0) return appLoop();
    if (strcmp(mode, "print") == 0) {
      for (int i = 2; i < argc; i++)
        fputs(argv[i], stdout);
      return 0;
    }
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 2;
  }
  fprintf(stderr, "unknown mode '%s'\n", mode);
  return 2;
}
