// A watch tells whether its object went while the watch was open: deleted
// by the callback itself, by a nested call, or not at all.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "plat/DeleteGuard.h"

namespace {

// Calls out through `call` with a watch open, as the guard's users do, and
// records after each return whether it may go on.
struct Caller {
  // Not owned: it outlives the caller, which it may delete.
  const std::function<void(Caller*, int depth)>* call;
  std::vector<bool>* seenDeleted;  // not owned; what each level saw, innermost first
  std::vector<bool>* seenWatched;  // not owned; watched() inside each call
  plat::DeleteGuard guard;

  void run(int depth) {
    std::vector<bool>* deleted = seenDeleted;  // members may be gone after the call
    plat::DeleteGuard::Watch watch(guard);
    seenWatched->push_back(guard.watched());
    (*call)(this, depth);
    deleted->push_back(watch.deleted());
    if (watch.deleted()) return;
    // Still here: touching a member is safe.
    seenWatched->push_back(guard.watched());
  }
};

TEST(DeleteGuard, WatchSeesDeletionDuringTheCallback) {
  struct Case {
    const char* name;
    int depth;        // nested calls of run below the outer one
    int deleteAt;     // the depth whose callback deletes, or -1
    std::vector<bool> deleted;  // what each level saw, innermost first
  };
  const Case cases[] = {
      {"not deleted", 0, -1, {false}},
      {"deleted during the callback", 0, 0, {true}},
      {"nested, not deleted", 2, -1, {false, false, false}},
      {"nested, deleted innermost", 2, 2, {true, true, true}},
      {"nested, deleted in the middle after the inner call returned", 2, 1,
       {false, true, true}},
      {"nested, deleted by the outer call after the inner ones", 2, 0,
       {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> deleted, watched;
    auto owner = std::make_unique<Caller>();
    Caller* raw = owner.get();
    raw->seenDeleted = &deleted;
    raw->seenWatched = &watched;
    const std::function<void(Caller*, int)> call = [&](Caller* self, int depth) {
      // A deeper call first, then maybe the deletion on the way back.
      if (depth < c.depth) self->run(depth + 1);
      if (depth == c.deleteAt && owner) owner.reset();
    };
    raw->call = &call;
    raw->run(0);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(owner == nullptr, c.deleteAt >= 0);
    // Every watch that saw the object alive also saw itself open.
    for (bool w : watched) EXPECT_TRUE(w);
    if (owner) {
      EXPECT_FALSE(owner->guard.watched());
    }
  }
}

TEST(DeleteGuard, MarkedBeforeTheDestructorCallsOut) {
  plat::DeleteGuard guard;
  EXPECT_FALSE(guard.watched());
  plat::DeleteGuard::Watch outer(guard);
  EXPECT_TRUE(guard.watched());
  guard.markDeleted();
  EXPECT_TRUE(outer.deleted());
  // The destructor runs inside the owner's call: that call is still on the stack.
  EXPECT_TRUE(guard.watched());
  // A call made by the destructor's body sees the object gone at once.
  plat::DeleteGuard::Watch later(guard);
  EXPECT_TRUE(later.deleted());
  guard.markDeleted();  // the guard's own destructor marks again: no effect
  EXPECT_TRUE(later.deleted());
}

TEST(DeleteGuard, MarkedWithNoWatchOpen) {
  plat::DeleteGuard guard;
  guard.markDeleted();
  EXPECT_FALSE(guard.watched());
  plat::DeleteGuard::Watch later(guard);
  EXPECT_TRUE(later.deleted());
  EXPECT_FALSE(guard.watched());
}

TEST(DeleteGuard, WatchesEndInOrderAndLeaveTheGuardUnwatched) {
  plat::DeleteGuard guard;
  {
    plat::DeleteGuard::Watch a(guard);
    {
      plat::DeleteGuard::Watch b(guard);
      EXPECT_TRUE(guard.watched());
    }
    EXPECT_TRUE(guard.watched());
    EXPECT_FALSE(a.deleted());
  }
  EXPECT_FALSE(guard.watched());
}

}  // namespace
