/*
 * Ties file transfer to the server session: messages restart its idle timer and its grants decide
 * on transfers.
 */
#include "ft/SExtension.h"

#include "svr/SConn.h"

namespace ft {

SExtension::~SExtension() = default;

const char* SExtension::name() const {
  return "FileTransfer";
}

bool SExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  if (svr::SConn* sconn = svr::SConn::of(conn)) sconn->restartIdleTimer();
  return Extension::readMessage(is, conn);
}

bool SExtension::transferAllowed(rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  // A connection without a server session is refused.
  return sconn && sconn->grants('t');
}

bool SExtension::wantsCompression(rfb::Connection&) {
  return true;
}

}  // namespace ft
