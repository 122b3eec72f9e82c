#pragma once

// A resolver whose server is a worker thread "IpResolveThread" with its own
// event loop, reached over a socket pair. The thread starts at the first
// request that needs it, ends when the channel closes (after a failure that
// leaves nothing pending, or when the resolver is destroyed) and starts
// again at the next request.

#include <memory>

#include "io/IoPtr.h"
#include "io/IpResolverIpc.h"
#include "plat/ThreadRunner.h"

namespace plat {
class Thread;
}

namespace io {

class FdIo;

class IpResolverViaThread : public IpResolverIpc, private plat::ThreadRunner {
 public:
  IpResolverViaThread();
  // Closes the channel, so that the thread's loop ends, and joins it; that
  // waits for a lookup in progress.
  ~IpResolverViaThread() override;

 protected:
  void launch() override;

 private:
  void run(plat::Thread* thread) override;

  std::unique_ptr<plat::Thread> thread_;
  // The thread's end of the socket pair, made on this thread (it reads
  // parameters) and taken by the thread when it starts.
  IoPtr serverEnd_;
};

}  // namespace io
