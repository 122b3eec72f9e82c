#pragma once

#include <memory>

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
  virtual void launched(std::unique_ptr<io::Io>& io) = 0;
};

}  // namespace os
