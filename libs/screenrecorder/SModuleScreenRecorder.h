#pragma once

// Session recording control on one server core. Tells each viewer whether
// it may record or must ask; puts the viewers' questions to the desktop
// user one at a time ("recordQuery", answered by "recordQueryResult") and
// holds back keyboard and pointer input of every viewer while one is open;
// shows notifications of recordings starting and stopping, logs and posts
// them as audit events, and passes the UI's "recordStop" on to the
// recording viewers.

#include <deque>
#include <set>

#include "io/MsgIpc.h"
#include "plat/ParameterChangedCallback.h"
#include "rfb/InputFilter.h"
#include "score/ConnRateLimit.h"
#include "score/SModule.h"
#include "screenrecorder/SScreenRecorderExtension.h"

namespace plat {
class BoolParameter;
class IntParameter;
class LogSrc;
}  // namespace plat

namespace screenrecorder {

class SModuleScreenRecorder : public score::SModule,
                              public rfb::InputFilter,
                              private plat::ParameterChangedCallback,
                              private SScreenRecorderExtension::Callback,
                              private io::MsgIpc::Reader {
 public:
  explicit SModuleScreenRecorder(score::SModuleMgr* core);
  ~SModuleScreenRecorder() override;

  // SessionRecordEnable on and the session grants w.
  static bool recordingAllowed(svr::SConn& conn);
  // Sends the viewer whether it may record or must ask.
  void permChange(svr::SConn& conn);

  void permissionsChanged(svr::SConn* conn, const kxauth::Permissions& previous) override;
  void uiConnected(bool connected) override;

  // Keys and pointer events pass only while no question is open.
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;

  size_t openQuestions() const { return queries_.size(); }
  const std::set<svr::SConn*>& recordingConns() const { return recording_; }

  static plat::BoolParameter& sessionRecordEnableParam();
  static plat::BoolParameter& recordQueryParam();
  // "SModuleScreenRecorder".
  static plat::LogSrc& logSource();

 private:
  struct Query {
    svr::SConn* conn;  // not owned; null once its viewer withdrew or left
    unsigned id;
  };

  // SScreenRecorderExtension::Callback
  void viewerEnabled(svr::SConn& conn, bool on) override;
  void startQuery(svr::SConn& conn, unsigned id) override;
  void cancelQuery(svr::SConn& conn) override;
  void recordingState(svr::SConn& conn, bool on) override;
  // "recordQueryResult", "recordStop".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  // Logs conn's recording state, posts it as an audit event and notifies
  // the desktop user, when it differs from what was last announced and
  // the limit lets it (force: whatever the limit).
  void announce(svr::SConn& conn, bool force);
  // What the limit held back.
  void announcePending();
  void queryResult(svr::SConn* conn, bool allowed, bool answerFlag);
  void sendQuery();
  void sendNotification(const char* text, uint32_t durationMs);
  bool hasQuestion(svr::SConn& conn) const;
  // Runs a send to conn; a failure closes that connection only.
  template <class Fn>
  void toViewer(svr::SConn& conn, Fn fn);

  SScreenRecorderExtension ext_{this};
  std::set<svr::SConn*> recording_;  // not owned
  std::set<svr::SConn*> announced_;  // announced as recording; not owned
  score::ConnRateLimit announcements_{logSource(), 10, "recording changes",
                                      [this] { announcePending(); }};
  std::deque<Query> queries_;        // the head is the question shown
};

}  // namespace screenrecorder
