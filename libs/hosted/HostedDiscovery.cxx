#include "hosted/HostedDiscovery.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <list>
#include <memory>

#include "hosted/Bed.h"
#include "hosted/BootstrapConfig.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedUri.h"
#include "http/HttpHelpers.h"
#include "io/EndpointUri.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace hosted {

plat::IntParameter discoveryBlacklistTime("_HostedDiscoveryBlacklistTime",
                                          "Blacklist duration for discovery attempts (s)", 3600,
                                          false, nullptr, 1, 86400);

namespace {

plat::LogSrc vlog("HostedDiscovery");

constexpr const char* kDiscovery = "discovery";
constexpr const char* kNoServiceDetail = "Unable to find service";

HostedException noOutcome() { return HostedException(kServiceNoError, nullptr, nullptr); }

bool isEmpty(const HostedException& e) {
  return e.service() == kServiceNoError && strcmp(e.errorName(), "GeneralError") == 0;
}

int blacklistMs() {
  int secs = discoveryBlacklistTime.getValue();
  return secs > INT_MAX / 1000 ? INT_MAX : secs * 1000;
}

}  // namespace

HostedDiscoveryCallback::~HostedDiscoveryCallback() = default;

HostedDiscoveryException::HostedDiscoveryException(const plat::Exception& cause) noexcept
    : HostedException(kServiceDiscovery, cause, nullptr) {
  if (strcmp(errorName(), "HTTPNoContent") == 0)
    *static_cast<HostedException*>(this) =
        HostedException(kServiceDiscovery, "DSYNoService", kNoServiceDetail);
}

HostedDiscoveryException::HostedDiscoveryException(const char* errorName) noexcept
    : HostedException(kServiceDiscovery, errorName,
                      errorName && strcmp(errorName, "DSYNoService") == 0 ? kNoServiceDetail
                                                                           : nullptr) {}

// One lookup of one name, shared by every user asking meanwhile.
class HostedDiscovery::Task : public HostedRequestCallback, public plat::Timer::Callback {
 public:
  Task(HostedDiscovery& owner, const char* name)
      : owner_(owner), name_(name), outcome_(noOutcome()), timer_(this) {}
  ~Task() override { timer_.stop(); }

  // Back to waiting: no outcome, no request, no delivery due.
  void reset() {
    timer_.stop();
    outcome_ = noOutcome();
    request_.reset();
  }
  void fail(const HostedException& error) {
    reset();
    outcome_ = error;
    timer_.start(0);
  }
  void deliverSoon() {
    reset();
    timer_.start(0);
  }

  bool handleTimeout(plat::Timer*) override {
    // The owner's delivery holds a share of this task while it runs.
    owner_.deliver(owner_.shareOf(this));
    return false;
  }

  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

  HostedDiscovery& owner_;
  std::string name_;
  std::set<HostedDiscoveryCallback*> callbacks_;  // not owned
  std::unique_ptr<HostedRequest> request_;
  HostedException outcome_;
  plat::Timer timer_;
};

void HostedDiscovery::Task::requestSucceeded(HostedRequest*, const http::HttpBody& reply,
                                             const char* replyType) {
  // The request may go inside its own callback; what it handed over is
  // copied first.
  http::HttpBody body = reply;
  std::string contentType = replyType ? replyType : "";
  bool hasType = replyType != nullptr;
  request_.reset();
  try {
    BedDecoder decoder(body.get() ? body->data() : nullptr, body.get() ? body->length() : 0);
    BedPtr value = decodeBedBody(decoder, hasType ? contentType.c_str() : nullptr, true);
    const char* uri = value->asMap().get("dsy/service-uri").asString().value();
    // Authenticated requests go there: https, no query or fragment, a
    // valid host, before anything is sent.
    BootstrapConfig::validateBootstrapUri(uri, false);
    owner_.cache_.emplace(name_, Cached{uri, body});
  } catch (const plat::Exception& e) {
    vlog.error("Illegal Discovery service data: %s", e.message());
    // Only the entry goes; this task answers with the failure at once
    // rather than asking the same server again.
    owner_.cache_.erase(name_);
    outcome_ = HostedException(kServiceDiscovery, "BED", e.message());
  }
  owner_.deliver(owner_.shareOf(this));
}

