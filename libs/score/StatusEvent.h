#pragma once

#include <cstdint>

#include "plat/String.h"

namespace score {

class StatusDbNode;

// A condition the desktop user should know about, as one top-level node of
// the "Event" tree.
struct StatusEvent {
  static constexpr int kInfo = 0;
  static constexpr int kWarning = 1;
  static constexpr int kError = 2;

  // Recovery kinds: 0 nothing; 1 the event tree's resolver of that name;
  // 2 handed to the UI; 3 a page of the UI's options dialog; 4 a help link;
  // 5 the highest kind.
  static constexpr int kRecoverNone = 0;
  static constexpr int kRecoverResolver = 1;
  static constexpr int kRecoverUi = 2;
  static constexpr int kRecoverOptions = 3;
  static constexpr int kRecoverHelp = 4;
  static constexpr int kRecoverMax = 5;

  static bool isValidSeverity(int severity) { return severity >= kInfo && severity <= kError; }
  static bool isValidRecovery(long recovery) { return recovery >= 0 && recovery <= kRecoverMax; }
  // "Info", "Warning", "Error", or "Invalid".
  static const char* severityName(const StatusEvent& event);

  // Kinds 1 and 2 need a resolver (plat::AssertionFail otherwise); kind 3
  // adds 2 to the flags, and 1 in service mode.
  void setRecovery(int kind, const char* resolver, int flags);
  // The event a node of the tree describes. The tree is written only by
  // the server's own modules: an out-of-range severity or recovery stops
  // the process.
  static StatusEvent fromNode(const StatusDbNode& node);

  plat::String name;
  plat::String title;
  plat::String description;
  plat::String solution;
  int32_t severity = kInfo;
  int32_t recovery = kRecoverNone;
  plat::String resolver;
  int32_t recFlags = 0;
};

}  // namespace score
