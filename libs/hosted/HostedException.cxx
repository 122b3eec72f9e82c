#include "hosted/HostedException.h"

#include <cstring>

#include "http/HttpHelpers.h"
#include "io/ProxyError.h"
#include "plat/String.h"

namespace hosted {

namespace {

const char* const kServiceNames[] = {
    "NoError",    "Configuration", "Bootstrap",    "Discovery",   "Connection-Broker",
    "Rendezvous", "Data-Relay",    "Peer-to-Peer", "Application",
};

struct NamedText {
  const char* name;
  const char* text;
};

const NamedText kStandardTexts[] = {
    {"Network", "Network failure"},
    {"BED", "Invalid BED"},
    {"JSON", "Invalid JSON"},
    {"ConfigPkg", "Invalid Bootstrap package"},
    {"AppData", "Handshake could not be started"},
    {"PeerAppData", "Peer sent invalid handshake"},
};

struct StatusName {
  int status;
  const char* name;
};

const StatusName kStatusNames[] = {
    {201, "HTTPCreated"},
    {202, "HTTPAccepted"},
    {204, "HTTPNoContent"},
    {307, "HTTPTemporaryRedirect"},
    {308, "HTTPPermanentRedirect"},
    {400, "HTTPBadRequest"},
    {401, "HTTPUnauthorized"},
    {402, "HTTPPaymentRequired"},
    {403, "HTTPForbidden"},
    {404, "HTTPNotFound"},
    {405, "HTTPMethodNotAllowed"},
    {409, "HTTPConflict"},
    {410, "HTTPGone"},
    {412, "HTTPPreconditionFailed"},
    {413, "HTTPRequestTooLarge"},
    {429, "HTTPTooManyRequests"},
    {500, "HTTPInternalServerError"},
    {501, "HTTPNotImplemented"},
    {503, "HTTPServiceUnavailable"},
    {-1, "Network"},
};

// The error name of an HTTP status: the table's, else "HTTP" and the reason
// phrase without blanks.
void statusErrorName(int status, char* out, int size) {
  for (const StatusName& s : kStatusNames) {
    if (s.status == status) {
      out[0] = '\0';
      plat::strCatSafe(out, size, s.name);
      return;
    }
  }
  out[0] = '\0';
  plat::strCatSafe(out, size, "HTTP");
  for (const char* p = http::statusText(status); *p; p++)
    if (*p != ' ') plat::strCatSafe(out, size, p, 1);
}

}  // namespace

const char* hostedServiceName(int service) {
  PLAT_ASSERT(service >= 0 && service < int(sizeof kServiceNames / sizeof kServiceNames[0]));
  return kServiceNames[service];
}

const char* standardErrorText(const char* name) {
  if (!name) return nullptr;
  for (const NamedText& t : kStandardTexts)
    if (strcmp(t.name, name) == 0) return t.text;
  return nullptr;
}

void HostedException::start(int service) noexcept {
  service_ = service;
  errorName_[0] = '\0';
  proxyKind_[0] = '\0';
  setMessage("");
  appendf("Hosted %s error", hostedServiceName(service));
}

void HostedException::setErrorName(const char* name) noexcept {
  errorName_[0] = '\0';
  plat::strCatSafe(errorName_, kErrorNameSize, name);
  setTypef("Hosted/%s", name);
}

HostedException::HostedException(int service, const char* errorName, const char* detail) noexcept {
  start(service);
  setErrorName(errorName ? errorName : "GeneralError");
  const char* text = detail ? detail : standardErrorText(errorName_);
  if (text) appendf(": %s", text);
}

HostedException::HostedException(int service, const plat::Exception& cause,
                                 const char* detail) noexcept {
  start(service);
  if (auto* proxy = dynamic_cast<const io::ProxyError*>(&cause))
    plat::strCatSafe(proxyKind_, kProxyKindSize, proxy->kindName());
  if (auto* httpError = dynamic_cast<const http::HttpError*>(&cause)) {
    // Long enough for any reason phrase: the type text keeps the whole name.
    char name[kProxyKindSize];
    statusErrorName(httpError->status(), name, int(sizeof name));
    setErrorName(name);
    if (detail) {
      appendf(": %s", detail);
    } else if (const char* text = standardErrorText(name)) {
      appendf(": %s", text);
    } else {
      appendf(": HTTP %s", http::statusText(httpError->status()));
    }
    return;
  }
  setErrorName("Network");
  appendf(": %s", detail ? detail : standardErrorText("Network"));
  appendf(": %s", cause.message());
}

HostedException::HostedException(int service, const HostedException& other) noexcept
    : plat::Exception(other) {
  service_ = other.service_;
  memcpy(proxyKind_, other.proxyKind_, sizeof proxyKind_);
  errorName_[0] = '\0';
  plat::strCatSafe(errorName_, kErrorNameSize, other.errorName_);
  if (service_ == kServiceNoError) {
    start(service);
    setErrorName("GeneralError");
  }
}

}  // namespace hosted
