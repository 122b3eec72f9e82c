#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "io/CtrlComms.h"
#include "plat/NonCopyable.h"
#include "rfb/ConnClose.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusDbWriter.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"
#include "svr/ConnNotifier.h"
#include "svr/SServerRfb.h"
#include "svr/SServerRfbCallback.h"

namespace plat {
class StringParameter;
}

namespace agent {
class SDesktop;
}

namespace score {

class SFeatureManager;
struct ConnInfo;

// The server of one desktop: its RFB server, the UI channel, the control
// channel, the "Info" and "Event" status trees and the modules the enabled
// features created for it. Turns events of the server, the UI and the host
// into calls on every module. Event-loop thread only.
class ZelServerCore : public SModuleMgr,
                      public UiCommsCore,
                      private svr::SServerRfbCallback,
                      private svr::ConnNotifier::Callback,
                      plat::NonCopyable {
 public:
  // Implemented by the host of the core.
  class Callback {
   public:
    // End the server.
    virtual void terminate() = 0;
    virtual int queryHost() = 0;
    // The first viewer arrived (true) or the last one left.
    virtual void desktopInUse(bool inUse) { (void)inUse; }
    virtual ~Callback() = default;
  };

  // desktop, host: not owned; host may be null. Needs the process's
  // SFeatureManager.
  ZelServerCore(agent::SDesktop* desktop, Callback* host, int displayNumber, int screenNumber,
                bool virtualDisplay);
  ~ZelServerCore() override;

  // The enabled features create their modules, then the configuration is
  // read. Called once, right after construction.
  void startFeatures();
  void uiActivated() override;
  void uiLocaleChanged() override;

  // Names the host adds for the desktop name ("HOSTNAME" and "DPY" are
  // there from the start).
  void setNameVariable(const char* name, const char* value);
  const std::map<std::string, std::string>& nameVariables() const { return vars_; }
  // The desktop name as the Desktop parameter gives it now.
  std::string desktopName() const;
  void setHostObject(void* object) { hostObject_ = object; }
  void setUserHelper(UserHelper* helper) { userHelper_ = helper; }
  // channel: not owned; outlives the core's modules. Set before
  // startFeatures.
  void setAgentChannel(io::MsgIpc* channel) { agentChannel_ = channel; }
  void setOwnDisplay(bool own) { ownDisplay_ = own; }
  // sink: not owned; null removes it. It outlives its use by the modules.
  void setAuditEventMgr(AuditEventMgr* sink) { auditEvents_ = sink; }
  // The reason the connections get when the core goes.
  const rfb::ConnClose& shutdownReason() const { return shutdownReason_; }
  const std::list<SModule*>& modules() const { return modules_; }

  // SModuleMgr
  void addModule(SModule* module, bool add) override;
  void configChanged() override;
  void updateStatus() override;
  void showStatusDialog() override;
  void uiConnected(bool connected) override;
  void registerConnObserver(rfb::Extension* extension, bool add) override;
  void stop(const char* reason) override;
  void desktopUserChanged() override;
  void desktopStateChanged(bool state) override;
  void reload() override;
  void disconnectClient(const char* peerEndpoint, const char* myEndpoint) override;
  UiComms* getUiComms() override { return &ui_; }
  io::MsgIpc* getUiIpc() override { return &ui_.channel(); }
  void* getHostObject() override { return hostObject_; }
  UserHelper* getUserHelper() override { return userHelper_; }
  io::CtrlComms* getCtrlComms() override { return &ctrl_; }
  io::IoAcceptor* getIoAcceptor() override { return &server_; }
  StatusDb* getInfoDb() override { return &infoDb_; }
  StatusEventDb* getEventDb() override { return &eventDb_; }
  StatusDb* getEventTree() override { return &eventDb_; }
  bool isDesktopInUse() override;
  int getDisplayNumber() override { return displayNumber_; }
  int getScreenNumber() override { return screenNumber_; }
  bool isVirtualDisplay() override { return virtualDisplay_; }
  io::MsgIpc* getAgentChannel() override { return agentChannel_; }
  bool isOwnDisplay() override { return ownDisplay_; }
  svr::SServerRfb* getServer() override { return &server_; }
  AuditEventMgr* getAuditEventMgr() override { return auditEvents_; }
  int queryHost() override;
  void addCoreStatus(bool value, plat::StrMap& properties) override;

  // The DISPLAY text split as the core reads it: host part, display and
  // screen number (a part that is no whole decimal number is 0).
  static void parseDisplay(const char* display, std::string& host, int& displayNumber,
                           int& screenNumber);
  // The connection as the UI program is told of it.
  static ConnInfo connInfo(svr::SConn& conn);
  static plat::StringParameter& desktopParam();
  // A server that stops because it cannot run as configured (a program it
  // needs is missing) says so here: the process then exits with a failure.
  static void noteStopForFailure();
  static bool stoppedForFailure();

 private:
  using Pos = std::list<SModule*>::iterator;

  // svr::SServerRfbCallback
  void pixelBufferChanged() override;
  // svr::ConnNotifier::Callback
  void connPhase(svr::SConn& conn, int phase) override;
  void connRemoved(svr::SConn& conn, int lastPhase) override;
  void permissionsChanged(svr::SConn& conn, const kxauth::Permissions& previous) override;

  // Calls fn on every module; modules may leave or join meanwhile.
  template <class Fn>
  void broadcast(Fn fn);
  void connAddedOrRemoved(svr::SConn& conn, bool added);
  int usersConnected() const;

  SFeatureManager* features_;
  Callback* host_;
  std::map<std::string, std::string> vars_;
  int displayNumber_;
  int screenNumber_;
  rfb::ConnClose shutdownReason_;
  UiComms ui_;
  void* hostObject_ = nullptr;
  UserHelper* userHelper_ = nullptr;
  io::CtrlComms ctrl_;
  StatusEventDb eventDb_;
  StatusDb infoDb_{"Info"};
  StatusDbWriter eventWriter_;
  StatusDbWriter infoWriter_;
  svr::SServerRfb server_;
  std::list<SModule*> modules_;  // not owned
  std::vector<Pos*> broadcasts_;
  bool started_ = false;
  bool virtualDisplay_;
  io::MsgIpc* agentChannel_ = nullptr;  // not owned
  bool ownDisplay_ = false;
  AuditEventMgr* auditEvents_ = nullptr;  // not owned
};

}  // namespace score
