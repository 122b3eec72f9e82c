#pragma once

#include "sso/GaiIpc.h"

namespace sso {

// The root coprocess's "gss" reader: the GSSAPI acceptance of the server's
// connections with root's access to the host's keytab, its contexts held
// here from op 1 to op 2.
class RootCoprocessGss : public GaiServer {
 public:
  // channel: not owned; outlives this.
  explicit RootCoprocessGss(io::MsgIpc* channel) : GaiServer(channel) {}
};

}  // namespace sso
