#pragma once

// Who may touch a screen's frame buffer: the X server's thread, which
// writes it, or the server core's thread, which reads it (comparisons,
// grabs, frozen copies, inline encodes, the cursor's under-pixels). X takes
// the token before it writes pixels and gives it back at the end of its
// dispatch turn; it waits only while the core holds it, which a pass does
// only while it reads. The core never waits: a take that finds X holding
// the token is remembered, and X's release hands the token over and tells
// the core through `granted`.
//
// Design notes: the holder is X, nobody or the core. X: take() makes it X
// (waiting while it is the core), release() makes it the core when the
// core asked meanwhile, else nobody. Core: tryTake() makes nobody the core
// or marks the ask; release() makes the core nobody and wakes X.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace xzel {

class FrameToken {
 public:
  // granted runs on X's thread, inside release(), when the token went to a
  // core that asked for it: it must only tell the core (post, kick). The
  // token starts with X.
  explicit FrameToken(std::function<void()> granted);
  FrameToken(const FrameToken&) = delete;
  FrameToken& operator=(const FrameToken&) = delete;

  // X's thread.
  void take();
  void release();
  // Whether the core asked for the token since X last let it go.
  bool coreAsked();

  // The core's thread. False while X holds the token: `granted` follows
  // its release, and the token is the core's then.
  bool tryTake();
  // As tryTake, but false without asking while X holds the token.
  bool tryTakeUnasked();
  void releaseByCore();
  bool coreHolds();

 private:
  enum class Holder { kX, kNobody, kCore };
  std::mutex mutex_;
  std::condition_variable free_;
  Holder holder_ = Holder::kX;
  bool coreAsked_ = false;
  std::function<void()> granted_;
};

}  // namespace xzel
