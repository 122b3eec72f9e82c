#include "rfb/SProtoV5.h"

#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriterV5.h"

namespace rfb {

SProtoV5::SProtoV5(SConnection& conn_)
    : SProtoV5Up(conn_, new SMsgWriterV5(&conn_, &conn_.getOutStream())) {}

SProtoV5::~SProtoV5() = default;

SProtoV5Factory& SProtoV5Factory::instance() {
  static SProtoV5Factory factory;
  return factory;
}

SProto* SProtoV5Factory::create(SConnection& conn) {
  return new SProtoV5(conn);
}

// Offered only where a viewer that takes the offer can be served: without
// cipher suites for this Io the connection could not go on.
Connection::Version SProtoV5Factory::version(SConnection& conn) {
  SConnCallback* cb = conn.getSCallback();
  SCipherFactoryMgr* factory = cb ? cb->cipherFactory(conn) : nullptr;
  if (!factory) return {};
  rfb::SecNums suites;
  factory->listSuites(suites, conn.ioProperties());
  if (suites.empty()) return {};
  return {5, 0};
}

}  // namespace rfb
