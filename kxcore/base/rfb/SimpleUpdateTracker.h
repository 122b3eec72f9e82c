#pragma once

#include "plat/Point.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"
#include "rfb/UpdateTracker.h"

namespace rfb {

// Accumulates changed and copied areas into at most one copy (a region and
// one delta) plus a changed region. Successive copies are composed when
// they chain; otherwise the less valuable one becomes changed pixels.
//
// The most recent copy is held apart until something needs the accumulated
// areas; every operation here that reads or hands them out merges it first.
class SimpleUpdateTracker : public UpdateTracker {
 public:
  SimpleUpdateTracker() = default;

  void addCopied(const UpdateInfo& u) override;
  void addChanged(const Region& r) override;
  // The same as addChanged of their union, without building it first.
  void addChangedRects(int count, const Rect* rects);

  // Folds the pending copy into the accumulated copy and changed.
  void mergeCopied();
  // What to send within clip; the rest stays tracked.
  UpdateInfo getUpdateInfo(const Region& clip);
  // Everything tracked; the tracker is left empty.
  UpdateInfo takeUpdate();
  // An update taken but not delivered. Onto an empty tracker it comes back
  // as it was; otherwise whether its copy still holds cannot be told, so
  // all of it, and the copy tracked meanwhile, count as changed.
  void putBack(UpdateInfo&& u);

  // Forgets everything; all of r counts as changed.
  void resetTo(const Rect& r);
  void clear();
  // Forgets what lies outside area; a copy whose source or destination
  // leaves it becomes changed pixels.
  void clipTo(const Region& area);

  // The accumulated areas, the pending copy merged first (a later copy can
  // then no longer join it). Pixel p of copied comes from p - copyDelta of
  // the frame the viewer has.
  const Region& copied();
  plat::Point copyDelta();
  const Region& changed();
  // The most recent copy, not yet merged.
  const Region& pendingCopied() const { return pendingCopied_; }
  // Nothing changed or copied.
  bool isEmpty() const;
  // Something changed or copied lies in r; merges nothing.
  bool touches(const Region& r) const;
  // A copy is tracked, merged or still pending.
  bool hasCopy() const { return !copied_.isEmpty() || !pendingCopied_.isEmpty(); }

 private:
  // Changed pixels inside the source of a copy are changed at its
  // destination too: changed |= (source & changed) moved by delta.
  void carryChangesAlong(const Region& source, const plat::Point& delta);

  Region copied_;
  plat::Point copyDelta_;
  Region changed_;
  Region pendingCopied_;
  plat::Point pendingDelta_;
};

}  // namespace rfb
