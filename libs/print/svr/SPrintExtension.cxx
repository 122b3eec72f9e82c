#include "print/svr/SPrintExtension.h"

#include "svr/SConn.h"

namespace print {

SPrintExtension::~SPrintExtension() = default;

const char* SPrintExtension::name() const {
  return "Printing";
}

bool SPrintExtension::isPermitted(rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  return sconn && sconn->grants('r');
}

}  // namespace print
