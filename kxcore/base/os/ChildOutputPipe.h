#pragma once

#include <memory>

#include "rdr/FdInStream.h"

namespace os {

class LaunchProcess;

// A pipe from a child to the parent planned on a launch: the write end keeps
// its own number in the child, the parent reads the other end.
class ChildOutputPipe {
 public:
  explicit ChildOutputPipe(LaunchProcess& launch);

  // The child's number of the write end.
  int childFd() const { return childFd_; }
  rdr::FdInStream& in() { return *in_; }

 private:
  int childFd_ = -1;
  std::unique_ptr<rdr::FdInStreamOwn> in_;
};

}  // namespace os
