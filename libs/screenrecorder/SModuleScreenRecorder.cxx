#include "screenrecorder/SModuleScreenRecorder.h"

#include <cstring>

#include "kxauth/SSessionWithPerms.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "plat/StrMap.h"
#include "plat/textToMarkup.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/AuditEventMgr.h"
#include "score/SModuleMgr.h"
#include "screenrecorder/screenrecorderMessages.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace screenrecorder {

namespace {

plat::LogSrc vlog("SModuleScreenRecorder");

[[maybe_unused]] const int kTexts = registerMessages();

plat::BoolParameter sessionRecordEnable("SessionRecordEnable",
                                        plat::LocKey("screenrecorder_param_enable"), true);
plat::ParameterAlias enableScreenRecording("EnableScreenRecording", sessionRecordEnable);
plat::IntParameter recordNotifyDuration("RecordNotifyDuration",
                                        plat::LocKey("screenrecorder_notify_duration_param"), 4,
                                        false, nullptr, 0, 255);
plat::BoolParameter recordNotifyAlways("RecordNotifyAlways",
                                       plat::LocKey("screenrecorder_notify_always_param"), false);
plat::BoolParameter recordQuery("RecordQuery", plat::LocKey("screenrecorder_param_server_query"),
                                false);
plat::BoolParameter recordQueryAgain("_RecordQueryAgain", "", true);

constexpr uint32_t kUntilReplaced = 0xFFFFFFFF;

const char* displayName(svr::SConn& conn) {
  kxauth::SSessionWithPerms* s = conn.session();
  const char* name = s ? s->displayName() : nullptr;
  return name ? name : "";
}

// The translation of key with the name for its "%S".
plat::String formatWithName(const char* key, const char* name) {
  plat::String out;
  loc::FormatArg arg(name);
  loc::format(out, loc::translate(key, nullptr, 0, true), &arg);
  return out;
}

}  // namespace

plat::BoolParameter& SModuleScreenRecorder::sessionRecordEnableParam() {
  return sessionRecordEnable;
}

plat::BoolParameter& SModuleScreenRecorder::recordQueryParam() {
  return recordQuery;
}

plat::LogSrc& SModuleScreenRecorder::logSource() {
  return vlog;
}

SModuleScreenRecorder::SModuleScreenRecorder(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("recordQueryResult", this);
  core->getUiIpc()->addReader("recordStop", this);
  sessionRecordEnable.addCallback(this);
  recordQuery.addCallback(this);
  core->registerConnObserver(&ext_, sessionRecordEnable.getTypedValue());
  core->getServer()->registerInputFilter(this, true);
}

SModuleScreenRecorder::~SModuleScreenRecorder() {
  score::SModuleMgr* core = getCore();
  core->getServer()->registerInputFilter(this, false);
  core->registerConnObserver(&ext_, false);
  recordQuery.removeCallback(this);
  sessionRecordEnable.removeCallback(this);
  queries_.clear();
  recording_.clear();
  announced_.clear();
  core->getUiIpc()->removeReader(this);
}

bool SModuleScreenRecorder::recordingAllowed(svr::SConn& conn) {
  return sessionRecordEnable.getTypedValue() && conn.grants('w');
}

template <class Fn>
void SModuleScreenRecorder::toViewer(svr::SConn& conn, Fn fn) {
  try {
    fn();
  } catch (plat::Exception& e) {
    if (conn.closeOnException(e)) throw;
  }
}

void SModuleScreenRecorder::permChange(svr::SConn& conn) {
  const bool allowed = recordingAllowed(conn);
  const bool ask = recordQuery.getTypedValue();
  const bool mayRecord = allowed && !ask;
  const bool mustAsk = allowed && ask;
  vlog.debug("PermChange %p %d %d", static_cast<void*>(&conn), mayRecord, mustAsk);
  toViewer(conn, [&] { ext_.sendPermission(conn, mayRecord, mustAsk); });
}

void SModuleScreenRecorder::viewerEnabled(svr::SConn& conn, bool on) {
  if (on) {
    permChange(conn);
    return;
  }
  recordingState(conn, false);
  // It may be going: a stop held back goes out while it is still here.
  announce(conn, true);
  cancelQuery(conn);
}

bool SModuleScreenRecorder::hasQuestion(svr::SConn& conn) const {
  for (const Query& q : queries_)
    if (q.conn == &conn) return true;
  return false;
}

void SModuleScreenRecorder::startQuery(svr::SConn& conn, unsigned id) {
  vlog.debug("StartQuery %p", static_cast<void*>(&conn));
  // Only a viewer that must ask may ask, and once at a time: every open
  // question holds back everyone's input.
  if (!recordingAllowed(conn) || !recordQuery.getTypedValue() || hasQuestion(conn)) {
    queryResult(&conn, false, false);
    return;
  }
  if (!getCore()->getUiIpc()->isAttached()) {
    queryResult(&conn, false, false);
    return;
  }
  queries_.push_back({&conn, id});
  if (queries_.size() == 1) sendQuery();
}

void SModuleScreenRecorder::sendQuery() {
  const Query& head = queries_.front();
  plat::DString name;
  plat::textToMarkup(name, head.conn ? displayName(*head.conn) : "");
  const plat::String text = formatWithName("screenrecorder_query_user_html_fmt", name.str());
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("recordQuery");
  out.writeU16(uint16_t(head.id));
  out.writeString32(text.str());
  out.endMsg(true);
}

