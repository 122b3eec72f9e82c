#pragma once

#include "plat/StrMap.h"

namespace io {
class CtrlComms;
class IoAcceptor;
class MsgIpc;
}  // namespace io

namespace rfb {
class Extension;
}

namespace svr {
class SServerRfb;
}

namespace score {

class AuditEventMgr;
class SModule;
class StatusDb;
class StatusEventDb;
class UiComms;
class UserHelper;

// The module list of one server core, through which features and modules
// reach the core. The server core implements it.
class SModuleMgr {
 public:
  // Adds the module at the end of the list, or unlinks it (a broadcast in
  // progress goes on with the next module).
  virtual void addModule(SModule* module, bool add) = 0;
  virtual void configChanged() = 0;
  virtual void updateStatus() = 0;
  virtual void showStatusDialog() = 0;
  virtual void uiConnected(bool connected) = 0;
  virtual void registerConnObserver(rfb::Extension* extension, bool add) = 0;
  // reason: the text the viewers are told, or null.
  virtual void stop(const char* reason) = 0;
  virtual void desktopUserChanged() = 0;
  virtual void desktopStateChanged(bool state) = 0;
  virtual void reload() = 0;
  virtual void disconnectClient(const char* peerEndpoint, const char* myEndpoint) = 0;
  virtual UiComms* getUiComms() = 0;
  virtual io::MsgIpc* getUiIpc() = 0;
  virtual void* getHostObject() = 0;
  virtual UserHelper* getUserHelper() = 0;
  virtual io::CtrlComms* getCtrlComms() = 0;
  virtual io::IoAcceptor* getIoAcceptor() = 0;
  virtual StatusDb* getInfoDb() = 0;
  virtual StatusEventDb* getEventDb() = 0;
  virtual StatusDb* getEventTree() = 0;
  virtual bool isDesktopInUse() = 0;
  virtual int getDisplayNumber() = 0;
  virtual int getScreenNumber() = 0;
  virtual bool isVirtualDisplay() = 0;
  // The channel to the desktop's capture agent; none when the desktop is
  // not served through an agent (the virtual display).
  virtual io::MsgIpc* getAgentChannel() { return nullptr; }
  // True for cores of the system's own virtual X display.
  virtual bool isOwnDisplay() { return false; }
  virtual svr::SServerRfb* getServer() = 0;
  // The sink for audit events, or null while there is none.
  virtual AuditEventMgr* getAuditEventMgr() { return nullptr; }
  virtual int queryHost() = 0;
  // Every module's addCoreStatus.
  virtual void addCoreStatus(bool value, plat::StrMap& properties) = 0;
  virtual ~SModuleMgr() = default;
};

}  // namespace score
