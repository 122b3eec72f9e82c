#pragma once

// The child's end of a launch pipe. Its command line names the pipe: a
// decimal number is an inherited descriptor; otherwise a unix socket path
// to connect to, preceded by "-hash <hex>", after which the first 32 bytes
// received must hash to that value.

#include <memory>

#include "io/IoPtr.h"
#include "plat/MBuf.h"
#include "plat/String.h"

namespace io {
class Io;
}

namespace os {

class LaunchedProcessPipe {
 public:
  LaunchedProcessPipe();

  // cursor: into a null-terminated argument vector, moved past what is
  // consumed; n: further arguments the program needs after the pipe name.
  io::IoPtr connect(char**& cursor, int n);
  void parseArgs(char**& cursor, int n);
  // One launch-pipe option at the cursor consumed (left on its last word).
  bool consumeArg(char**& cursor);
  // Raises "Bad hash" unless SHA-256 of the bytes is the expected hash (no
  // "-hash" given: nothing checked).
  void checkHash(int length, const void* bytes) const;
  // Standard error into the debug log.
  void redirectStderr();

  const char* pipeName() const { return pipeName_.get(); }
  const char* debugLog() const { return debugLog_.get(); }

 private:
  plat::String pipeName_;
  plat::String debugLog_;
  bool haveHash_ = false;
  plat::MBuf<unsigned char> hash_;
};

// The process's launch pipe, for the functions below.
LaunchedProcessPipe& launchedProcessPipe();

// "-dummy": a connection over descriptor 0; otherwise as
// LaunchedProcessPipe::connect.
io::IoPtr connectLaunchPipe(char**& cursor, int n);
void parseLaunchPipeArgs(char**& cursor, int n);
bool connectLaunchPipeArgs(char**& cursor);
void checkLaunchHash(int length, const void* bytes);

// Opens the debug log for appending without following a link: created
// with mode 0600, or an existing regular file of this user that only it
// may access. Raises otherwise.
int openDebugLog(const char* path);

}  // namespace os
