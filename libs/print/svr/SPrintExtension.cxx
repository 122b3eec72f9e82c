#include "print/svr/SPrintExtension.h"

#include "kxauth/SSessionWithPerms.h"
#include "rfb/SConnection.h"

namespace print {

SPrintExtension::~SPrintExtension() = default;

const char* SPrintExtension::name() const {
  return "Printing";
}

bool SPrintExtension::isPermitted(rfb::Connection& conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(&conn);
  if (!sconn) return false;
  auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(sconn->getSession());
  return session && session->permissions.granted('r');
}

}  // namespace print
