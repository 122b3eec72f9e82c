#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "feature/FeatureManager.h"

namespace io {
class MsgIpc;
}

namespace score {

struct ConnInfo;

// The messages the server core sends to the UI program. Each operation
// writes one message and flushes it; while no UI program is attached the
// channel drops them. Texts go as a length byte and at most 255 bytes, cut
// where no UTF-8 character is split; a missing text is sent empty.
class UiCommsWriter {
 public:
  // channel: not owned.
  explicit UiCommsWriter(io::MsgIpc* channel) : ipc_(channel) {}

  // inUse: at least one viewer is authenticated.
  void desktopStarted(bool inUse);
  // The six texts of the viewer, then the added flag.
  void addRemConn(const ConnInfo& info, bool added);
  // timeoutMs is sent clipped to 0..2147483647.
  void updateCoreStatus(uint8_t trayState, bool disableOptions, bool disableClose,
                        bool quitOnCloseStatusDialog, int64_t timeoutMs, uint32_t notifyFlags);
  void updatePrivacyStatus(uint8_t state);
  // Every feature in the list's order: name, isEnabled, the stored flag.
  void updateFeatures(const feature::FeatureManager::List& features);
  // Name to (isEnabled, stored flag), sent in name order.
  void updateFeatures(const std::map<std::string, std::pair<bool, bool>>& states);
  void showStatusDialog();
  // page: empty or null for the default page.
  void showOptions(const char* page);
  void setServerExe(const char* programName);
  void resolveEvent(const char* eventPath);

  io::MsgIpc* getIpc() const { return ipc_; }

 protected:
  io::MsgIpc* ipc_;  // not owned
};

}  // namespace score
