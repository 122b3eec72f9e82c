#include "io/TcpAddrConnector.h"

#include <sys/socket.h>

#include "io/SocketUtil.h"
#include "io/TcpIo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("TcpAddrConnector");

}  // namespace

TcpAddrConnector::TcpAddrConnector(IpInfo address, const char* connectName)
    : address_(std::move(address)), connectName_(connectName) {}

TcpAddrConnector::~TcpAddrConnector() {
  cancel();
}

Io* TcpAddrConnector::connect() {
  vlog.debug("Trying TCP to %s", address_.getName());
  int fd = os::makeSocket(address_, SOCK_STREAM, true);
  TcpIo* io = new TcpIo(fd, true, false, -1, -1);
  io->setConnectName(connectName_.get());
  return io;
}

void TcpAddrConnector::startConnect() {
  vlog.debug("Trying TCP to %s", address_.getName());
  try {
    int fd = os::makeSocket(address_, SOCK_STREAM, false);
    io_ = new TcpIo(fd, true, true, -1, -1);
    io_->setConnectName(connectName_.get());
    io_->setHandler(this, false);
  } catch (plat::SystemException& e) {
    attemptFailed(e);
  }
}

void TcpAddrConnector::writable(Io* io) {
  PLAT_ASSERT(io_ == io);
  try {
    int err = io_->socketError();
    if (err != 0) throw plat::SystemException("connect", err);
    io_->connectionEstablished();
    os::applyDscp(io_->getFd());
    io_->setHandler(nullptr, true);
  } catch (plat::Exception& e) {
    attemptFailed(e);
    return;
  }
  TcpIo* done = io_;
  io_ = nullptr;
  connected(IoPtr(done));
}

void TcpAddrConnector::cancel() {
  if (!io_) return;
  TcpIo* io = io_;
  io_ = nullptr;
  io->shutdown(false, false);
}

void TcpAddrConnector::attemptFailed(const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.debug("TCP to %s failed: %s", address_.getName(), full);
  cancel();
  failed(e);
}

}  // namespace io
