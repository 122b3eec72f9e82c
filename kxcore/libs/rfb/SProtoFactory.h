#pragma once

#include "rfb/Connection.h"

namespace rfb {

class SConnection;
class SProto;

// Makes the protocol object of one generation; one global object per
// generation, registered under its major version (SConnection).
class SProtoFactory {
 public:
  virtual ~SProtoFactory();
  // A new protocol object for conn, owned by the caller. May adjust the
  // connection's minor version.
  virtual SProto* create(SConnection& conn) = 0;
  // The highest version of this generation offered on conn; major 0: not
  // offered on this connection.
  virtual Connection::Version version(SConnection& conn) = 0;
};

}  // namespace rfb
