#pragma once

namespace plat {

// For an object whose callbacks may destroy it. The object holds a guard;
// a method takes a Watch on the stack before it calls out and asks it
// afterwards whether the object is gone, before it touches a member.
// Watches nest: the destruction marks every one still open. One thread
// only, like the event loop the callbacks come from; no allocation.
class DeleteGuard {
 public:
  class Watch {
   public:
    explicit Watch(DeleteGuard& guard);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether the guarded object went while this watch was open.
    bool deleted() const { return guard_ == nullptr; }

   private:
    friend class DeleteGuard;
    DeleteGuard* guard_;  // null once the object went
    Watch* outer_;        // the watch that was innermost before this one
  };

  DeleteGuard() = default;
  ~DeleteGuard() { markDeleted(); }
  DeleteGuard(const DeleteGuard&) = delete;
  DeleteGuard& operator=(const DeleteGuard&) = delete;

  // Marks every open watch, and every later one, as deleted. A destructor
  // that calls out before its members go calls this first, so that what it
  // calls sees the object as gone already.
  void markDeleted();
  // Whether a watch is open: some call of the owner is on the stack. Still
  // true in a destructor that runs inside such a call.
  bool watched() const { return innermost_ != nullptr; }

 private:
  Watch* innermost_ = nullptr;
  bool deleted_ = false;
};

}  // namespace plat
