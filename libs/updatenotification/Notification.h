#pragma once

// The update-check service's answer: a JSON document of version 1.0 or 1.1
// with one message per locale, kept in the persistent store as version 1.1.

#include <map>
#include <string>
#include <vector>

#include "plat/String.h"

namespace plat {
class JsonObject;
}

namespace updatenotification {

struct NotificationAction {
  int type = 0;  // always 0: the only kind kept
  plat::String data;
  plat::String address;  // null when absent
};

struct NotificationMessage {
  plat::String title;
  plat::String description;
  std::vector<NotificationAction> actions;
};

class Notification {
 public:
  // Parses a service answer (checkProductVersion false) or a stored copy
  // (true). Every failure is logged and gives false with no messages; an
  // empty body is a success without messages.
  bool parse(const void* body, int length, bool checkProductVersion);
  // The same with the product's version given, for the product-version rule.
  bool parse(const void* body, int length, bool checkProductVersion, const char* ownVersion);

  // The version-1.1 text of the stored copy.
  plat::String toJson() const;

  // The message for a locale: the locale and its language, then en_US.
  const NotificationMessage* findMessage(const char* locale) const;

  void clear() { messages.clear(); }
  bool empty() const { return messages.empty(); }

  plat::String version;         // null until a document was parsed
  plat::String productVersion;  // the product version the notification is for
  int type = 5;                 // 5 and 2 cannot come from a document
  int level = 2;
  std::map<std::string, NotificationMessage> messages;  // byte-wise order

 private:
  void parseMessage(const char* locale, const plat::JsonObject& object);
};

// The product's version text cut at its first "dev"; lives for the process.
const char* productVersion();
// A version text cut at its first "dev" or blank (the display form's build).
std::string productVersionOf(const char* versionText);
// Components split at '.', each its leading decimal number, missing ones 0:
// negative, zero or positive as a is less, equal or greater.
int compareVersions(const char* a, const char* b);

// At most maxBytes bytes of text, cut where a UTF-8 character begins.
size_t utf8PrefixLength(const char* text, size_t maxBytes);

}  // namespace updatenotification
