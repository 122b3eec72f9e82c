#pragma once

// How the UI program presents the server: the notification icon, the menu
// entries it disables, what closing the status dialog does and how
// connection notices look ("updateCoreStatus"); the fixed part of the
// core's "Info" tree; and the UI's requests to resolve status events.

#include <cstdint>

#include "io/MsgIpc.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace plat {
class BoolParameter;
class IntParameter;
class StringParameter;
}  // namespace plat

namespace smisc {

class SModuleCoreStatus : public score::SModule, public io::MsgIpc::Reader {
 public:
  // Registers "resolveEvent" on the core's UI channel and makes the fixed
  // "Info" nodes.
  explicit SModuleCoreStatus(score::SModuleMgr* core);
  // Withdraws the reader and removes its nodes.
  ~SModuleCoreStatus() override;

  // Sends "updateCoreStatus", then refreshes the counters under
  // "Dgn/Server" and the system summary.
  void updateStatus(score::SModuleMgr* core) override;

  // The reader of "resolveEvent" (a string: the event's path). The UI
  // program may run as a less privileged user: any bytes are safe here.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  // The values sent in "updateCoreStatus".
  // 2 hidden when disableTrayIcon is 2; 1 when at least the threshold of
  // users is connected (2 in virtual mode, where the desktop's own viewer
  // counts); else 2 when disableTrayIcon is 1, or 0.
  static uint8_t iconState(int disableTrayIcon, int users, bool virtualMode);
  // Seconds as milliseconds, 2147483647 above 2147483 s.
  static uint32_t noticeTimeMs(int seconds);
  // Bit 1 always; the bits of the words (split at commas and blanks, any
  // letter case): Movable 2, Closable 4, Minimizable 8, NoSystem 16.
  static uint32_t noticeStyle(bool always, const char* words);

  static plat::IntParameter& disableTrayIconParam();           // "DisableTrayIcon"
  static plat::BoolParameter& disableOptionsParam();           // "DisableOptions"
  static plat::BoolParameter& disableCloseParam();             // "DisableClose"
  static plat::BoolParameter& quitOnCloseStatusDialogParam();  // "QuitOnCloseStatusDialog"
  static plat::IntParameter& connNotifyTimeoutParam();         // "ConnNotifyTimeout"
  static plat::BoolParameter& connNotifyAlwaysParam();         // "ConnNotifyAlways"
  static plat::StringParameter& connNotifyStyleParam();        // "ConnNotifyStyle"

 private:
  void resolveEvent(const char* path);
  void refreshCounters();

  score::StatusDbOwner info_;
};

// Feature "CoreStatus": one module for every core.
class SFeatureCoreStatus : public score::SFeature {
 public:
  explicit SFeatureCoreStatus(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace smisc
