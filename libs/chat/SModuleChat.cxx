/*
 * Relays chat between viewer connections and the desktop UI. Viewer events arrive as callbacks
 * from ext_ and leave as UI messages, audit events or both. ChatRunning and ChatFocus come back
 * through processMsg and end in ext_, which tells the viewers. A viewer's start request leaves
 * running_ alone; that changes when the UI reports ChatRunning or disconnects.
 */
#include "chat/SModuleChat.h"

#include <cstring>

#include "chat/chatMessages.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/StrMap.h"
#include "plat/utf8.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/AuditEventMgr.h"
#include "score/SModuleMgr.h"
#include "svr/SConn.h"

namespace chat {

namespace {

plat::LogSrc vlog("SModuleChat");

[[maybe_unused]] const int kTexts = registerMessages();

plat::BoolParameter enableChat("EnableChat", plat::LocKey("chat_param_enable"), true);

constexpr int kMaxStr8 = 255;

// A one-byte length and the text, cut on a character boundary.
void writeStr8(rdr::OutStream& out, const char* text) {
  // 300 ASCII bytes are cut to 255; if a two-byte character would straddle that limit, the length
  // is 254.
  const int len = plat::utf8PrefixLength(text, kMaxStr8);
  out.writeU8(uint8_t(len));
  out.writeBytes(text, len);
}

const char* userName(svr::SConn& conn) {
  kxauth::SSessionWithPerms* session = conn.session();
  return session ? session->name.str() : "";
}

const char* connName(svr::SConn& conn) {
  io::Io* io = conn.getIo();
  const char* name = io ? io->displayName() : nullptr;
  return name ? name : "";
}

}  // namespace

plat::BoolParameter& SModuleChat::enableChatParam() {
  return enableChat;
}

SModuleChat::SModuleChat(score::SModuleMgr* core)
    : score::SModule(core), startsAndEnds_(vlog, 10, "chat starts and ends") {
  core->getUiIpc()->addReader("ChatRunning", this);
  core->getUiIpc()->addReader("ChatFocus", this);
}

// ext_ stops observing connections and the UI readers are removed while both objects still exist,
// so neither is called after destruction.
SModuleChat::~SModuleChat() {
  setChatUi(false);
  ext_.forgetConnections();
  getCore()->getUiIpc()->removeReader(this);
}

void SModuleChat::setChatUi(bool enabled) {
  score::SModuleMgr* core = getCore();
  core->registerConnObserver(&ext_, enabled);
  rdr::OutStreamV4& out = core->getUiIpc()->writeMsg("ChatUi");
  out.writeU8(enabled ? 1 : 0);
  out.endMsg(true);
}

void SModuleChat::setRunning(bool running) {
  // Only a change of running_ is logged and audited, so a repeated report posts nothing. The
  // connection is null because the change comes from the UI side.
  if (running_ && !running) {
    vlog.info("Chat ended");
    postEvent("chat_ended", nullptr);
  } else if (!running_ && running) {
    vlog.info("Chat started");
    postEvent("chat_started", nullptr);
  }
  running_ = running;
  ext_.setRunning(running);
}

void SModuleChat::updateStatus(score::SModuleMgr*) {
  setChatUi(enableChat.getTypedValue());
}

void SModuleChat::uiConnected(bool connected) {
  // A UI that is gone can't report the end of a chat, so losing it counts as one.
  if (!connected) setRunning(false);
}

void SModuleChat::chatStarted(svr::SConn& conn) {
  // Starts and ends share one limiter; a refused start is dropped whole, with no log line, UI
  // message or audit event.
  if (!startsAndEnds_.admit(&conn, connName(conn))) return;
  vlog.info("Chat started for connection: %s", connName(conn));
  getCore()->getUiIpc()->writeMsg("ChatStart").endMsg(true);
  postEvent("chat_started", &conn);
}

void SModuleChat::chatMessage(svr::SConn& conn, const char* text) {
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("ChatMsg");
  writeStr8(out, userName(conn));
  writeStr8(out, connName(conn));
  // The Latin-1 conversion may have made the text longer than the wire's.
  const int len = plat::utf8PrefixLength(text, int(SChatExtension::kMaxText));
  // The text may reach 1024 bytes, too many for the one-byte length used for the names.
  out.writeU32(uint32_t(len));
  out.writeBytes(text, len);
  out.endMsg(true);
}

void SModuleChat::chatConnection(svr::SConn& conn, bool enabled) {
  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("ChatConn");
  out.writeU8(enabled ? 1 : 0);
  writeStr8(out, userName(conn));
  writeStr8(out, connName(conn));
  out.endMsg(true);
}

void SModuleChat::chatEnded(svr::SConn& conn) {
  if (!startsAndEnds_.admit(&conn, connName(conn))) return;
  vlog.info("Chat ended for connection: %s", connName(conn));
  postEvent("chat_ended", &conn);
}

bool SModuleChat::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  // Both registered messages carry one flag byte, so it is read before the name is compared.
  // Another reader name would need its own branch, or it would be taken as focus.
  const bool on = in.readU8() != 0;
  if (std::strcmp(name, "ChatRunning") == 0)
    setRunning(on);
  else
    ext_.setFocus(on);
  return true;
}

void SModuleChat::postEvent(const char* event, svr::SConn* conn) {
  if (score::AuditEventMgr* sink = getCore()->getAuditEventMgr())
    sink->postAuditEvent(event, conn, plat::StrMap());
}

}  // namespace chat