void SModuleScreenRecorder::queryResult(svr::SConn* conn, bool allowed, bool answerFlag) {
  const bool again = recordQueryAgain.getTypedValue();
  vlog.debug("QueryResult %p %d %d %d", static_cast<void*>(conn), allowed, again, answerFlag);
  if (conn) toViewer(*conn, [&] { ext_.sendQueryResult(*conn, allowed, again, answerFlag); });
}

void SModuleScreenRecorder::cancelQuery(svr::SConn& conn) {
  if (queries_.empty()) return;
  for (auto it = queries_.begin() + 1; it != queries_.end();) {
    if (it->conn == &conn)
      it = queries_.erase(it);
    else
      ++it;
  }
  if (queries_.front().conn != &conn) return;
  queries_.front().conn = nullptr;
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("recordQuery");
  out.writeU16(0);
  out.endMsg(true);
}

void SModuleScreenRecorder::recordingState(svr::SConn& conn, bool on) {
  vlog.debug("RecordingState %p %d", static_cast<void*>(&conn), on);
  if (on) {
    recording_.insert(&conn);
  } else {
    if (!recording_.erase(&conn)) return;
  }
  announce(conn, false);
}

void SModuleScreenRecorder::announcePending() {
  std::set<svr::SConn*> conns = recording_;
  conns.insert(announced_.begin(), announced_.end());
  for (svr::SConn* c : conns)
    announce(*c, false);
}

void SModuleScreenRecorder::announce(svr::SConn& conn, bool force) {
  const bool on = recording_.count(&conn) != 0;
  if (on == (announced_.count(&conn) != 0)) return;
  const char* name = displayName(conn);
  // A toggling flood is told as it ends: the state held back goes out at
  // the end of the limit's period, so a recording is never left unshown.
  if (!force && !announcements_.admit(&conn, name)) return;
  if (on)
    announced_.insert(&conn);
  else
    announced_.erase(&conn);
  vlog.info("Session recording %s by %s", on ? "started" : "stopped", name);
  if (score::AuditEventMgr* sink = getCore()->getAuditEventMgr())
    sink->postAuditEvent(on ? "session_recording_started" : "session_recording_ended", &conn,
                         plat::StrMap());
  if (recordNotifyAlways.getTypedValue()) {
    if (on)
      sendNotification(loc::translate("screenrecorder_notify_always"), kUntilReplaced);
    else if (announced_.empty())
      sendNotification("", 0);
  } else if (const int seconds = recordNotifyDuration.getValue()) {
    const plat::String text = formatWithName(
        on ? "screenrecorder_notify_started" : "screenrecorder_notify_stopped", name);
    sendNotification(text.str(), uint32_t(seconds) * 1000);
  }
}

void SModuleScreenRecorder::sendNotification(const char* text, uint32_t durationMs) {
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("recordNotification");
  // A long user name must not leave half a character at the cut.
  const int len = plat::utf8PrefixLength(text, 255);
  out.writeU8(uint8_t(len));
  out.writeBytes(text, len);
  out.writeU32(durationMs);
  out.endMsg(true);
}

bool SModuleScreenRecorder::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  if (std::strcmp(name, "recordStop") == 0) {
    const std::set<svr::SConn*> conns = recording_;
    for (svr::SConn* c : conns)
      if (recording_.count(c)) toViewer(*c, [&] { ext_.sendStop(*c); });
    return true;
  }
  const bool allowed = in.readU8() != 0;
  const bool answerFlag = in.readU8() != 0;
  // An answer to no question is no answer.
  if (queries_.empty()) {
    vlog.debug("recordQueryResult without an open question ignored");
    return true;
  }
  const Query head = queries_.front();
  queries_.pop_front();
  queryResult(head.conn, allowed, answerFlag);
  if (!queries_.empty()) sendQuery();
  return true;
}

void SModuleScreenRecorder::parameterChanged(plat::ConfigParameter* parameter, int) {
  if (parameter == &sessionRecordEnable) {
    getCore()->registerConnObserver(&ext_, sessionRecordEnable.getTypedValue());
    return;
  }
  if (!sessionRecordEnable.getTypedValue()) return;
  for (svr::SConn* c : getCore()->getServer()->getAuthenticatedConns())
    permChange(*c);
}

void SModuleScreenRecorder::permissionsChanged(svr::SConn* conn, const kxauth::Permissions&) {
  if (conn && sessionRecordEnable.getTypedValue()) permChange(*conn);
}

void SModuleScreenRecorder::uiConnected(bool connected) {
  if (connected) return;
  std::deque<Query> open;
  open.swap(queries_);
  for (const Query& q : open)
    queryResult(q.conn, false, false);
}

void SModuleScreenRecorder::keyEvent(uint32_t keysym, bool down) {
  if (queries_.empty()) InputFilter::keyEvent(keysym, down);
}

void SModuleScreenRecorder::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  if (queries_.empty()) InputFilter::pointerEvent(pos, buttonMask, relative);
}

void SModuleScreenRecorder::clientCutText(uint32_t length, const char* text) {
  InputFilter::clientCutText(length, text);
}

}  // namespace screenrecorder
