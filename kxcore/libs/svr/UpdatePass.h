#pragma once

#include <list>
#include <unordered_map>

#include "svr/UpdateSender.h"

namespace svr {

class CursorState;
class SharedDesktop;
class SharedEncodes;

// The update scheduler of one server's viewers: the pass in which the
// desktop's changes are compared once, handed to every viewing sender and
// the cursor drawn, after which every sender with an update due writes.
// It runs when the desktop's changes arrive, when the cursor moved, when a
// shared encoding ended and, at once, when a sender wants an update: a
// viewer's own event sees the desktop's latest changes. Event-loop thread
// only.
class UpdatePass : public SenderScheduler {
 public:
  // Not owned; they outlive this.
  UpdatePass(SharedDesktop& desktop, CursorState& cursor, SharedEncodes& shared)
      : desktop_(desktop), cursor_(cursor), shared_(shared) {}
  UpdatePass(const UpdatePass&) = delete;
  UpdatePass& operator=(const UpdatePass&) = delete;

  // SenderScheduler: the newest sender first.
  void join(UpdateSender& sender) override {
    senders_.push_front(&sender);
    where_[&sender] = senders_.begin();
  }
  // Found by address: a flood of connections leaves as many as it joins.
  void leave(UpdateSender& sender) override {
    auto found = where_.find(&sender);
    if (found == where_.end()) return;
    senders_.erase(found->second);
    where_.erase(found);
  }
  void updateWanted(UpdateSender& sender) override { run(&sender); }

  // wanting: the one sender whose event asks for the pass; null when
  // something about them all changed.
  void run(UpdateSender* wanting = nullptr);

 private:
  SharedDesktop& desktop_;
  CursorState& cursor_;
  SharedEncodes& shared_;
  std::list<UpdateSender*> senders_;  // not owned
  std::unordered_map<const UpdateSender*, std::list<UpdateSender*>::iterator> where_;
};

}  // namespace svr
