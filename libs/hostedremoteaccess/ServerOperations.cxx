#include "hostedremoteaccess/ServerOperations.h"

#include <cstring>

#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/DirReaders.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("ServerOperations");

constexpr const char* kPrefix = "/directory/1.0/servers";
constexpr int kFirstPollMs = 50;
constexpr int kLastPollMs = 4000;  // a wait above this is the last one

const char* messageOf(const char* name) {
  if (strcmp(name, kDirServerDeleted) == 0) return "The server has been deleted from the Directory";
  if (strcmp(name, kDirServerNameTaken) == 0) return "The server name is already in use";
  if (strcmp(name, kDirNoPrincipal) == 0)
    return "Awaiting creation of the server's principal while the services are undergoing "
           "maintenance";
  if (strcmp(name, kDirBadHostname) == 0) return "Invalid computer name";
  return "";
}

bool isRefusal(const char* name) {
  return strcmp(name, "HTTPForbidden") == 0 || strcmp(name, "HTTPUnauthorized") == 0 ||
         strcmp(name, "HTTPNotFound") == 0;
}

void addConditions(plat::JsonObject& o) {
  if (serverConditions().empty()) return;
  auto array = plat::SharedPtr<plat::JsonArray>(new plat::JsonArray);
  for (const std::string& c : serverConditions())
    array->append(plat::SharedPtr<plat::JsonValue>(new plat::JsonString(c.c_str())));
  o.set("conditions", array);
}

plat::MBuf<unsigned char> bodyOf(const plat::JsonObject& o) {
  plat::String text = o.toString();
  plat::MBuf<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.str()),
                                  text.length(), true);
  plat::secureZero(const_cast<char*>(text.str()), size_t(text.length()));
  return bytes;
}

