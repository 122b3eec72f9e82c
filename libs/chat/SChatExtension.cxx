/*
 * Turns viewers' chat messages into callback calls and reports the chat window's state back to
 * them. Incoming messages pass the permission check before a byte is parsed. enabledChanged
 * maintains the set of connections that broadcastStatus walks, and setRunning and setFocus edit
 * status_ and then broadcast it.
 */
#include "chat/SChatExtension.h"

#include <cstring>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/MsgWriter.h"
#include "svr/SConn.h"

namespace chat {

namespace {

constexpr const char* kName = "Chat";

enum : unsigned { kStart = 0, kText = 1, kStatus = 2, kEnd = 3 };

}  // namespace

SChatExtension::~SChatExtension() = default;

const char* SChatExtension::name() const {
  return kName;
}

bool SChatExtension::chatAllowed(rfb::Connection& conn) {
  svr::SConn* sconn = svr::SConn::of(conn);
  return sconn && sconn->grants('h');
}

bool SChatExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  // The framework drops what is left of a message not read.
  if (!chatAllowed(conn)) return true;
  // chatAllowed returned true, so SConn::of found an SConn here and the cast holds.
  auto& sconn = static_cast<svr::SConn&>(conn);
  switch (is.readU8()) {
    case kStart:
      callback_->chatStarted(sconn);
      break;
    case kText: {
      // text dies with this case, so a callback must copy whatever it keeps.
      plat::String text = conn.readString32(is, kMaxText);
      callback_->chatMessage(sconn, text.str());
      break;
    }
    case kEnd:
      callback_->chatEnded(sconn);
      break;
    default:
      break;
  }
  return true;
}

void SChatExtension::enabledChanged(rfb::Connection& conn, bool enabled) {
  svr::SConn* sconn = svr::SConn::of(conn);
  if (!sconn) return;
  if (enabled)
    enabledConns_.insert(sconn);
  else
    enabledConns_.erase(sconn);
  callback_->chatConnection(*sconn, enabled);
}

void SChatExtension::peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) {
  // A viewer that enables the extension while status_ is 0 is sent nothing.
  if (enabled && name && std::strcmp(name, kName) == 0 && status_ && chatAllowed(conn))
    sendStatus(conn);
}

void SChatExtension::sendStatus(rfb::Connection& conn) {
  rfb::MsgWriter* w = conn.writer();
  if (!w) return;
  rdr::OutStream* os = w->startExtensionMsg(kName);
  if (!os) return;
  os->writeU8(kStatus);
  os->writeU32(status_);
  w->endMsg(true);
}

void SChatExtension::broadcastStatus() {
  // A connection closed here leaves the set; walk a copy.
  const std::set<svr::SConn*> conns = enabledConns_;
  for (svr::SConn* c : conns) {
    // An earlier send may have removed c, so membership is tested before chatAllowed dereferences
    // the pointer.
    if (!enabledConns_.count(c) || !chatAllowed(*c)) continue;
    try {
      sendStatus(*c);
    } catch (plat::Exception& e) {
      if (c->closeOnException(e)) throw;
    }
  }
}

void SChatExtension::setRunning(bool on) {
  if (on == ((status_ & kRunning) != 0)) return;
  // Stopping clears both bits at once: 3 becomes 0 in a single broadcast.
  status_ = on ? status_ | kRunning : 0;
  broadcastStatus();
}

void SChatExtension::setFocus(bool on) {
  if (on == ((status_ & kFocused) != 0)) return;
  // While running, focus moves status_ between 2 and 3.
  if (!(status_ & kRunning))
    status_ = 0;
  else
    status_ = on ? status_ | kFocused : status_ & ~kFocused;
  broadcastStatus();
}

}  // namespace chat
