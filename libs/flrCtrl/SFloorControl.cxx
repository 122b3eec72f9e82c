/*
 * Decides which viewer's input reaches the desktop and tells the viewers who holds control.
 * Connections and take or release requests arrive from the extension through connectionChanged and
 * requestControl, and may change controller_; after a change refreshClients sends every viewer
 * that speaks the extension its new status. Independently, each key, pointer and clipboard event
 * passes through inputAllowed, which compares the server's current input source with controller_.
 * Changes made during a viewer's request are logged subject to a limit, with requester_ and
 * verdict_ holding the state for that one request.
 */
#include "flrCtrl/SFloorControl.h"

#include "flrCtrl/flrCtrlMessages.h"
#include "io/Io.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/OutStream.h"
#include "rfb/MsgWriter.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace flrCtrl {

namespace {

plat::LogSrc vlog("SFloorControl");

// Defined before the parameters because variables in one source file are initialised in order: the
// texts behind their LocKeys are registered first.
[[maybe_unused]] const int kTexts = registerMessages();

plat::BoolParameter floorControlEnable("FloorControlEnable", plat::LocKey("flrCtrl_enableparam"),
                                       false);
plat::BoolParameter anyUserCanTakeControl("FloorControlAnyUserCanTakeControl",
                                          plat::LocKey("flrCtrl_anyusercantakecontrol"), false);
plat::IntParameter allowLegacyClients("FloorControlAllowLegacyClients",
                                      plat::LocKey("flrCtrl_allowlegacyclients"), 1, false, nullptr,
                                      0, 2);

}  // namespace

plat::BoolParameter& SFloorControl::enableParam() {
  return floorControlEnable;
}

plat::BoolParameter& SFloorControl::anyUserCanTakeControlParam() {
  return anyUserCanTakeControl;
}

plat::IntParameter& SFloorControl::allowLegacyClientsParam() {
  return allowLegacyClients;
}

SFloorControl::SFloorControl(svr::SServerRfb* server)
    : changes_(vlog, 30, "floor-control changes"), server_(server) {
  server_->registerConnObserver(&ext_, true);
  server_->registerInputFilter(this, true);
  // Viewers already connected when floor control starts are sent their status now, not only at the
  // next change.
  refreshClients();
}

SFloorControl::~SFloorControl() {
  server_->registerInputFilter(this, false);
  server_->registerConnObserver(&ext_, false);
  names_.clear();
}

bool SFloorControl::canControl(svr::SConn& conn) const {
  return SFloorControlExtension::speaksFloorControl(conn) && conn.grantsInput();
}

bool SFloorControl::inputAllowed(svr::SConn* source) const {
  if (!source) return false;
  if (source == controller_) return true;
  if (controller_) return false;
  if (!source->grantsInput()) return false;
  // A viewer that speaks floor control takes control first.
  if (SFloorControlExtension::speaksFloorControl(*source)) return false;
  // Reached only by a legacy viewer that may give input while nobody holds control. Under 1 it can
  // watch but not drive; under 2 it drives until someone takes control.
  return allowLegacyClients.getValue() == 2;
}

// Builds "user@address" once and keeps it, so later log lines show the same name even if the
// session no longer gives one. A missing part is left empty. The pointer is valid until
// connectionChanged erases the entry.
const char* SFloorControl::clientName(svr::SConn& conn) {
  auto it = names_.find(&conn);
  if (it == names_.end()) {
    kxauth::SSessionWithPerms* s = conn.session();
    const char* user = s ? s->displayName() : nullptr;
    io::Io* io = conn.getIo();
    const char* where = io ? io->displayName() : nullptr;
    it = names_.emplace(&conn, std::string(user ? user : "") + "@" + (where ? where : "")).first;
  }
  return it->second.c_str();
}

void SFloorControl::msgClientStatus(svr::SConn& conn) {
  const bool isController = &conn == controller_;
  // Example: while a holds control, a capable viewer b is sent 0,0, or 1,0 when any user may take
  // control. Once a releases, b is sent 1,0 in either case. The controller itself is sent 1,1.
  const bool mayTake =
      canControl(conn) && (isController || anyUserCanTakeControl.getTypedValue() || !controller_);
  vlog.debug("msgClientStatus(%s, %d, %d)", clientName(conn), mayTake, isController);
  rfb::MsgWriter* w = conn.writer();
  if (!w) return;
  try {
    rdr::OutStream* os = w->startExtensionMsg(SFloorControlExtension::kName);
    if (!os) return;
    os->writeU8(mayTake ? 1 : 0);
    os->writeU8(isController ? 1 : 0);
    w->endMsg(true);
  } catch (plat::Exception& e) {
    // An error that does not close the connection ends here, so refreshClients goes on to the
    // remaining viewers.
    if (conn.closeOnException(e)) throw;
  }
}

