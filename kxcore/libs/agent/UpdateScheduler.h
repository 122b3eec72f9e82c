#pragma once

#include <vector>

#include "plat/Point.h"
#include "plat/Timer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/SimpleUpdateTracker.h"

namespace agent {

class SServer;

// Sits between a desktop and its server: batches bursts of changes
// (UpdateBatchDelay ms), limits the update rate (UpdatePeriod ms) and hands
// the accumulated changes over only while a viewer has asked for an update.
// Event-loop thread only.
class UpdateScheduler : public rfb::UpdateTracker, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    // Just before the accumulated changes are taken (a desktop may capture
    // its screen here).
    virtual void updating() = 0;
    // The desktop is busy with work its own clients wait on (a burst of
    // drawing): the update waits for it to end, at most kMaxHoldMs, so
    // that a pass run on the desktop's thread does not come between.
    virtual bool holdUpdate() { return false; }
    // A desktop whose clients draw a large change in several pieces (an X
    // client's put in bands) may arrive idle between two of them: a held
    // update waits until no change came for this long, so that one burst
    // goes as one update. 0: the hold ends as soon as holdUpdate does.
    virtual int quietMs() { return 0; }
    // The changes taken for an update, which the desktop may hand to the
    // server to be compared off its thread (agent::SServer::addUpdateAsync);
    // false: the update goes as addUpdate.
    virtual bool addUpdateAsync(const rfb::UpdateInfo& info) {
      (void)info;
      return false;
    }
    virtual ~Callback() = default;
  };

  static constexpr int kMaxHoldMs = 25;

  // callback: may be null; not owned; outlives the scheduler.
  explicit UpdateScheduler(Callback* callback = nullptr);
  ~UpdateScheduler() override;

  // Record a change; call scheduleUpdate after each. Changed rectangles are
  // collected and united in bulk before copies and updates, which keeps a
  // burst of small changes cheap.
  void addChanged(const rfb::Region& r) override;
  void addChanged(const rfb::Rect& r);
  void addCopied(const rfb::UpdateInfo& u) override;
  void addCopied(const rfb::Region& dest, const plat::Point& delta);

  // Unites the collected rectangles into the tracker's changed region.
  void flushChanged();
  // The tracker's getUpdateInfo, with the collected rectangles.
  rfb::UpdateInfo getUpdateInfo(const rfb::Region& clip);
  // Forgets everything recorded; all of r counts as changed.
  void resetTo(const rfb::Rect& r);
  // Takes what changed since the last update, when nothing was copied;
  // the update still goes when due, with what comes meanwhile.
  bool takeChanges(rfb::UpdateInfo* out);
  // Gives changes taken back, before what came since.
  void putBack(rfb::UpdateInfo&& info);
  // Nothing changed or copied since the last update.
  bool isEmpty() const;
  // A copy waits to be handed over with the next update.
  bool holdsCopy() const { return tracker_.hasCopy(); }
  // What is tracked, the collected rectangles included.
  const rfb::Region& copied();
  plat::Point copyDelta();
  const rfb::Region& changed();

  // Arms the batch timer unless it already runs.
  void scheduleUpdate();
  // The desktop's busy spell is over (called where the desktop can tell,
  // such as just before its thread sleeps): an update held for it goes at
  // the next run of the timers rather than at the next look, which would
  // leave the change waiting idle for up to a millisecond.
  void holdEnded();
  // Hands the changes to the server now if allowed: no period timer
  // running, a batch has fired, a server is set and it wants an update.
  void tryUpdate();
  // A viewer asked for the changes: tryUpdate, and the ask holds until
  // they are handed over, also when the request behind it was answered
  // meanwhile (a new cursor shape). Else a busy cursor answers every
  // request before the changes may go, and they never do.
  void requestUpdate();

  // server: not owned; set by the desktop in start, cleared in stop.
  void setServer(SServer* server) {
    server_ = server;
    if (!server) asked_ = false;
  }
  SServer* server() const { return server_; }
  bool isPending() const { return pending_; }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  // Whether the update waits for the desktop (Callback::holdUpdate).
  bool held();
  // The desktop busy, or still within its quiet time after a change.
  bool desktopBusy();
  // When the quiet time after the last change ends (plat::TimerClock::mono).
  int64_t quietEnd();

  Callback* callback_;  // not owned; may be null
  plat::Timer periodTimer_;
  plat::Timer batchTimer_;
  plat::Timer holdTimer_;      // runs while an update waits for the desktop
  bool holdSpent_ = false;     // the wait reached its limit
  bool holding_ = false;       // the last look found the desktop busy
  SServer* server_ = nullptr;  // not owned
  bool pending_ = false;
  bool asked_ = false;  // a viewer's ask not yet answered with the changes
  rfb::SimpleUpdateTracker tracker_;
  std::vector<rfb::Rect> collected_;  // changed, not yet united
  int64_t lastChange_ = 0;            // plat::TimerClock::mono of the last change
};

}  // namespace agent
