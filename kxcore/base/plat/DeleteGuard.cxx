#include "plat/DeleteGuard.h"

namespace plat {

DeleteGuard::Watch::Watch(DeleteGuard& guard)
    : guard_(guard.deleted_ ? nullptr : &guard), outer_(guard.innermost_) {
  if (guard_) guard_->innermost_ = this;
}

DeleteGuard::Watch::~Watch() {
  // Watches live on the stack, so the innermost one always ends first.
  if (guard_) guard_->innermost_ = outer_;
}

void DeleteGuard::markDeleted() {
  if (deleted_) return;
  deleted_ = true;
  // innermost_ stays: the calls are still on the stack while the owner's
  // destructor runs, and watched() keeps saying so.
  for (Watch* w = innermost_; w; w = w->outer_)
    w->guard_ = nullptr;
}

}  // namespace plat
