#pragma once

namespace kxauth {
class Permissions;
}

namespace svr {

class SConn;

// Observers of the connections of one server: phases 1 querying, 2
// authenticated, 3 desktop started, 4 initialised.
class ConnNotifier {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void connPhase(SConn& conn, int phase) {
      (void)conn;
      (void)phase;
    }
    // The connection is going; lastPhase is the last one reported.
    virtual void connRemoved(SConn& conn, int lastPhase) {
      (void)conn;
      (void)lastPhase;
    }
    virtual void permissionsChanged(SConn& conn, const kxauth::Permissions& previous) {
      (void)conn;
      (void)previous;
    }
  };
};

}  // namespace svr
