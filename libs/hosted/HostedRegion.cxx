#include "hosted/HostedRegion.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "hosted/Bed.h"
#include "hosted/BootstrapConfig.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedException.h"
#include "hosted/VendorConfig.h"
#include "io/EndpointUri.h"
#include "os/PersistentStore.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedRegion");

plat::StringParameter regionOverride("_HostedRegion",
                                     "Set the region and skip pinging region services.", "");
plat::StringParameter regionServers("_HostedRegionServers",
                                    "Comma-separated list of servers to ping for Region detection, "
                                    "or empty to use the Bootstrap servers",
                                    "");
plat::IntParameter refreshInterval(
    "_HostedRegionRefreshIntervalSecs",
    "The interval (in seconds) between region searches, or 0 to disable region searches", 86400,
    false, nullptr, 0, INT_MAX);

constexpr const char* kNameKey = "any/name";
constexpr const char* kRefreshTimeKey = "any/last-refresh-time";

// Pieces of text between separators, empty ones included.
std::vector<std::string> split(const char* text, char separator) {
  std::vector<std::string> pieces;
  const char* start = text;
  for (const char* p = text;; p++) {
    if (*p == separator || *p == '\0') {
      pieces.emplace_back(start, size_t(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return pieces;
}

}  // namespace

HostedRegion::HostedRegion(const plat::SharedPtr<HostedConfig>& config,
                           const plat::SharedPtr<HostedClients>& clients)
    : config_(config),
      clients_(clients),
      windowTimer_(this),
      retryTimer_(this),
      searchTimer_(this),
      maxBackoffSecs_(config->vendorConfig()->bootstrapConfig().maxBackoffSecs) {
  plat::String fixed = regionOverride.getValueStr();
  if (fixed.get() && *fixed.get()) {
    name_ = fixed;
    vlog.status("Set region override: %s", name_.get());
    return;
  }
  loadCache();
  scheduleSearch();
}

HostedRegion::~HostedRegion() {
  windowTimer_.stop();
  retryTimer_.stop();
  searchTimer_.stop();
  dropPings();
}

int64_t HostedRegion::nextSearchTime() const {
  return searchTimer_.isArmed() ? searchTimer_.getTarget() : 0;
}

int HostedRegion::retryDelayMs() const {
  return retryTimer_.isRunning() ? retryTimer_.getInterval() : 0;
}

void HostedRegion::setRegion(const char* name, int64_t time) {
  if (!name != !name_.get() || (name && strcmp(name, name_.get()) != 0)) name_ = plat::String(name);
  lastRefresh_ = time;
  if (name_.get())
    vlog.status("Using region %s", name_.get());
  else
    vlog.status("Using default region");
}

void HostedRegion::loadCache() {
  os::PersistentStore* store = config_->store();
  if (!store) return;
  plat::MBuf<unsigned char> stored;
  if (!store->get(kRegionCacheKey, stored)) return;
  try {
    BedDecoder decoder(stored.data(), stored.length());
    BedPtr cached = decodeBedBody(decoder, nullptr, true);
    const BedMap& map = cached->asMap();
    plat::String name(map.get(kNameKey).asString().value());
    int64_t time = map.get(kRefreshTimeKey).asTime().value();
    setRegion(name.get(), time);
  } catch (const plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.debug("Failed to load from region cache: %s", full);
  }
}

void HostedRegion::saveCache() {
  os::PersistentStore* store = config_->store();
  if (!store) return;
  try {
    if (!name_.get()) {
      store->remove(kRegionCacheKey);
      return;
    }
    BedMap map;
    map.set(kNameKey, makeBed<BedString>(name_.get()));
    map.set(kRefreshTimeKey, makeBed<BedTime>(lastRefresh_));
    store->set(kRegionCacheKey, encodeBed(map));
  } catch (const plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.debug("Failed to save to region cache: %s", full);
  }
}

void HostedRegion::scheduleSearch() {
  int64_t interval = refreshInterval.getValue();
  if (interval == 0) return;
  if (lastRefresh_ == -1) {
    search();
    return;
  }
  int64_t base = std::min(lastRefresh_, plat::TimerClock::wall());
  int64_t at = base + interval * plat::kTimeSecond;
  plat::DString when;
  plat::formatIsoTimeUtc(when, at, false);
  vlog.debug("Next region search at %s", when.str());
  searchTimer_.start(at);
}

std::vector<plat::String> HostedRegion::pingUrls(const char* serverList,
                                                 const std::vector<plat::String>& bootstrapUris) {
  std::vector<plat::String> urls;
  if (serverList && *serverList) {
    for (const std::string& piece : split(serverList, ','))
      if (piece.rfind("https://", 0) == 0) urls.emplace_back(piece.c_str());
    return urls;
  }
  for (const plat::String& uri : bootstrapUris) {
    io::EndpointUri parsed;
    parsed.parse(uri.get());
    std::vector<std::string> path = split(parsed.path.get() ? parsed.path.get() : "", '/');
    if (path.size() < 2 || path[0] != "bootstrap") continue;
    std::string url = "https://" + std::string(parsed.host.get() ? parsed.host.get() : "") +
                      "/bootstrap/" + path[1] + "/region";
    urls.emplace_back(url.c_str());
  }
  return urls;
}

plat::String HostedRegion::readReply(const void* body, int len, const char* contentType) {
  BedDecoder decoder(body, len);
  BedPtr reply = decodeBedBody(decoder, contentType, true);
  return plat::String(reply->asMap().get(kNameKey).asString().value());
}

int HostedRegion::fastest(const std::vector<Result>& results) {
  int best = -1;
  for (size_t i = 0; i < results.size(); i++)
    if (best < 0 || results[i].ms < results[size_t(best)].ms) best = int(i);
  return best;
}

void HostedRegion::search() {
  vlog.status("Performing closest region search");
  plat::String servers = regionServers.getValueStr();
  std::vector<plat::String> urls =
      pingUrls(servers.get(), config_->vendorConfig()->bootstrapConfig().bootstrapUris);
  if (urls.size() < 2) {
    setRegion(nullptr, plat::TimerClock::wall());
    saveCache();
    scheduleSearch();
    return;
  }
  for (const plat::String& url : urls) {
    vlog.debug("Pinging %s", url.get());
    Ping ping;
    ping.request = std::make_unique<HostedRequest>(*clients_, url.get(), this, *config_, false,
                                                   "GET", nullptr, kBedMediaType);
    ping.started = plat::TimerClock::mono();
    HostedRequest* request = ping.request.get();
    pings_.push_back(std::move(ping));
    request->start();
  }
}

std::vector<HostedRegion::Ping>::iterator HostedRegion::findPing(HostedRequest* request) {
  for (auto i = pings_.begin(); i != pings_.end(); ++i)
    if (i->request.get() == request) return i;
  return pings_.end();
}

void HostedRegion::requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                                    const char* contentType) {
  if (pings_.empty()) {
    evaluate();
    return;
  }
  auto ping = findPing(request);
  if (ping != pings_.end()) {
    int64_t ms = (plat::TimerClock::mono() - ping->started) / 10000;
    int32_t t = int32_t(std::min<int64_t>(std::max<int64_t>(ms, 0), INT32_MAX));
    try {
      plat::String name = readReply(body->data(), body->length(), contentType);
      vlog.debug("Ping for %s is %dms (via %s)", name.get(), int(t), request->uri());
      results_.push_back({std::move(name), t});
    } catch (const plat::Exception& e) {
      vlog.error("Region server returned invalid data: %s", e.message());
    }
    // Deletes the request, which allows it inside its own callback.
    pings_.erase(ping);
    if (pings_.empty()) {
      evaluate();
      return;
    }
  }
  if (!windowTimer_.isRunning()) windowTimer_.start(kWindowMs);
}

void HostedRegion::requestFailed(HostedRequest* request, const plat::Exception& error) {
  HostedException failure(kServiceBootstrap, error, nullptr);
  vlog.debug("Region server unavailable: %s", failure.message());
  if (!pings_.empty()) {
    auto ping = findPing(request);
    if (ping == pings_.end()) return;
    pings_.erase(ping);
    if (!pings_.empty()) return;
  }
  evaluate();
}

void HostedRegion::absoluteTimerFired(plat::AbsoluteTimer*) {
  search();
}

bool HostedRegion::handleTimeout(plat::Timer* timer) {
  if (timer == &windowTimer_)
    evaluate();
  else if (timer == &retryTimer_)
    search();
  return false;
}

void HostedRegion::dropPings() {
  // Taken out first: deleting a request must not find it still listed.
  std::vector<Ping> pings;
  pings.swap(pings_);
  pings.clear();
}

void HostedRegion::evaluate() {
  int best = fastest(results_);
  if (best < 0) {
    dropPings();
    results_.clear();
    windowTimer_.stop();
    uint32_t d = backoff_.next(uint32_t(std::max<int32_t>(maxBackoffSecs_, 0)));
    int ms = d > uint32_t(INT_MAX / 1000) ? INT_MAX : int(d * 1000);
    retryTimer_.start(ms);
    vlog.status("Region search failed, retrying in %d seconds...",
                retryTimer_.getInterval() / 1000);
    return;
  }
  plat::String name = std::move(results_[size_t(best)].name);
  setRegion(name.get(), plat::TimerClock::wall());
  saveCache();
  dropPings();
  results_.clear();
  windowTimer_.stop();
  backoff_.scheduleReset();
  scheduleSearch();
}

}  // namespace hosted
