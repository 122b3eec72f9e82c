#include "hostedremoteaccess/SCredentialsData.h"

#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace hostedremoteaccess {
namespace {

void wipe(plat::String& text) {
  if (!text.isNull()) plat::secureZero(const_cast<char*>(text.str()), size_t(text.length()));
}

void putString(hosted::BedMap& map, const char* key, const plat::String& text) {
  if (!text.isNull()) map.set(key, hosted::makeBed<hosted::BedString>(text.str(), text.length()));
}

void putTime(hosted::BedMap& map, const char* key, int64_t time) {
  if (time >= 0) map.set(key, hosted::makeBed<hosted::BedTime>(time));
}

void getString(const hosted::BedMap& map, const char* key, plat::String& out) {
  auto it = map.find(key);
  if (it == map.end()) return;
  const hosted::BedString& s = it->value->asString();
  out.assign(s.value(), s.length());
}

void getTime(const hosted::BedMap& map, const char* key, int64_t& out) {
  auto it = map.find(key);
  if (it != map.end()) out = it->value->asTime().value();
}

// A member of another kind counts as absent.
plat::String optionalString(const plat::JsonObject& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end()) return plat::String();
  if (auto* text = dynamic_cast<const plat::JsonString*>(it->value.get()))
    return plat::String(text->str());
  return plat::String();
}

}  // namespace

SCredentialsData& SCredentialsData::operator=(SCredentialsData&& other) noexcept {
  if (this != &other) {
    wipe(serverSecret);
    wipe(principalPassword);
    team = std::move(other.team);
    serverId = std::move(other.serverId);
    serverName = std::move(other.serverName);
    serverSecret = std::move(other.serverSecret);
    principal = std::move(other.principal);
    principalPassword = std::move(other.principalPassword);
    renewFrom = other.renewFrom;
    lastRenewalTime = other.lastRenewalTime;
  }
  return *this;
}

SCredentialsData::~SCredentialsData() {
  wipe(serverSecret);
  wipe(principalPassword);
}

hosted::BedPtr SCredentialsData::toBed() const {
  auto map = hosted::makeBed<hosted::BedMap>();
  hosted::BedMap& m = map->asMap();
  putString(m, "cloud/my-id", serverId);
  putString(m, "cloud/my-name", serverName);
  putString(m, "cloud/my-secret", serverSecret);
  putString(m, "cloud/team-id", team.id);
  putString(m, "cloud/team-name", team.name);
  putString(m, "cloud/principal", principal);
  putString(m, "cloud/principal-password", principalPassword);
  putTime(m, "cloud/principal-renew-from", renewFrom);
  putTime(m, "cloud/last-renewal-time", lastRenewalTime);
  return map;
}

SCredentialsData SCredentialsData::fromBed(const hosted::BedValue& value) {
  const hosted::BedMap& m = const_cast<hosted::BedValue&>(value).asMap();
  SCredentialsData d;
  getString(m, "cloud/my-id", d.serverId);
  getString(m, "cloud/my-name", d.serverName);
  getString(m, "cloud/my-secret", d.serverSecret);
  getString(m, "cloud/team-id", d.team.id);
  getString(m, "cloud/team-name", d.team.name);
  getString(m, "cloud/principal", d.principal);
  getString(m, "cloud/principal-password", d.principalPassword);
  getTime(m, "cloud/principal-renew-from", d.renewFrom);
  getTime(m, "cloud/last-renewal-time", d.lastRenewalTime);
  if (!(!d.serverId.isNull() && !d.serverName.isNull() && !d.serverSecret.isNull() &&
        !d.team.name.isNull() && !d.team.id.isNull() && !d.principal.isNull() &&
        !d.principalPassword.isNull() && d.renewFrom >= 0)) {
    throw plat::AssertionFail(
        "serverId && serverName && serverSecret && team.name && team.id && principal && "
        "principalPassword && renewFrom >= 0",
        "libs/hostedremoteaccess/SCredentialsData", __LINE__);
  }
  return d;
}

std::pair<SCredentialsData, bool> parseCredentialsReply(const http::HttpBody& body,
                                                        const char* contentType,
                                                        int64_t clockOffset) {
  if (!body.get()) throw plat::Exception("Empty response body");
  plat::JsonParser parser(body->data(), body->length());
  plat::SharedPtr<plat::JsonValue> root = plat::jsonParseBody(parser, contentType);
  const plat::JsonObject& o = root->asObject();
  bool refresh = false;
  auto flag = o.find("principalRefreshRequired");
  if (flag != o.end()) {
    if (auto* b = dynamic_cast<const plat::JsonBool*>(flag->value.get())) refresh = b->value();
  }
  SCredentialsData d;
  d.team = CloudTeam::fromJson(o.get("team")->asObject());
  d.serverId = plat::String(o.get("serverId")->asString().str());
  d.serverName = plat::String(o.get("name")->asString().str());
  d.serverSecret = optionalString(o, "serverSecret");
  d.principal = plat::String(o.get("principalName")->asString().str());
  d.principalPassword = optionalString(o, "principalPassword");
  d.renewFrom = plat::parseIsoTimeOrThrow(o.get("renewFrom")->asString().str()) + clockOffset;
  return {std::move(d), refresh};
}

}  // namespace hostedremoteaccess
