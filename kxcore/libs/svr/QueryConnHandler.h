#pragma once

namespace svr {

class SConn;

// Asks the desktop user whether a viewer may connect; the answer comes back
// through SConn::queryConnectResult.
class QueryConnHandler {
 public:
  virtual ~QueryConnHandler() = default;
  // True when even "skipQuery" connections and sessions granting `q` are
  // asked about.
  virtual bool mustAlwaysAsk() { return false; }
  virtual void query(SConn& conn) = 0;
  // The connection is going: drop any question about it.
  virtual void forget(SConn& conn) = 0;
};

// Runs a connection's security phase elsewhere: called as the phase
// begins, it may put its own protocol object in the connection's place.
class SecPhaseHandler {
 public:
  virtual ~SecPhaseHandler() = default;
  virtual void startSecurityPhase(SConn& conn) = 0;
};

}  // namespace svr
