/*
 * Drives one REST call as a chain of event handlers. start or parameterValue settles the node,
 * sendToNode adds the path, and send creates the HTTP request and applies credentials.
 * requestSucceeded and requestFailed then either schedule another attempt (the same URL after a
 * wait, a new node, or a redirect target) or call finish, which reports the outcome. The counters
 * that bound the attempts live in the request and are checked before each further step. Since
 * finish may lead to the deletion of the request, its callers return straight afterwards.
 */
#include "hostedremoteaccess/CapsRequest.h"

#include <climits>
#include <cstring>
#include <string>

#include "hosted/HostedConfig.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsException.h"
#include "hostedremoteaccess/CapsReply.h"
#include "http/HttpHelpers.h"
#include "io/EndpointUri.h"
#include "io/endpointName.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("CapsRequest");

// The first node counts too: with a value of 6, five failures each lead to a new node and the
// sixth is final.
plat::IntParameter maxAttempts("_HostedCapsMaxAttempts", "", 6, false, nullptr, 1, INT_MAX);
plat::IntParameter fudgeSecs("_CapsResponseFudgeSecs", "", 10, false, nullptr, 0, INT_MAX);

// Retry-After waits one request takes at most.
constexpr int kMaxRetryAfterWaits = 11;
// Redirects followed on one node at most.
constexpr int kMaxRedirects = 5;

bool isName(const hosted::HostedException& e, const char* name) {
  return strcmp(e.errorName(), name) == 0;
}

// Proxy refusals another node would meet as well.
bool isFinalProxyKind(const char* kind) {
  for (const char* k : {"AuthenticationUnsupported", "BadProtocol", "ConnectDenied",
                        "AuthenticationFailed", "AuthenticationRequired"})
    if (strcmp(kind, k) == 0) return true;
  return false;
}

// The characters are overwritten before the string is released; a null string has nothing to
// overwrite.
void wipe(plat::String& s) {
  if (s.get()) plat::secureZero(s.buf(), size_t(s.length()));
  s = plat::String();
}

// The URL with its scheme in lower case: the scheme is read without regard
// to case, and what goes out with credentials must begin with "https://".
std::string lowerScheme(const char* url) {
  std::string u(url ? url : "");
  // Only what precedes "://" is changed, because paths can be case-sensitive. Text without that
  // separator comes back as it was, and null becomes empty.
  size_t end = u.find("://");
  for (size_t i = 0; end != std::string::npos && i < end; i++)
    if (u[i] >= 'A' && u[i] <= 'Z') u[i] = char(u[i] - 'A' + 'a');
  return u;
}

// A node URI: https, and a host part with an optional port.
void checkNodeUri(const char* uri) {
  io::EndpointUri u;
  u.parse(uri);
  if (strcmp(u.scheme.str(), "https") != 0)
    throw plat::ExceptionFmt("Illegal service scheme '%s'", u.scheme.str());
  plat::String host;
  int port = 0;
  // The results are dropped; the call is made for the exception it raises on a host part it cannot
  // read.
  io::parseEndpoint(u.host.str(), host, &port, 443, 0);
}

}  // namespace

CapsRequestCallback::~CapsRequestCallback() = default;

CapsRequest::DummyCapsCredProvider::~DummyCapsCredProvider() {
  wipe(token);
  wipe(user);
  wipe(password);
}

bool CapsRequest::DummyCapsCredProvider::getBearerToken(plat::String& out) {
  if (!token.get()) return false;
  out = token;
  return true;
}

bool CapsRequest::DummyCapsCredProvider::getBasicCredentials(plat::String& u, plat::String& p) {
  if (!user.get() || !password.get()) return false;
  u = user;
  p = password;
  return true;
}

// The provider stays null here, so such a request goes out without credentials unless a setter is
// called. An index out of range trips the assertion in serviceKey.
CapsRequest::CapsRequest(CapsClient* client, int service, const char* path,
                         CapsRequestCallback* callback, const char* method,
                         const plat::MBuf<unsigned char>* body)
    : client_(client),
      service_(service),
      path_(path),
      method_(method),
      callback_(callback),
      provider_(nullptr),
      embeddedProvider_(client),
      bootstrapInfo_(client->config().get(), client->attempts(), this, serviceKey(service)),
      retryTimer_(this),
      noCredentialsTimer_(this) {
  // Every attempt is handed this member, so retries and redirects repeat the same body.
  if (body && !body->empty()) body_.assign(body->data(), body->length());
}

