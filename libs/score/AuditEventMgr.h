#pragma once

#include "plat/StrMap.h"

namespace svr {
class SConn;
}

namespace score {

// Where a server core's modules report audit and session-log events. The
// session-log module implements it; a core may have none.
class AuditEventMgr {
 public:
  virtual ~AuditEventMgr() = default;
  // connection: the viewer the event concerns, or null for events of the
  // desktop side.
  virtual void postAuditEvent(const char* event, svr::SConn* connection,
                              const plat::StrMap& parameters) = 0;
};

}  // namespace score