void HostedDiscovery::Task::requestFailed(HostedRequest*, const plat::Exception& error) {
  // Everything taken from error and the request before the request goes:
  // error may be the request's own.
  std::string uri = request_->uri();
  const http::HttpError* http = dynamic_cast<const http::HttpError*>(&error);
  int status = http ? http->status() : -1;
  HostedDiscoveryException named(error);
  request_.reset();

  if (status == 204) {
    named.appendDetailf("%s", name_.c_str());
    outcome_ = named;
    owner_.deliver(owner_.shareOf(this));
    return;
  }
  if (status > 0 && status != 500 && status != 503) {
    outcome_ = named;
    owner_.deliver(owner_.shareOf(this));
    return;
  }
  // Server trouble: ask Discovery again, without that server. This task
  // waits without a request until "discovery" is delivered.
  HostedDiscovery& owner = owner_;
  owner.blacklist(uri.c_str());
  owner.invalidate(kDiscovery);
  owner.lookup(kDiscovery, &owner);
}

HostedDiscovery::HostedDiscovery(const plat::SharedPtr<HostedConfig>& config,
                                 const plat::SharedPtr<HostedClients>& clients)
    : config_(config), clients_(clients), bootstrap_(*config_, *clients_, this) {}

HostedDiscovery::~HostedDiscovery() {
  // No callback is called from here on.
  for (auto& t : tasks_) t.second->reset();
  tasks_.clear();
  for (Task* t : delivering_) t->callbacks_.clear();
}

void HostedDiscovery::lookup(const char* service, HostedDiscoveryCallback* callback) {
  auto it = tasks_.find(service);
  if (it == tasks_.end())
    it = tasks_.emplace(service, plat::SharedPtr<Task>(new Task(*this, service))).first;
  Task& task = *it->second;
  task.callbacks_.insert(callback);

  if (cache_.count(service)) {
    task.deliverSoon();
  } else if (strcmp(service, kDiscovery) == 0) {
    if (currentUri_.get())
      startTask(task, currentUri_.str());
    else
      bootstrap_.next();
  } else {
    lookup(kDiscovery, this);
  }
}

void HostedDiscovery::cancel(const char* service, HostedDiscoveryCallback* callback) {
  // A delivery under way skips a user that left meanwhile.
  for (Task* t : delivering_)
    if (t->name_ == service) t->callbacks_.erase(callback);
  auto it = tasks_.find(service);
  if (it == tasks_.end()) return;
  Task& task = *it->second;
  task.callbacks_.erase(callback);
  if (task.callbacks_.empty() && !task.request_) tasks_.erase(it);
}

void HostedDiscovery::invalidate(const char* service) {
  cache_.erase(service);
  auto it = tasks_.find(service);
  if (it == tasks_.end()) return;
  it->second->reset();
  lookup(kDiscovery, this);
}

std::string HostedDiscovery::serverKey(const char* uri) {
  io::EndpointUri parsed;
  parsed.parse(uri);
  if (plat::strIsEmpty(parsed.scheme.get()) || plat::strIsEmpty(parsed.host.get()))
    throw plat::Exception(plat::kFmt, "Bad uri: \"%s\"", uri);
  return std::string(parsed.scheme.str()) + "://" + parsed.host.str() + "/";
}

bool HostedDiscovery::blacklistInForce() {
  if (!blacklist_.empty() && plat::TimerClock::mono() < blacklistExpiry_) return true;
  blacklist_.clear();
  blacklistExpiry_ = 0;
  return false;
}

bool HostedDiscovery::isBlacklisted(const char* uri) {
  // An expired set no longer holds anyone back.
  if (!blacklistInForce()) return false;
  try {
    return blacklist_.count(serverKey(uri)) != 0;
  } catch (const plat::Exception&) {
    return false;
  }
}

int HostedDiscovery::blacklist(const char* uri) {
  int ms = blacklistMs();
  vlog.debug("Blacklist URI: %s", uri);
  try {
    blacklist_.insert(serverKey(uri));
    blacklistExpiry_ = plat::TimerClock::mono() + int64_t(ms) * 10000;
    if (currentUri_.get() && blacklist_.count(serverKey(currentUri_.str()))) currentUri_ = {};
  } catch (const plat::Exception& e) {
    vlog.error("Unable to add server to blacklist - %s", e.message());
  }
  return ms > INT_MAX - 5000 ? INT_MAX : ms + 5000;
}

void HostedDiscovery::startTask(Task& task, const char* base) {
  HostedUri uri(base, "service");
  uri.appendPath(task.name_.c_str());
  std::unique_ptr<HostedRequest> request;
  if (!blacklistInForce()) {
    request = std::make_unique<HostedRequest>(*clients_, uri.toString(), &task, *config_, true,
                                              "GET", nullptr, kBedMediaType);
  } else {
    plat::SharedPtr<BedSeq> excluded(new BedSeq);
    for (const std::string& key : blacklist_)
      excluded->append(makeBed<BedString>((key + task.name_).c_str()));
    BedMap body;
    body.set("dsy/exclude-service-uris", excluded);
    plat::MBuf<unsigned char> bytes = encodeBed(body);
    request = std::make_unique<HostedRequest>(*clients_, uri.toString(), &task, *config_, true,
                                              "PUT", &bytes, kBedMediaType);
  }
  task.request_ = std::move(request);
  task.request_->start();
}

