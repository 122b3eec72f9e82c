#pragma once

#include <cstdint>

namespace rdr {
class InStream;
}

namespace rfb {

class Connection;

// A named extension enabled on a connection. The connection announces it
// to the peer (generation 4 and later), hands it the extension messages
// addressed to its name and tells it what happens on the connection.
class Extension {
 public:
  virtual ~Extension();

  // The name on the wire; null: never announced to the peer.
  virtual const char* name() const = 0;
  // Reads the payload of an extension message for this name; false: more
  // data is needed, call again.
  virtual bool readMessage(rdr::InStream& is, Connection& conn) = 0;
  // The connection's output drained.
  virtual void writable(Connection& conn);
  // A sync reply arrived.
  virtual void sync(Connection& conn, uint32_t id);
  // The extension was announced to (or withdrawn from) the peer.
  virtual void enabledChanged(Connection& conn, bool enabled);
  // The peer enabled or disabled an extension.
  virtual void peerExtensionEnabled(Connection& conn, const char* name, bool enabled);
  // The connection starts or stops using the extension. Default: ready at
  // once when enabled; an extension that prepares something first calls
  // the connection's extensionReady later.
  virtual void enableOn(Connection& conn, bool enabled);
  // The viewer's ClientInit arrived.
  virtual void clientInit(Connection& conn);
  // A security type this extension adds to the offer of generations 3 and
  // 4; 0 for none.
  virtual int securityType();
};

}  // namespace rfb
