/*
 * Passes one token between two threads under a mutex; only X's take() blocks, and a refused
 * tryTake() is answered by X's next release().
 */
#include "xzel/handoff/FrameToken.h"

#include <utility>

namespace xzel {

FrameToken::FrameToken(std::function<void()> granted) : granted_(std::move(granted)) {}

void FrameToken::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  free_.wait(lock, [this] { return holder_ != Holder::kCore; });
  holder_ = Holder::kX;
}

void FrameToken::release() {
  bool handOver = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without this, a repeated release by X would free the frame while the core reads it.
    if (holder_ != Holder::kX) return;
    // Straight to a core that asked: else X's next turn, drawing at once,
    // could take it again before the core looks, turn after turn.
    handOver = std::exchange(coreAsked_, false);
    holder_ = handOver ? Holder::kCore : Holder::kNobody;
  }
  // Runs after the mutex is unlocked, so the callback can call back into the token without
  // deadlock.
  if (handOver && granted_) granted_();
}

bool FrameToken::coreAsked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return coreAsked_;
}

bool FrameToken::tryTake() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holder_ == Holder::kX) {
    coreAsked_ = true;
    return false;
  }
  // Also reached when the core already holds it; holds are not counted, so one releaseByCore()
  // ends them.
  holder_ = Holder::kCore;
  return true;
}

bool FrameToken::tryTakeUnasked() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holder_ == Holder::kX) return false;
  holder_ = Holder::kCore;
  return true;
}

void FrameToken::releaseByCore() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ != Holder::kCore) return;
    holder_ = Holder::kNobody;
  }
  free_.notify_all();
}

bool FrameToken::coreHolds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return holder_ == Holder::kCore;
}

}  // namespace xzel
