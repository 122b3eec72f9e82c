#pragma once

#include "plat/NonCopyable.h"
#include "plat/StrMap.h"

namespace kxauth {
class Permissions;
}

namespace svr {
class SConn;
}

namespace score {

class SModuleMgr;

// The run-time part of a feature for one server core. The feature that
// created it owns it; the core only lists it. The core calls every
// operation on each listed module in list order; every default does
// nothing.
class SModule : plat::NonCopyable {
 public:
  // core: not owned; the feature manager drops the module before the core
  // goes.
  explicit SModule(SModuleMgr* core) : core_(core) {}
  virtual ~SModule() = default;

  // The configuration changed (also once right after a core's modules were
  // created).
  virtual void configChanged(SModuleMgr* core);
  // Inside a status batch.
  virtual void updateStatus(SModuleMgr* core);
  // The first client connected (true) or the last one left.
  virtual void desktopStarted(bool started, SModuleMgr* core);
  virtual void desktopUserChanged(SModuleMgr* core);
  virtual void desktopStateChanged(bool state);
  virtual void reload();
  virtual void uiConnected(bool connected);
  // True when handled; the core asks no further module then.
  virtual bool showStatusDialog();
  virtual void uiActivated();
  virtual void uiLocaleChanged();
  virtual void serverEvent();
  virtual void permissionsChanged(svr::SConn* connection, const kxauth::Permissions& previous);
  // Adds the module's own (name, text) entries to the core's properties.
  virtual void addCoreStatus(bool value, plat::StrMap& properties);

  SModuleMgr* getCore() const { return core_; }

 private:
  SModuleMgr* core_;  // not owned
};

}  // namespace score
