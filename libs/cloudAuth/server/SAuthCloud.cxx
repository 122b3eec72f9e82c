/*
 * Takes one cloud sign-on from the viewer's message to the result byte. processMsg reads the
 * status, validateToken reads and checks the token and keeps the user's display name and group
 * ids, and determinePermissions matches those ids against the configured groups to build the
 * session. The order matters, because the permissions rest on fields that are filled only once the
 * token has passed. Each return from processMsg comes after one sendResult, which also marks the
 * exchange as finished.
 */
#include "cloudAuth/server/SAuthCloud.h"

#include <ctype.h>
#include <string.h>

#include "cloudAuth/server/CapsTokenValidator.h"
#include "cloudAuth/server/CloudSecurityPrincipal.h"
#include "cloudAuth/server/SAuthCloudFactory.h"
#include "kxauth/SConn.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/json/JsonArray.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace cloudAuth {

namespace {

plat::LogSrc vlog("SAuthCloud");

// Read and parsed anew in determinePermissions, so a changed value counts from the next sign-on.
plat::StringParameter groupPermissions(
    "CloudAuthGroupPermissions", plat::LocKey("cloudauth_param_cloudauthgrouppermissions"), "");

constexpr int kResultMsg = 24;

}  // namespace

SAuthCloud::SAuthCloud(kxauth::SConn* conn, const char* nonce, const char* audience,
                       const SAuthCloudFactory* factory)
    : kxauth::SAuth(SAuthCloudFactory::kMethod, conn),
      nonce_(nonce),
      audience_(audience),
      factory_(factory) {}

SAuthCloud::~SAuthCloud() = default;

bool SAuthCloud::processMsg() {
  // Only status 1 is followed by a token; after another value nothing more is read.
  if (in->readU8() != 1) {
    vlog.status("Client aborted connection attempt");
    sendResult(kAbandoned);
    return true;
  }
  if (!validateToken()) {
    vlog.error("Client failed to send token");
    sendResult(kRefused);
    return true;
  }
  std::unique_ptr<kxauth::SSessionWithPerms> session = determinePermissions();
  if (!session) {
    vlog.error("User has insufficient privileges");
    sendResult(kNoPermissions);
    return true;
  }
  sendResult(kAccepted);
  succeeded = true;
  // The connection takes over the session here, so it must not be used through this pointer
  // afterwards.
  conn->setSession(session.release());
  return true;
}

bool SAuthCloud::validateToken() {
  // The token is read before the key is looked up, so its bytes are taken off the stream even when
  // there is no key to check it with.
  plat::String token =
      in->readString32(unsigned(CapsTokenValidator::kMaxTokenLength), true);
  const CapsTokenValidator* validator = factory_->validator();
  if (!validator) return false;
  plat::SharedPtr<plat::JsonObject> claims;
  try {
    claims = checkClaims(*validator, token.get(), nonce_.get(), audience_.get());
  } catch (plat::Exception& e) {
    vlog.error("Token validation failed: %s", e.message());
    return false;
  }
  vlog.debug("Token validated successfully");
  // Nothing is kept until checkClaims has returned, so a token that fails there leaves these
  // fields as they were.
  token_ = token;
  userDisplayId_ = plat::String(claims->get("idpUserDisplayId")->asString().get());
  groupIds_.clear();
  std::string joined;
  for (const plat::SharedPtr<plat::JsonValue>& v : claims->get("idpGroupIds")->asArray()) {
    std::string id = v->asString().get();
    // The match in determinePermissions is exact, so ids are lowered first: "550E8400" becomes
    // "550e8400". The cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : id)
      c = char(tolower(static_cast<unsigned char>(c)));
    if (!joined.empty()) joined += ",";
    joined += id;
    groupIds_.push_back(std::move(id));
  }
  vlog.debug("Extracted claims from token: userDisplayId=%s, groupIds=%s", userDisplayId_.get(),
             joined.c_str());
  return true;
}

std::unique_ptr<kxauth::SSessionWithPerms> SAuthCloud::determinePermissions() {
  CloudSecurityPrincipal groups;
  groups.parseGroups(groupPermissions.getValueStr().get());
  kxauth::Permissions merged;
  vlog.debug("Determining permissions for user %s with %d group(s):", userDisplayId_.get(),
             int(groupIds_.size()));
  for (int i = 0; i < groups.count(); i++) {
    const CloudAuthGroup& g = groups.group(i);
    bool match = false;
    for (const std::string& id : groupIds_)
      match = match || id == g.groupId();
    if (!match) continue;
    // The loop goes on after a match, so a user in two configured groups gets the permissions of
    // both merged.
    merged.merge(g.permissions());
    vlog.debug("  Matched group %s \"%s\" with permissions [%s] => [%s]", g.groupId(),
               g.displayName(), g.permissions().toString(), merged.toString());
  }
  // Also reached when a group did match but its entry grants nothing.
  if (!merged.anyGranted()) {
    vlog.status("User %s has no matching groups - access denied", userDisplayId_.get());
    return nullptr;
  }
  vlog.status("Permissions for %s are [%s]", userDisplayId_.get(), merged.toString());
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = userDisplayId_;
  session->permissions = merged;
  session->texts.push_back(plat::String("CloudSso"));
  return session;
}

void SAuthCloud::sendResult(Result r) {
  rdr::OutStream* os = conn->startMsg(kResultMsg);
  os->writeU8(uint8_t(r));
  conn->endMsg(true);
  finished = true;
}

}  // namespace cloudAuth
