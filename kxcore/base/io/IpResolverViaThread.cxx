#include "io/IpResolverViaThread.h"

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IpResolveServer.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Thread.h"

namespace io {

namespace {

// Bounds a blocking write to a side that stopped reading.
constexpr int kBlockingTimeoutMs = 5000;

}  // namespace

IpResolverViaThread::IpResolverViaThread() = default;

IpResolverViaThread::~IpResolverViaThread() {
  channel().close(false);
  thread_.reset();
}

void IpResolverViaThread::launch() {
  // Joins the previous thread, which ends once its channel closed.
  thread_.reset();
  serverEnd_.reset();
  thread_ =
      std::make_unique<plat::Thread>("IpResolveThread", static_cast<plat::ThreadRunner*>(this));
  int fds[2];
  os::makeSocketPair(fds);
  auto clientEnd = std::make_unique<FdIo>(fds[0]);
  serverEnd_ = std::make_unique<FdIo>(fds[1]);
  thread_->start();
  clientEnd->setTimeout(kBlockingTimeoutMs);
  channel().ioAccept(clientEnd.release());
}

void IpResolverViaThread::run(plat::Thread*) {
  try {
    FdSelectManager loop(false);
    MsgIpc serverChannel(nullptr, "IpResolveThread");
    std::unique_ptr<FdIo> end = std::move(serverEnd_);
    end->setTimeout(kBlockingTimeoutMs);
    serverChannel.ioAccept(end.release());
    IpResolveServer server(&serverChannel);
    // Until the client side closes.
    while (serverChannel.isAttached())
      loop.processEvents(-1);
  } catch (plat::Exception& e) {
    log().error("IpResolveThread: %s", e.message());
  }
}

}  // namespace io
