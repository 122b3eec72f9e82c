#pragma once

// The connections of one server, owned, and what they add up to.

#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plat/Timer.h"
#include "svr/ConnNotifier.h"

namespace rfb {
class Extension;
}

namespace svr {

class SConn;

// Deletes a connection; defined where SConn is known whole.
struct SConnDeleter {
  void operator()(SConn* conn) const;
};
using OwnedSConn = std::unique_ptr<SConn, SConnDeleter>;

// The connections of one server, newest first, and what they add up to.
// Owns them. A connection whose Io finished leaves the list and waits for
// the reaper, a timer of the owner's that deletes it from the event loop
// afterwards, never from inside its own callback. Knows nothing of a
// connection but its address. Event-loop thread only.
class ConnRegistry {
 public:
  // reaper: the owner's; fires on the next pass of the loop after a
  // connection finished.
  explicit ConnRegistry(plat::Timer::Callback* reaper) : reaper_(reaper) {}
  ConnRegistry(const ConnRegistry&) = delete;
  ConnRegistry& operator=(const ConnRegistry&) = delete;

  SConn& add(OwnedSConn conn) {
    live_.push_front(std::move(conn));
    where_[live_.front().get()] = live_.begin();
    return *live_.front();
  }
  // conn leaves the list now; the reaper deletes it. Found by address, not
  // by a walk: a flood of connections ends as many as it opens.
  void finished(const SConn* conn) {
    auto found = where_.find(conn);
    if (found == where_.end()) return;
    finished_.push_back(std::move(*found->second));
    live_.erase(found->second);
    where_.erase(found);
    if (!reaper_.isRunning()) reaper_.start(0);
  }
  // The connections the reaper is to delete.
  std::vector<OwnedSConn> takeFinished() {
    std::vector<OwnedSConn> out;
    out.swap(finished_);
    return out;
  }
  // The newest live connection, out of the list; null when none is left.
  OwnedSConn takeFront() {
    if (live_.empty()) return nullptr;
    OwnedSConn conn = std::move(live_.front());
    live_.pop_front();
    where_.erase(conn.get());
    return conn;
  }
  bool isReaper(const plat::Timer* timer) const { return timer == &reaper_; }

  // The live connections, copied: one that closes during a walk does not
  // break it.
  std::vector<SConn*> snapshot() const {
    std::vector<SConn*> out;
    out.reserve(live_.size());
    for (const auto& c : live_)
      out.push_back(c.get());
    return out;
  }
  // Live and finished connections not yet deleted.
  size_t size() const { return live_.size() + finished_.size(); }

  // The connections that authenticated and are not yet retired: what
  // counts viewers, or asks whether one wants an update, walks these alone,
  // not every connection still in its handshake.
  void authenticatedNow(SConn* conn) { admitted_.insert(conn); }
  void retired(SConn* conn) { admitted_.erase(conn); }
  const std::unordered_set<SConn*>& admitted() const { return admitted_; }
  // The same, copied: one that closes during a walk does not break it.
  std::vector<SConn*> admittedSnapshot() const {
    return std::vector<SConn*>(admitted_.begin(), admitted_.end());
  }

  // Observers and extensions of every connection: not owned.
  std::vector<ConnNotifier::Callback*> observers;
  std::vector<rfb::Extension*> extensions;
  // Attempts that reached the security phase, and those that authenticated,
  // since the server started.
  int securityStarted = 0;
  int authenticated = 0;

 private:
  std::list<OwnedSConn> live_;
  std::unordered_map<const SConn*, std::list<OwnedSConn>::iterator> where_;
  std::vector<OwnedSConn> finished_;
  std::unordered_set<SConn*> admitted_;  // not owned: each is in live_ or finished_
  plat::Timer reaper_;
};

}  // namespace svr
