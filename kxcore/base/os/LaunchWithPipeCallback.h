#pragma once

#include <memory>

#include "io/IoPtr.h"

namespace io {
class Io;
}

namespace os {

// Told the result of an asynchronous launch with a launch pipe.
class LaunchWithPipeCallback {
 public:
  virtual ~LaunchWithPipeCallback();
  // io null: the launch failed. The callee may move the connection out;
  // what it leaves is closed.
  virtual void launched(io::IoPtr& io) = 0;
};

}  // namespace os
