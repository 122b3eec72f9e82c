#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// Runs fn in a forked child, so that process-wide state (the Log text and
// the log settings, catalogues read from files, the environment) starts
// fresh and dies with it. Returns what the child wrote to standard error; ok
// is false when the child's own expectations failed or it did not exit
// normally.
struct ChildRun {
  bool ok;
  std::string err;
};

inline ChildRun runInChild(const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    fflush(stderr);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(fds[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    err.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, err};
}
