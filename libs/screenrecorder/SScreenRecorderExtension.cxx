/*
 * Translates between recording-control messages on a viewer connection and calls on a Callback.
 * Incoming bytes are a subtype and its fields, taken apart by readMessage. Outgoing messages open
 * through start, which writes the subtype, get their fields from the send method and are closed by
 * endMsg. Announcement or loss of the extension reaches the callback as viewerEnabled.
 */
#include "screenrecorder/SScreenRecorderExtension.h"

#include <cstring>

#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"
#include "svr/SConn.h"

namespace screenrecorder {

namespace {

constexpr const char* kName = "ScreenRecord";

enum : unsigned { kPermission = 0, kQueryResult = 1, kStop = 2 };
// Numbered apart from the outgoing subtypes: 1 read from a viewer is a recording state, while 1
// sent to it is a query result.
enum : unsigned { kRecording = 1, kQuery = 2, kCancel = 3 };

}  // namespace

SScreenRecorderExtension::~SScreenRecorderExtension() = default;

const char* SScreenRecorderExtension::name() const {
  return kName;
}

bool SScreenRecorderExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  if (!sconn) return true;
  switch (is.readU8()) {
    case kRecording:
      callback_->recordingState(*sconn, is.readU8() != 0);
      break;
    case kQuery:
      callback_->startQuery(*sconn, is.readU16());
      break;
    case kCancel:
      callback_->cancelQuery(*sconn);
      break;
    default:
      break;
  }
  return true;
}

// Reports the loss only. Being enabled at this end does not show that the viewer speaks the
// extension; peerExtensionEnabled reports that.
void SScreenRecorderExtension::enabledChanged(rfb::Connection& conn, bool enabled) {
  svr::SConn* sconn = svr::SConn::of(conn);
  if (sconn && !enabled) callback_->viewerEnabled(*sconn, false);
}

void SScreenRecorderExtension::enableOn(rfb::Connection& conn, bool enabled) {
  rfb::Extension::enableOn(conn, enabled);
  svr::SConn* sconn = svr::SConn::of(conn);
  if (sconn && !enabled) callback_->viewerEnabled(*sconn, false);
}

void SScreenRecorderExtension::peerExtensionEnabled(rfb::Connection& conn, const char* name,
                                                    bool enabled) {
  svr::SConn* sconn = svr::SConn::of(conn);
  if (sconn && name && std::strcmp(name, kName) == 0) callback_->viewerEnabled(*sconn, enabled);
}

// A non-null result leaves a message open with its subtype written, so the caller must add the
// fields and call endMsg; after null it must do neither. sendPermission(conn, false, true) thus
// sends 0, 0, 1.
rdr::OutStream* SScreenRecorderExtension::start(rfb::Connection& conn, unsigned subtype) {
  if (!conn.peerExts.count(kName)) return nullptr;
  rfb::MsgWriter* w = conn.writer();
  if (!w) return nullptr;
  rdr::OutStream* os = w->startExtensionMsg(kName);
  if (os) os->writeU8(uint8_t(subtype));
  return os;
}

void SScreenRecorderExtension::sendPermission(rfb::Connection& conn, bool mayRecord, bool mustAsk) {
  rdr::OutStream* os = start(conn, kPermission);
  if (!os) return;
  os->writeU8(mayRecord ? 1 : 0);
  os->writeU8(mustAsk ? 1 : 0);
  conn.writer()->endMsg(true);
}

void SScreenRecorderExtension::sendQueryResult(rfb::Connection& conn, bool allowed, bool queryAgain,
                                               bool answerFlag) {
  rdr::OutStream* os = start(conn, kQueryResult);
  if (!os) return;
  os->writeU8(allowed ? 1 : 0);
  os->writeU8(queryAgain ? 1 : 0);
  os->writeU8(answerFlag ? 1 : 0);
  conn.writer()->endMsg(true);
}

void SScreenRecorderExtension::sendStop(rfb::Connection& conn) {
  if (start(conn, kStop)) conn.writer()->endMsg(true);
}

}  // namespace screenrecorder
