#pragma once

// Update checks of one server core: on a schedule and when the UI asks,
// the answer shown through the UI and kept in the persistent store.

#include <cstdint>
#include <functional>
#include <string>

#include "io/MsgIpc.h"
#include "plat/svc/AbsoluteTimer.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "updatenotification/Notification.h"
#include "updatenotification/UpdateNotificationClient.h"

namespace os {
class PersistentStore;
}
namespace ssl {
class SslCertLookup;
}

namespace updatenotification {

// What the module takes from its surroundings; each empty member has a
// default (see SModuleUpdateNotification.cxx). Tests replace them.
struct UpdateNotificationEnv {
  // The host identifier text.
  std::function<std::string()> hostId;
  // The locale the UI last reported; empty before it reported one.
  // Default: what the core's UI channel last received.
  std::function<std::string()> uiLocale;
  // The effective user's name; empty when unknown.
  std::function<std::string()> userName;
  // A number drawn uniformly from 0 to bound - 1.
  std::function<unsigned(unsigned bound)> randomBelow;
  // The trusted certificates of the HTTPS client (owned by the client); null:
  // the system's trusted set.
  std::function<ssl::SslCertLookup*()> makeLookup;
  os::PersistentStore* store = nullptr;  // not owned; null: the process's store
};

class SModuleUpdateNotification : public score::SModule,
                                  public UpdateNotificationRequestCallback,
                                  public io::MsgIpc::Reader,
                                  private plat::AbsoluteTimer::Callback {
 public:
  SModuleUpdateNotification(score::SModuleMgr* core, UpdateNotificationEnv env = {});
  ~SModuleUpdateNotification() override;

  void configChanged(score::SModuleMgr* core) override;
  void updateStatus(score::SModuleMgr* core) override;
  void uiActivated() override;
  void uiLocaleChanged() override;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  plat::String getServiceUrl() override;
  void updateCheckSucceeded(UpdateNotificationClient* client, int length,
                            const unsigned char* body) override;
  void updateCheckFailed(UpdateNotificationClient* client, const plat::Exception& e) override;

  // The form-encoded body of a check.
  std::string requestBody() const;
  void sendRequest();

  const Notification& notification() const { return notification_; }
  const plat::AbsoluteTimer& checkTimer() const { return checkTimer_; }
  const plat::AbsoluteTimer& promptTimer() const { return promptTimer_; }
  bool requestInFlight() const { return client_.inFlight(); }

 private:
  // env_.uiLocale, or the locale the core's UI channel last received.
  std::string uiLocale() const;
  void absoluteTimerFired(plat::AbsoluteTimer* timer) override;

  void scheduleNextCheck();
  void scheduleFromLastCheck();
  void updateCheckStatus();
  void publishResult();
  void sendResult(int type, int level, const NotificationMessage* message,
                  const NotificationAction* action);
  void sendNoResult();
  void storeNotification();
  bool askUpdates() const;
  bool askUsage() const;

  score::SModuleMgr* core_;  // not owned
  UpdateNotificationEnv env_;
  std::string hostId_;
  os::PersistentStore* store_;  // not owned
  Notification notification_;
  UpdateNotificationClient client_;
  score::StatusDbOwner infoOwner_;
  score::StatusDbOwner eventOwner_;
  plat::AbsoluteTimer checkTimer_;
  plat::AbsoluteTimer promptTimer_;
};

// The text a "desktopEnv" message may set: control characters dropped;
// empty for text that is not valid UTF-8.
std::string cleanDesktopEnvironment(const std::string& text);

}  // namespace updatenotification
