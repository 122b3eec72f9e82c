#pragma once

#include <map>
#include <memory>
#include <string>

#include "io/IoPtr.h"
#include "os/LaunchProcess.h"

namespace io {
class Io;
}

namespace score {

class UserHelper;

// The side that asked for a program, told once it runs.
class UserHelperCallback {
 public:
  virtual ~UserHelperCallback();
  // io: the program's end of the launch pipe. The callee may move it out;
  // what it leaves is closed.
  virtual void helperStarted(UserHelper* helper, io::IoPtr& io) = 0;
};

// Starts programs that must run as the user who owns the desktop.
class UserHelper {
 public:
  virtual ~UserHelper();
  // Starts the program and tells requester (not owned) its connection.
  // Raises what starting raises, and plat::Exception when this process may
  // not start programs for the desktop user.
  virtual void launch(UserHelperCallback* requester, const os::LaunchProcess::Params& params) = 0;
  // The environment a program of the desktop user gets from the host.
  virtual std::map<std::string, std::string> getUserEnvironment() { return {}; }
};

}  // namespace score
