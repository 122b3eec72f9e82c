#pragma once

#include <cstdint>

#include "rfb/Security.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kxauth {
class SSession;
}

namespace rfb {

class SConnection;
class SProto;

// One security type running on a connection of generation 3 or 4.
class SSecType : public Security {
 public:
  // owner: not owned; the protocol object owns this security type.
  SSecType(uint32_t type, SProto* owner);
  ~SSecType() override;

  uint32_t number() const override { return type; }
  // By the security-type table.
  int encryptionBits() const override;
  plat::String name() const override;
  const char* levelText() const override;

  // Called whenever input for the security phase has arrived (and once
  // after the type was chosen); consumes what it can and returns true once
  // the type has finished its exchange.
  virtual bool processMsg() = 0;
  // The type's own state for connection transfer; default nothing.
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);

  SConnection& connection();
  // The connection's current session, or null.
  kxauth::SSession* session();
  // Hands a session (owned) to the connection.
  void setSession(kxauth::SSession* s);
  // The security exchange is finished.
  void done();

 protected:
  uint32_t type;
  SProto* owner;  // not owned
};

}  // namespace rfb