void SFloorControl::refreshClients() {
  for (svr::SConn* c : server_->getAuthenticatedConns()) {
    if (SFloorControlExtension::speaksFloorControl(*c))
      msgClientStatus(*c);
    else
      vlog.debug("Client %s does not support floor control", clientName(*c));
  }
}

void SFloorControl::setController(svr::SConn* conn) {
  // Asking again for control already held sends no status and logs only at debug level.
  if (conn == controller_) {
    if (conn) vlog.debug("Client %s is already controller", clientName(*conn));
    return;
  }
  // Null means nobody and skips the permission check.
  if (conn && !canControl(*conn)) {
    vlog.error("Set controller to %s does not have permissions", clientName(*conn));
    return;
  }
  controller_ = conn;
  if (mayLog()) vlog.status("Set controller to %s", conn ? clientName(*conn) : "NONE");
  refreshClients();
}

bool SFloorControl::mayLog() {
  if (!requester_) return true;
  // Asked once per request and remembered: a takeover logs both "Control taken by" and "Set
  // controller to", and the two must count as one change and be written or left out together.
  // Changes outside a request, such as a connection, have no requester and are not limited.
  if (verdict_ < 0) verdict_ = changes_.admit(requester_, clientName(*requester_)) ? 1 : 0;
  return verdict_ == 1;
}

// Nobody is picked to follow. The others learn that control is free and can ask for it, or the
// next capable viewer to connect gets it.
void SFloorControl::releaseControl() {
  controller_ = nullptr;
  if (mayLog()) vlog.status("Set controller to %s", "NONE");
  refreshClients();
}

void SFloorControl::requestControl(svr::SConn& conn, bool take) {
  // The changes this request makes are logged within the viewer's limit.
  struct Request {
    SFloorControl& f;
    // Runs on every way out, early returns and exceptions included, so no later change is charged
    // to this viewer or reuses its verdict.
    ~Request() {
      f.requester_ = nullptr;
      f.verdict_ = -1;
    }
  } request{*this};
  requester_ = &conn;
  if (!take) {
    if (&conn == controller_)
      releaseControl();
    else
      vlog.debug("Release control for %s denied, it is not the current controller",
                 clientName(conn));
    return;
  }
  if (!canControl(conn)) {
    vlog.debug("Request control for %s permission denied", clientName(conn));
    return;
  }
  if (controller_ && controller_ != &conn) {
    if (!anyUserCanTakeControl.getTypedValue()) {
      vlog.debug("Request control for %s denied, %s is current controller", clientName(conn),
                 clientName(*controller_));
      return;
    }
    // Logged before setController replaces controller_, while the previous holder can still be
    // named.
    if (mayLog())
      vlog.status("Control taken by %s from %s", clientName(conn), clientName(*controller_));
  }
  setController(&conn);
}

void SFloorControl::connectionChanged(svr::SConn& conn, bool connected) {
  if (connected) {
    vlog.debug("Client connected %s", clientName(conn));
    // A viewer that cannot take control, or that finds it held, still needs its first status,
    // which the refresh sends.
    if (!controller_ && canControl(conn))
      setController(&conn);
    else
      refreshClients();
    return;
  }
  vlog.debug("Client disconnected %s", clientName(conn));
  if (&conn == controller_) releaseControl();
  // Erased last, because the log line above would add the name again. Keys are addresses, so an
  // entry left behind could give a later connection the wrong name.
  names_.erase(&conn);
}

void SFloorControl::keyEvent(uint32_t keysym, bool down) {
  if (inputAllowed(server_->inputSource())) InputFilter::keyEvent(keysym, down);
}

void SFloorControl::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  if (inputAllowed(server_->inputSource())) InputFilter::pointerEvent(pos, buttonMask, relative);
}

void SFloorControl::clientCutText(uint32_t length, const char* text) {
  if (inputAllowed(server_->inputSource())) InputFilter::clientCutText(length, text);
}

}  // namespace flrCtrl
