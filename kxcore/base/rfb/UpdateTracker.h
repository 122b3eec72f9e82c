#pragma once

#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

namespace rfb {

// Receives what a desktop reports between two framebuffer updates.
class UpdateTracker {
 public:
  virtual ~UpdateTracker() = default;
  // u.copied was copied from u.copied moved back by u.copyDelta; u.changed
  // is not used.
  virtual void addCopied(const UpdateInfo& u) = 0;
  virtual void addChanged(const Region& r) = 0;

 protected:
  UpdateTracker() = default;
};

}  // namespace rfb
