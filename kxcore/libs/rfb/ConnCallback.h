#pragma once

#include <cstdint>

#include "rfb/ConnClose.h"

namespace rfb {

class Connection;

// What a connection tells its owner. Every operation has a default.
class ConnCallback {
 public:
  virtual ~ConnCallback();

  // The version is known and the protocol object exists.
  virtual void protocolChosen(Connection& conn);
  // Authentication and query-connect succeeded, before the extensions start.
  virtual void authenticated(Connection& conn);
  // The peer sent a close message.
  virtual void peerClosing(Connection& conn, const ConnClose& reason);
  // A sync message arrived.
  virtual void sync(Connection& conn, uint32_t id, bool isReply);
  // Clipboard text from the viewer, UTF-8, length bytes (not terminated).
  virtual void clientCutText(Connection& conn, int length, const char* utf8Text);
  // The close reason for an exception: a ConnClose unchanged, anything
  // else its message and type with code 3.
  virtual ConnClose toConnClose(const plat::Exception& e);

  // The default rule of toConnClose, for connections without a callback.
  static ConnClose defaultConnClose(const plat::Exception& e);
};

}  // namespace rfb
