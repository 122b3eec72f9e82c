#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

// What a forked child wrote and how it ended: its exit status, -1 when it
// did not exit.
struct ForkedRun {
  int status = -1;
  std::string out;
};

// Runs fn in a forked child whose descriptors in fds all write into one pipe,
// which the parent reads to its end. A child whose fn returns exits with 1
// when its own expectations failed, else 0.
inline ForkedRun runForked(std::initializer_list<int> fds, const std::function<void()>& fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, "pipe failed"};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    for (int fd : fds)
      dup2(pipeFds[1], fd);
    close(pipeFds[1]);
    fn();
    fflush(stderr);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(pipeFds[1]);
  ForkedRun r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0)
    r.out.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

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
  ForkedRun r = runForked({2}, fn);
  return {r.status == 0, std::move(r.out)};
}
