#pragma once

// Chat on one server core: offers the "Chat" extension while EnableChat is
// on and relays between the viewers and the UI program: viewer events go
// to the UI as "ChatStart", "ChatMsg" and "ChatConn"; the UI's "ChatRunning"
// and "ChatFocus" become the status the permitted viewers see.

#include "chat/SChatExtension.h"
#include "io/MsgIpc.h"
#include "score/ConnRateLimit.h"
#include "score/SModule.h"

namespace plat {
class BoolParameter;
}

namespace chat {

class SModuleChat : public score::SModule,
                    private SChatExtension::Callback,
                    private io::MsgIpc::Reader {
 public:
  // Reads "ChatRunning" and "ChatFocus"; offers nothing before the core's
  // first status refresh.
  explicit SModuleChat(score::SModuleMgr* core);
  // Withdraws the extension and sends "ChatUi" 0.
  ~SModuleChat() override;

  // Offers or withdraws the extension on every connection, then sends
  // "ChatUi".
  void setChatUi(bool enabled);
  // The UI's chat window opened or closed.
  void setRunning(bool running);

  void updateStatus(score::SModuleMgr* core) override;
  void uiConnected(bool connected) override;

  SChatExtension& extension() { return ext_; }
  bool running() const { return running_; }

  static plat::BoolParameter& enableChatParam();

 private:
  // SChatExtension::Callback
  void chatStarted(svr::SConn& conn) override;
  void chatMessage(svr::SConn& conn, const char* text) override;
  void chatConnection(svr::SConn& conn, bool enabled) override;
  void chatEnded(svr::SConn& conn) override;
  // "ChatRunning", "ChatFocus".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  void postEvent(const char* event, svr::SConn* conn);

  SChatExtension ext_{this};
  bool running_ = false;
  // A viewer starting and ending in a loop fills neither the log, the
  // desktop user's screen nor the audit trail.
  score::ConnRateLimit startsAndEnds_;
};

}  // namespace chat
