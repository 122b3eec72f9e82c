#pragma once

// Child processes that talk to this process's server: the test's loop
// serves while they run, and a child that does not end in time is killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"

namespace smisc_test {

// Waits for the child pid while loop serves; each pass also calls each
// (when given), and the child is killed once that returns true or limit
// has passed. The child's wait status.
inline int waitServing(io::FdSelectManager& loop, pid_t pid, std::chrono::seconds limit,
                       const std::function<bool()>& each = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    loop.processEvents(5);
    if ((each && each()) || std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  return status;
}

struct ProgramRun {
  int status = -1;  // the exit status, -1 when killed
  std::string out;  // what it wrote to its descriptor outFd
};

// The server program in the tests' build (ZEL_SMISC_TESTCHILD) with args,
// while loop serves. Its descriptor outFd is collected; inFd, unless -1,
// becomes its standard input and is closed here. Killed once killWhen
// holds or after 30 seconds.
inline ProgramRun runServerProgram(io::FdSelectManager& loop, const std::vector<std::string>& args,
                                   int outFd, int inFd = -1,
                                   const std::function<bool()>& killWhen = nullptr) {
  std::vector<const char*> argv = {ZEL_SMISC_TESTCHILD};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int pipeFds[2];
  ProgramRun r;
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return r;
  }
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (inFd >= 0) dup2(inFd, 0);
    // dup2 onto itself would keep close-on-exec.
    if (pipeFds[1] == outFd) {
      fcntl(outFd, F_SETFD, 0);
    } else {
      dup2(pipeFds[1], outFd);
    }
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  if (inFd >= 0) close(inFd);
  close(pipeFds[1]);
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  auto drain = [&] {
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0)
      r.out.append(buf, size_t(n));
  };
  const int status = waitServing(loop, pid, std::chrono::seconds(30), [&] {
    drain();
    return killWhen && killWhen();
  });
  // What it wrote just before it ended.
  drain();
  close(pipeFds[0]);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace smisc_test
