#include "hostedremoteaccess/SCredentials.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsException.h"
#include "hostedremoteaccess/HostInfo.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rdr/InStream.h"
#include "rdr/PseudoRandomStream.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("SCredentials");

constexpr int64_t kUnitsPerSec = 10000000;
constexpr int64_t kUnitsPerDay = 864000000000LL;

bool sameText(const plat::String& a, const plat::String& b) {
  if (a.isNull() != b.isNull()) return false;
  return a.isNull() || strcmp(a.str(), b.str()) == 0;
}

}  // namespace

plat::IntParameter cloudMaxRenewDelaySecs("_CloudMaxRenewDelaySecs", "", INT_MAX, false, nullptr,
                                          1, INT_MAX);

SCredentialsCallback::~SCredentialsCallback() = default;

// One renewal: a directory renewal, or for an obsolete client a failure on
// the next pass of the loop. Deleted by the owner inside its own callbacks.
class SCredentials::RenewRequest : private ServerOpsCallback, private plat::Timer::Callback {
 public:
  RenewRequest(SCredentials* owner, bool refreshPrincipal)
      : refreshPrincipal_(refreshPrincipal), owner_(owner), ops_(owner->client_, this),
        timer_(this) {
    if (owner->obsolete_) {
      timer_.start(0);
      return;
    }
    HostInfo host = buildHostInfo(owner->modeName_.str(), owner->notService_, owner->display_);
    ops_.renew(owner->data_.serverId.str(), owner->data_.serverSecret.str(), host,
               refreshPrincipal);
  }
  ~RenewRequest() override = default;

  bool refreshPrincipal() const { return refreshPrincipal_; }

 private:
  void serverOpSucceeded(const SCredentialsData& reply, bool) override {
    SCredentials* owner = owner_;
    SCredentialsData& d = owner->data_;
    plat::String secret = std::move(d.serverSecret);
    plat::String password = std::move(d.principalPassword);
    d.team = reply.team;
    d.serverId = reply.serverId;
    d.serverName = reply.serverName;
    d.serverSecret = reply.serverSecret.isNull() ? std::move(secret) : reply.serverSecret;
    d.principal = reply.principal;
    d.principalPassword =
        reply.principalPassword.isNull() ? std::move(password) : reply.principalPassword;
    d.renewFrom = reply.renewFrom;
    d.lastRenewalTime = plat::TimerClock::wall();
    secret.assign(nullptr);
    password.assign(nullptr);
    owner->save();
    owner->renewSucceeded(refreshPrincipal_);
  }
  void serverRead(const ServerEntry&) override {}
  void serverUnregistered() override {}
  void serverOpFailed(const hosted::HostedException& error) override {
    SCredentials* owner = owner_;
    owner->data_.lastRenewalTime = plat::TimerClock::wall();
    owner->save();
    owner->renewFailed(error);
  }
  void serverOpRetrying(int) override {}
  bool handleTimeout(plat::Timer*) override {
    SCredentials* owner = owner_;
    owner->data_.lastRenewalTime = plat::TimerClock::wall();
    owner->save();
    CapsException error(kCapsObsolete);
    owner->renewFailed(error);
    return false;
  }

  bool refreshPrincipal_;
  SCredentials* owner_;
  ServerOperations ops_;
  plat::Timer timer_;
};

SCredentials::SCredentials(CapsClient* client, SCredentialsCallback* callback,
                           PersistedBed* store)
    : CapsCredProvider(client), client_(client), callback_(callback), store_(store),
      renewalTimer_(this) {
  reload();
}

SCredentials::~SCredentials() {
  renewRequest_.reset();
  renewalTimer_.stop();
}

void SCredentials::setHostMode(const char* modeName, bool notService) {
  modeName_.assign(modeName);
  notService_ = notService;
}

bool SCredentials::getBearerToken(plat::String&) {
  return false;
}

bool SCredentials::getBasicCredentials(plat::String& user, plat::String& password) {
  if (data_.serverId.isNull() || data_.serverSecret.isNull()) return false;
  user.assign(data_.serverId.str());
  password.assign(data_.serverSecret.str());
  return true;
}

int64_t SCredentials::nextRenewalTime(int64_t renewFrom) {
  int64_t now = plat::TimerClock::wall();
  int64_t cap = int64_t(cloudMaxRenewDelaySecs.getValue()) * kUnitsPerSec;
  if (now <= renewFrom) return now + std::min(renewFrom - now, cap);
  int64_t overdue = now - renewFrom;
  int32_t days = int32_t(overdue / kUnitsPerDay);
  int32_t divisor = days - 2 > 0 ? days - 2 : 1;
  unsigned bound = unsigned(1800 / divisor + 3);
  rdr::PseudoRandomStream random{uint64_t(overdue)};
  int64_t r = rdr::readRandomBelow(random, bound);
  return now + std::min(r * kUnitsPerSec, cap);
}

