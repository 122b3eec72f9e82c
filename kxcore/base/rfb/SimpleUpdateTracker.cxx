#include "rfb/SimpleUpdateTracker.h"

namespace rfb {

namespace {

Region moved(const Region& r, const plat::Point& d) {
  Region out(r);
  out.translate(d.x, d.y);
  return out;
}

plat::Point negated(const plat::Point& d) {
  return plat::Point(-d.x, -d.y);
}

}  // namespace

void SimpleUpdateTracker::addChanged(const Region& r) {
  if (r.isEmpty()) return;
  // The pending copy happened before this change.
  mergeCopied();
  changed_.assignUnion(r);
}

void SimpleUpdateTracker::addChangedRects(int count, const Rect* rects) {
  if (count <= 0) return;
  mergeCopied();
  changed_.addRects(count, rects);
}

void SimpleUpdateTracker::addCopied(const UpdateInfo& u) {
  const Region& dest = u.copied;
  const plat::Point& delta = u.copyDelta;
  if (dest.isEmpty()) return;
  if (!pendingCopied_.isEmpty() && delta == pendingDelta_) {
    // Same delta and the new source was not written by the pending copy:
    // one copy covers both.
    if (moved(dest, negated(delta)).intersect(pendingCopied_).isEmpty()) {
      pendingCopied_.assignUnion(dest);
      return;
    }
  }
  mergeCopied();
  pendingCopied_ = dest;
  pendingDelta_ = delta;
}

void SimpleUpdateTracker::carryChangesAlong(const Region& source, const plat::Point& delta) {
  Region carried = source.intersect(changed_);
  if (carried.isEmpty()) return;
  carried.translate(delta.x, delta.y);
  changed_.assignUnion(carried);
}

void SimpleUpdateTracker::mergeCopied() {
  if (pendingCopied_.isEmpty()) return;
  const Region& pending = pendingCopied_;
  Region source = moved(pending, negated(pendingDelta_));
  Region chained = source.intersect(copied_);
  if (!chained.isEmpty()) {
    carryChangesAlong(chained, pendingDelta_);
    chained.translate(pendingDelta_.x, pendingDelta_.y);
    changed_.assignUnion(pending.unite(copied_).subtract(chained));
    copied_ = std::move(chained);
    copyDelta_ = plat::Point(copyDelta_.x + pendingDelta_.x, copyDelta_.y + pendingDelta_.y);
  } else if (pending.extents().area() < copied_.extents().area()) {
    changed_.assignUnion(pending);
  } else {
    carryChangesAlong(source, pendingDelta_);
    changed_.assignUnion(copied_);
    copied_ = pending;
    copyDelta_ = pendingDelta_;
  }
  pendingCopied_.clear();
  pendingDelta_ = plat::Point();
}

UpdateInfo SimpleUpdateTracker::getUpdateInfo(const Region& clip) {
  mergeCopied();
  UpdateInfo u;
  u.copied = copied_;
  u.copyDelta = copyDelta_;
  u.changed = changed_;

  changed_.assignUnion(copied_);
  changed_.assignSubtract(clip);
  copied_.clear();
  copyDelta_ = plat::Point();

  u.copied.assignIntersect(clip);
  if (!u.copied.isEmpty()) {
    Region wanted(u.copied);
    // Both destination and source must lie in clip.
    u.copied = moved(moved(u.copied, negated(u.copyDelta)).intersect(clip), u.copyDelta);
    u.changed.assignUnion(wanted.subtract(u.copied));
  }
  if (u.copied.isEmpty()) u.copyDelta = plat::Point();
  u.changed.assignIntersect(clip);
  return u;
}

UpdateInfo SimpleUpdateTracker::takeUpdate() {
  mergeCopied();
  UpdateInfo u;
  u.copied.take(copied_);
  u.copyDelta = copyDelta_;
  copyDelta_ = plat::Point();
  u.changed.take(changed_);
  return u;
}

void SimpleUpdateTracker::putBack(UpdateInfo&& u) {
  if (isEmpty()) {
    copied_.take(u.copied);
    copyDelta_ = u.copyDelta;
    changed_.take(u.changed);
    return;
  }
  mergeCopied();
  changed_.assignUnion(copied_);
  changed_.assignUnion(u.copied);
  changed_.assignUnion(u.changed);
  copied_.clear();
  copyDelta_ = plat::Point();
}

void SimpleUpdateTracker::resetTo(const Rect& r) {
  clear();
  changed_.reset(r);
}

void SimpleUpdateTracker::clear() {
  copied_.clear();
  copyDelta_ = plat::Point();
  changed_.clear();
  pendingCopied_.clear();
  pendingDelta_ = plat::Point();
}

void SimpleUpdateTracker::clipTo(const Region& area) {
  mergeCopied();
  changed_.assignIntersect(area);
  Region inside = copied_.intersect(area);
  Region sourceInside = moved(copied_, negated(copyDelta_)).intersect(area);
  sourceInside.translate(copyDelta_.x, copyDelta_.y);
  Region keep = inside.intersect(sourceInside);
  changed_.assignUnion(copied_.subtract(keep).intersect(area));
  copied_ = std::move(keep);
  if (copied_.isEmpty()) copyDelta_ = plat::Point();
}

const Region& SimpleUpdateTracker::copied() {
  mergeCopied();
  return copied_;
}

plat::Point SimpleUpdateTracker::copyDelta() {
  mergeCopied();
  return copyDelta_;
}

const Region& SimpleUpdateTracker::changed() {
  mergeCopied();
  return changed_;
}

bool SimpleUpdateTracker::isEmpty() const {
  return copied_.isEmpty() && changed_.isEmpty() && pendingCopied_.isEmpty();
}

bool SimpleUpdateTracker::touches(const Region& r) const {
  return !r.intersect(changed_).isEmpty() || !r.intersect(copied_).isEmpty() ||
         !r.intersect(pendingCopied_).isEmpty();
}

}  // namespace rfb
