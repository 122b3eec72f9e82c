#pragma once

// Protection against password guessing: per connecting host, the attempts
// in progress and the failed ones. Once the failures reach
// BlacklistThreshold the host is refused for BlacklistTimeout seconds, a
// period that doubles, up to a bound, each time the one attempt let in
// after a block fails as well; a successful authentication starts it
// afresh. Attempts in progress never refuse anybody: they take the slots
// left below the threshold (one after a block), and an attempt that finds
// none free waits for an earlier one to end, so that guesses in parallel
// cannot outrun the count of failures. All loopback addresses count as one
// host and IPv6 hosts are grouped by their /64 prefix.
//
// A host that has no attempt in progress and stays away long enough after
// its block has ended is forgotten, and the table is bounded, so hosts that
// fail and never come back do not accumulate. Used on its owner's thread
// only.

#include <stdint.h>

#include <map>
#include <string>

#include "plat/String.h"

namespace plat {
class IntParameter;
class LogSrc;
}  // namespace plat

namespace io {

class Blacklist {
 public:
  struct Entry {
    plat::String host;         // the text of the connection that created the entry
    bool rejected = false;     // the last checkAttempt refused the host (log texts only)
    int ready = 0;             // attempts in progress
    int failures = 0;          // failed attempts counted
    int64_t blockedUntil = 0;  // monotonic time (100 ns) until which the host is refused
    int64_t timeout = 0;       // length of the next block period (100 ns)
    int64_t lastSeen = 0;      // monotonic time of the latest attempt or its end
  };

  // An idle entry is forgotten this long after its block ended (or its last
  // attempt), or after its next block period when that is longer.
  static constexpr int64_t kForgetAfter = 3600LL * 10000000;
  static constexpr size_t kDefaultMaxEntries = 8192;
  // The doubling stops here (or at BlacklistTimeout when that is longer):
  // a guesser who waits out every block still meets day-long blocks, and
  // the period never grows towards an overflow.
  static constexpr int64_t kMaxBlockPeriod = 24LL * 3600 * 10000000;

  // log: not owned; outlives the blacklist. maxEntries bounds the hosts kept
  // while no attempt of theirs is in progress.
  explicit Blacklist(plat::LogSrc& log, size_t maxEntries = kDefaultMaxEntries);

  // True: the attempt may not run now (the host is blocked, or all its
  // slots are taken: see refuses). False: the attempt is registered and must
  // be ended by exactly one attemptEnded or attemptFailed.
  bool checkAttempt(const char* host);
  // True: the host is blocked now, refuse its new connection. Registers
  // nothing: a connection counts only from checkAttempt, once it starts to
  // authenticate.
  bool refuses(const char* host);
  // The attempt ended without failing.
  void attemptEnded(const char* host);
  // The attempt failed authentication.
  void attemptFailed(const char* host);
  // Forgets the host's failures, its block and the doubling of its period
  // after a successful authentication.
  void clear(const char* host);
  // Whether the host has an entry and is over the threshold (the time is not
  // looked at).
  bool isBlacklisted(const char* host) const;
  // Whole seconds (rounded up) until the host's block ends; 0 when it is
  // not blocked now.
  long long blockRemaining(const char* host) const;

  // Byte-wise order of the normalised texts: "127.*" for every loopback
  // text, the /64 prefix for a bracketed IPv6 address.
  static bool keyLess(const char* a, const char* b);
  static std::string normalise(const char* host);

  size_t size() const { return blm.size(); }
  // Null when the host has no entry.
  const Entry* find(const char* host) const;

  static plat::IntParameter& thresholdParameter();
  static plat::IntParameter& timeoutParameter();

 private:
  using Map = std::map<std::string, Entry>;  // keyed by the normalised host text

  // BlacklistTimeout in 100-ns units.
  static int64_t firstPeriod();
  bool overThreshold(const Entry& e) const;
  // Attempts the host may have in progress at once.
  int slots(const Entry& e) const;
  // Blocks the host for its period from now and doubles the next one.
  void startBlock(Entry& e, int64_t now);
  // Refuses when the host is over the threshold within its block.
  bool refusing(Entry& e, const char* host, int64_t now);
  Map::iterator findOrCreate(const char* host, int64_t now);
  // Drops idle entries that are due to be forgotten.
  void expire(int64_t now);
  bool forgettable(const Entry& e, int64_t now) const;

  Map blm;
  plat::LogSrc& log_;  // not owned
  size_t maxEntries_;
  int64_t lastExpiry_ = 0;
};

}  // namespace io
