/*
 * Turns events of the protocol extension into calls on the callback: a message becomes
 * requestControl, ClientInit becomes connectionChanged(true), and losing the extension becomes
 * connectionChanged(false). It keeps no state per viewer; whether one speaks floor control is
 * looked up in the extensions its connection lists for the peer.
 */
#include "flrCtrl/SFloorControlExtension.h"

#include "flrCtrl/SFloorControl.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rfb/ConnClose.h"
#include "rfb/Connection.h"
#include "svr/SConn.h"

namespace flrCtrl {

namespace {

plat::LogSrc vlog("SFloorControlExtension");

constexpr int kIncompatibleReason = 5;

}  // namespace

SFloorControlExtension::~SFloorControlExtension() = default;

const char* SFloorControlExtension::name() const {
  return kName;
}

bool SFloorControlExtension::speaksFloorControl(const rfb::Connection& conn) {
  return conn.peerExts.count(kName) != 0;
}

bool SFloorControlExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  // The message body is a single byte: 0 releases, anything else takes.
  const bool take = is.readU8() != 0;
  if (svr::SConn* sconn = svr::SConn::of(conn)) callback_->requestControl(*sconn, take);
  return true;
}

void SFloorControlExtension::enabledChanged(rfb::Connection& conn, bool enabled) {
  svr::SConn* sconn = svr::SConn::of(conn);
  // Only the loss is passed on. Being enabled is not yet a connected viewer; that is reported by
  // clientInit.
  if (sconn && !enabled) callback_->connectionChanged(*sconn, false);
}

void SFloorControlExtension::enableOn(rfb::Connection& conn, bool enabled) {
  rfb::Extension::enableOn(conn, enabled);
  svr::SConn* sconn = svr::SConn::of(conn);
  if (sconn && !enabled) callback_->connectionChanged(*sconn, false);
}

void SFloorControlExtension::clientInit(rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  if (!sconn) return;
  if (SFloorControl::allowLegacyClientsParam().getValue() == 0 && !speaksFloorControl(conn)) {
    vlog.debug("allowIncompatibleViewer is disabled. Closing connection.");
    conn.close(rfb::ConnClose(loc::translate("flrCtrl_disconnect_incompatible"), nullptr,
                              kIncompatibleReason));
    // A refused viewer is not reported as connected, so it is never considered for control.
    return;
  }
  callback_->connectionChanged(*sconn, true);
}

}  // namespace flrCtrl
