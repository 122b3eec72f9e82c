#pragma once

#include "plat/Point.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"
#include "rfb/UpdateTracker.h"

namespace rfb {

// Accumulates changed and copied areas into at most one copy (a region and
// one delta) plus a changed region. Successive copies are composed when
// they chain; otherwise the less valuable one becomes changed pixels.
class SimpleUpdateTracker : public UpdateTracker {
 public:
  SimpleUpdateTracker() = default;

  void addCopied(const UpdateInfo& u) override;
  void addChanged(const Region& r) override;

  // Folds the pending copy into the accumulated copy and changed; an owner
  // that takes the members over directly calls this first.
  void mergeCopied();
  // What to send within clip; the rest stays tracked.
  UpdateInfo getUpdateInfo(const Region& clip);

  // Pixel p of copied comes from p - copyDelta of the frame the viewer has.
  Region copied;
  plat::Point copyDelta;
  Region changed;
  // The most recent copy, not yet merged.
  Region pendingCopied;
  plat::Point pendingDelta;

 private:
  // Changed pixels inside the source of a copy are changed at its
  // destination too: changed |= (source & changed) moved by delta.
  void carryChangesAlong(const Region& source, const plat::Point& delta);
};

}  // namespace rfb
