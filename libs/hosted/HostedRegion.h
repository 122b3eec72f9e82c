#pragma once

// The region of the hosted services closest to this server, whose name goes
// into its relay and TURN offers. Found by pinging one region endpoint per
// bootstrap server (or those of _HostedRegionServers) and taking the one
// that answers fastest; remembered in the configuration's persistent store
// as "RegionCache.bed", searched again every
// _HostedRegionRefreshIntervalSecs, retried with back-off after a failed
// search, and fixed instead by _HostedRegion.
//
// Event-loop thread only. Ping times and the 1000 ms window run on
// plat::TimerClock::mono(), the region's time and the search schedule on
// plat::TimerClock::wall(), so tests move both without waiting.

#include <stdint.h>

#include <memory>
#include <vector>

#include "hosted/HostedBackoff.h"
#include "hosted/HostedRequest.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "plat/svc/AbsoluteTimer.h"

namespace hosted {

class HostedConfig;

inline constexpr const char* kRegionCacheKey = "RegionCache.bed";

class HostedRegion : public HostedRequestCallback,
                     private plat::AbsoluteTimer::Callback,
                     private plat::Timer::Callback {
 public:
  // One reply of a search.
  struct Result {
    plat::String name;
    int32_t ms;
  };

  static constexpr int kWindowMs = 1000;

  // Loads the cache and searches now or schedules the next search, unless
  // _HostedRegion fixes the name. Never raises.
  HostedRegion(const plat::SharedPtr<HostedConfig>& config,
               const plat::SharedPtr<HostedClients>& clients);
  // Cancels the pings in flight.
  ~HostedRegion() override;
  HostedRegion(const HostedRegion&) = delete;
  HostedRegion& operator=(const HostedRegion&) = delete;

  // The chosen region; null for the default region.
  const char* name() const { return name_.get(); }
  // plat::TimerClock::wall() units; -1 when never chosen.
  int64_t lastRefreshTime() const { return lastRefresh_; }
  // The search timer's target; 0 when none is armed.
  int64_t nextSearchTime() const;
  bool isSearching() const { return !pings_.empty(); }
  // The retry timer's delay in ms while a failed search waits; else 0.
  int retryDelayMs() const;

  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

  // The ping URLs of a search: the https pieces of serverList when it is
  // not empty, else one per bootstrap URI whose path starts "bootstrap/V".
  static std::vector<plat::String> pingUrls(const char* serverList,
                                            const std::vector<plat::String>& bootstrapUris);
  // The region name of a ping reply: a BED map (by contentType) holding
  // the text "any/name". Raises plat::Exception otherwise.
  static plat::String readReply(const void* body, int len, const char* contentType);
  // The index of the fastest result, the earliest of equal ones; -1 for
  // none.
  static int fastest(const std::vector<Result>& results);

 private:
  struct Ping {
    std::unique_ptr<HostedRequest> request;
    int64_t started;  // plat::TimerClock::mono()
  };

  void absoluteTimerFired(plat::AbsoluteTimer* timer) override;
  bool handleTimeout(plat::Timer* timer) override;

  void setRegion(const char* name, int64_t time);
  void loadCache();
  void saveCache();
  void scheduleSearch();
  void search();
  void evaluate();
  void dropPings();
  std::vector<Ping>::iterator findPing(HostedRequest* request);

  plat::SharedPtr<HostedConfig> config_;
  plat::SharedPtr<HostedClients> clients_;
  HostedBackoff backoff_;
  std::vector<Ping> pings_;
  std::vector<Result> results_;
  plat::Timer windowTimer_;
  plat::Timer retryTimer_;
  plat::AbsoluteTimer searchTimer_;
  plat::String name_;
  int64_t lastRefresh_ = -1;
  int32_t maxBackoffSecs_ = 0;
};

}  // namespace hosted
