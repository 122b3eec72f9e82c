#pragma once

#include "rfb/SProtoFactory.h"
#include "rfb/SProtoV5Up.h"

namespace rfb {

// Generation 5 (5.0): a negotiated cipher suite keys the connection, then
// the methods of the authentication framework authenticate the viewer;
// every message is framed as in generation 4.
class SProtoV5 : public SProtoV5Up {
 public:
  // conn: not owned; owns this object. Raises "bad protocol version" for a
  // minor other than 0.
  explicit SProtoV5(SConnection& conn);
  ~SProtoV5() override;
};

// Offers 5.0 where the connection's owner has cipher suites for its Io.
class SProtoV5Factory : public SProtoFactory {
 public:
  static SProtoV5Factory& instance();
  SProto* create(SConnection& conn) override;
  Connection::Version version(SConnection& conn) override;
};

}  // namespace rfb
