#include "rfb/Extension.h"

#include "rfb/Connection.h"

namespace rfb {

Extension::~Extension() = default;

void Extension::writable(Connection&) {}

void Extension::sync(Connection&, uint32_t) {}

void Extension::enabledChanged(Connection&, bool) {}

void Extension::peerExtensionEnabled(Connection&, const char*, bool) {}

void Extension::enableOn(Connection& conn, bool enabled) {
  if (enabled) conn.extensionReady(this);
}

void Extension::clientInit(Connection&) {}

int Extension::securityType() {
  return 0;
}

}  // namespace rfb
