#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "plat/FileOps.h"
#include "plat/LogDest.h"
#include "plat/LogParam.h"

// Runs fn in a forked child, so that process-wide state (catalogues read
// from files, the environment, the Log text) dies with it. ok is false when
// the child's expectations failed or it did not exit normally; err holds
// what it wrote to standard error.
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

// A named destination that records the texts it is given; the Log text
// "Localize:capture:<level>" sends the library's lines to it.
class CaptureDest : public plat::LogDest {
 public:
  explicit CaptureDest(int level) : plat::LogDest("capture") {
    plat::setLogParam(("Localize:capture:" + std::to_string(level)).c_str());
  }
  void write(int, const char*, const char* text) override { texts.push_back(text); }
  bool isReady() override { return true; }
  std::vector<std::string> texts;
};

// A fresh directory under /tmp, removed with everything in it.
class TestDir {
 public:
  TestDir() {
    char tmpl[] = "/tmp/zel-loc-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TestDir() { plat::rmDirRecursive(path_.c_str(), true); }
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& contents) const {
    std::string p = path_ + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, contents.data(), contents.size());
      close(fd);
    }
  }

 private:
  std::string path_;
};
