#include "ft/SExtension.h"

#include "kxauth/SSessionWithPerms.h"
#include "rfb/SConnection.h"
#include "svr/SConn.h"

namespace ft {

SExtension::~SExtension() = default;

const char* SExtension::name() const {
  return "FileTransfer";
}

bool SExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  if (auto* sconn = dynamic_cast<svr::SConn*>(&conn)) sconn->restartIdleTimer();
  return Extension::readMessage(is, conn);
}

bool SExtension::transferAllowed(rfb::Connection& conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(&conn);
  if (!sconn) return false;
  auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(sconn->getSession());
  return session && session->permissions.granted('t');
}

bool SExtension::wantsCompression(rfb::Connection&) {
  return true;
}

}  // namespace ft
