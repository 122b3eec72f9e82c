#pragma once

// Starts a child with a bidirectional connection to it: an inherited socket
// pair, or for an elevated child a named launch pipe that it connects back
// to. One object launches once.

#include <memory>

#include "io/IoPtr.h"
#include "os/LaunchProcess.h"
#include "os/LaunchWithNamedPipe.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class Io;
}
namespace rdr {
class OutStream;
}

namespace os {

class LaunchWithPipeCallback;

class LaunchWithPipe : public plat::Timer::Callback {
 public:
  // Copies params; detach level 0 becomes 1 (the child is reaped in the
  // background once this object is gone).
  explicit LaunchWithPipe(const LaunchProcess::Params& params);
  ~LaunchWithPipe() override;

  // The connection to the started child; raises what starting raises.
  io::IoPtr launch();
  // callback: not owned; told the connection (null on failure) from the
  // event loop. A program that cannot be started raises here.
  void launchAsync(LaunchWithPipeCallback* callback);

  // Copies what the child sends into out until end of stream, end of
  // message, an error or out being full.
  void runAndRead(rdr::OutStream& out);
  // Everything the child sends; stripNewline drops one final "\n".
  plat::String runAndCapture(bool stripNewline);
  // Sends the bytes, half-closes when the stream can, and drains the
  // child's output until end of stream.
  void runAndWrite(const void* bytes, int length);

  LaunchProcess::Params& params() { return cfg_; }
  // The named-pipe launcher used for elevated children.
  LaunchWithNamedPipe& namedPipe() { return named_; }

 protected:
  bool handleTimeout(plat::Timer* timer) override;

 private:
  bool useNamedPipe() const;

  LaunchProcess::Params cfg_;
  LaunchWithNamedPipe named_;
  LaunchWithPipeCallback* callback_ = nullptr;  // not owned
  plat::Timer timer_;
  io::IoPtr deferredIo_;
};

}  // namespace os
