#include "os/ChildOutputPipe.h"

#include "os/LaunchProcess.h"

namespace os {

ChildOutputPipe::ChildOutputPipe(LaunchProcess& launch) {
  int readEnd = launch.addPipe(false, childFd_);
  in_ = std::make_unique<rdr::FdInStreamOwn>(readEnd);
}

}  // namespace os
