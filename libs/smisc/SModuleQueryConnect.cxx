#include "smisc/SModuleQueryConnect.h"

#include <algorithm>

#include "io/Io.h"
#include "loc/Localize.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "smisc/smiscMessages.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

const int kTexts = registerMessages();

plat::LogSrc vlog("QueryConnect");

// Codes of the closes: refused with the reason shown (13), or ended by a
// failure on this side (15).
constexpr int kCodeRefused = rfb::ConnClose::kCodeRefusal;
constexpr int kCodeFailed = 15;

const plat::BoolParameter& gAtStart = queryConnectParam();

// The longest prefix of at most max bytes that does not end inside a UTF-8
// character; a broken text is cut at max.
int cutLength(const std::string& text, int max) {
  const int len = int(text.size());
  if (len <= max) return len;
  int n = max;
  for (int back = 0; n > 0 && back < 3 && (text[size_t(n)] & 0xC0) == 0x80; back++)
    n--;
  return (text[size_t(n)] & 0xC0) == 0x80 ? max : n;
}

void writeText8(rdr::OutStream& out, const std::string& text) {
  const int n = cutLength(text, QueryStart::kMaxShortText);
  out.writeU8(uint8_t(n));
  out.writeBytes(text.data(), n);
}

std::string sessionText(const plat::String& s) {
  return s.isNull() ? std::string() : std::string(s.get());
}

bool hasFlag(svr::SConn& conn, const char* flag) {
  return conn.getIo() && conn.getIo()->hasFlag(flag);
}

}  // namespace

plat::BoolParameter& queryConnectParam() {
  static plat::BoolParameter p("QueryConnect",
                               plat::LocKey("smisc_queryconnect_param_queryconnect"), false);
  (void)kTexts;
  (void)gAtStart;
  queryConnectTimeoutParam();
  queryConnectMessageParam();
  queryTimeoutRightsParam();
  queryOnlyIfLoggedOnParam();
  queryOfferViewOnlyParam();
  return p;
}

plat::IntParameter& queryConnectTimeoutParam() {
  static plat::IntParameter p("QueryConnectTimeout",
                              plat::LocKey("smisc_queryconnect_param_timeout"), 10, false, nullptr,
                              0, 65535);
  return p;
}

plat::StringParameter& queryConnectMessageParam() {
  static plat::StringParameter p("QueryConnectMessage",
                                 plat::LocKey("smisc_queryconnect_param_message"), "", true,
                                 nullptr, "advPolicy");
  return p;
}

plat::StringParameter& queryTimeoutRightsParam() {
  static plat::StringParameter p("QueryTimeoutRights",
                                 plat::LocKey("smisc_queryconnect_param_timeoutrights"), "");
  return p;
}

plat::BoolParameter& queryOnlyIfLoggedOnParam() {
  static plat::BoolParameter p("QueryOnlyIfLoggedOn",
                               plat::LocKey("smisc_queryconnect_param_queryifloggedon"), false);
  return p;
}

plat::BoolParameter& queryOfferViewOnlyParam() {
  static plat::BoolParameter p("QueryOfferViewOnly",
                               plat::LocKey("smisc_queryconnect_param_queryofferviewonly"), true);
  return p;
}

void QueryStart::write(rdr::OutStream& out) const {
  writeText8(out, userName);
  writeText8(out, label);
  out.writeU16(uint16_t(std::min(timeout, 65535u)));
  const int n = cutLength(message, kMaxMessage);
  out.writeU32(uint32_t(n));
  out.writeBytes(message.data(), n);
  writeText8(out, timeoutPerms);
  out.writeU8(offerViewOnly ? 1 : 0);
}

QueryResult QueryResult::read(rdr::InStream& in) {
  QueryResult r;
  r.sequence = in.readU32();
  r.perms = in.readStdString8(true);
  r.byUser = in.readU8() != 0;
  return r;
}

SModuleQueryConnect::SModuleQueryConnect(score::SModuleMgr* core)
    : score::SModule(core), channel_(this, "QueryConnect") {
  channel_.addReader("result", this);
  if (svr::SServerRfb* server = core->getServer()) server->setQueryConnHandler(this);
}

SModuleQueryConnect::~SModuleQueryConnect() {
  svr::SServerRfb* server = getCore()->getServer();
  if (server && server->getQueryConnHandler() == this) server->setQueryConnHandler(nullptr);
  channel_.removeReader(this);
}

// Deciding

void SModuleQueryConnect::query(svr::SConn& conn) {
  kxauth::SSessionWithPerms* session = conn.session();
  const bool mustQuery = session && session->guest;
  if (hasFlag(conn, "parlo")) {
    if (delegate_) {
      delegate_->query(conn);
    } else {
      conn.close(rfb::ConnClose(loc::translate("smisc_queryconnect_failed"), "QueryConnFailed",
                                kCodeRefused));
    }
    return;
  }
  if (!mustQuery && !queryConnectParam().getValue() && !hasFlag(conn, "requiresQuery")) {
    conn.queryConnectResult(kxauth::Permissions("f"), false);
    return;
  }
  if (queryOnlyIfLoggedOnParam().getValue() && noUserLoggedOn()) {
    vlog.write(30, "No user logged on");
    conn.queryConnectResult(kxauth::Permissions("f"), false);
    return;
  }
  if (pending_) {
    vlog.write(30, "Already querying");
    conn.close(rfb::ServerInUse(loc::translate("smisc_queryconnect_already")));
    return;
  }
  vlog.write(30, "Querying...");
  if (mustQuery) {
    timeoutPerms_ = kxauth::Permissions();
  } else {
    try {
      timeoutPerms_ = kxauth::Permissions(queryTimeoutRightsParam().getValueStr().str());
    } catch (plat::Exception&) {
      // The previous query's rights stay in force.
      vlog.write(0, "Bad QueryTimeoutRights");
    }
  }
  if (queryConnectTimeoutParam().getValue() <= 0) {
    conn.queryConnectResult(timeoutPerms_, false);
    return;
  }
  try {
    startProcess();
    pending_ = &conn;
    if (channel_.isAttached()) sendStart();
  } catch (plat::Exception& e) {
    pending_ = &conn;
    stopProcess();
    launchFailed(e.str());
  }
}

