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
  changed.assignUnion(r);
}

void SimpleUpdateTracker::addCopied(const UpdateInfo& u) {
  const Region& dest = u.copied;
  const plat::Point& delta = u.copyDelta;
  if (dest.isEmpty()) return;
  if (!pendingCopied.isEmpty() && delta == pendingDelta) {
    // Same delta and the new source was not written by the pending copy:
    // one copy covers both.
    if (moved(dest, negated(delta)).intersect(pendingCopied).isEmpty()) {
      pendingCopied.assignUnion(dest);
      return;
    }
  }
  mergeCopied();
  pendingCopied = dest;
  pendingDelta = delta;
}

void SimpleUpdateTracker::carryChangesAlong(const Region& source, const plat::Point& delta) {
  Region carried = source.intersect(changed);
  if (carried.isEmpty()) return;
  carried.translate(delta.x, delta.y);
  changed.assignUnion(carried);
}

void SimpleUpdateTracker::mergeCopied() {
  if (pendingCopied.isEmpty()) return;
  const Region& pending = pendingCopied;
  Region source = moved(pending, negated(pendingDelta));
  Region chained = source.intersect(copied);
  if (!chained.isEmpty()) {
    carryChangesAlong(chained, pendingDelta);
    chained.translate(pendingDelta.x, pendingDelta.y);
    changed.assignUnion(pending.unite(copied).subtract(chained));
    copied = std::move(chained);
    copyDelta = plat::Point(copyDelta.x + pendingDelta.x, copyDelta.y + pendingDelta.y);
  } else if (pending.extents().area() < copied.extents().area()) {
    changed.assignUnion(pending);
  } else {
    carryChangesAlong(source, pendingDelta);
    changed.assignUnion(copied);
    copied = pending;
    copyDelta = pendingDelta;
  }
  pendingCopied.clear();
  pendingDelta = plat::Point();
}

UpdateInfo SimpleUpdateTracker::getUpdateInfo(const Region& clip) {
  mergeCopied();
  UpdateInfo u;
  u.copied = copied;
  u.copyDelta = copyDelta;
  u.changed = changed;

  changed.assignUnion(copied);
  changed.assignSubtract(clip);
  copied.clear();
  copyDelta = plat::Point();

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

}  // namespace rfb