CapsRequest::CapsRequest(CapsCredProvider* provider, int service, const char* path,
                         CapsRequestCallback* callback, bool credentialsRequired,
                         const char* method, const plat::MBuf<unsigned char>* body)
    : CapsRequest(provider->client(), service, path, callback, method, body) {
  provider_ = provider;
  credentialsRequired_ = credentialsRequired;
}

CapsRequest::~CapsRequest() = default;

void CapsRequest::setBasicCredentials(const char* user, const char* password) {
  // Credentials can be set once: the first setter fills provider_, and a second call, of either
  // setter, trips this assertion.
  PLAT_ASSERT(!provider_ && "!credPdr");
  embeddedProvider_.user = plat::String(user);
  embeddedProvider_.password = plat::String(password);
  provider_ = &embeddedProvider_;
  credentialsRequired_ = true;
}

void CapsRequest::setBearerToken(const char* token) {
  PLAT_ASSERT(!provider_ && "!credPdr");
  embeddedProvider_.token = plat::String(token);
  provider_ = &embeddedProvider_;
  credentialsRequired_ = true;
}

void CapsRequest::start() {
  // Counts the first node, whether it is the recorded one or still has to be asked for.
  nodeAttempts_ = 1;
  const char* recorded = client_->recordedUrl(service_);
  if (!recorded && !baseUrl_.get()) {
    askForNode(nullptr, 0);
    return;
  }
  if (!baseUrl_.get() || !recorded || strcmp(baseUrl_.get(), recorded) != 0)
    baseUrl_ = plat::String(recorded);
  if (!baseUrl_.get()) {
    askForNode(nullptr, 0);
    return;
  }
  // Should this node fail, the bootstrap configuration offers the others.
  bootstrapInfo_.markUsed(baseUrl_.get());
  // A recorded node skips parameterValue, so it is neither checked nor recorded a second time.
  sendToNode();
}

// The answer arrives in parameterValue or parameterFailed. error says why the previous node was
// given up and is null on the first request for one.
void CapsRequest::askForNode(const hosted::HostedException* error, int delayMs) {
  bootstrapInfo_.refetch(error, delayMs);
}

void CapsRequest::parameterValue(const char* uri) {
  try {
    checkNodeUri(uri);
  } catch (const plat::Exception& e) {
    // A bad node costs no attempt.
    hosted::HostedException error(hosted::kServiceBootstrap, nullptr, e.message());
    // Asking again leaves nodeAttempts_ as it is; the loop ends when the bootstrap configuration
    // has no more to offer and calls parameterFailed.
    askForNode(&error, 0);
    return;
  }
  const std::string node = lowerScheme(uri);
  baseUrl_ = plat::String(node.c_str());
  // Recorded before the node has answered, so requests started meanwhile use it too;
  // retryWithNewNode takes it back if it fails.
  client_->recordUrl(service_, node.c_str(), bootstrapInfo_.maxBackoffSecs(),
                     bootstrapInfo_.parameters());
  sendToNode();
}

void CapsRequest::parameterFailed(const hosted::HostedException& error) {
  // If an earlier attempt carried credentials, credentialsApplied_ is still set and the provider
  // hears of this failure as well.
  finish(false, error);
}

void CapsRequest::sendToNode() {
  std::string url = std::string(baseUrl_.str()) + path_.str();
  send(url.c_str());
}

// The common end of first attempts, waits, new nodes and redirects. Each call builds a fresh HTTP
// request and asks the provider again, so a token renewed during a wait is picked up.
void CapsRequest::send(const char* target) {
  plat::String url(target);  // target may be fullUrl_ itself
  const hosted::HostedConfig& config = *client_->config();
  hostedRequest_ = std::make_unique<hosted::HostedRequest>(
      client_->clients(), url.get(), static_cast<hosted::HostedRequestCallback*>(this), config,
      false, method_.str(),
      body_.empty() ? nullptr : &body_, body_.empty() ? nullptr : "application/json");
  fullUrl_ = std::move(url);
  credentialsApplied_ = false;
  if (provider_) {
    // Credentials must not leave over an unencrypted connection. Node URIs and redirects are
    // checked earlier; this assertion is the last barrier.
    PLAT_ASSERT(hostedRequest_->isSecure() && "request->isSecure()");
    credentialsApplied_ = true;
    plat::String token, user, password;
    // A bearer token takes precedence; user and password are asked for only when there is none.
    if (provider_->getBearerToken(token)) {
      std::string value = std::string("Bearer ") + token.str();
      hostedRequest_->setHeader("Authorization", value.c_str());
      // This temporary string holds the token too, so it is overwritten before its memory is
      // released.
      plat::secureZero(value.data(), value.size());
    } else if (provider_->getBasicCredentials(user, password)) {
      hostedRequest_->setBasicAuth(user.str(), password.str());
    } else {
      credentialsApplied_ = false;
    }
    wipe(token);
    wipe(password);
    if (!credentialsApplied_ && credentialsRequired_) {
      // The failure is reported from the timer rather than from here, so the callback cannot
      // delete the request while start or followRedirect is still running on it.
      noCredentialsTimer_.start(0);
      return;
    }
  }
  hostedRequest_->start();
}