plat::SharedPtr<HostedDiscovery::Task> HostedDiscovery::shareOf(Task* task) {
  // A task that delivers or has a request is always in the map.
  auto it = tasks_.find(task->name_);
  PLAT_ASSERT(it != tasks_.end() && it->second.get() == task);
  return it->second;
}

void HostedDiscovery::failAll(const HostedException& error) {
  for (auto& t : tasks_) t.second->fail(error);
}

void HostedDiscovery::deliver(plat::SharedPtr<Task> task) {
  // One-shot: a lookup from inside a callback makes a new task.
  tasks_.erase(task->name_);
  task->timer_.stop();

  // Taken before any call: a callback may invalidate the name or destroy
  // this object.
  std::string name = task->name_;
  HostedException outcome = task->outcome_;
  std::string uri;
  BedPtr data;
  if (isEmpty(outcome)) {
    auto cached = cache_.find(name);
    try {
      PLAT_ASSERT(cached != cache_.end());
      uri = cached->second.uri;
      const http::HttpBody& body = cached->second.body;
      BedDecoder decoder(body.get() ? body->data() : nullptr, body.get() ? body->length() : 0);
      data = decodeBedBody(decoder, nullptr, true);
    } catch (const plat::Exception& e) {
      outcome = HostedException(kServiceDiscovery, "BED", e.message());
    }
  }

  std::vector<HostedDiscoveryCallback*> callbacks(task->callbacks_.begin(),
                                                  task->callbacks_.end());
  std::list<plat::DeleteGuard::Watch> watches;
  for (HostedDiscoveryCallback* cb : callbacks) watches.emplace_back(cb->lifetime_);
  plat::DeleteGuard::Watch self(lifetime_);
  delivering_.push_back(task.get());

  auto watch = watches.begin();
  for (HostedDiscoveryCallback* cb : callbacks) {
    bool gone = (watch++)->deleted();
    // Destroyed, or cancelled by an earlier callback of this delivery.
    if (gone || !task->callbacks_.count(cb)) continue;
    if (data.get())
      cb->discovered(name.c_str(), uri.c_str(), data->asMap());
    else
      cb->discoveryFailed(name.c_str(), outcome);
  }
  if (!self.deleted())
    delivering_.erase(std::find(delivering_.begin(), delivering_.end(), task.get()));
}

void HostedDiscovery::initialDiscoveryUri(const char* uri) {
  if (isBlacklisted(uri)) {
    vlog.debug("Skipping blacklisted Discovery URI: %s", uri);
    bootstrap_.next();
    return;
  }
  for (auto& t : tasks_) t.second->reset();
  cache_.clear();
  vlog.debug("Using initial Discovery service at %s", uri);
  currentUri_ = plat::String(uri);
  auto it = tasks_.find(kDiscovery);
  if (it != tasks_.end()) startTask(*it->second, currentUri_.str());
}

void HostedDiscovery::bootstrapFailed(const HostedException& error) {
  cancel(kDiscovery, this);
  failAll(error);
  cache_.clear();
}

void HostedDiscovery::discovered(const char*, const char* uri, const BedMap&) {
  vlog.debug("Using Discovery service at %s", uri);
  std::string base = uri;
  for (auto& t : tasks_) {
    Task& task = *t.second;
    // "discovery" itself is always asked at the initial URI; a task with a
    // delivery due already has its answer.
    if (task.request_ || task.timer_.isRunning() || t.first == kDiscovery) continue;
    startTask(task, base.c_str());
  }
}

void HostedDiscovery::discoveryFailed(const char*, const HostedException& error) {
  vlog.status("Lookup for Discovery service failed: %s", error.message());
  const char* name = error.errorName();
  bool final = error.service() == kServiceDiscovery &&
               (strcmp(name, "HTTPUnauthorized") == 0 || strcmp(name, "HTTPForbidden") == 0 ||
                strcmp(name, "DSYNoService") == 0);
  if (final) {
    failAll(error);
    return;
  }
  bootstrap_.lastError() = error;
  currentUri_ = {};
  lookup(kDiscovery, this);
}

}  // namespace hosted
