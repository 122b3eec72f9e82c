/*
 * Finds values for one named bootstrap parameter and hands the callback a single value per
 * refetch. A refetch arms fetchTimer_; when it fires, a waiting value is handed out, or else the
 * next server is asked through the attempt source, and its configuration refills pending_. Both
 * pending_ and bootstrapUris_ are consumed from the back, so whatever is appended last is taken
 * first. used_ remembers the values handed out or marked by the caller, so that later
 * configurations do not offer them again. The random choices are seeded from the host name, which
 * makes them repeatable on one host.
 */
#include "hosted/HostedBootstrapInfo.h"

#include <algorithm>
#include <cstring>

#include "hosted/HostedConfig.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "rdr/PseudoRandomStream.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedBootstrapInfo");
plat::StringParameter infoOverride("_HostedBootstrapInfoOverride", "", "");

constexpr int kDefaultMaxAttempts = 6;

// The bootstrap walk registers "_HostedBootstrapMaxAttempts"; its default
// holds until it does.
int maxAttempts() {
  plat::ConfigParameter* p =
      plat::Configuration::global()->findParam("_HostedBootstrapMaxAttempts");
  int n = p ? p->getValue() : kDefaultMaxAttempts;
  // At least 1, so cutting the server list to this length cannot empty it.
  return n < 1 ? 1 : n;
}

// The exchange shuffle of the last n entries, from a fresh stream of seed.
void shuffleTail(std::vector<std::string>& list, size_t n, uint64_t seed) {
  rdr::PseudoRandomStream random(seed, rdr::PseudoRandomStream::FixedSequences());
  // n must not exceed the list's size, or the unsigned subtraction wraps. With five entries and n
  // = 3, base is 2 and the first two entries stay where they are; with n of 0 or 1 nothing moves.
  size_t base = list.size() - n;
  for (size_t i = 1; i < n; i++) {
    size_t k = rdr::readRandomBelow(random, unsigned(i + 1));
    std::swap(list[base + i], list[base + k]);
  }
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers have to skip them.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find(sep, pos);
    pieces.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return pieces;
    pos = end + 1;
  }
}

// The service kServiceNoError marks that no real failure is known; fail() tests for it.
HostedException generalError() {
  return HostedException(kServiceNoError, "GeneralError", nullptr);
}

}  // namespace

HostedBootstrapInfoCallback::~HostedBootstrapInfoCallback() = default;
BootstrapAttemptSource::Attempt::~Attempt() = default;
BootstrapAttemptSource::~BootstrapAttemptSource() = default;

HostedBootstrapInfo::HostedBootstrapInfo(HostedConfig* config, BootstrapAttemptSource* attempts,
                                         HostedBootstrapInfoCallback* callback,
                                         const char* parameterName, const char* hostName)
    : config_(config),
      attempts_(attempts),
      callback_(callback),
      parameterName_(parameterName),
      seed_(plat::strHash(hostName ? hostName : os::getHostName().str())),
      lastError_(generalError()),
      fetchTimer_(this) {}

HostedBootstrapInfo::~HostedBootstrapInfo() {
  fetchTimer_.stop();
  attempt_.reset();
}

void HostedBootstrapInfo::refetch(const HostedException* error, int delayMs) {
  // Only one step may be under way. A caller asks again after it has received a value or a
  // failure.
  PLAT_ASSERT(!attempt_.get() && !fetchTimer_.isRunning());
  lastError_ = error ? *error : generalError();
  // Built once, on the first call. Servers already taken from the list are not put back by a later
  // refetch.
  if (!listBuilt_) buildList();
  fetchTimer_.start(delayMs);
}

void HostedBootstrapInfo::markUsed(const char* value) {
  // Recorded as well as removed, so that a configuration received later does not bring the value
  // back.
  used_.insert(value);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), std::string(value)),
                 pending_.end());
}

// Each bootstrap server is asked for one variant, the same on every start
// of one host; the cached configuration's URL, while valid, comes first.
void HostedBootstrapInfo::buildList() {
  listBuilt_ = true;
  const BootstrapConfig& builtIn = config_->vendorConfig()->bootstrapConfig();
  maxBackoffSecs_ = builtIn.maxBackoffSecs;

  const char* cached = nullptr;
  const BootstrapCache* cache = config_->bootstrapCache().get();
  if (cache && cache->isValid()) cached = cache->sourceUrl();

  rdr::PseudoRandomStream random(seed_, rdr::PseudoRandomStream::FixedSequences());
  for (const plat::String& uri : builtIn.bootstrapUris) {
    // The server that the cached URL came from is left out here, because that URL is added to the
    // list by itself below.
    if (cached && strncmp(cached, uri.str(), size_t(uri.length())) == 0) continue;
    unsigned variant = rdr::readRandomBelow(random, unsigned(builtIn.configCount));
    bootstrapUris_.push_back(std::string(uri.str()) + "/" + std::to_string(variant));
  }
  shuffleTail(bootstrapUris_, bootstrapUris_.size(), seed_);
  if (cached) bootstrapUris_.push_back(cached);
  // The first entries are those tried last.
  size_t limit = size_t(maxAttempts());
  if (bootstrapUris_.size() > limit) bootstrapUris_.resize(limit);
}

