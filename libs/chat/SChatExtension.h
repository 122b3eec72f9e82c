#pragma once

// The "Chat" extension on viewer connections. Viewers with the chat
// permission (letter h) start a chat, send chat texts and end it; every
// permitted viewer is told whether the desktop's chat window runs and has
// the focus. Nothing here sends chat text to viewers.

#include <cstdint>
#include <set>

#include "rfb/Extension.h"

namespace svr {
class SConn;
}

namespace chat {

class SChatExtension : public rfb::Extension {
 public:
  // What the extension hears from the viewers.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void chatStarted(svr::SConn& conn) = 0;
    // text: UTF-8, at most kMaxText bytes.
    virtual void chatMessage(svr::SConn& conn, const char* text) = 0;
    // The extension was enabled on or withdrawn from the connection.
    virtual void chatConnection(svr::SConn& conn, bool enabled) = 0;
    virtual void chatEnded(svr::SConn& conn) = 0;
  };

  static constexpr unsigned kMaxText = 1024;
  static constexpr uint32_t kFocused = 1;
  static constexpr uint32_t kRunning = 2;

  // callback: not owned; outlives the extension.
  explicit SChatExtension(Callback* callback) : callback_(callback) {}
  ~SChatExtension() override;

  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  void peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) override;

  // The chat window opened (true) or closed; closing drops the focus too.
  void setRunning(bool on);
  // The chat window gained or lost the focus; without a running window the
  // status stays 0, which is still sent.
  void setFocus(bool on);
  void sendStatus(rfb::Connection& conn);
  // To every permitted connection; a connection failing is closed and the
  // others still told.
  void broadcastStatus();

  uint32_t status() const { return status_; }
  const std::set<svr::SConn*>& enabledConns() const { return enabledConns_; }
  void forgetConnections() { enabledConns_.clear(); }

  // The session of conn grants chat.
  static bool chatAllowed(rfb::Connection& conn);

 private:
  std::set<svr::SConn*> enabledConns_;  // not owned
  Callback* callback_;                  // not owned
  uint32_t status_ = 0;
};

}  // namespace chat
