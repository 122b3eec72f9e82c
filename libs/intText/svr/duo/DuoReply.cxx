/*
 * Parses one reply body into a DuoReply, or raises when the document does not fit. The stat member
 * is judged first, so a failure is reported with Duo's own message and code before the HTTP status
 * counts. Only then is the response object read; its optional members count as absent when they
 * have another type.
 */
#include "intText/svr/duo/DuoReply.h"

#include <cstring>

#include "plat/Exception.h"
#include "plat/json/JsonParser.h"

namespace intText {

namespace {

// The member's text, or null when absent or of another type.
const char* optionalText(const plat::JsonObject& o, const char* name) {
  // The result points into the JSON value and is no copy, so callers use it while they still hold
  // the document.
  plat::SharedPtr<plat::JsonValue> v = o.getOptional(name);
  if (!v) return nullptr;
  plat::JsonString* s = dynamic_cast<plat::JsonString*>(v.get());
  return s ? s->str() : nullptr;
}

DuoDevice readDevice(const plat::JsonObject& d, const plat::JsonArray& capabilities) {
  DuoDevice device;
  device.id = d.get("device")->asString().str();
  device.display = device.id;
  // An empty text is passed over like a missing one: display_name "" with name "Work" shows
  // "Work".
  for (const char* name : {"display_name", "name", "number"}) {
    const char* t = optionalText(d, name);
    if (t && *t) {
      device.display = t;
      break;
    }
  }
  for (const auto& c : capabilities) {
    plat::JsonString* s = dynamic_cast<plat::JsonString*>(c.get());
    if (s) device.capabilities.emplace_back(s->str());
  }
  if (const char* t = optionalText(d, "sms_nextcode")) device.smsNextcode = t;
  return device;
}

}  // namespace

bool DuoDevice::can(const char* capability) const {
  for (const std::string& c : capabilities)
    if (c == capability) return true;
  return false;
}

DuoReply readDuoReply(int status, const void* body, int length, const char* contentType) {
  plat::JsonParser parser(body, length);
  plat::SharedPtr<plat::JsonValue> doc = plat::jsonParseBody(parser, contentType);
  const plat::JsonObject& top = doc->asObject();

  const char* stat = optionalText(top, "stat");
  if (!stat) {
    // Handles both a missing stat and one that is not a text; the throw after it keeps a null stat
    // from reaching strcmp.
    top.get("stat")->asString();  // raises with the JSON reader's text
    throw plat::Exception("Unexpected JSON type");
  }
  if (strcmp(stat, "OK") != 0) {
    const char* message = optionalText(top, "message");
    int code = 0;
    if (plat::SharedPtr<plat::JsonValue> c = top.getOptional("code")) {
      if (plat::JsonNumber* n = dynamic_cast<plat::JsonNumber*>(c.get())) code = n->getIntClamped();
    }
    // The bracket is closed by one of the two branches below: message "Bad", code 7 and detail
    // "username" give "Duo call failed: Bad (code=7, username)".
    plat::Exception e(plat::kFmt, "Duo call failed: %s (code=%d", message ? message : "", code);
    if (const char* detail = optionalText(top, "message_detail"))
      e.appendf(", %s)", detail);
    else
      e.appendf(")");
    throw e;
  }
  // Duo answers refused calls with a failure; a refused status that claims
  // success is not a reply to act on.
  if (status != 200) throw plat::ExceptionFmt("Duo call failed: HTTP status %d with stat OK", status);

  const plat::JsonObject& response = top.get("response")->asObject();
  DuoReply reply;
  if (const char* r = optionalText(response, "result")) {
    reply.hasResult = true;
    reply.result = r;
  }
  if (const char* m = optionalText(response, "status_msg")) reply.statusMessage = m;
  if (plat::JsonArray* devices = response.findArray("devices")) {
    // Set for an empty array too, and even if every device is then skipped.
    reply.hasDevices = true;
    for (const auto& v : *devices) {
      const plat::JsonObject& d = v->asObject();
      const plat::JsonArray* capabilities = d.findArray("capabilities");
      if (!capabilities) continue;
      reply.devices.push_back(readDevice(d, *capabilities));
    }
  }
  return reply;
}

}  // namespace intText