void SCredentials::scheduleRenewal(int64_t time) {
  plat::DString text;
  plat::formatIsoTimeUtc(text, time, true);
  vlog.writef(100, "Next renewal at %s", text.str());
  renewalTimer_.start(time);
}

void SCredentials::cancel() {
  renewRequest_.reset();
  renewalTimer_.stop();
  refreshPrincipal_ = false;
  backoff_.reset();
}

void SCredentials::stopRenewal() {
  cancel();
}

void SCredentials::setRenewalEnabled(bool enable) {
  enabled_ = enable;
  if (!enable) {
    cancel();
    return;
  }
  if (isJoined() && !renewRequest_ && !renewalTimer_.isArmed())
    scheduleRenewal(nextRenewalTime(data_.renewFrom));
}

void SCredentials::absoluteTimerFired(plat::AbsoluteTimer*) {
  PLAT_ASSERT(!renewRequest_.get());
  startRequest();
}

void SCredentials::startRequest() {
  renewRequest_.reset();
  renewRequest_ = std::make_unique<RenewRequest>(this, refreshPrincipal_);
}

void SCredentials::renewNow(bool resetRenewFrom, bool refreshPrincipal) {
  if (!isJoined()) return;
  if (resetRenewFrom) {
    data_.renewFrom = 0;
    save();
  }
  if (!enabled_) return;
  if (refreshPrincipal) {
    if (renewRequest_ && renewRequest_->refreshPrincipal()) {
      refreshPrincipal_ = true;
      return;
    }
    renewRequest_.reset();
    refreshPrincipal_ = true;
  } else if (renewRequest_) {
    return;
  }
  renewalTimer_.stop();
  startRequest();
}

void SCredentials::renewSucceeded(bool refreshed) {
  backoff_.scheduleReset();
  goneOnce_ = false;
  if (refreshed) refreshPrincipal_ = false;
  renewRequest_.reset();
  setRenewalEnabled(enabled_);
  callback_->credentialsRenewed(refreshed);
}

void SCredentials::renewFailed(const hosted::HostedException& error) {
  // The request may hold the error: keep a copy past its deletion.
  hosted::HostedException failure(error.service(), error);
  renewRequest_.reset();
  const char* name = failure.errorName();
  bool obsoleteNow = strcmp(name, kCapsObsolete) == 0;
  bool gone = strcmp(name, kDirServerDeleted) == 0;
  if (obsoleteNow) {
    obsolete_ = true;
    data_.renewFrom = 0;
    save();
  } else if (gone && goneOnce_) {
    cancel();
    data_ = SCredentialsData();
    save();
  } else if (strcmp(name, kDirNoPrincipal) == 0) {
    refreshPrincipal_ = true;
  }
  goneOnce_ = gone && !goneOnce_;
  vlog.writef(100, "Error renewing Cloud credentials: %s", failure.message());
  if (!obsoleteNow && isJoined()) {
    uint32_t limit = uint32_t(std::max<int32_t>(28800, client_->maxBackoffSecs()));
    int64_t ms = std::min<int64_t>(int64_t(backoff_.next(limit)) * 1000, INT_MAX);
    scheduleRenewal(plat::TimerClock::wall() + ms * 10000);
  }
  callback_->credentialsRenewFailed(failure);
}

void SCredentials::save() {
  try {
    if (!isJoined()) {
      store_->remove();
    } else {
      hosted::BedPtr map = data_.toBed();
      store_->write(*map);
    }
  } catch (const plat::Exception& e) {
    plat::DString text;
    if (e.type() && *e.type()) text.appendf("[%s] ", e.type());
    text.appendf("%s", e.message());
    vlog.writef(0, "Error saving credentials: %.255s", text.str());
  }
}

bool SCredentials::reload() {
  plat::String oldId = data_.serverId;
  bool wasJoined = isJoined();
  int64_t oldRenewFrom = data_.renewFrom;
  data_ = SCredentialsData();
  if (hosted::BedPtr value = store_->read()) {
    try {
      data_ = SCredentialsData::fromBed(*value);
    } catch (const plat::Exception& e) {
      vlog.writef(100, "Unable to read credentials: %s", e.message());
      data_ = SCredentialsData();
    }
  }
  bool changed = !sameText(oldId, data_.serverId) || wasJoined != isJoined();
  if (!isJoined()) {
    cancel();
  } else if (!sameText(oldId, data_.serverId)) {
    cancel();
    goneOnce_ = false;
    if (enabled_) scheduleRenewal(nextRenewalTime(data_.renewFrom));
  } else if (enabled_ && !renewRequest_) {
    if (!renewalTimer_.isArmed() || (wasJoined && oldRenewFrom != data_.renewFrom))
      scheduleRenewal(nextRenewalTime(data_.renewFrom));
  }
  return changed;
}

}  // namespace hostedremoteaccess
