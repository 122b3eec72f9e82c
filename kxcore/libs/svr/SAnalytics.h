#pragma once

namespace rfb {
class ConnClose;
}

namespace svr {

class SConn;

// Where connection events may be reported for usage analytics. Nothing in
// the server installs one: the default does nothing.
class SAnalytics {
 public:
  virtual ~SAnalytics() = default;
  virtual void connectionClosed(SConn& conn, const rfb::ConnClose& reason) {
    (void)conn;
    (void)reason;
  }
  // One implementation at a time (not owned); a second is a fault.
  static void setAnalytics(SAnalytics* impl);
  static void clearAnalytics();
  // The installed implementation, else the default.
  static SAnalytics& getAnalytics();
};

}  // namespace svr
