#pragma once

// The "ScreenRecord" extension on viewer connections: the viewer reports
// that it records, asks to record and withdraws its question; the server
// tells it whether it may record or must ask, answers and asks it to stop.
// Messages go only to viewers that announced the extension.

#include <cstdint>

#include "rfb/Extension.h"

namespace rdr {
class OutStream;
}

namespace svr {
class SConn;
}

namespace screenrecorder {

class SScreenRecorderExtension : public rfb::Extension {
 public:
  class Callback {
   public:
    // The viewer announced (true) or withdrew the extension, or its
    // connection lost it.
    virtual void viewerEnabled(svr::SConn& conn, bool on) = 0;
    virtual void startQuery(svr::SConn& conn, unsigned id) = 0;
    virtual void cancelQuery(svr::SConn& conn) = 0;
    virtual void recordingState(svr::SConn& conn, bool on) = 0;
    virtual ~Callback() = default;
  };

  // callback: not owned; outlives the extension.
  explicit SScreenRecorderExtension(Callback* callback) : callback_(callback) {}
  ~SScreenRecorderExtension() override;

  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  // A connection that closes before its extensions were announced loses
  // them here only.
  void enableOn(rfb::Connection& conn, bool enabled) override;
  void peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) override;

  void sendPermission(rfb::Connection& conn, bool mayRecord, bool mustAsk);
  void sendQueryResult(rfb::Connection& conn, bool allowed, bool queryAgain, bool answerFlag);
  void sendStop(rfb::Connection& conn);

 private:
  // The message's stream, or null when the viewer does not take it.
  rdr::OutStream* start(rfb::Connection& conn, unsigned subtype);

  Callback* callback_;  // not owned
};

}  // namespace screenrecorder
