/*
 * Owns the proxy connections in a list and answers the extension's policy questions with fixed
 * values. Connections enter through accept and leave through closeConnection, which closeAll and
 * the destructor also use.
 */
#include "ft/ProxyExtension.h"

#include <algorithm>

#include "ft/ProxyConn.h"
#include "plat/LogSrc.h"

namespace ft {

namespace {

plat::LogSrc vlog("FtProxyConn");

}  // namespace

ProxyExtension::ProxyExtension() = default;

ProxyExtension::~ProxyExtension() {
  closeAll();
}

const char* ProxyExtension::name() const {
  return "FileTransfer";
}

bool ProxyExtension::transferAllowed(rfb::Connection&) {
  return true;
}

bool ProxyExtension::wantsCompression(rfb::Connection&) {
  return false;
}

void ProxyExtension::accept(io::IoPtr io) {
  conns_.push_back(std::make_unique<ProxyConn>(this, std::move(io)));
  vlog.debug("proxy connection %p accepted", static_cast<void*>(conns_.back().get()));
}

void ProxyExtension::ioAccept(io::IoPtr io) {
  accept(std::move(io));
}

void ProxyExtension::closeConnection(ProxyConn* conn) {
  std::unique_ptr<ProxyConn> owned;
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->get() == conn) {
      // Taken out of the list before the stream is shut down and the object deleted, so a nested
      // call for the same connection finds nothing and returns.
      owned = std::move(*it);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
  if (!owned) return;
  vlog.debug("proxy connection %p closed", static_cast<void*>(conn));
  owned->shutdownStream();
  // Deleting it hands its managers back, which may reach the list again.
  owned.reset();
}

void ProxyExtension::closeAll() {
  // The list is read afresh each round because a close may change it, which would invalidate a
  // held iterator.
  while (!conns_.empty())
    closeConnection(conns_.back().get());
}

}  // namespace ft
