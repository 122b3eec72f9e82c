#pragma once

// A feature's command-line hook run in a forked child: the hook ends the
// process itself, so the test collects its standard output and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "score/SFeature.h"

namespace smisc_test {

struct ChildResult {
  int status = -1;
  std::string out;
};

// Exit status 3: the hook did not take the argument; 4: it returned instead
// of ending the process; 1: it threw (the message follows "error: ").
inline ChildResult runFeatureArgs(score::SFeature* feature, std::vector<const char*> args) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    args.push_back(nullptr);
    score::ArgCursor cursor = args.data();
    try {
      if (!feature->processArg(cursor)) _exit(3);
    } catch (plat::Exception& e) {
      fprintf(stdout, "error: %s", e.str());
      fflush(stdout);
      _exit(1);
    }
    _exit(4);
  }
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    r.out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace smisc_test