bool HostedBootstrapInfo::handleTimeout(plat::Timer*) {
  // Nothing is waiting and no server is left. The error given to refetch takes precedence; this
  // one is reported only if there was none.
  if (pending_.empty() && bootstrapUris_.empty())
    fail(HostedException(kServiceConfiguration, "ConfigPkg", nullptr));
  else
    nextStep();
  return false;
}

void HostedBootstrapInfo::nextStep() {
  if (!pending_.empty()) {
    handOutNext();
    return;
  }
  // Calling back() on an empty list is undefined, so callers reach this point only with a waiting
  // value or a server left.
  std::string uri = std::move(bootstrapUris_.back());
  bootstrapUris_.pop_back();
  attempt_.reset();
  vlog.debug("Trying %s...", uri.c_str());
  attempt_ = attempts_->begin(uri.c_str(), this);
}

// The callback may destroy this object: nothing is touched after it.
void HostedBootstrapInfo::handOutNext() {
  // Moved into a local, so the text stays valid during the callback even if this object is
  // destroyed there. For the same reason the value is marked as used before the call.
  std::string value = std::move(pending_.back());
  pending_.pop_back();
  used_.insert(value);
  callback_->parameterValue(value.c_str());
}

void HostedBootstrapInfo::fail(const HostedException& otherwise) {
  if (lastError_.service() != kServiceNoError) {
    // A copy, because the callback may start a new refetch, which overwrites lastError_, or
    // destroy this object.
    HostedException error(lastError_);
    callback_->parameterFailed(error);
  } else {
    callback_->parameterFailed(otherwise);
  }
}

std::set<std::string> HostedBootstrapInfo::overrides() const {
  std::set<std::string> values;
  for (const std::string& piece : split(infoOverride.getValueStr().str(), ';')) {
    size_t eq = piece.find('=');
    // The whole name before the "=" must match and the value must not be empty. For a parameter p,
    // the text "p=a;q=b;p=;p=c" yields a and c.
    if (eq == std::string::npos || piece.compare(0, eq, parameterName_) != 0 ||
        eq + 1 == piece.size())
      continue;
    std::string value = piece.substr(eq + 1);
    if (!used_.count(value)) values.insert(value);
  }
  return values;
}

// Descending, so that the smallest is handed out first.
void HostedBootstrapInfo::appendOverrides(const std::set<std::string>& values) {
  // For the values a and c this appends c and then a; a is then at the back and goes out first.
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    pending_.push_back(*it);
}

void HostedBootstrapInfo::bootstrapReceived(const plat::SharedPtr<BootstrapConfig>& received,
                                            bool fetched) {
  // The attempt may hold what was passed in.
  plat::SharedPtr<BootstrapConfig> config = received;
  // A configuration fresh from a server ends the walk over servers; one
  // from the cache leaves them for a later refetch.
  if (fetched) bootstrapUris_.clear();
  attempt_.reset();
  maxBackoffSecs_ = config->maxBackoffSecs;
  parameters_ = config->parameters;

  std::set<std::string> forced = overrides();
  auto own = parameters_.find(parameterName_);
  if (own == parameters_.end()) {
    // The overrides are queued although this call fails, so the next refetch can still hand them
    // out.
    appendOverrides(forced);
    vlog.error("Ignoring config with missing parameter %s", parameterName_.c_str());
    fail(HostedException(kServiceBootstrap, "BTPNoBootstrap",
                         "Invalid Bootstrap config for product"));
    return;
  }
  // Counts only what this configuration adds, so that the shuffle leaves values that were already
  // waiting in place.
  size_t appended = 0;
  for (const std::string& piece : split(own->second, ';')) {
    // A value repeated in the list is still handed out once.
    if (piece.empty() || used_.count(piece) || forced.count(piece) ||
        std::find(pending_.begin(), pending_.end(), piece) != pending_.end())
      continue;
    pending_.push_back(piece);
    appended++;
  }
  shuffleTail(pending_, appended, seed_);
  // Appended after the shuffle so that overrides stay at the back and go out before the
  // configuration's own values. With the list "x;y;x" and an override y, only x is added above,
  // then y here, and y is handed out first.
  appendOverrides(forced);
  // Every value the configuration offers has been used before and no override remains.
  if (pending_.empty()) {
    vlog.debug("Ignoring config with no new values");
    fail(HostedException(kServiceBootstrap, "BTPNoBootstrap", "No more Bootstrap servers"));
    return;
  }
  handOutNext();
}

void HostedBootstrapInfo::bootstrapRequestFailed(const HostedException& failure) {
  HostedException error(failure);  // the attempt may hold what was passed in
  attempt_.reset();
  if (strcmp(error.errorName(), "Network") == 0)
    vlog.debug("Bootstrap network failure");
  else
    vlog.error("Bootstrap failed: %s", error.message());
  // The next server is tried at once, without the timer; the callback hears of the failure only
  // when no server is left.
  if (!bootstrapUris_.empty()) {
    nextStep();
    return;
  }
  callback_->parameterFailed(error);
}

}  // namespace hosted
