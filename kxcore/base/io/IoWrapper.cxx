/*
 * Forwards a connection's calls to an inner Io and its events back to the handler, with the
 * wrapper in place of the inner Io. Both share the same streams. The wrapper lives until the inner
 * Io reports its shutdown complete.
 */
#include "io/IoWrapper.h"

namespace io {

IoWrapper::IoWrapper(Io* inner, IoHandler* handler) : inner_(inner), handler_(handler) {
  in = &inner->getInStream();
  out = &inner->getOutStream();
  // A copy: flags added to the wrapper later do not reach the inner Io.
  flags = inner->getFlags();
  inner_->setHandler(handler ? this : nullptr);
}

IoWrapper::~IoWrapper() = default;

void IoWrapper::setHandler(IoHandler* handler, bool wantRead) {
  handler_ = handler;
  // Detaching first makes each call a fresh registration, even when the wrapper was already the
  // handler.
  inner_->setHandler(nullptr);
  if (handler) inner_->setHandler(this, wantRead);
}

void IoWrapper::shutdown(bool flush, bool tellHandler) {
  // The wrapper must hear the completion to delete itself.
  if (!handler_) inner_->setHandler(this, false);
  if (!tellHandler) handler_ = nullptr;
  // May complete, and so delete this wrapper, before it returns; nothing may follow it.
  inner_->shutdown(flush, true);
}

void IoWrapper::markReadable() {
  inner_->markReadable();
}

void IoWrapper::dropFlags(const char* prefix) {
  Io::dropFlags(prefix);
  inner_->dropFlags(prefix);
}

IoTransportDetails* IoWrapper::transportDetails() {
  return inner_->transportDetails();
}

const char* IoWrapper::displayName() {
  return inner_->displayName();
}

plat::String IoWrapper::peerEndpoint() {
  return inner_->peerEndpoint();
}

plat::String IoWrapper::peerAddress() {
  return inner_->peerAddress();
}

plat::String IoWrapper::myEndpoint() {
  return inner_->myEndpoint();
}

void IoWrapper::setTimeout(int ms) {
  inner_->setTimeout(ms);
}

void IoWrapper::readable(Io*) {
  if (handler_) handler_->readable(this);
}

void IoWrapper::writable(Io*) {
  if (handler_) handler_->writable(this);
}

void IoWrapper::shutdownComplete(Io*) {
  if (handler_) handler_->shutdownComplete(this);
  // Last, after the handler's call, which still receives a valid pointer.
  delete this;
}

NamedIo::NamedIo(Io* inner, IoHandler* handler, const char* peerEndpoint, const char* peerAddress,
                 const char* displayName, const char* resolvedPeerEndpoint)
    : IoWrapper(inner, handler),
      peerEndpoint_(peerEndpoint),
      peerAddress_(peerAddress),
      displayName_(displayName),
      resolvedPeerEndpoint_(resolvedPeerEndpoint) {}

const char* NamedIo::displayName() {
  return displayName_.isNull() ? IoWrapper::displayName() : displayName_.get();
}

plat::String NamedIo::peerEndpoint() {
  return peerEndpoint_.isNull() ? IoWrapper::peerEndpoint() : peerEndpoint_;
}

// Falls back in two steps: the given resolved name, then peerEndpoint(), which itself uses the
// given endpoint or the inner one.
plat::String NamedIo::resolvedPeerEndpoint() {
  return resolvedPeerEndpoint_.isNull() ? peerEndpoint() : resolvedPeerEndpoint_;
}

plat::String NamedIo::peerAddress() {
  return peerAddress_.isNull() ? IoWrapper::peerAddress() : peerAddress_;
}

}  // namespace io
