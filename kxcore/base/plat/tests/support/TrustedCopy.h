#pragma once

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "ChildRun.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace zeltest {

inline constexpr const char kTrustedCopyVar[] = "ZEL_TEST_TRUSTED_COPY";

// Whether root may run the program at path: its whole real path is owned
// by root and writable by nobody else.
inline bool rootMayRun(const std::string& path) {
  if (geteuid() != 0) return true;
  try {
    static const uid_t kRootOnly[] = {0};
    plat::fileCheckPath(plat::fileRealPath(path.c_str()).str(), kRootOnly);
    return true;
  } catch (const plat::Exception&) {
    return false;
  }
}

// For a test program whose tests make root run programs that lie beside it
// (the stand-in PAM program): root refuses a program below a folder others
// may write, which a build tree under /tmp is. There the test program and
// the programs beside it are copied into a TrustedDir and the copy runs
// with the same arguments, as root's check passes there; the folder goes
// at the end. Returns the copy's exit status, or -1 when the program is to
// run where it is (not root, the path passes already, only a listing of
// the tests, this is the copy, or a test's fresh run of a program it put
// in a place of its choosing). A copy that cannot be made runs
// nothing: the tests say why they cannot run.
inline int runFromTrustedCopy(int argc, char** argv, std::initializer_list<const char*> beside) {
  if (geteuid() != 0 || getenv(kTrustedCopyVar) || getenv(kFreshRunVar)) return -1;
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) return -1;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return -1;
  bool trusted = rootMayRun(exe);
  for (const char* name : beside)
    trusted = trusted && rootMayRun(exe.parent_path() / name);
  if (trusted) return -1;
  TrustedDir dir("zel-tests");
  if (!dir.ok()) {
    fprintf(stderr, "no trusted folder for a copy of the tests: %s\n", dir.whyNot().c_str());
    return -1;
  }
  // Each as it is beside the program: a link stays a link, to a copy of
  // its target under the target's name (its processes keep their names).
  auto copy = [&](const fs::path& from, const std::string& name) {
    const fs::path real = fs::canonical(from, ec);
    if (ec) return false;
    const std::string to = dir / real.filename().string();
    if (!fs::exists(to) && (!fs::copy_file(real, to, ec) || chmod(to.c_str(), 0755) != 0))
      return false;
    if (real.filename() == name) return true;
    fs::create_symlink(real.filename(), dir / name, ec);
    return !ec;
  };
  bool copied = chmod(dir.path().c_str(), 0755) == 0 && copy(exe, exe.filename().string());
  for (const char* name : beside)
    copied = copied && copy(exe.parent_path() / name, name);
  if (!copied) {
    fprintf(stderr, "the tests could not be copied into %s: %s\n", dir.path().c_str(),
            ec.message().c_str());
    return -1;
  }
  const std::string program = dir / exe.filename().string();
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The copy goes with this process when a test runner kills it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv(kTrustedCopyVar, program.c_str(), 1);
    argv[0] = const_cast<char*>(program.c_str());
    execv(program.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace zeltest
