#pragma once

// What the server's end-to-end tests read with their viewers.

#include "RfbTestClient.h"

namespace rfbtest {

// Reads messages until a framebuffer update arrived.
inline RfbTestClient::Message readUpdate(RfbTestClient& c) {
  for (int i = 0; i < 20; i++) {
    RfbTestClient::Message m = c.readMessage();
    if (m.type == 0) return m;
  }
  throw ClientError("no update");
}

}  // namespace rfbtest
