#pragma once

// The reader of Duo's Auth API replies: one JSON object whose "stat" says
// whether the call worked and whose "response" holds the result and, for a
// preauth, the user's devices. Everything it returns has been checked; any
// other shape raises, so that no malformed reply can be taken for a grant.

#include <string>
#include <vector>

namespace intText {

struct DuoDevice {
  std::string id;  // "device"
  // The first non-empty of "display_name", "name" and "number", else the id.
  std::string display;
  // The texts of "capabilities" ("push", "sms", "phone", ...).
  std::vector<std::string> capabilities;
  // "sms_nextcode" when it is a text, else empty.
  std::string smsNextcode;

  bool can(const char* capability) const;
};

struct DuoReply {
  // "result" when it is a text; hasResult false otherwise.
  bool hasResult = false;
  std::string result;
  // "status_msg" when it is a text, else empty.
  std::string statusMessage;
  // "devices" when it is an array; devices without a "capabilities" array
  // are left out.
  bool hasDevices = false;
  std::vector<DuoDevice> devices;
};

// status: the HTTP status, 200 or 400 to 499. Raises plat::Exception for a
// body that is not a JSON object of Duo's form (with the JSON reader's
// texts), "Duo call failed: %s (code=%d)" (with ", %s)" for a
// "message_detail") when "stat" is not "OK", and "Duo call failed: HTTP
// status %d with stat OK" when a refused call claims success.
DuoReply readDuoReply(int status, const void* body, int length, const char* contentType);

}  // namespace intText
