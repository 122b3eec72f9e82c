/*
 * Runs one connection attempt, which writable ends with success, shutdownComplete with failure and
 * cancel silently.
 */
#include "io/sctp/SctpConnector.h"

#include "io/IoPtr.h"
#include "io/PortDgramSwitch.h"
#include "plat/Exception.h"

namespace io {

SctpConnector::SctpConnector(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint16_t ownPort,
                             uint16_t peerPort)
    : io_(new SctpIo(ownPort, peerPort)), switch_(dgramSwitch) {}

SctpConnector::~SctpConnector() {
  cancel();
}

void SctpConnector::cancel() {
  if (!io_) return;
  SctpIo* a = io_;
  // Cleared before the shutdown, so that a shutdownComplete raised by it finds null and reports no
  // failure.
  io_ = nullptr;
  a->shutdown(false, false);
}

void SctpConnector::startConnect() {
  if (!io_) return;
  io_->connect(switch_, this);
  switch_.reset();
  io_->setHandler(this, false);
}

void SctpConnector::writable(Io*) {
  if (!io_) return;
  SctpIo* a = io_;
  // Ownership passes to the callback; with io_ null the destructor's cancel leaves the association
  // running.
  io_ = nullptr;
  a->setHandler(nullptr, true);
  connected(IoPtr(a));
}

void SctpConnector::shutdownComplete(Io*) {
  SctpIo* a = io_;
  io_ = nullptr;
  if (!a) return;
  if (const plat::Exception* e = a->storedError())
    failed(*e);
  else
    failed(plat::Exception("Connection attempt abandoned"));
}

}  // namespace io
