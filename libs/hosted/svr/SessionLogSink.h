#pragma once

// The server core's audit sink over the session log: an audit or
// session-log event that a module of the core posts (chat started, a
// recording started) goes to the brokering service as a session-log event
// of that type, its parameters as the event's entries.

#include <cstdint>
#include <functional>

#include "score/AuditEventMgr.h"

namespace hosted {

class HostedSessionLog;
struct SessionLogInfo;

class SessionLogSink : public score::AuditEventMgr {
 public:
  // What the sink cannot tell from a connection: which service brokered it
  // and its path (the connection kind of SessionLogInfo). The cloud access
  // that made the connection knows; without it an event is a direct
  // connection's.
  using Describe = std::function<void(svr::SConn* connection, SessionLogInfo& info)>;

  // log: not owned; outlives this.
  SessionLogSink(HostedSessionLog& log, Describe describe = nullptr);

  // The "parlo" flag of the connection marks a connection made by code.
  void postAuditEvent(const char* event, svr::SConn* connection,
                      const plat::StrMap& parameters) override;

 private:
  HostedSessionLog& log_;  // not owned; outlives this
  Describe describe_;
};

}  // namespace hosted
