#pragma once

// The "FloorControl_v2" extension: a viewer asks to take (non-zero) or
// release (0) control; the server sends it whether it may take control and
// whether it holds it. Viewers that do not announce it are legacy viewers.

#include "rfb/Extension.h"

namespace svr {
class SConn;
}

namespace flrCtrl {

class SFloorControlExtension : public rfb::Extension {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void requestControl(svr::SConn& conn, bool take) = 0;
    // The viewer's ClientInit arrived (true) or its connection lost the
    // extension.
    virtual void connectionChanged(svr::SConn& conn, bool connected) = 0;
  };

  static constexpr const char* kName = "FloorControl_v2";

  // callback: not owned; outlives the extension.
  explicit SFloorControlExtension(Callback* callback) : callback_(callback) {}
  ~SFloorControlExtension() override;

  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  // A connection that closes before its extensions were announced loses
  // them here only.
  void enableOn(rfb::Connection& conn, bool enabled) override;
  // Under policy 0 closes a viewer that does not speak floor control.
  void clientInit(rfb::Connection& conn) override;

  static bool speaksFloorControl(const rfb::Connection& conn);

 private:
  Callback* callback_;  // not owned
};

}  // namespace flrCtrl
