#pragma once

// Floor control on one RFB server: one viewer, the controller, drives the
// desktop; keyboard, pointer and clipboard input of every other viewer is
// dropped. The first viewer able to control gets control by itself; others
// take it when it is free, or from the controller when
// FloorControlAnyUserCanTakeControl allows it. Legacy viewers are closed,
// view-only or drive while nobody holds control
// (FloorControlAllowLegacyClients 0, 1, 2).

#include <map>
#include <string>

#include "flrCtrl/SFloorControlExtension.h"
#include "rfb/InputFilter.h"
#include "score/ConnRateLimit.h"

namespace plat {
class BoolParameter;
class IntParameter;
}  // namespace plat

namespace svr {
class SServerRfb;
}

namespace flrCtrl {

class SFloorControl : public rfb::InputFilter, private SFloorControlExtension::Callback {
 public:
  // server: not owned; outlives this. Offers the extension on every
  // connection and joins the end of the input-filter chain.
  explicit SFloorControl(svr::SServerRfb* server);
  ~SFloorControl() override;

  // The viewer speaks floor control and may give input.
  bool canControl(svr::SConn& conn) const;
  bool inputAllowed(svr::SConn* source) const;
  const char* clientName(svr::SConn& conn);
  void setController(svr::SConn* conn);
  void msgClientStatus(svr::SConn& conn);
  void refreshClients();
  svr::SConn* controller() const { return controller_; }

  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;

  static plat::BoolParameter& enableParam();
  static plat::BoolParameter& anyUserCanTakeControlParam();
  static plat::IntParameter& allowLegacyClientsParam();

 private:
  // SFloorControlExtension::Callback
  void requestControl(svr::SConn& conn, bool take) override;
  void connectionChanged(svr::SConn& conn, bool connected) override;

  // Control ends without a successor.
  void releaseControl();
  // Whether a change is logged now.
  bool mayLog();

  std::map<svr::SConn*, std::string> names_;
  svr::SConn* controller_ = nullptr;  // not owned
  // A viewer taking and releasing in a loop fills no log: the changes its
  // request makes are logged within its limit.
  score::ConnRateLimit changes_;
  svr::SConn* requester_ = nullptr;   // while its request is handled; not owned
  int verdict_ = -1;                  // the limit's, once asked in the request
  svr::SServerRfb* server_;           // not owned
  SFloorControlExtension ext_{this};
};

}  // namespace flrCtrl
