// Xzel: the set-uid launcher of the virtual-mode server. Installed owned by
// root with the set-uid bit, it checks that it is that installed file,
// starts a copy of itself that stays root (the root coprocess, over a socket
// pair), gives up root and becomes Xzel-core from its own folder with the
// channel in ROOT_COPROCESS_FD. Without the set-uid bit, or run by root, it
// only becomes Xzel-core. Every argument is handed on unchanged.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "RootCoprocess.h"
#include "io/SocketUtil.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "os/SetuidHelper.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "sysauth/RootCoprocess.h"

extern char** environ;

namespace {

constexpr const char kCore[] = "Xzel-core";
// The coprocess's end of the channel in the coprocess.
constexpr int kChildChannelFd = 3;

bool isRootHelperCall(int argc, char** argv) {
  return argc == 4 && strcmp(argv[1], "-rootHelper") == 0;
}

// Xzel-core beside the launcher, never looked up through PATH.
std::string corePath(const char* exe) {
  std::string path(exe);
  path.erase(path.rfind('/') + 1);
  path += kCore;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111) ||
      access(path.c_str(), X_OK) != 0) {
    std::string text = std::string(kCore) + " does not exist or is not executable";
    throw plat::Exception(text.c_str());
  }
  return path;
}

[[noreturn]] void execCore(const std::string& core, char** argv) {
  argv[0] = const_cast<char*>(core.c_str());
  execv(core.c_str(), argv);
  throw plat::SystemException("execv", errno);
}

// The launcher must be the root-owned set-uid file in a folder chain that
// only root can change; else anyone could put a program of theirs beside it
// as Xzel-core while it still holds root.
void checkInstalled(const char* exe) {
  static const uid_t kRootOnly[] = {0};
  plat::fileCheckPath(exe, kRootOnly);
  struct stat st;
  const char* base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  if (lstat(exe, &st) != 0 || st.st_uid != 0 || (st.st_mode & 04100) != 04100 ||
      strncmp(base, "Xzel", 4) != 0)
    throw plat::Exception("Bad executable path");
}

// The X servers' socket folder, sticky and open to all whatever the caller's
// umask; made only when missing.
void makeX11SocketDir() {
  struct stat st;
  if (stat("/tmp/.X11-unix", &st) == 0) return;
  const mode_t old = umask(0);
  if (mkdir("/tmp/.X11-unix", 0700) == 0) {
    if (chown("/tmp/.X11-unix", 0, 0) != 0) {
    }
    if (chmod("/tmp/.X11-unix", 01777) != 0) {
    }
  }
  umask(old);
}

// The channel library takes ROOT_COPROCESS_FD away at start-up (and marks
// its descriptor close-on-exec) in every program that links it, this one
// too; a plain run hands Xzel-core the environment it was given.
void keepGivenChannel() {
  const int fd = sysauth::rootCoprocessFd();
  if (fd < 0) return;
  setenv("ROOT_COPROCESS_FD", std::to_string(fd).c_str(), 1);
  os::setInheritable(fd, true);
}

[[noreturn]] void launchSetuid(int argc, char** argv, const char* exe) {
  checkInstalled(exe);
  if (isRootHelperCall(argc, argv)) throw plat::Exception("Must be fully root in rootHelper");
  const std::string core = corePath(exe);
  makeX11SocketDir();

  const uid_t uid = getuid();
  os::LaunchProcess::Params params;
  params.args.add(exe);
  params.args.add("-rootHelper");
  params.args.add(std::to_string(uid).c_str());
  params.args.add(std::to_string(kChildChannelFd).c_str());
  // Only the channel and standard descriptors reach the root process.
  params.closeFrom = kChildChannelFd + 1;
  params.clearEnv = true;
  params.env = launcher::coprocessEnvironment(environ);
  params.detachLevel = 1;
  launcher::RootCoprocess hook;
  // Released without waiting: the coprocess outlives this image as a child
  // of Xzel-core.
  auto launch = std::make_unique<os::LaunchProcess>(params);
  int childFd = kChildChannelFd;
  const int channel = launch->addSocketPair(childFd);
  launch->setChildHook(&hook);
  launch->start();

  if (setuid(uid) != 0) throw plat::SystemException("failed to drop euid", errno);
  os::checkIds(uid, gid_t(-1));

  const std::string fdText = std::to_string(channel);
  setenv("ROOT_COPROCESS_FD", fdText.c_str(), 1);
  os::setInheritable(channel, true);
  launch.release();
  execCore(core, argv);
}

int run(int argc, char** argv) {
  if (argc < 1 || !argv[0]) throw plat::Exception("Bad argv");
  struct stat st;
  for (int fd = 0; fd < 3; fd++)
    if (fstat(fd, &st) != 0) throw plat::Exception("stdio not initialised");
  const char* exe = os::getExePath();
  if (geteuid() == 0 && getuid() != 0) launchSetuid(argc, argv, exe);
  if (isRootHelperCall(argc, argv)) return launcher::runRootCoprocess(argc, argv);
  const std::string core = corePath(exe);
  keepGivenChannel();
  execCore(core, argv);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
    return 1;
  }
}
