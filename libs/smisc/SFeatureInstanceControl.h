#pragma once

// "InstanceControl": a second user-mode start finds the running server and
// exits instead of starting beside it, unless "-newinstance" is given.

#include "score/SFeature.h"

namespace smisc {

class SFeatureInstanceControl : public score::SFeature {
 public:
  explicit SFeatureInstanceControl(score::SFeatureManager* manager);

  // "-newinstance" (any case).
  bool processArg(score::ArgCursor& cursor) override;
  void printOptionUsage(FILE* out, bool all) override;
  // The probe: with a server of ours answering at the instance-less
  // socket, prints "Existing server found; exiting." and exits with 5.
  void serverStarting() override;
  // True when a server answered (the probe without its exit).
  static bool probe();
};

// "ServiceMode": a service-mode start refuses to run unless both the real
// and the effective user are root.
class FeatureServiceMode : public score::SFeature {
 public:
  explicit FeatureServiceMode(score::SFeatureManager* manager);
  // Throws "BadCmdLineArg" with the localised texts when not run by root;
  // then makes or checks the service's runtime directory
  // (os::makeServiceRuntimeDir), whose refusal ends the start.
  void serverStarting() override;
};

// Set by "-showstatus" and "-newinstance".
void setShowStatusFlag(bool on);
bool showStatusFlag();
bool newInstanceFlag();

}  // namespace smisc