bool SModuleQueryConnect::noUserLoggedOn() {
  if (!score::isDesktopUidSet()) return false;
  if (!score::hasDesktopUid()) return true;
  if (score::getMode() != score::kModeVirtual) return false;
  svr::SServerRfb* server = getCore()->getServer();
  return !server || server->authenticatedCount() == 0;
}

void SModuleQueryConnect::forget(svr::SConn& conn) {
  if (hasFlag(conn, "parlo")) {
    if (delegate_) delegate_->forget(conn);
    return;
  }
  if (pending_ != &conn) return;
  pending_ = nullptr;
  try {
    channel_.writeMsg("cancel").endMsg(true);
    sequence_++;
  } catch (plat::Exception& e) {
    vlog.writef(30, "Cannot cancel: %s", e.str());
    stopProcess();
  }
}

// The UI program

void SModuleQueryConnect::startProcess() {
  if (channel_.isAttached()) return;
  score::UserHelper* helper = getCore()->getUserHelper();
  if (!helper) throw plat::Exception("No user helper to start the UI program");
  os::LaunchProcess::Params params;
  params.args.push_back(os::findProgram("zelserverui", true, false));
  params.args.push_back(plat::String("-QueryConnectApp"));
  params.args.push_back(plat::String(score::getModeName()));
  vlog.write(100, "Starting process");
  helper->launch(this, params);
}

void SModuleQueryConnect::helperStarted(score::UserHelper*, io::IoPtr& io) {
  vlog.write(30, "QueryConnect process started");
  if (!io) return;
  channel_.close(false);
  channel_.ioAccept(std::move(io));
  sequence_ = 0;
  if (pending_ && channel_.isAttached()) {
    try {
      sendStart();
    } catch (plat::Exception& e) {
      stopProcess();
      launchFailed(e.str());
    }
  }
}

void SModuleQueryConnect::sendStart() {
  QueryStart start;
  if (auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(pending_->getSession())) {
    start.userName = sessionText(s->name);
    start.label = sessionText(s->role);
  } else if (kxauth::SSession* plain = pending_->getSession()) {
    start.userName = sessionText(plain->name);
  }
  start.timeout = unsigned(std::max(0, queryConnectTimeoutParam().getValue()));
  start.message = queryConnectMessageParam().getValueStr().str();
  start.timeoutPerms = timeoutPerms_.toString();
  start.offerViewOnly = queryOfferViewOnlyParam().getValue();
  rdr::OutStreamV4& out = channel_.writeMsg("start");
  start.write(out);
  out.endMsg(true);
}

void SModuleQueryConnect::stopProcess() {
  if (pending_ || channel_.isAttached()) vlog.write(100, "Stopping process");
  // The user helper reports a launch before it returns, so no report is
  // outstanding to withdraw.
  channel_.close(false);
}

void SModuleQueryConnect::launchFailed(const char* error) {
  vlog.writef(0, "Error launching helper: %s", error);
  svr::SConn* conn = pending_;
  // Cleared first: closing calls forget, which must not cancel.
  pending_ = nullptr;
  if (conn)
    conn->close(rfb::ConnClose(loc::translate("smisc_queryconnect_failed"), "QueryConnFailed",
                               kCodeFailed));
}

void SModuleQueryConnect::processGone() {
  vlog.write(30, "Process gone");
  svr::SConn* conn = pending_;
  pending_ = nullptr;
  if (conn)
    conn->close(rfb::ConnClose(loc::translate("smisc_queryconnect_failed"), "QueryConnAborted",
                               kCodeFailed));
}

void SModuleQueryConnect::closed(io::MsgIpc*) {
  processGone();
}

void SModuleQueryConnect::desktopUserChanged(score::SModuleMgr*) {
  stopProcess();
}

bool SModuleQueryConnect::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  const QueryResult r = QueryResult::read(in);
  if (r.sequence != sequence_) return true;
  vlog.writef(10, "%s %s (permissions '%s')", r.perms.empty() ? "rejected" : "accepted",
              r.byUser ? "by user" : "after timeout / dialog closure", r.perms.c_str());
  sequence_++;
  kxauth::Permissions granted;
  try {
    granted.parse(r.perms.c_str());
  } catch (plat::Exception&) {
    // The letters before the fault stand.
    vlog.write(0, "Query returned bad permissions");
  }
  svr::SConn* conn = pending_;
  // Cleared first: a connection the answer closes calls forget.
  pending_ = nullptr;
  if (conn) conn->queryConnectResult(granted, !r.byUser);
  return true;
}

// The feature

SFeatureQueryConnect::SFeatureQueryConnect(score::SFeatureManager* manager)
    : score::SFeature("QueryConnect", manager) {
  queryConnectParam();
}

score::SModule* SFeatureQueryConnect::createModule(score::SModuleMgr* core) {
  return new SModuleQueryConnect(core);
}

SModuleQueryConnect* SFeatureQueryConnect::moduleFor(score::SModuleMgr* core) const {
  return dynamic_cast<SModuleQueryConnect*>(findModule(core));
}

}  // namespace smisc