// The warning the directory gives when some groups could not be joined.
bool hasNotAllGroupsWarning(const http::HeaderMap& headers) {
  const char* value = headers.get("Warning");
  if (!value) return false;
  static const char kWarning[] = "299 - \"NotAllGroupsAdded\"";
  std::string all(value);
  size_t start = 0;
  for (;;) {
    size_t comma = all.find(',', start);
    std::string piece = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    if (piece.find(kWarning) != std::string::npos) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

ServerOpsException::ServerOpsException(const char* errorName, const char* message) noexcept
    : hosted::HostedException(hosted::kServiceApplication, errorName,
                              message ? message : messageOf(errorName ? errorName : "")) {}

ServerOpsCallback::~ServerOpsCallback() = default;

std::set<std::string>& serverConditions() {
  static std::set<std::string> conditions{"parlo"};
  return conditions;
}

ServerOperations::ServerOperations(CapsClient* client, ServerOpsCallback* callback)
    : client_(client), callback_(callback), pollTimer_(this) {}

ServerOperations::~ServerOperations() {
  pollTimer_.stop();
}

void ServerOperations::startRequest(const char* method, const char* path,
                                    const plat::MBuf<unsigned char>* body, const char* user,
                                    const char* password, int state) {
  request_ = std::make_unique<CapsRequest>(client_, kCapsDirectory, path, self(), method, body);
  if (user && password) request_->setBasicCredentials(user, password);
  state_ = state;
  request_->start();
}

void ServerOperations::registerServer(const char* token, const HostInfo& host,
                                      const char* serverHostId,
                                      const plat::StringList& groupNames) {
  PLAT_ASSERT(state_ == kIdle);
  vlog.writef(100, "Registering for new Cloud identifier...");
  serverId_ = plat::String();
  serverSecret_ = plat::String();
  refreshRequested_ = false;
  plat::JsonObject o;
  o.set("token", plat::SharedPtr<plat::JsonValue>(new plat::JsonString(token)));
  addConditions(o);
  std::set<std::string> groups;
  for (const plat::String& g : groupNames)
    groups.insert(g.str() ? g.str() : "");
  if (!groups.empty()) {
    auto array = plat::SharedPtr<plat::JsonArray>(new plat::JsonArray);
    for (const std::string& g : groups)
      array->append(plat::SharedPtr<plat::JsonValue>(new plat::JsonString(g.c_str())));
    o.set("groupNames", array);
  }
  addHostInfo(host, o);
  o.set("serverHostId", plat::SharedPtr<plat::JsonValue>(new plat::JsonString(serverHostId)));
  plat::MBuf<unsigned char> body = bodyOf(o);
  startRequest("POST", kPrefix, &body, nullptr, nullptr, kRegistering);
}

void ServerOperations::renew(const char* serverId, const char* serverSecret,
                             const HostInfo& host, bool refreshPrincipal) {
  PLAT_ASSERT(state_ == kIdle);
  vlog.writef(100, "Renewing Cloud identifier %s...", serverId);
  serverId_.assign(serverId);
  serverSecret_.assign(serverSecret);
  refreshRequested_ = refreshPrincipal;
  plat::JsonObject o;
  addConditions(o);
  addHostInfo(host, o);
  if (refreshPrincipal) o.set("refreshPrincipal", plat::SharedPtr<plat::JsonValue>(new plat::JsonBool(true)));
  plat::MBuf<unsigned char> body = bodyOf(o);
  plat::DString path(plat::kFmt, "%s/%s", kPrefix, serverId);
  startRequest("POST", path.str(), &body, serverId, serverSecret, kRenewing);
}

void ServerOperations::read(const char* serverId, const char* serverSecret) {
  PLAT_ASSERT(state_ == kIdle);
  vlog.writef(100, "Reading Cloud identifier %s...", serverId);
  serverId_.assign(serverId);
  serverSecret_.assign(serverSecret);
  plat::DString path(plat::kFmt, "%s/%s", kPrefix, serverId);
  startRequest("GET", path.str(), nullptr, serverId, serverSecret, kReading);
}

void ServerOperations::read(const char* serverId, CapsCredProvider* provider) {
  PLAT_ASSERT(state_ == kIdle);
  vlog.writef(100, "Reading Cloud identifier %s...", serverId);
  serverId_.assign(serverId);
  plat::DString path(plat::kFmt, "%s/%s", kPrefix, serverId);
  request_ = std::make_unique<CapsRequest>(provider, kCapsDirectory, path.str(), self(), true);
  state_ = kReading;
  request_->start();
}

void ServerOperations::unregister(const char* serverId, const char* serverSecret) {
  PLAT_ASSERT(state_ == kIdle);
  vlog.writef(100, "Unregistering Cloud identifier %s...", serverId);
  serverId_.assign(serverId);
  serverSecret_.assign(serverSecret);
  plat::DString path(plat::kFmt, "%s/%s", kPrefix, serverId);
  startRequest("DELETE", path.str(), nullptr, serverId, serverSecret, kUnregistering);
}

void ServerOperations::checkPropagation() {
  vlog.writef(100, "Checking propagation status of Cloud address...");
  plat::DString path(plat::kFmt, "%s/%s/ready", kPrefix, serverId_.str());
  startRequest("GET", path.str(), nullptr, serverId_.str(), serverSecret_.str(), state_);
}

bool ServerOperations::handleTimeout(plat::Timer*) {
  checkPropagation();
  return false;
}

bool ServerOperations::isSuccess(CapsRequest*, int status) {
  if (status == 200) return true;
  if (status == 201) return state_ == kRegistering;
  if (status == 204) return state_ == kUnregistering;
  return false;
}

void ServerOperations::retrying(int ms) {
  callback_->serverOpRetrying(ms);
}

void ServerOperations::processingError(const plat::Exception& e) {
  hosted::HostedException error(hosted::kServiceApplication, "JSON", e.message());
  vlog.writef(100, "Error processing response: %s", error.message());
  callback_->serverOpFailed(error);
}

void ServerOperations::succeeded(CapsRequest* request, const http::HttpBody& body,
                                 const char* contentType) {
  // The callback may delete this object: the request goes only after it.
  std::unique_ptr<CapsRequest> held = std::move(request_);
  int state = state_;
  state_ = kIdle;
  try {
    handleReply(state, request, body, contentType);
  } catch (const plat::Exception& e) {
    processingError(e);
  }
}

void ServerOperations::handleReply(int state, CapsRequest* request, const http::HttpBody& body,
                                   const char* contentType) {
  switch (state) {
    case kRegistering: {
      auto [record, refresh] = parseCredentialsReply(body, contentType, request->clockSkew());
      if (record.serverSecret.isNull()) throw plat::Exception("Expected secret");
      if (record.principalPassword.isNull() && !refresh) throw plat::Exception("Expected password");
      bool notAll = hasNotAllGroupsWarning(request->responseHeaders());
      vlog.writef(100, "Registered new Cloud identifier %s", record.serverId.str());
      if (refresh) {
        vlog.writef(30, "Cloud identifier created but principal not usable");
        callback_->serverOpSucceeded(record, notAll);
        return;
      }
      notAllGroupsAdded_ = notAll;
      serverId_ = record.serverId;
      serverSecret_ = record.serverSecret;
      pendingRecord_ = std::move(record);
      state_ = kRegistered;
      pollTimer_.start(kFirstPollMs);
      return;
    }
    case kRenewing: {
      auto [record, refresh] = parseCredentialsReply(body, contentType, request->clockSkew());
      if (strcmp(record.serverId.str() ? record.serverId.str() : "",
                 serverId_.str() ? serverId_.str() : "") != 0)
        throw plat::Exception("Cloud ID changed");
      if (refresh) {
        ServerOpsException error(kDirNoPrincipal);
        vlog.writef(100, "Failed to renew Cloud identifier: %s", error.message());
        callback_->serverOpFailed(error);
        return;
      }
      if (refreshRequested_) {
        pendingRecord_ = std::move(record);
        notAllGroupsAdded_ = false;
        state_ = kRenewed;
        pollTimer_.start(kFirstPollMs);
        return;
      }
      vlog.writef(100, "Renewed Cloud identifier %s", record.serverId.str());
      callback_->serverOpSucceeded(record, false);
      return;
    }
    case kRegistered:
    case kRenewed: {
      std::string changes = parseReadyChanges(body, contentType);
      vlog.writef(100, "Fetched propagation status of Cloud identifier, '%s'", changes.c_str());
      if (changes == "pending" && pollTimer_.getInterval() <= kLastPollMs) {
        state_ = state;
        pollTimer_.start(pollTimer_.getInterval() * 3);
        return;
      }
      if (changes == "none") {
        vlog.writef(100, "%s Cloud identifier", state == kRegistered ? "Registered" : "Renewed");
        callback_->serverOpSucceeded(pendingRecord_, notAllGroupsAdded_);
        return;
      }
      if (changes == "pending" || changes == "missing") {
        if (state == kRegistered) {
          vlog.writef(30, "Cloud identifier created but principal not usable");
          callback_->serverOpSucceeded(pendingRecord_, notAllGroupsAdded_);
        } else {
          ServerOpsException error(kDirNoPrincipal);
          vlog.writef(100, "Failed to renew Cloud identifier: %s", error.message());
          callback_->serverOpFailed(error);
        }
        return;
      }
      throw plat::Exception("Unexpected changes");
    }
    case kReading: {
      vlog.writef(100, "Got server %s", serverId_.str());
      if (!body.get()) throw plat::Exception("Empty response body");
      plat::JsonParser parser(body->data(), body->length());
      plat::SharedPtr<plat::JsonValue> root = plat::jsonParseBody(parser, contentType);
      ServerEntry entry = ServerEntry::fromJson(root->asObject());
      callback_->serverRead(entry);
      return;
    }
    case kConfirming: {
      // The entry is there: the refusal was not the directory's last word.
      std::unique_ptr<hosted::HostedException> refusal = std::move(refusal_);
      vlog.writef(100, "Failed to renew Cloud identifier: %s", refusal->message());
      callback_->serverOpFailed(*refusal);
      return;
    }
    case kUnregistering:
      vlog.writef(100, "Unregistered Cloud identifier %s", serverId_.str());
      callback_->serverUnregistered();
      return;
    default:
      return;
  }
}

void ServerOperations::failed(CapsRequest* request, const hosted::HostedException& cause) {
  std::unique_ptr<CapsRequest> held = std::move(request_);
  int state = state_;
  state_ = kIdle;
  hosted::HostedException error(cause.service(), cause);
  http::HttpBody body = request ? request->responseBody() : http::HttpBody();
  plat::String contentType(request ? request->responseHeaders().get("Content-Type") : nullptr);
  std::set<std::string> codes = parseErrorCodes(body, contentType.str());
  std::set<std::string> fields = parseBadFields(error, body, contentType.str());
  if (state == kRegistering) {
    if (codes.count("NameLimitReached")) {
      error = ServerOpsException(kDirServerNameTaken);
    } else if (fields.count("name")) {
      error = ServerOpsException(kDirBadHostname);
    }
    vlog.writef(100, "Failed to register Cloud identifier: %s", error.message());
    callback_->serverOpFailed(error);
    return;
  }
  if (state == kRenewing && isRefusal(error.errorName())) {
    // Read the entry before calling it gone.
    refusal_ = std::make_unique<hosted::HostedException>(error.service(), error);
    vlog.writef(30, "Renewal of Cloud identifier %s refused (%s), reading the entry",
                serverId_.str(), error.errorName());
    plat::DString path(plat::kFmt, "%s/%s", kPrefix, serverId_.str());
    startRequest("GET", path.str(), nullptr, serverId_.str(), serverSecret_.str(), kConfirming);
    return;
  }
  if (state == kConfirming) {
    std::unique_ptr<hosted::HostedException> refusal = std::move(refusal_);
    if (strcmp(error.errorName(), "HTTPNotFound") == 0) {
      ServerOpsException gone(kDirServerDeleted);
      vlog.writef(100, "Failed to renew Cloud identifier: %s", gone.message());
      callback_->serverOpFailed(gone);
    } else {
      vlog.writef(100, "Failed to renew Cloud identifier: %s", refusal->message());
      callback_->serverOpFailed(*refusal);
    }
    return;
  }
  if (isRefusal(error.errorName()) && state != kRenewing)
    error = ServerOpsException(kDirServerDeleted);
  switch (state) {
    case kRegistered:
      vlog.writef(100, "Failed to %s Cloud identifier: %s", "register", error.message());
      vlog.writef(30, "Cloud identifier created but principal not usable");
      callback_->serverOpSucceeded(pendingRecord_, notAllGroupsAdded_);
      return;
    case kRenewing:
      vlog.writef(100, "Failed to renew Cloud identifier: %s", error.message());
      callback_->serverOpFailed(error);
      return;
    case kRenewed: {
      vlog.writef(100, "Failed to %s Cloud identifier: %s", "renew", error.message());
      ServerOpsException noPrincipal(kDirNoPrincipal);
      callback_->serverOpFailed(noPrincipal);
      return;
    }
    case kReading:
      vlog.writef(100, "Failed to read Cloud identifier: %s", error.message());
      callback_->serverOpFailed(error);
      return;
    case kUnregistering:
      if (strcmp(error.errorName(), kDirServerDeleted) == 0) {
        vlog.writef(100, "Unregistered Cloud identifier: already unregistered");
        callback_->serverUnregistered();
      } else {
        vlog.writef(100, "Failed to unregister Cloud identifier: %s", error.message());
        callback_->serverOpFailed(error);
      }
      return;
    default:
      return;
  }
}

}  // namespace hostedremoteaccess
