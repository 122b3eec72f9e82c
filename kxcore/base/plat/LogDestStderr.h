#pragma once

// The "stderr" log destination.

namespace plat {

class LogDestFile;

class LogDestStderr {
 public:
  // Created on the first call, with that call's program name; lives until
  // the process exits.
  static LogDestFile& instance(const char* programName);
};

}  // namespace plat
