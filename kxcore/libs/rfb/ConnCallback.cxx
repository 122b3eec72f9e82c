#include "rfb/ConnCallback.h"

namespace rfb {

ConnCallback::~ConnCallback() = default;

void ConnCallback::protocolChosen(Connection&) {}

void ConnCallback::authenticated(Connection&) {}

void ConnCallback::peerClosing(Connection&, const ConnClose&) {}

void ConnCallback::sync(Connection&, uint32_t, bool) {}

void ConnCallback::clientCutText(Connection&, int, const char*) {}

ConnClose ConnCallback::toConnClose(const plat::Exception& e) {
  return defaultConnClose(e);
}

ConnClose ConnCallback::defaultConnClose(const plat::Exception& e) {
  if (const ConnClose* cc = dynamic_cast<const ConnClose*>(&e)) return *cc;
  return ConnClose(e.message(), e.type(), ConnClose::kCodeSilent);
}

}  // namespace rfb
