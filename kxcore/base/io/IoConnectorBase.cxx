/*
 * Defers each attempt to a zero-delay timer, so startConnect runs from the loop, and passes the
 * outcome to the callback stored by start. Without a callback a failure is dropped silently.
 */
#include "io/IoConnectorBase.h"

#include "io/Io.h"
#include "io/IoConnected.h"

namespace io {

IoConnectorBase::IoConnectorBase() : startTimer(this) {}

IoConnectorBase::~IoConnectorBase() = default;

void IoConnectorBase::start(IoConnected* cb) {
  callback = cb;
  startTimer.start(0);
}

bool IoConnectorBase::handleTimeout(plat::Timer* timer) {
  if (timer == &startTimer) startConnect();
  return false;
}

void IoConnectorBase::connected(IoPtr io) {
  if (callback) callback->connected(this, std::move(io));
}

void IoConnectorBase::failed(const plat::Exception& e) {
  if (callback) callback->connectFailed(this, e);
}

}  // namespace io
