#include "hosted/BootstrapClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <list>
#include <string>

#include "hosted/Bed.h"
#include "hosted/BootstrapCache.h"
#include "hosted/BootstrapRequest.h"
#include "hosted/HostedBootstrapException.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedConfig.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapRequest");

// How long the URL of a received configuration stays the one to try first.
constexpr int64_t kRefreshTime = 864000000000LL;  // 24 hours

}  // namespace

BootstrapClient::BootstrapClient(HostedClients& clients, HostedConfig& config)
    : clients_(clients), config_(config) {}

BootstrapClient::~BootstrapClient() = default;

void BootstrapClient::request(const char* url, BootstrapRequest* attempt) {
  for (Entry& e : open_) {
    if (strcmp(e.request->uri(), url) != 0) continue;
    vlog.debug("Reusing open Bootstrap request");
    if (std::find(e.subscribers.begin(), e.subscribers.end(), attempt) == e.subscribers.end())
      e.subscribers.push_back(attempt);
    return;
  }
  const char* colon = strchr(url, ':');
  std::string scheme(url, colon ? size_t(colon - url) : strlen(url));
  vlog.debug("Sending Bootstrap request via %s", scheme.c_str());
  // Unauthenticated: a bootstrap server learns nothing of who asks.
  std::unique_ptr<HostedRequest> request;
  try {
    request = std::make_unique<HostedRequest>(clients_, url, this, config_, false, "GET", nullptr,
                                              kBedMediaType);
  } catch (const plat::Exception& e) {
    // A URL the HTTP client cannot serve (plain http through a TLS-only
    // client): this server cannot be reached. The attempt runs from its
    // timer, so telling it now is as late as telling it later.
    vlog.status("Bootstrap request to %s failed: %s", url, e.message());
    HostedBootstrapException reported(e);
    attempt->callback_->bootstrapRequestFailed(attempt, reported);
    return;
  }
  request->setHeader("Connection", "close");
  HostedRequest* started = request.get();
  open_.push_back(Entry{std::move(request), {attempt}});
  started->start();
}

void BootstrapClient::cancel(BootstrapRequest* attempt) {
  for (Entry& e : open_)
    e.subscribers.erase(std::remove(e.subscribers.begin(), e.subscribers.end(), attempt),
                        e.subscribers.end());
}

BootstrapClient::Entry BootstrapClient::take(HostedRequest* request) {
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const Entry& e) { return e.request.get() == request; });
  PLAT_ASSERT(it != open_.end());
  Entry entry = std::move(*it);
  open_.erase(it);
  return entry;
}

template <typename Tell>
void BootstrapClient::tellAll(const std::vector<BootstrapRequest*>& subscribers, Tell tell) {
  // Watch every subscriber before the first call: a callback may destroy
  // another attempt of the same delivery (its walker gave up, say).
  std::list<plat::DeleteGuard::Watch> watches;
  for (BootstrapRequest* s : subscribers) watches.emplace_back(s->lifetime_);
  auto watch = watches.rbegin();
  for (auto s = subscribers.rbegin(); s != subscribers.rend(); ++s, ++watch) {
    if (watch->deleted()) continue;
    tell(*s);
  }
}

void BootstrapClient::requestSucceeded(HostedRequest* request, const http::HttpBody& reply,
                                       const char*) {
  http::HttpBody body = reply;
  Entry entry = take(request);
  // The request goes before anyone is told: a callback may drop the last
  // share of the clients, and with them the HTTP client.
  std::string urlText = entry.request->uri();
  entry.request.reset();
  const char* url = urlText.c_str();
  plat::SharedPtr<BootstrapConfig> config;
  try {
    const unsigned char* bytes = body.get() ? body->data() : nullptr;
    int len = body.get() ? body->length() : 0;
    // Over plain http the signature, not the transport, vouches for the
    // document; over https an unsigned one may be used (and is not cached).
    bool mustBeSigned = strncmp(url, "https://", 8) != 0;
    config.reset(new BootstrapConfig(bytes, len, &config_.vendorConfig()->trustManager(), url,
                                     mustBeSigned));
    if (!config->isValidNow()) {
      plat::DString when;
      plat::formatIsoTimeUtc(when, config->validFrom, false);
      vlog.error("Bootstrap configuration is not yet valid (valid from %sZ)", when.str());
    }
    if (BootstrapCache* cache = config_.bootstrapCache().get()) {
      int64_t now = plat::timeNow();
      cache->update(config, bytes, len, url, saturatingAdd(now, config->maxAge),
                    saturatingAdd(now, kRefreshTime));
    }
  } catch (const HostedException& e) {
    HostedException error(e);
    tellAll(entry.subscribers, [&](BootstrapRequest* s) { s->callback_->bootstrapRequestFailed(s, error); });
    return;
  } catch (const plat::Exception& e) {
    HostedException error(kServiceBootstrap, nullptr, e.message());
    tellAll(entry.subscribers, [&](BootstrapRequest* s) { s->callback_->bootstrapRequestFailed(s, error); });
    return;
  } catch (const std::exception& e) {
    HostedException error(kServiceBootstrap, nullptr, e.what());
    tellAll(entry.subscribers, [&](BootstrapRequest* s) { s->callback_->bootstrapRequestFailed(s, error); });
    return;
  }
  tellAll(entry.subscribers, [&](BootstrapRequest* s) { s->callback_->bootstrapReceived(s, config); });
}

void BootstrapClient::requestFailed(HostedRequest* request, const plat::Exception& error) {
  HostedBootstrapException reported(error);
  Entry entry = take(request);
  entry.request.reset();
  tellAll(entry.subscribers,
          [&](BootstrapRequest* s) { s->callback_->bootstrapRequestFailed(s, reported); });
}

}  // namespace hosted
