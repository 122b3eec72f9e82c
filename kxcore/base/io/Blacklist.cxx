#include "io/Blacklist.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "io/IpInfo.h"
#include "io/ioMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/TimerClock.h"

namespace io {

namespace {

const int kIoMessages = registerMessages();

plat::IntParameter blacklistThreshold("BlacklistThreshold",
                                      plat::LocKey("io_param_blacklist_threshold"), 5, false,
                                      nullptr, 0, 2147483647);
plat::IntParameter blacklistTimeout("BlacklistTimeout", plat::LocKey("io_param_blacklist_timeout"),
                                    10, false, nullptr, 1, 2147483647);
plat::ThreadSafeParamGetter<int> thresholdGetter(blacklistThreshold);
plat::ThreadSafeParamGetter<int> timeoutGetter(blacklistTimeout);

constexpr int64_t kSecond = 10000000;
// How often a sweep for forgettable entries runs while the table is not full.
constexpr int64_t kSweepInterval = 60 * kSecond;

long long seconds(int64_t t) {
  return static_cast<long long>(t / kSecond);
}

}  // namespace

plat::IntParameter& Blacklist::thresholdParameter() {
  return blacklistThreshold;
}

plat::IntParameter& Blacklist::timeoutParameter() {
  return blacklistTimeout;
}

Blacklist::Blacklist(plat::LogSrc& log, size_t maxEntries)
    : log_(log), maxEntries_(maxEntries ? maxEntries : 1) {
  (void)kIoMessages;
}

std::string Blacklist::normalise(const char* hostIn) {
  std::string host = hostIn ? hostIn : "";
  if (host.compare(0, 4, "127.") == 0 || host == "[::1]") return "127.*";
  if (!host.empty() && host[0] == '[') {
    try {
      IpInfo info(host.c_str(), 0);
      std::span<const unsigned char> bytes = info.getBinAddr();
      if (bytes.size() == 16) {
        plat::MBuf<unsigned char> prefix(bytes.data(), 16);
        memset(prefix.data() + 8, 0, 8);
        return IpInfo(prefix, 0).getHostStr();
      }
    } catch (const plat::Exception&) {
      // Not a numeric address: the text stands for itself.
    }
  }
  return host;
}

bool Blacklist::keyLess(const char* a, const char* b) {
  return strcmp(normalise(a).c_str(), normalise(b).c_str()) < 0;
}

const Blacklist::Entry* Blacklist::find(const char* host) const {
  auto i = blm.find(normalise(host));
  return i == blm.end() ? nullptr : &i->second;
}

bool Blacklist::overThreshold(const Entry& e) const {
  int threshold = thresholdGetter.get();
  return threshold != 0 && e.failures >= threshold;
}

int Blacklist::slots(const Entry& e) const {
  int threshold = thresholdGetter.get();
  if (threshold == 0) return std::numeric_limits<int>::max();
  return e.failures < threshold ? threshold - e.failures : 1;
}

bool Blacklist::forgettable(const Entry& e, int64_t now) const {
  if (e.ready > 0 || now < e.blockedUntil) return false;
  int64_t quietSince = std::max(e.blockedUntil, e.lastSeen);
  return now - quietSince >= std::max(e.timeout, kForgetAfter);
}

void Blacklist::expire(int64_t now) {
  lastExpiry_ = now;
  for (auto i = blm.begin(); i != blm.end();) {
    if (forgettable(i->second, now))
      i = blm.erase(i);
    else
      ++i;
  }
}

Blacklist::Map::iterator Blacklist::findOrCreate(const char* host, int64_t now) {
  std::string key = normalise(host);
  auto i = blm.find(key);
  if (i != blm.end()) return i;

  if (blm.size() >= maxEntries_ || now - lastExpiry_ >= kSweepInterval) expire(now);
  if (blm.size() >= maxEntries_) {
    // Still full: give up the idle host that has been quiet the longest.
    // Hosts with attempts in progress stay, since their attempts must end.
    auto oldest = blm.end();
    for (auto j = blm.begin(); j != blm.end(); ++j) {
      if (j->second.ready == 0 &&
          (oldest == blm.end() || j->second.lastSeen < oldest->second.lastSeen))
        oldest = j;
    }
    if (oldest != blm.end()) blm.erase(oldest);
  }

  Entry e;
  e.host = plat::String(host ? host : "");
  e.timeout = firstPeriod();
  e.lastSeen = now;
  return blm.emplace(std::move(key), std::move(e)).first;
}

int64_t Blacklist::firstPeriod() {
  return static_cast<int64_t>(timeoutGetter.get()) * kSecond;
}

void Blacklist::startBlock(Entry& e, int64_t now) {
  e.blockedUntil = now + e.timeout;
  const int64_t cap = std::max(kMaxBlockPeriod, firstPeriod());
  e.timeout = e.timeout > cap / 2 ? std::max(cap, e.timeout) : e.timeout * 2;
}

bool Blacklist::refusing(Entry& e, const char* host, int64_t now) {
  if (!overThreshold(e) || now >= e.blockedUntil) return false;
  if (e.rejected)
    log_.debug("%s still blacklisted: %llds remaining", host, seconds(e.blockedUntil - now));
  else
    log_.info("rejecting blacklisted connection: %s", host);
  e.rejected = true;
  return true;
}

bool Blacklist::refuses(const char* host) {
  auto i = blm.find(normalise(host));
  return i != blm.end() && refusing(i->second, host, plat::TimerClock::mono());
}

bool Blacklist::checkAttempt(const char* host) {
  int64_t now = plat::TimerClock::mono();
  auto i = findOrCreate(host, now);
  Entry& e = i->second;
  e.lastSeen = now;
  if (refusing(e, host, now)) return true;
  if (e.ready >= slots(e)) {
    log_.debug("attempt from %s waits: %d in progress", host, e.ready);
    return true;
  }
  if (overThreshold(e) && e.rejected) log_.info("blacklist timeout expired for %s", host);
  e.ready++;
  e.rejected = false;
  return false;
}

void Blacklist::attemptEnded(const char* host) {
  auto i = blm.find(normalise(host));
  PLAT_ASSERT_RAISE(i != blm.end());
  PLAT_ASSERT_RAISE(i->second.ready > 0);
  i->second.ready--;
  i->second.lastSeen = plat::TimerClock::mono();
  if (i->second.ready == 0 && i->second.failures == 0) blm.erase(i);
}

void Blacklist::attemptFailed(const char* host) {
  auto i = blm.find(normalise(host));
  PLAT_ASSERT_RAISE(i != blm.end());
  PLAT_ASSERT_RAISE(i->second.ready > 0);
  Entry& e = i->second;
  e.ready--;
  e.failures++;
  e.lastSeen = plat::TimerClock::mono();
  // Reaching the threshold starts the first block, each failure beyond it
  // (the one attempt let in after a block) the next, twice as long.
  int threshold = thresholdGetter.get();
  if (threshold != 0 && e.failures >= threshold) {
    if (e.failures == threshold)
      log_.debug("initialising blacklist timeout for %s to %llds", host, seconds(e.timeout));
    else
      log_.debug("increasing blacklist timeout for %s to %llds", host, seconds(e.timeout));
    startBlock(e, e.lastSeen);
  }
}

void Blacklist::clear(const char* host) {
  auto i = blm.find(normalise(host));
  if (i == blm.end()) return;
  if (overThreshold(i->second)) log_.info("cleared from blacklist: %s", host);
  i->second.failures = 0;
  if (i->second.ready > 0) {
    i->second.blockedUntil = 0;
    // The owner is in: the host's next block starts from the first period
    // again instead of one doubled by every admission before.
    i->second.timeout = firstPeriod();
  } else
    blm.erase(i);
}

bool Blacklist::isBlacklisted(const char* host) const {
  auto i = blm.find(normalise(host));
  return i != blm.end() && overThreshold(i->second);
}

long long Blacklist::blockRemaining(const char* host) const {
  auto i = blm.find(normalise(host));
  if (i == blm.end() || !overThreshold(i->second)) return 0;
  int64_t left = i->second.blockedUntil - plat::TimerClock::mono();
  return left <= 0 ? 0 : seconds(left + kSecond - 1);
}

}  // namespace io