bool CapsRequest::isSuccessStatus(hosted::HostedRequest*, int) {
  // Every reply is judged here.
  return true;
}

// Must run before finish, since isSuccess and the accessors read these members. Replies that lead
// to another attempt are not stored.
void CapsRequest::storeReply(const http::HttpRequest& reply, const http::HttpBody& body) {
  responseBody_ = body;
  responseHeaders_ = reply.responseHeaders();
  status_ = reply.status();
}

void CapsRequest::requestSucceeded(hosted::HostedRequest*, const http::HttpBody& body,
                                   const char*) {
  // Deleted when this ends, after the callback may have deleted this.
  std::unique_ptr<hosted::HostedRequest> reply = std::move(hostedRequest_);
  const http::HttpRequest& http = reply->httpRequest();
  const int status = http.status();
  // Giving the status an error name lets the tests below use the same names as requestFailed.
  hosted::HostedException error(hosted::kServiceApplication, http::HttpError(status), nullptr);
  const http::HeaderMap& headers = http.responseHeaders();
  clockSkew_ = clockSkewOf(headers.get("Date"), plat::TimerClock::wall());

  // A 503 with a usable Retry-After waits for the same URL. Without one, or after 11 waits, it
  // falls through to the new-node branch. A 429 in that position becomes the final answer instead.
  if ((isName(error, "HTTPTooManyRequests") || isName(error, "HTTPServiceUnavailable")) &&
      retryAfterCount_ < kMaxRetryAfterWaits) {
    int ms = retryAfterMs(headers.get("Retry-After"), clockSkew_, plat::TimerClock::wall());
    if (ms >= 0) {
      retryAfter(ms);
      return;
    }
  }
  // Once the node attempts are used up, a 500 or 503 falls to the end and is judged like any other
  // reply.
  if ((isName(error, "Network") || isName(error, "HTTPInternalServerError") ||
       isName(error, "HTTPServiceUnavailable")) &&
      nodeAttempts_ < maxAttempts.getValue()) {
    retryWithNewNode(error);
    return;
  }
  if (isName(error, "HTTPTemporaryRedirect") || isName(error, "HTTPPermanentRedirect")) {
    // On true the next attempt is already under way, so nothing may be reported here.
    if (followRedirect(headers.get("Location"))) return;
    storeReply(http, body);
    finish(false, CapsException(kCapsBadRedirect));
    return;
  }
  if (isName(error, "HTTPPaymentRequired")) {
    storeReply(http, body);
    finish(false, CapsException(kCapsObsolete));
    return;
  }
  storeReply(http, body);
  // true means that a reply was obtained, not that its status is good: a 404 arrives here as well,
  // and finish leaves the verdict to the callback's isSuccess.
  finish(true, error);
}

void CapsRequest::requestFailed(hosted::HostedRequest*, const plat::Exception& cause) {
  std::unique_ptr<hosted::HostedRequest> failed = std::move(hostedRequest_);
  hosted::HostedException error(hosted::kServiceApplication, cause, nullptr);
  // Tested before the retry, because a proxy's refusal would only use up the remaining nodes. No
  // reply is stored on this path, so status() still gives -1.
  if (isFinalProxyKind(error.proxyKind())) {
    finish(false, error);
    return;
  }
  if (isName(error, "Network") && nodeAttempts_ < maxAttempts.getValue()) {
    retryWithNewNode(error);
    return;
  }
  finish(false, error);
}

