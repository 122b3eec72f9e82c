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
  IoPtr clientEnd(new FdIo(fds[0]));
  serverEnd_.reset(new FdIo(fds[1]));
  thread_->start();
  clientEnd->setTimeout(kBlockingTimeoutMs);
  channel().ioAccept(std::move(clientEnd));
}

void IpResolverViaThread::run(plat::Thread*) {
  try {
    FdSelectManager loop(false);
    MsgIpc serverChannel(nullptr, "IpResolveThread");
    IoPtr end = std::move(serverEnd_);
    end->setTimeout(kBlockingTimeoutMs);
    serverChannel.ioAccept(std::move(end));
    IpResolveServer server(&serverChannel);
    // Until the client side closes.
    while (serverChannel.isAttached())
      loop.processEvents(-1);
  } catch (plat::Exception& e) {
    log().error("IpResolveThread: %s", e.message());
  }
}

}  // namespace io
