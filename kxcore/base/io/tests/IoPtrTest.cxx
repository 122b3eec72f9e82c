// The owning handle ends its connection with shutdown, seen by the far end
// of a real socket pair.

#include "io/IoPtr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"

using io_test::runPasses;
using io_test::runUntil;
using io_test::SocketPair;

namespace {

// Has to outlive the connection it is set on, so the test declares it outside the block that holds
// the handle.
class CountingHandler : public io::IoHandler {
 public:
  void readable(io::Io*) override {}
  void writable(io::Io*) override {}
  void shutdownComplete(io::Io*) override { completes++; }
  int completes = 0;
};

// The peer read end of file: the connection's descriptor is closed.
bool peerSeesEnd(int fd) {
  // Needs a non-blocking descriptor: while the connection is open and quiet, read() gives -1 and
  // the answer is false, where a blocking one would hang.
  char c;
  return read(fd, &c, 1) == 0;
}

enum class Step { kDropped, kReset, kHandedOver, kReleased };

TEST(IoPtr, FarEndSeesTheEndOnlyWhenTheLastHolderLetsGo) {
  struct Case {
    const char* name;
    Step step;
    bool withHandler;  // on the loop, the shutdown completes from it
  };
  const Case cases[] = {
      {"dropped", Step::kDropped, false},
      {"dropped with a handler", Step::kDropped, true},
      {"reset", Step::kReset, false},
      {"reset with a handler", Step::kReset, true},
      {"handed over", Step::kHandedOver, false},
      {"handed over with a handler", Step::kHandedOver, true},
      {"released, then shut down by hand", Step::kReleased, false},
      {"released with a handler", Step::kReleased, true},
  };
  io::FdSelectManager mgr(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    io_test::setNonBlocking(pair.fds[1]);
    CountingHandler handler;
    {
      // The end of this block is itself the step for a dropped handle. In the other cases the
      // handle is already empty by then.
      io::IoPtr io(new io::FdIo(pair.release(0)));
      if (c.withHandler) io->setHandler(&handler);
      runPasses(mgr);
      switch (c.step) {
        case Step::kDropped:
          break;
        case Step::kReset:
          io.reset();
          EXPECT_EQ(io.get(), nullptr);
          break;
        case Step::kHandedOver: {
          // The new holder lives to the end of the case, so the check below runs while it still
          // owns the connection.
          io::IoPtr holder = std::move(io);
          EXPECT_EQ(io.get(), nullptr);
          runPasses(mgr);
          EXPECT_FALSE(peerSeesEnd(pair.fds[1]));
          break;
        }
        case Step::kReleased: {
          io::Io* raw = io.release();
          EXPECT_EQ(io.get(), nullptr);
          // Resetting an empty handle must not reach the released connection, which the far end
          // still sees as open.
          io.reset();
          runPasses(mgr);
          EXPECT_FALSE(peerSeesEnd(pair.fds[1]));
          raw->shutdown(false, false);
          break;
        }
      }
    }
    // The close may need the loop, so the far end is polled between passes instead of being read
    // once.
    EXPECT_TRUE(runUntil(mgr, [&] { return peerSeesEnd(pair.fds[1]); }));
    // The handle's shutdown does not tell the handler.
    EXPECT_EQ(handler.completes, 0);
  }
}

}  // namespace
