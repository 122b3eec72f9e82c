#pragma once

// Shared by the connection and channel tests: socket pairs, running a loop
// until something happened, parameter settings undone at the end of a test,
// and capturing what a log source writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "ScopedParam.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"

namespace io_test {

// Both ends of a socket pair; an end handed to an FdIo is released.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { os::makeSocketPair(fds); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int release(int i) {
    int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

inline void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline bool fdIsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// Passes of the loop until done() or the time limit (a failure).
inline bool runUntil(io::FdSelectManager& mgr, const std::function<bool()>& done,
                     int limitMs = 10000) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    mgr.processEvents(20);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      ADD_FAILURE() << "condition not reached within " << limitMs << " ms";
      return false;
    }
  }
  return true;
}

// A few passes, for checking that something does not happen.
inline void runPasses(io::FdSelectManager& mgr, int passes = 5) {
  for (int i = 0; i < passes; i++)
    mgr.processEvents(0);
}

// A parameter set at preference priority for the length of a test.
using zeltest::ScopedParam;

// What the named log source writes while this lives.
class LogCapture {
 public:
  explicit LogCapture(const char* source, int level = 110) : src_(findLogSrc(source)) {
    EXPECT_TRUE(src_) << source;
    if (src_) src_->setDestLevel(&dest_, level);
  }
  ~LogCapture() {
    if (src_) src_->setDestLevel(&dest_, -1);
  }
  std::vector<std::string> texts() const { return dest_.texts(); }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& t : dest_.texts())
      n += t == text;
    return n;
  }
  bool has(const std::string& text) const { return count(text) > 0; }

 private:
  plat::LogSrc* src_;
  CaptureDest dest_;
};

}  // namespace io_test