void CapsRequest::retryAfter(int ms) {
  vlog.debug("Retrying request for %s in %dms", path_.str(), ms);
  retryAfterCount_++;
  retryTimer_.start(ms);
  // Comes last, with the timer already running: the callback may delete the request here, and
  // nothing of it is touched afterwards.
  callback_->retrying(ms);
}

void CapsRequest::retryWithNewNode(const hosted::HostedException& error) {
  vlog.debug("Retrying request for %s with a new node, request failed: %s", path_.str(),
             error.message());
  // The redirect limit applies per node, while retryAfterCount_ is kept across nodes.
  redirectCount_ = 0;
  nodeAttempts_++;
  // Keeps requests started from now on away from the node that has just failed.
  client_->forgetUrl(service_);
  askForNode(&error, 100);
}

bool CapsRequest::followRedirect(const char* location) {
  if (!location) {
    vlog.error("Redirect missing Location header");
    return false;
  }
  // The fifth redirect is still followed; the sixth on the same node is refused.
  if (redirectCount_ >= kMaxRedirects) {
    vlog.error("Too many redirects");
    return false;
  }
  try {
    io::EndpointUri u;
    u.parse(location);
    if (provider_ && !u.scheme.empty() && strcmp(u.scheme.str(), "https") != 0) {
      vlog.error("Redirect not secure");
      return false;
    }
    // A location without a scheme is joined to the node's URL, not to the redirected one in
    // fullUrl_.
    const std::string target = lowerScheme(redirectTarget(baseUrl_.str(), location).str());
    // The provider's credentials go only where they were sent already.
    if (provider_ && !sameOrigin(target.c_str(), fullUrl_.str())) {
      vlog.error("Redirect to another origin refused");
      return false;
    }
    vlog.debug("Following redirect to %s", location);
    redirectCount_++;
    // An exception raised while the new request is built is caught below, and the redirect then
    // counts as bad.
    send(target.c_str());
    return true;
  } catch (const plat::Exception& e) {
    vlog.error("Redirect error: %s", e.message());
    return false;
  }
}

bool CapsRequest::handleTimeout(plat::Timer* timer) {
  if (timer == &retryTimer_) {
    // Repeats the last URL, redirect target included, without using up a node attempt.
    send(fullUrl_.str());
    return false;
  }
  // This request was built by send but never started, and is dropped before the failure is
  // reported.
  hostedRequest_.reset();
  finish(false, CapsException(kCapsNoCreds));
  return false;
}

void CapsRequest::finish(bool ok, const hosted::HostedException& error) {
  // The provider is told before the callback, which may delete the request. It hears nothing when
  // the last attempt carried no credentials. For a reply, status() is already set, so a provider
  // can tell a 401 from a 200.
  if (credentialsApplied_ && provider_) {
    if (ok)
      provider_->onSucceeded(this);
    else
      provider_->onFailed(this);
  }
  // The callback may delete this: nothing of it is touched afterwards.
  CapsRequestCallback* callback = callback_;
  if (ok && callback->isSuccess(this, status_)) {
    // Body and content type are held in locals because the callback may delete the request that
    // owns the members.
    http::HttpBody body = responseBody_;
    // Callbacks such as CapsOp dereference the body, so a missing one is replaced by an empty
    // buffer.
    if (!body.get()) body = http::HttpBody(new plat::MBuf<unsigned char>());
    plat::String contentType(responseHeaders_.get("Content-Type"));
    callback->succeeded(this, body, contentType.get());
    return;
  }
  // The error may belong to something that goes away with the request, so the callback is given a
  // copy.
  hosted::HostedException copy(error);
  callback->failed(this, copy);
}

int64_t CapsRequest::serverTime() const {
  int64_t t = 0;
  const char* date = responseHeaders_.get("Date");
  // Reads the stored reply, so before one is judged, or when its Date is unreadable, the local
  // clock answers.
  if (date && http::parseHttpDate(t, date)) return t;
  return plat::TimerClock::wall();
}

int64_t CapsRequest::fudgedServerTime() const {
  int64_t fudge = int64_t(fudgeSecs.getValue()) * kUnitsPerSecond;
  int64_t t = serverTime();
  // A fudge of 10 s is 100000000 units; a server time of 50000000 is returned unchanged rather
  // than turning negative.
  return fudge < t ? t - fudge : t;
}

plat::String CapsRequest::nextPageParam(const char* name) const {
  return nextPageParamOf(responseHeaders_.get("Link"), name);
}

}  // namespace hostedremoteaccess
